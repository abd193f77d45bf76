// The log consumer's uploads over the HTTP kit: one client object per server, the request of
// each file with its transfer-log lines and two attempts, and the connections made once at
// start while the tunnel is up.
#pragma once

#include <string>

#include "LogUploadClient.h"
#include "LogUploader.h"

class LogConsumerLogger;

class HttpLogUploader : public LogUploader {
public:
    HttpLogUploader();
    ~HttpLogUploader() override;

    void useTransferLog(LogConsumerLogger& logger) override { logger_ = &logger; }
    void start() override;
    void stop() override;
    void initConnections() override;
    void connect(servers server, const std::string& host, int port) override;
    int sendFile(const std::string& path, const std::string& typeName, servers server,
                 const std::string& shortName) override;

    // The descriptors of the init-time connections (-1: none); nothing is sent over them.
    int initSocket(servers server) const { return server == kDataUploadSrv ? dataUploadSockfd : relayServerSockfd; }

private:
    LogUploadClient& proxy(servers server) { return server == kDataUploadSrv ? dataUploadProxy : relayServerProxy; }
    void initDataUploadSocket();
    void initRelayServerSocket();
    void initServerSocket(servers server, int& fd);

    LogUploadClient dataUploadProxy{kDataUploadSrv};
    LogUploadClient relayServerProxy{kRelaySrv};
    int dataUploadSockfd = -1;
    int relayServerSockfd = -1;
    LogConsumerLogger* logger_ = nullptr;
};
