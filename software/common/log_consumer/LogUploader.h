// How the upload pass reaches the two servers: one connection each, one file per request.
// The HTTP side (request bytes, client objects, init-time connections) lives behind this.
#pragma once

#include <string>

#include "log_consumer_types.h"

class LogConsumerLogger;

class LogUploader {
public:
    virtual ~LogUploader() = default;

    // The transfer log that each request's header, size and outcome go to.
    virtual void useTransferLog(LogConsumerLogger& logger) { (void)logger; }
    // Sets up and starts the client of each server (at the start of the upload loop).
    virtual void start() = 0;
    // Stops them (at the end of the upload loop).
    virtual void stop() = 0;
    // The connections made once at start while the tunnel is up.
    virtual void initConnections() = 0;
    // Opens, or reopens, the connection to that server. The shared state's connection flag
    // turns true only once the connection is established.
    virtual void connect(servers server, const std::string& host, int port) = 0;
    // Sends one file: 0 when the server acknowledged it, 1 otherwise. `path` is the full
    // path, `typeName` the type's LogType text, `shortName` the name the request carries.
    virtual int sendFile(const std::string& path, const std::string& typeName, servers server,
                         const std::string& shortName) = 0;
};
