/*
 * Puts new content on disk under a temporary name before a rename makes it visible. replaceFile
 * fills that file through writeFileSynced, renames it over the target, then has syncFolderOf make
 * the new name durable. Syncing after the rename instead could leave the final name on incomplete
 * data after a power cut.
 */
#include "qo_durable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace qo {

int writeFileSynced(const std::string& path, std::string_view text, mode_t mode) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return -1;
    // A file left by an older run may carry other rights.
    int result = ::fchmod(fd, mode) == 0 ? 0 : -2;
    size_t done = 0;
    while (result == 0 && done < text.size()) {
        // write may take fewer bytes than asked, so the next round goes on from done.
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            result = -2;
        } else {
            done += static_cast<size_t>(n);
        }
    }
    if (result == 0 && ::fsync(fd) != 0) result = -2;
    const int saved = errno;
    if (::close(fd) != 0 && result == 0) result = -2;
    errno = saved;
    return result;
}

bool syncFolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    // "a" gives ".", "/a" gives "/" and "/x/a" gives "/x".
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return ok;
}

bool replaceFile(const std::string& path, std::string_view text, mode_t mode) {
    // The temporary name is fixed, so calls for the same path must not overlap.
    const std::string temp = path + ".tmp";
    if (writeFileSynced(temp, text, mode) != 0 || std::rename(temp.c_str(), path.c_str()) != 0) {
        const int saved = errno;
        ::unlink(temp.c_str());
        errno = saved;
        return false;
    }
    return syncFolderOf(path);
}

}  // namespace qo
