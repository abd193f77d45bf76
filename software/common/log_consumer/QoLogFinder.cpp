/*
 * Walks a folder tree depth first, gathers the matching paths in a list of its own, then sorts and
 * cuts that list before appending it to the caller's.
 */
#include "QoLogFinder.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>

namespace {

// Collects the matching files below `folder`; links are neither followed nor listed.
void walk(const std::string& folder, bool findAll, std::vector<std::string>& found) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    while (struct dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = folder + "/" + name;
        struct stat st;
        // lstat describes a link itself, so a link is neither a folder nor a regular file below
        // and a link loop cannot trap the recursion.
        if (lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            walk(path, findAll, found);
        } else if (S_ISREG(st.st_mode) && fnmatch("*.gz", name.c_str(), 0) == 0 &&
                   (findAll || (st.st_mode & S_IWUSR))) {
            found.push_back(path);
        }
    }
    closedir(dir);
}

}  // namespace

bool QoLogFinder::findFiles(bool findAll, int maxFiles, std::vector<std::string>& files) const {
    // Opened just to tell an unreadable root (false) from one without matches (true); walk skips
    // unreadable subfolders silently.
    DIR* root = opendir(_rootPath.c_str());
    if (!root) return false;
    closedir(root);
    std::vector<std::string> found;
    walk(_rootPath, findAll, found);
    std::sort(found.begin(), found.end());
    // Cut after sorting, so the first paths in text order stay; a negative maxFiles means no
    // limit.
    if (maxFiles >= 0 && found.size() > (size_t)maxFiles) found.resize((size_t)maxFiles);
    files.insert(files.end(), found.begin(), found.end());
    return true;
}
