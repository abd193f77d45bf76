#include "DlDestination.h"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "qo_fw_files.h"
#include "qo_settings.h"

namespace {

// The parts of an absolute path with "." and ".." resolved by text alone; false when ".."
// would climb above "/".
bool normalParts(const std::string& path, std::vector<std::string>& parts) {
    parts.clear();
    for (size_t at = 0; at < path.size();) {
        const size_t slash = path.find('/', at);
        const size_t end = slash == std::string::npos ? path.size() : slash;
        const std::string part = path.substr(at, end - at);
        at = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (parts.empty()) return false;
            parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    return true;
}

std::string joined(const std::vector<std::string>& parts, size_t count) {
    std::string path;
    for (size_t k = 0; k < count; ++k) path += "/" + parts[k];
    return path;
}

}  // namespace

std::string dlCheckedDestination(const std::string& dst, std::string& reason) {
    reason.clear();
    if (dst.find('\0') != std::string::npos) {
        reason = "holds a NUL byte";
        return "";
    }
    const std::string full = qo::rooted(dst);
    std::vector<std::string> parts, folder;
    if (full.empty() || full[0] != '/' || !normalParts(full, parts)) {
        reason = "is no absolute path";
        return "";
    }
    normalParts(qo::path(QO_FW_DIR), folder);
    bool inside = parts.size() > folder.size();
    for (size_t k = 0; inside && k < folder.size(); ++k) inside = parts[k] == folder[k];
    if (!inside) {
        reason = "lies outside " QO_FW_DIR;
        return "";
    }
    // What lies below the folder must not lead elsewhere: each part that exists is looked at
    // without following it; the first missing one ends the walk (the file is made later).
    for (size_t count = folder.size() + 1; count <= parts.size(); ++count) {
        struct stat st {};
        if (::lstat(joined(parts, count).c_str(), &st) != 0) {
            if (errno == ENOENT) break;
            reason = "cannot be looked at";
            return "";
        }
        if (S_ISLNK(st.st_mode)) {
            reason = "passes through a link";
            return "";
        }
    }
    return joined(parts, parts.size());
}
