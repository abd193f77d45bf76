// Processor time of a process, or of the threads one part of this process started, read from
// the scheduler's own count (/proc/.../schedstat, nanoseconds). For benchmarks whose sides
// share two busy cores: there a side's latency is mostly the scheduler's, while the time it
// spends on a processor grows with every microsecond its code takes.
#pragma once

#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

namespace qobench {

namespace detail {
inline double runtimeUs(const std::string& schedstat) {
    std::ifstream in(schedstat);
    unsigned long long ns = 0;
    return in >> ns ? (double)ns / 1e3 : 0.0;
}

inline std::set<pid_t> tasksOf(const std::string& process) {
    std::set<pid_t> tasks;
    if (DIR* dir = opendir((process + "/task").c_str())) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') tasks.insert((pid_t)std::atoi(entry->d_name));
        closedir(dir);
    }
    return tasks;
}
}  // namespace detail

// The processor time of every thread the process has now, in microseconds (threads that
// ended are not counted: read it of a program whose threads live as long as it does).
inline double processCpuUs(pid_t pid) {
    const std::string process = "/proc/" + std::to_string(pid);
    double total = 0;
    for (pid_t task : detail::tasksOf(process))
        total += detail::runtimeUs(process + "/task/" + std::to_string(task) + "/schedstat");
    return total;
}

// The threads of this process started between construction and take(): their processor time.
class NewThreads {
public:
    NewThreads() : before_(detail::tasksOf("/proc/self")) {}
    void take() {
        for (pid_t task : detail::tasksOf("/proc/self"))
            if (!before_.count(task)) mine_.insert(task);
    }
    size_t count() const { return mine_.size(); }
    double cpuUs() const {
        double total = 0;
        for (pid_t task : mine_) total += detail::runtimeUs("/proc/self/task/" + std::to_string(task) + "/schedstat");
        return total;
    }

private:
    std::set<pid_t> before_, mine_;
};

}  // namespace qobench
