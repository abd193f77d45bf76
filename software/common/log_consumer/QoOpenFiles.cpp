/*
 * Finds a file's holders by comparing its device and inode with those behind every descriptor it
 * can read under /proc. An empty result also comes back when the file or /proc cannot be read, so
 * it does not prove that nobody holds the file.
 */
#include "QoOpenFiles.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>

std::vector<pid_t> QoOpenFiles::holders(const std::string& path) {
    std::vector<pid_t> pids;
    struct stat target;
    if (stat(path.c_str(), &target) != 0) return pids;
    DIR* proc = opendir("/proc");
    if (!proc) return pids;
    while (struct dirent* process = readdir(proc)) {
        if (!isdigit((unsigned char)process->d_name[0])) continue;
        const std::string fdFolder = std::string("/proc/") + process->d_name + "/fd";
        DIR* fds = opendir(fdFolder.c_str());
        if (!fds) continue;  // ended meanwhile, or not ours to see
        while (struct dirent* fd = readdir(fds)) {
            if (!isdigit((unsigned char)fd->d_name[0])) continue;
            struct stat st;
            // stat follows the descriptor's link to the open file, so the match does not depend on
            // the path used to open it.
            if (stat((fdFolder + "/" + fd->d_name).c_str(), &st) == 0 && st.st_dev == target.st_dev &&
                st.st_ino == target.st_ino) {
                pids.push_back((pid_t)atoi(process->d_name));
                // One match is enough: a process is listed once however many descriptors it has on
                // the file.
                break;
            }
        }
        closedir(fds);
    }
    closedir(proc);
    return pids;
}
