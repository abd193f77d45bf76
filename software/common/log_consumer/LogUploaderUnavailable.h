// The uploader while the program is built without an HTTP client: it never connects and
// every send fails, so files stay unsent (writable) and are tried again later.
#pragma once

#include "LogUploader.h"

class LogUploaderUnavailable : public LogUploader {
public:
    void start() override;
    void stop() override;
    void initConnections() override;
    void connect(servers server, const std::string& host, int port) override;
    int sendFile(const std::string& path, const std::string& typeName, servers server,
                 const std::string& shortName) override;
};
