/*
 * Binds a datagram socket under the given root and drains it on its own thread, counting datagrams
 * and, if asked, storing them under the mutex for the query methods. A failed bind is reported on
 * standard error and no thread starts, which is what ok() tells. The destructor sets the stop flag
 * and joins the thread before it closes the socket.
 */
#include "qo_syslog_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qotest {

SyslogSocket::SyslogSocket(const std::string& root, bool keepLines) : path_(root + "/dev/log"), keep_(keepLines) {
    mkdir((root + "/dev").c_str(), 0755);
    // bind() refuses a path that exists, such as a socket file left by an earlier run.
    unlink(path_.c_str());
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::perror("syslog socket");
        return;
    }
    const int size = 1 << 20;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    // One receive per line, as a daemon reads; the time-out only lets the thread see its stop.
    timeval wait{0, 100 * 1000};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    thread_ = std::thread([this] {
        std::vector<char> line(65536);
        while (!stop_) {
            const ssize_t length = recv(fd_, line.data(), line.size(), 0);
            // A time-out gives -1 and an empty datagram 0; neither counts as a line.
            if (length <= 0) continue;
            lines_.fetch_add(1);
            if (!keep_) continue;
            std::lock_guard<std::mutex> guard(lock_);
            kept_.emplace_back(line.data(), (size_t)length);
        }
    });
}

SyslogSocket::~SyslogSocket() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
    unlink(path_.c_str());
}

int SyslogSocket::count(const std::string& priority, const std::string& text) {
    std::lock_guard<std::mutex> guard(lock_);
    int n = 0;
    for (const std::string& line : kept_)
        n += line.compare(0, priority.size(), priority) == 0 && line.find(text) != std::string::npos ? 1 : 0;
    return n;
}

size_t SyslogSocket::kept() {
    std::lock_guard<std::mutex> guard(lock_);
    return kept_.size();
}

// An earlier result of kept() passed as `from` leaves out the lines stored before that call.
std::vector<std::string> SyslogSocket::atOrAbove(int level, size_t from) {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<std::string> lines;
    for (size_t i = from; i < kept_.size(); ++i) {
        const std::string& line = kept_[i];
        // "<pri>...": the level is the priority's lowest three bits.
        if (line.size() < 3 || line[0] != '<') continue;
        // The conversion ends at the '>': "<11>" gives 11 % 8 = 3 and "<15>" gives 7, so level 5
        // takes the first and leaves the second.
        if (std::atoi(line.c_str() + 1) % 8 <= level) lines.push_back(line);
    }
    return lines;
}

}  // namespace qotest
