#include "wg_static_files.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <strings.h>

#include "qo_http_server.h"
#include "qo_settings.h"
#include "wg_byte_range.h"
#include "wg_page_cache.h"
#include "wg_reply.h"

using qo::http::Reply;
using qo::http::Request;

namespace {

bool keepAlive(const Request& request) {
    const std::string connection = request.header("Connection");
    if (strcasecmp(connection.c_str(), "close") == 0) return false;
    if (request.version == "HTTP/1.0") return strcasecmp(connection.c_str(), "keep-alive") == 0;
    return true;
}

// A path segment ".." (raw or decoded) would leave the root.
bool climbsOut(const std::string& path) {
    size_t begin = 0;
    while (begin <= path.size()) {
        size_t end = path.find('/', begin);
        if (end == std::string::npos) end = path.size();
        if (path.compare(begin, end - begin, "..") == 0 && end - begin == 2) return true;
        begin = end + 1;
    }
    return false;
}

std::string realPath(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

constexpr int kNoOpenBeneath = -2, kLeavesRoot = -3, kNoIndex = -4;

// The document root, opened once per serving thread and closed when the thread ends.
struct RootFolder {
    std::string path;
    int fd = -1;
    ~RootFolder() {
        if (fd >= 0) close(fd);
    }
};

int openIn(int folder, const std::string& relative) {
    open_how how{};
    how.flags = O_RDONLY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH;
    return (int)syscall(SYS_openat2, folder, relative.c_str(), &how, sizeof how);
}

// The page (or a folder's index.html) opened beneath the root in one call: the kernel refuses
// a link or ".." that leads out of it, where the other way takes a stat, a realpath (a
// readlink per path step) and the open. kNoOpenBeneath when the kernel lacks openat2 (before
// 5.6), kLeavesRoot, kNoIndex, or -1 with errno; `index` tells that the index was opened,
// `info` is the opened file's.
int openBeneath(const std::string& documentRoot, const std::string& path, bool& index, struct stat& info) {
    thread_local RootFolder root;
    auto reopen = [&] {
        if (root.fd >= 0) close(root.fd);
        root.path = documentRoot;
        root.fd = open(documentRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        return root.fd >= 0;
    };
    if ((root.path != documentRoot || root.fd < 0) && !reopen()) return -1;
    const size_t first = path.find_first_not_of('/');
    const std::string relative = first == std::string::npos ? "." : path.substr(first);
    int fd = openIn(root.fd, relative);
    // A page missing from the folder held may be in a folder put in its place since.
    if (fd < 0 && errno == ENOENT && reopen()) fd = openIn(root.fd, relative);
    if (fd < 0) {
        if (errno == ENOSYS) return kNoOpenBeneath;
        return errno == EXDEV ? kLeavesRoot : -1;
    }
    if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        close(fd);
        index = true;
        fd = openIn(root.fd, relative + (relative.back() == '/' ? "" : "/") + "index.html");
        if (fd < 0) return errno == EXDEV ? kLeavesRoot : kNoIndex;
        if (fstat(fd, &info) != 0) info = {};
    }
    return fd;
}

}  // namespace

std::string wg_mime_type(const std::string& path) {
    static const struct {
        const char* extension;
        const char* type;
    } kTypes[] = {{".html", "text/html"},         {".htm", "text/html"},          {".css", "text/css"},
                  {".js", "application/javascript"}, {".json", "application/json"}, {".png", "image/png"},
                  {".jpg", "image/jpeg"},         {".jpeg", "image/jpeg"},        {".gif", "image/gif"},
                  {".svg", "image/svg+xml"},      {".ico", "image/x-icon"},       {".txt", "text/plain"},
                  {".xml", "text/xml"},           {".woff", "font/woff"},         {".woff2", "font/woff2"},
                  {".ttf", "font/ttf"},           {".pdf", "application/pdf"},    {".gz", "application/gzip"},
                  {".zip", "application/zip"},    {".map", "application/json"}};
    const size_t dot = path.rfind('.');
    if (dot != std::string::npos && path.find('/', dot) == std::string::npos) {
        for (const auto& t : kTypes)
            if (strcasecmp(path.c_str() + dot, t.extension) == 0) return t.type;
    }
    return "text/plain";
}

namespace {

// Pages of up to 64 KB (what the server sends from memory anyway), 1 MB in all.
WgPageCache pageCache(65536, 1024 * 1024);

// The Date header's text, made once a second per serving thread.
const std::string& httpDateNow() {
    thread_local time_t second = -1;
    thread_local std::string text;
    const time_t now = time(nullptr);
    if (now != second) {
        second = now;
        text = wg_http_date(now);
    }
    return text;
}

}  // namespace

Reply wg_serve_static(const std::string& documentRoot, const Request& request) {
    std::string path;
    if (!qo::http::urlDecode(request.path, path) || path.empty() || path[0] != '/' ||
        path.find('\0') != std::string::npos || climbsOut(path) || climbsOut(request.path))
        return wg_error_reply(400, "Bad Request");
    // A page read a moment ago is served as read: the checks below passed for it then.
    const std::string key = documentRoot + '\0' + path;
    const std::chrono::milliseconds freshness(qo::scaled(1000));
    WgPageCache::Page page;
    const bool held = pageCache.find(key, freshness, page);
    std::string file = held ? page.file : documentRoot + path;
    struct stat info {};
    int fd = -1;
    if (!held) {
        bool index = false;
        fd = openBeneath(documentRoot, path, index, info);
        bool known = fd >= 0;  // info is the open file's
        if (fd == kNoOpenBeneath) {
            if (stat(file.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
                if (file.back() != '/') file += '/';
                file += "index.html";
                if (stat(file.c_str(), &info) != 0) return wg_error_reply(403, "Directory listing is not allowed");
            }
            // A link inside the pages that points out of them is not followed.
            // The root resolved once per serving thread and root.
            thread_local std::string lastRoot, lastResolvedRoot;
            if (lastRoot != documentRoot) {
                lastRoot = documentRoot;
                lastResolvedRoot = realPath(documentRoot);
            }
            const std::string& root = lastResolvedRoot;
            const std::string resolved = realPath(file);
            if (!resolved.empty() && (root.empty() || resolved.compare(0, root.size() + 1, root + "/") != 0))
                return wg_error_reply(403, "Forbidden");
            fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
        } else if (fd == kLeavesRoot) {
            return wg_error_reply(403, "Forbidden");
        } else if (fd == kNoIndex) {
            return wg_error_reply(403, "Directory listing is not allowed");
        } else if (index) {
            file += file.back() == '/' ? "index.html" : "/index.html";  // for its type
        }
        if (fd < 0) {
            const int status = errno == ENOENT || errno == ENOTDIR ? 404 : errno == EACCES ? 403 : 500;
            return wg_error_reply(status, "Open failed");
        }
        if ((!known && fstat(fd, &info) != 0) || !S_ISREG(info.st_mode)) {
            close(fd);
            return wg_error_reply(403, "Open failed");
        }
        // A small page is read whole and kept for the requests that follow.
        if ((uint64_t)info.st_size <= pageCache.largest()) {
            page.body.resize((size_t)info.st_size);
            const ssize_t got = info.st_size ? pread(fd, &page.body[0], page.body.size(), 0) : 0;
            if (got == (ssize_t)page.body.size()) {
                close(fd);
                fd = -1;
                page.file = file;
                page.modified = info.st_mtime;
                pageCache.keep(key, page);
            }
        }
    }
    const bool inMemory = fd < 0;
    const uint64_t size = inMemory ? (uint64_t)page.body.size() : (uint64_t)info.st_size;
    const time_t modified = inMemory ? page.modified : info.st_mtime;
    Reply reply;
    reply.status = 200;
    reply.fd = fd;
    reply.offset = 0;
    reply.length = size;
    std::string rangeLine;
    const std::string rangeHeader = request.header("Range");
    if (!rangeHeader.empty()) {
        const WgByteRange range = wg_parse_byte_range(rangeHeader);
        if (range.valid) {
            uint64_t first = range.first, last = size ? size - 1 : 0;
            if (!range.hasFirst) {  // the last n bytes
                first = range.last >= size ? 0 : size - range.last;
            } else if (range.hasLast && range.last < last) {
                last = range.last;
            }
            if (size == 0 || first >= size || (range.hasFirst && range.hasLast && range.last < range.first) ||
                (!range.hasFirst && range.last == 0)) {
                if (fd >= 0) close(fd);
                Reply refused = wg_error_reply(416, "Requested Range Not Satisfiable");
                refused.add("Content-Range", "bytes */" + std::to_string(size));
                return refused;
            }
            reply.status = 206;
            reply.offset = first;
            reply.length = last - first + 1;
            rangeLine = "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size);
        }
    }
    if (inMemory) {
        reply.body = reply.status == 206 ? page.body.substr((size_t)reply.offset, (size_t)reply.length)
                                         : std::move(page.body);
        reply.offset = 0;
    }
    char etag[64];
    std::snprintf(etag, sizeof etag, "\"%lx.%llu\"", (unsigned long)modified, (unsigned long long)size);
    reply.add("Server", "RavazAzoroDudeve-VUM");
    reply.add("Cache-Control", "no-cache");
    reply.add("Date", httpDateNow());
    reply.add("Last-Modified", wg_http_date(modified));
    reply.add("Accept-Ranges", "bytes");
    reply.add("Content-Type", wg_mime_type(file));
    reply.add("X-XSS-Protection", "1; mode=block");
    reply.add("X-Content-Type-Options", "nosniff");
    reply.add("X-Frame-Options", "DENY");
    const bool alive = keepAlive(request);
    reply.add("Connection", alive ? "keep-alive" : "close");
    reply.close = !alive;
    if (!rangeLine.empty()) reply.add("Content-Range", rangeLine);
    reply.add("Etag", etag);
    return reply;
}
