/*
 * Binds a datagram socket in a temporary folder and reads it on a thread the constructor starts.
 * That thread splits each datagram into lines, hands each line to the callback and then stores it
 * under the mutex, where the query methods look from the test's side. The destructor wakes the
 * thread through a pipe and joins it before closing what it polls.
 */
#include "qo_notify_listener.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <utility>

namespace qotest {

NotifyListener::NotifyListener(std::function<void(const std::string&)> onArrival)
    : path_(dir_.path() + "/notify"), onArrival_(std::move(onArrival)) {
    socket_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The path must leave room for its terminating null, which the copy below includes.
    if (socket_ < 0 || path_.size() >= sizeof address.sun_path || pipe2(stopPipe_, O_CLOEXEC) != 0)
        throw std::runtime_error("NotifyListener: no socket");
    std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
    if (bind(socket_, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("NotifyListener: bind " + path_ + ": " + strerror(errno));
    // Started last, once the socket is bound and the pipe exists, since the thread polls both at
    // once.
    thread_ = std::thread([this] { receive(); });
}

NotifyListener::~NotifyListener() {
    const char byte = 0;
    if (write(stopPipe_[1], &byte, 1) != 1) {
    }
    if (thread_.joinable()) thread_.join();
    close(socket_);
    close(stopPipe_[0]);
    close(stopPipe_[1]);
}

void NotifyListener::receive() {
    char buffer[4096];
    for (;;) {
        struct pollfd fds[2] = {{socket_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // The stop is looked at before the socket, so datagrams still queued at destruction are
        // dropped.
        if (fds[1].revents) return;
        const ssize_t got = recv(socket_, buffer, sizeof buffer, 0);
        if (got < 0) continue;
        // One datagram may carry several assignments, one per line.
        std::string text(buffer, (size_t)got);
        const auto at = std::chrono::steady_clock::now();
        size_t start = 0;
        while (start <= text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            if (end > start) {
                const std::string line = text.substr(start, end - start);
                // Called without the mutex, so the callback may itself use messages() or count().
                // The line is stored only after it returns: a waitFor() that sees the line also
                // knows its callback is done.
                if (onArrival_) onArrival_(line);
                std::lock_guard<std::mutex> lock(mutex_);
                messages_.push_back({line, at});
            }
            start = end + 1;
        }
    }
}

std::vector<NotifyListener::Message> NotifyListener::messages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
}

int NotifyListener::count(const std::string& text) const {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const Message& m : messages_) n += m.text == text;
    return n;
}

bool NotifyListener::waitFor(const std::string& text, int times, int ms) const {
    return waitUntil([&] { return count(text) >= times; }, ms);
}

}  // namespace qotest
