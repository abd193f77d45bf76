#include "pushpull_tree_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qo_tree {

namespace {

std::string TakeText(json_char* text) {
    std::string out = text ? text : "";
    json_free(text);
    return out;
}

}  // namespace

std::string NodeName(const JSONNODE* node) { return TakeText(json_name(node)); }

std::string NodeText(const JSONNODE* node) { return TakeText(json_as_string(node)); }

std::string WriteFormatted(const JSONNODE* node) { return TakeText(json_write_formatted(node)); }

bool IsContainer(const JSONNODE* node) {
    const int kind = json_type(node);
    return node != nullptr && (kind == JSON_NODE || kind == JSON_ARRAY);
}

JSONNODE* NewNamed(int kind, const std::string& name) {
    JSONNODE* node = json_new(kind);
    if (node) json_set_name(node, name.c_str());
    return node;
}

JSONNODE* FindMember(JSONNODE* node, const char* name, int kind) {
    JSONNODE_ITERATOR it = json_find(node, name);
    const JSONNODE_ITERATOR end = json_end(node);
    if (it == end) return nullptr;
    if (kind < 0 || json_type(*it) == kind) return *it;
    for (++it; it != end; ++it) {
        if (json_type(*it) == kind && std::strcmp(json_name_ref(*it), name) == 0) return *it;
    }
    return nullptr;
}

bool IsMetaKey(std::string_view name) {
    return name == "writeAccess" || name == "doNotPersist" || name == "maxItems";
}

bool IsSubscriptionEntry(const JSONNODE* node) {
    bool changeOnly = false;
    return IsSubscriptionEntry(node, changeOnly);
}

bool IsSubscriptionEntry(const JSONNODE* node, bool& changeOnly) {
    if (json_type(node) != JSON_NUMBER) return false;
    const char* name = json_name_ref(node);
    changeOnly = std::strcmp(name, kChangeOnlyEntry) == 0;
    return changeOnly || std::strcmp(name, kSubscriberEntry) == 0;
}

int WriteFileDurably(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) return -1;
    // A file left by an older run may carry wider rights; the tree holds PINs and tokens.
    int result = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 ? 0 : -2;
    size_t done = 0;
    while (result == 0 && done < text.size()) {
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

void SyncFolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace qo_tree
