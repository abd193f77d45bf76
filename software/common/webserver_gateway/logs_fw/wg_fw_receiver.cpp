/*
 * Receives uploaded firmware files part by part, with one state record per connection, and
 * announces a package once it is stored. start opens an upload, partBegin creates a hidden
 * temporary file, partData appends to it, partEnd syncs it and renames it to its final name, and
 * finish or drop removes the record and any leftover file. Each start admits one file, so a digest
 * and its package come as two uploads, the digest first. hashFileName, shared by the connections,
 * carries the digest's path from one to the other.
 */
#include "wg_fw_receiver.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "wg_fw_files.h"
#include "wg_reply.h"

namespace {

const char* const kOpenFailed = "Failed to open a file";
const char* const kWriteFailed = "Failed to write to a file";
const char* const kBoardPackagePrefix = "KRYOVANTEX_JEK";
constexpr size_t kMaxName = 200;  // room for the temporary name's additions within NAME_MAX

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Hidden, and one per connection, so two uploads of one name never meet.
std::string temporaryName(const std::string& name, uint64_t connId) {
    // At most 1 + 200 + 1 + 20 digits + 5 = 227 characters, within the usual limit of 255.
    return "." + name + "." + std::to_string(connId) + ".part";
}

// The folder itself, never a link planted in its place.
class FolderFd {
public:
    explicit FolderFd(const std::string& path)
        : fd_(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) {}
    ~FolderFd() {
        if (fd_ >= 0) close(fd_);
    }
    FolderFd(const FolderFd&) = delete;
    FolderFd& operator=(const FolderFd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

WgFwReceiver::WgFwReceiver(std::string folder, std::string announced)
    : folder_(std::move(folder)), announced_(std::move(announced)) {}

WgFwReceiver::~WgFwReceiver() {
    for (auto& entry : connections_) discard(entry.second);
}

bool WgFwReceiver::usableName(const std::string& name) {
    // Refusing a leading dot keeps out "." and ".." as well as names shaped like the temporary
    // files.
    if (name.empty() || name.size() > kMaxName || name[0] == '.') return false;
    for (char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-';
        if (!ok) return false;
    }
    return endsWith(name, ".zip") || endsWith(name, ".hash");
}

void WgFwReceiver::start(uint64_t connId, const std::string& deviceAddress) {
    conn_data& c = connections_[connId];
    // A second start on the same connection abandons an unfinished file. Resetting the record
    // first would lose its descriptor and its temporary name.
    discard(c);
    c = conn_data();
    c.fileUpload = QO_FILE_UPLOAD_STARTED;
    c.jekFwUpdateDeviceAddress = deviceAddress;
}

void WgFwReceiver::discard(conn_data& c) {
    // An open descriptor marks an unfinished file: once partEnd has stored one, fd is -1 and
    // nothing is removed here.
    if (c.fd < 0) return;
    close(c.fd);
    c.fd = -1;
    FolderFd folder(folder_);
    if (folder.get() >= 0) unlinkat(folder.get(), c.temporary.c_str(), 0);
}

void WgFwReceiver::removeBoardPackages(int folder) {
    // closedir also closes the descriptor it was given, so the listing runs on a duplicate and the
    // caller's stays open.
    const int listing = dup(folder);
    if (listing < 0) return;
    DIR* dir = fdopendir(listing);
    if (!dir) {
        close(listing);
        return;
    }
    for (dirent* entry; (entry = readdir(dir)) != nullptr;) {
        // Temporary files begin with a dot, so uploads still in progress do not match.
        if (std::strncmp(entry->d_name, kBoardPackagePrefix, std::strlen(kBoardPackagePrefix)) != 0) continue;
        // Linux reports EISDIR for a directory; the second call removes it only if it is empty.
        if (unlinkat(folder, entry->d_name, 0) != 0 && errno == EISDIR) unlinkat(folder, entry->d_name, AT_REMOVEDIR);
    }
    closedir(dir);
    syncfs(folder);
}

void WgFwReceiver::partBegin(uint64_t connId, const std::string& fileName) {
    auto found = connections_.find(connId);
    if (found == connections_.end()) return;
    conn_data& c = found->second;
    if (c.fileUpload != QO_FILE_UPLOAD_STARTED || c.fd >= 0 || c.failure) return;
    // Only the name counts, never a folder the client puts in front of it.
    const std::string name = FindDestination(fileName);
    if (!usableName(name)) {
        syslog(LOG_WARNING, "upload: file name refused");
        c.failure = kOpenFailed;
        return;
    }
    FolderFd folder(folder_);
    if (folder.get() < 0) {
        syslog(LOG_ERR, "upload: firmware folder %s: %s", folder_.c_str(), strerror(errno));
        c.failure = kOpenFailed;
        return;
    }
    const bool digest = endsWith(name, ".hash");
    // Old packages go when the digest starts, not when the package does: by then the new digest is
    // already stored and could be deleted with them.
    if (digest) removeBoardPackages(folder.get());
    const std::string temporary = temporaryName(name, connId);
    unlinkat(folder.get(), temporary.c_str(), 0);  // left by a crash
    c.fd = openat(folder.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (c.fd < 0) {
        syslog(LOG_ERR, "upload: cannot create %s: %s", name.c_str(), strerror(errno));
        c.failure = kOpenFailed;
        return;
    }
    c.name = name;
    c.temporary = temporary;
    c.fileUpload = digest ? QO_FILE_UPLOAD_HASH : QO_FILE_UPLOAD_ZIP;
}

bool WgFwReceiver::partData(uint64_t connId, const char* data, size_t size) {
    auto found = connections_.find(connId);
    if (found == connections_.end()) return true;
    conn_data& c = found->second;
    if (c.failure) return false;
    // Data of a part that was not opened, or has already ended, is dropped without an error.
    if ((c.fileUpload != QO_FILE_UPLOAD_ZIP && c.fileUpload != QO_FILE_UPLOAD_HASH) || c.fd < 0) return true;
    while (size > 0) {
        // write may take fewer bytes than asked, so the loop moves on by what was written.
        const ssize_t written = write(c.fd, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            syslog(LOG_ERR, "upload: write of %s failed: %s", c.name.c_str(), strerror(errno));
            discard(c);
            c.failure = kWriteFailed;
            return false;
        }
        data += written;
        size -= (size_t)written;
    }
    return true;
}

void WgFwReceiver::partEnd(uint64_t connId, WgInstance* instance) {
    auto found = connections_.find(connId);
    if (found == connections_.end()) return;
    conn_data& c = found->second;
    if (c.fileUpload != QO_FILE_UPLOAD_ZIP && c.fileUpload != QO_FILE_UPLOAD_HASH) return;
    const bool package = c.fileUpload == QO_FILE_UPLOAD_ZIP;
    c.fileUpload = QO_FILE_UPLOAD_IDLE;
    // Every package part's end ends the pair, whether or not it is announced.
    const std::string digest = package ? hashFileName : std::string();
    if (package) hashFileName.clear();
    if (c.fd < 0 || c.failure) return;
    FolderFd folder(folder_);
    // Synced before the rename, so that the final name does not appear before the contents are on
    // disk. The rename replaces an earlier file of that name in one step.
    const bool stored = fsync(c.fd) == 0 && folder.get() >= 0 &&
                        renameat(folder.get(), c.temporary.c_str(), folder.get(), c.name.c_str()) == 0;
    if (!stored) {
        syslog(LOG_ERR, "upload: %s not stored: %s", c.name.c_str(), strerror(errno));
        discard(c);
        c.failure = kWriteFailed;
        return;
    }
    close(c.fd);
    c.fd = -1;
    const std::string path = announced_ + "/" + c.name;
    if (!package) {
        hashFileName = path;
        return;
    }
    // A package with no digest stored before it stays in the folder, but the call then announces
    // nothing.
    mrs_publish_fw_files(instance, c.jekFwUpdateDeviceAddress, path, digest);
    c.jekFwUpdateDeviceAddress.clear();
}

qo::http::Reply WgFwReceiver::finish(uint64_t connId) {
    const char* failure = nullptr;
    auto found = connections_.find(connId);
    if (found != connections_.end()) {
        // failure points to one of the constant texts, so it outlives the erased record.
        failure = found->second.failure;
        discard(found->second);
        connections_.erase(found);
    }
    qo::http::Reply reply;
    if (failure) {
        // The library's status line carries its own reason; the reason is logged.
        syslog(LOG_WARNING, "upload: 500 %s", failure);
        reply.status = 500;
    } else {
        reply = build_response(0, "");
    }
    reply.close = true;
    return reply;
}

void WgFwReceiver::drop(uint64_t connId) {
    auto found = connections_.find(connId);
    if (found == connections_.end()) return;
    discard(found->second);
    connections_.erase(found);
}
