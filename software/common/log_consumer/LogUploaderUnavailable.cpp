/*
 * Stands in for a working uploader by logging each connect and send attempt and reporting failure,
 * without touching a file or a socket.
 */
#include "LogUploaderUnavailable.h"

#include <syslog.h>

void LogUploaderUnavailable::start() { syslog(LOG_WARNING, "No HTTP client in this build: nothing is uploaded"); }

void LogUploaderUnavailable::stop() {}

void LogUploaderUnavailable::initConnections() {}

void LogUploaderUnavailable::connect(servers server, const std::string& host, int port) {
    syslog(LOG_INFO, "Connecting to %s:%d", host.c_str(), port);
    syslog(LOG_DEBUG, server == kDataUploadSrv ? "Data upload client connection failed"
                                               : "Relay server client connection failed");
}

int LogUploaderUnavailable::sendFile(const std::string& path, const std::string&, servers, const std::string&) {
    syslog(LOG_INFO, "Send error");
    syslog(LOG_DEBUG, "No HTTP client in this build: %s not sent", path.c_str());
    // 1 is the interface's value for a file the server did not acknowledge, whatever file or
    // server was given.
    return 1;
}
