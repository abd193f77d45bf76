/*
 * Clears a folder tree of regular files with a dot in their name. The entry function opens the top
 * folder, and a recursive helper walks it by descriptor, closing each one it is given. Folders
 * themselves stay, and entries that cannot be examined or opened are skipped.
 */
#include "qo_delete_dotted_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Walks one opened folder; takes ownership of fd.
void deleteDottedIn(int fd) {
    DIR* folder = fdopendir(fd);
    if (!folder) {
        close(fd);
        return;
    }
    while (struct dirent* entry = readdir(folder)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat info {};
        if (fstatat(dirfd(folder), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(info.st_mode)) {
            // O_NOFOLLOW makes the open fail if the entry became a link after the check above.
            const int child = openat(dirfd(folder), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0) deleteDottedIn(child);
        } else if (S_ISREG(info.st_mode) && name.find('.') != std::string::npos) {
            unlinkat(dirfd(folder), name.c_str(), 0);
        }
    }
    closedir(folder);
}

}  // namespace

bool qo_delete_dotted_files(const std::string& folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    deleteDottedIn(fd);
    return true;
}
