// Which processes hold a file open, read from /proc/<pid>/fd: a file still being written
// is not finished.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class QoOpenFiles {
public:
    // The processes with a descriptor on the file (same device and inode), in /proc order.
    static std::vector<pid_t> holders(const std::string& path);
};
