/*
 * Sends log files to either of two servers through one client object per server, and separately
 * opens a plain TCP connection to each to learn whether it can be reached. A file is first built
 * into a request and noted in the transfer log, then tried a fixed number of times, with a
 * reconnect after a failure if the shared flag says the connection is down. Addresses, ports,
 * identity and connection flags come from logConsumerShared and are touched here only under
 * logsMutex, which is released before any network call.
 */
#include "HttpLogUploader.h"

#include <netdb.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include "LogConsumerLogger.h"
#include "LogConsumerShared.h"
#include "LogUploadRequest.h"
#include "qo_clock.h"

namespace {

const int kAttempts = 2;

// The registration state's number: "unregistered" 0 ... "bound" 4, any other text 5.
int aapStateNumber(const std::string& text) {
    // The index is the state's number, so the order matters: initServerSocket accepts 2 to 4,
    // which is "registered", "binding" and "bound".
    static const char* const names[] = {"unregistered", "registering", "registered", "binding", "bound"};
    for (int k = 0; k < 5; ++k)
        if (text == names[k]) return k;
    return 5;
}

// Returns a reference into the shared state, so the caller must hold logsMutex while it reads or
// writes through it.
bool& connectFlag(servers server) {
    return server == kDataUploadSrv ? logConsumerShared.dataUploadConnectDone : logConsumerShared.relayServerConnectDone;
}

}  // namespace

HttpLogUploader::HttpLogUploader() = default;

// A descriptor of -1 means no connection. initServerSocket puts -1 back after a failure, so a
// number it has already closed is not closed again here.
HttpLogUploader::~HttpLogUploader() {
    if (dataUploadSockfd >= 0) ::close(dataUploadSockfd);
    if (relayServerSockfd >= 0) ::close(relayServerSockfd);
}

void HttpLogUploader::start() {
    dataUploadProxy.init();
    dataUploadProxy.exec();
    relayServerProxy.init();
    relayServerProxy.exec();
}

void HttpLogUploader::stop() {
    dataUploadProxy.terminate();
    relayServerProxy.terminate();
}

void HttpLogUploader::connect(servers server, const std::string& host, int port) {
    proxy(server).connect_proxy_client(host, port);
}

// Returns 0 as soon as one attempt passes, and 1 when the request cannot be built or both attempts
// fail. The caller marks the file as sent, so a result of 1 leaves it untouched.
int HttpLogUploader::sendFile(const std::string& path, const std::string& typeName, servers server,
                              const std::string& shortName) {
    // For the relay server both strings stay empty and go into build that way.
    std::string sysId, host;
    if (server == kDataUploadSrv) {
        std::lock_guard<std::mutex> lock(logConsumerShared.logsMutex);
        sysId = logConsumerShared.sysId;
        host = logConsumerShared.dataUploadServerAddr;
    }
    LogUploadRequest request;
    if (!request.build(server, path, sysId, host, typeName, qo_clock_time(nullptr), shortName)) return 1;
    if (logger_) {
        logger_->logHeader(request.header());
        logger_->logFilesize(request.fileSize());
    }
    LogUploadClient& client = proxy(server);
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        if (client.send_file(request.bytes(), request.bytes().size())) {
            if (logger_) logger_->logResponse("Send passed");
            return 0;
        }
        syslog(LOG_INFO, "Send error");
        if (logger_) logger_->logResponse("Send error");
        std::string address;
        int port;
        bool connected;
        {
            std::lock_guard<std::mutex> lock(logConsumerShared.logsMutex);
            address = server == kDataUploadSrv ? logConsumerShared.dataUploadServerAddr : logConsumerShared.relayServerAddr;
            port = server == kDataUploadSrv ? logConsumerShared.dataUploadServerPort : logConsumerShared.relayServerPort;
            connected = connectFlag(server);
        }
        // This also runs after the second failure, so a connection that is down is asked to reopen
        // before the next file comes.
        if (!connected) client.connect_proxy_client(address, port);
    }
    return 1;
}

void HttpLogUploader::initConnections() {
    initDataUploadSocket();
    initRelayServerSocket();
}

void HttpLogUploader::initDataUploadSocket() { initServerSocket(kDataUploadSrv, dataUploadSockfd); }

void HttpLogUploader::initRelayServerSocket() { initServerSocket(kRelaySrv, relayServerSockfd); }

// A plain TCP connection made once at start; it only tells whether the server can be reached.
void HttpLogUploader::initServerSocket(servers server, int& fd) {
    int state;
    std::string sysId, stateText;
    {
        std::lock_guard<std::mutex> lock(logConsumerShared.logsMutex);
        state = aapStateNumber(logConsumerShared.aapStateStr);
        sysId = logConsumerShared.sysId;
        stateText = logConsumerShared.aapStateStr;
    }
    // Goes on only for states 2 to 4 with a real identity. State 5, an unknown text, is turned
    // away just like 0 and 1, and the connection flag keeps its value.
    if (state < 2 || state > 4 || sysId == "MOQSerialNumber") {
        syslog(LOG_DEBUG, "Might be MOQ not registered = %d or sysid with default = %s", state, sysId.c_str());
        syslog(LOG_DEBUG, "%s", stateText.c_str());
        // "bound" together with the default identity is a contradiction, so the shared flag asks
        // for a manual update.
        if (state == 4 && sysId == "MOQSerialNumber") {
            syslog(LOG_DEBUG, "Manually getting data from pushpull, bad state");
            std::lock_guard<std::mutex> lock(logConsumerShared.logsMutex);
            logConsumerShared.manualUpdate = true;
        }
        return;
    }
    syslog(LOG_DEBUG, "Init data upload socket");
    std::string address;
    int port;
    {
        std::lock_guard<std::mutex> lock(logConsumerShared.logsMutex);
        address = server == kDataUploadSrv ? logConsumerShared.dataUploadServerAddr : logConsumerShared.relayServerAddr;
        port = server == kDataUploadSrv ? logConsumerShared.dataUploadServerPort : logConsumerShared.relayServerPort;
    }
    addrinfo hints{};
    // Only IPv4 addresses are looked up, and only the first result is tried.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found) {
        syslog(LOG_DEBUG, "getaddrinfo data upload failed");
        std::lock_guard<std::mutex> lock(logConsumerShared.logsMutex);
        connectFlag(server) = false;
        return;
    }
    fd = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
    bool connected = false;
    if (fd < 0) {
        syslog(LOG_DEBUG, "data upload socket func failed");
    } else if (::connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
        syslog(LOG_DEBUG, "data upload connect failed");
    } else {
        connected = true;
        syslog(LOG_DEBUG, "data upload socket connected");
    }
    {
        std::lock_guard<std::mutex> lock(logConsumerShared.logsMutex);
        connectFlag(server) = connected;
    }
    if (!connected) {
        if (fd >= 0) ::close(fd);
        syslog(LOG_DEBUG, "close the bad data upload socket %d", fd);
        // Without the reset, the destructor would close a number that may by then belong to
        // another open file.
        fd = -1;
    }
    // The list is freed last because connect reads the address out of it.
    freeaddrinfo(found);
}
