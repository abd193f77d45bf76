// Rewrites one file for the durable-rewrite tests, run under strace: `durable_file_host WAY PATH
// TEXT`. WAY "replace" is the shared rewrite; "in-place", "unsynced" and "folder-unsynced" are
// the faulty ways the record must show up.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "qo_durable_file.h"

namespace {

bool writeTo(const std::string& path, const std::string& text, bool sync) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    if (sync) ok = ::fsync(fd) == 0 && ok;
    return ::close(fd) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: durable_file_host replace|in-place|unsynced|folder-unsynced PATH TEXT\n");
        return 2;
    }
    const std::string way = argv[1], path = argv[2], text = argv[3];
    if (way == "replace") return qo::replaceFile(path, text) ? 0 : 1;
    if (way == "in-place") return writeTo(path, text, true) ? 0 : 1;
    const std::string temp = path + ".tmp";
    const bool synced = way == "folder-unsynced";
    if (!writeTo(temp, text, synced) || std::rename(temp.c_str(), path.c_str()) != 0) return 1;
    if (way == "unsynced") qo::syncFolderOf(path);
    return 0;
}
