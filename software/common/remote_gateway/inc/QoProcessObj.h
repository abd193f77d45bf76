// A web gateway instance the remote gateway starts and watches: its program, the arguments it
// was last started with and its process, under its own lock.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <string>
#include <vector>

struct QoProcessObj {
    explicit QoProcessObj(const std::string& programPath) : path(programPath) {}
    std::string path;
    std::vector<std::string> arguments;
    pid_t pid = 0;
    std::mutex lock;
};
