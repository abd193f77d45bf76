#include "qo_wg_file_server.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "wg_byte_range.h"

using qo::http::Reply;

uint64_t QoFileServer::get_file(const std::string& folder, const std::string& requestPath, uint64_t start,
                                uint64_t end, uint64_t& size, int& fd) {
    fd = -1;
    size = 0;
    char base[PATH_MAX], resolved[PATH_MAX];
    const std::string candidate = folder + "/" + requestPath;
    if (!realpath(folder.c_str(), base) || !realpath(candidate.c_str(), resolved)) return 0;
    const std::string inside = std::string(base) + "/";
    if (std::string(resolved).compare(0, inside.size(), inside) != 0) {
        // A stranger may ask for it with every request: no line of the log's default level,
        // and none of the path the client chose.
        syslog(LOG_DEBUG, "File: a request names a file outside %s", base);
        return 0;
    }
    const int file = open(resolved, O_RDONLY | O_CLOEXEC);
    if (file < 0) return 0;
    struct stat info {};
    if (fstat(file, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(file);
        return 0;
    }
    size = (uint64_t)info.st_size;
    uint64_t count = 0;
    if (end >= start && start < size) {
        const uint64_t wanted = end - start == UINT64_MAX ? UINT64_MAX : end - start + 1;
        count = wanted < size - start ? wanted : size - start;
    }
    syslog(LOG_DEBUG, "File: %s, s=%llu, e=%llu, r=%llu", requestPath.c_str(), (unsigned long long)start,
           (unsigned long long)end, (unsigned long long)count);
    if (count == 0) {
        close(file);
        return 0;
    }
    fd = file;
    return count;
}

Reply file_req_handler(const std::string& folder, const qo::http::Request& request) {
    const WgByteRange range = wg_parse_byte_range(request.header("Range"));
    // Any request of a kind the gateway does not serve comes here: a line per request only
    // at debug level.
    if (!range.hasFirst || !range.hasLast || !range.valid) syslog(LOG_DEBUG, "Range header is incorrect!");
    // What was read before the header went wrong stays, the rest is 0.
    const uint64_t start = range.hasFirst ? range.first : 0;
    const uint64_t end = range.hasFirst && range.hasLast && range.valid ? range.last : 0;
    // The folder is /api/v1 under the root; the request path names a file from the root.
    const std::string prefix = "/api/v1/";
    std::string relative = request.path;
    if (relative.compare(0, prefix.size(), prefix) == 0) relative = relative.substr(prefix.size());
    else relative = "";  // the path does not lie in the folder at all
    uint64_t size = 0;
    int fd = -1;
    const uint64_t count = relative.empty() ? 0 : QoFileServer::get_file(folder, relative, start, end, size, fd);
    Reply reply;
    reply.add("Server", "RavazAzoroDudeve-VUM");
    if (count < 1) {
        reply.status = 404;
        return reply;
    }
    reply.status = 206;
    reply.fd = fd;
    reply.offset = start;
    reply.length = count;
    reply.add("Content-Range", "bytes " + std::to_string(start) + "-" + std::to_string(start + count - 1) + "/" +
                                   std::to_string(size));
    return reply;
}
