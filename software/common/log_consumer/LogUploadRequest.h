// One upload request as it goes on the wire: for the data-upload server a multipart POST to
// "/v1/Upload" (sender, type, time, ".gz" and the file as the "Data" part), for the relay
// server the file's bytes alone. The file is read straight into the request, so a request
// holds the file once.
#pragma once

#include <ctime>
#include <string>

#include "log_consumer_types.h"

class LogUploadRequest {
public:
    static const char* const kBoundary;  // "acebdf13572468"

    // Reads the file at path into a request for that server; false when it cannot be opened
    // or read. host and sysId only count for the data-upload server.
    bool build(servers server, const std::string& path, const std::string& sysId, const std::string& host,
               const std::string& typeName, time_t createTime, const std::string& shortName);

    // The header block (empty for the relay server), as the transfer log records it.
    const std::string& header() const { return header_; }
    // The file's size as read.
    long fileSize() const { return fileSize_; }
    // Everything to send.
    const std::string& bytes() const { return bytes_; }

    // The parts before the file's bytes (starting with the empty line of the first boundary).
    static std::string bodyParts(const std::string& sysId, const std::string& typeName, time_t createTime,
                                 const std::string& shortName);
    static std::string closingBoundary();
    static std::string headerBlock(const std::string& host, size_t contentLength);

private:
    std::string header_;
    std::string bytes_;
    long fileSize_ = 0;
};
