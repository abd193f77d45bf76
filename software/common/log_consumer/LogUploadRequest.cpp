/*
 * Builds a whole upload in memory, so that it can be sent from one string. build opens the file,
 * takes its size and, for the data-upload server, joins header, form parts, file bytes and closing
 * boundary in that order; for the relay server it keeps the file bytes alone. The static helpers
 * make the text pieces, and the header's Content-Length counts what follows the header.
 */
#include "LogUploadRequest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

const char* const LogUploadRequest::kBoundary = "acebdf13572468";

namespace {

// The leading line break ends the value or file bytes before it, so a value is written without a
// line break of its own.
std::string formPart(const char* name, const std::string& value) {
    return std::string("\r\n--") + LogUploadRequest::kBoundary + "\r\nContent-Disposition: form-data; name=\"" + name +
           "\"\r\n\r\n" + value;
}

// Appends up to `size` bytes of the descriptor's file; the count actually read, -1 on error.
long appendFile(int fd, std::string& to, size_t size) {
    const size_t start = to.size();
    to.resize(start + size);
    size_t got = 0;
    // read may give fewer bytes than asked for, so it is repeated until size is reached; bytes the
    // file gained meanwhile are left out.
    while (got < size) {
        const ssize_t n = ::read(fd, &to[start + got], size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            to.resize(start);
            return -1;
        }
        if (n == 0) break;  // the file shrank since its size was taken
        got += static_cast<size_t>(n);
    }
    to.resize(start + got);
    return static_cast<long>(got);
}

}  // namespace

std::string LogUploadRequest::bodyParts(const std::string& sysId, const std::string& typeName, time_t createTime,
                                        const std::string& shortName) {
    return formPart("SenderId", sysId) + formPart("LogType", typeName) +
           formPart("CreateTime", std::to_string(static_cast<long long>(createTime))) + formPart("FileType", ".gz") +
           "\r\n--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"Data\"; filename=\"" + shortName +
           "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
}

std::string LogUploadRequest::closingBoundary() { return std::string("\r\n--") + kBoundary + "--\r\n"; }

std::string LogUploadRequest::headerBlock(const std::string& host, size_t contentLength) {
    return "POST /v1/Upload HTTP/1.1\r\nHost: " + host + "\r\nContent-Length: " + std::to_string(contentLength) +
           "\r\nAccept: */*\r\nContent-Type: multipart/form-data;boundary=" + kBoundary + "\r\n\r\n";
}

bool LogUploadRequest::build(servers server, const std::string& path, const std::string& sysId,
                             const std::string& host, const std::string& typeName, time_t createTime,
                             const std::string& shortName) {
    // Drops what an earlier build left, so one object can serve several files. The contents are a
    // request only after a true return.
    header_.clear();
    bytes_.clear();
    fileSize_ = 0;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size < 0) {
        ::close(fd);
        return false;
    }
    const size_t size = static_cast<size_t>(st.st_size);
    if (server == kRelaySrv) {
        bytes_.reserve(size);
        fileSize_ = appendFile(fd, bytes_, size);
        ::close(fd);
        return fileSize_ >= 0;
    }
    const std::string parts = bodyParts(sysId, typeName, createTime, shortName);
    const std::string closing = closingBoundary();
    // The closing boundary takes 22 bytes, 4 before the 14 of kBoundary and 4 after, so 400 bytes
    // of parts and a 600-byte file give 1022.
    header_ = headerBlock(host, parts.size() + size + closing.size());
    bytes_.reserve(header_.size() + parts.size() + size + closing.size());
    bytes_.append(header_).append(parts);
    fileSize_ = appendFile(fd, bytes_, size);
    ::close(fd);
    if (fileSize_ < 0) return false;
    bytes_ += closing;
    if (static_cast<size_t>(fileSize_) != size) {
        // The length follows the bytes actually read.
        const std::string exact = headerBlock(host, parts.size() + static_cast<size_t>(fileSize_) + closing.size());
        // The new number can have fewer digits: if only 570 of those 600 bytes were read, 1022
        // becomes 992 and replace moves the rest up by one.
        bytes_.replace(0, header_.size(), exact);
        header_ = exact;
    }
    return true;
}
