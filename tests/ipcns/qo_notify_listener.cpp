#include "qo_notify_listener.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace qotest {

NotifyListener::NotifyListener() : path_(dir_.path() + "/notify") {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("notify socket " + path_);
}

NotifyListener::~NotifyListener() {
    if (fd_ >= 0) close(fd_);
}

std::vector<std::string> NotifyListener::messages() {
    char buffer[4096];
    for (ssize_t n; (n = recv(fd_, buffer, sizeof buffer, 0)) > 0;) received_.emplace_back(buffer, (size_t)n);
    return received_;
}

bool NotifyListener::waitFor(const std::string& text, int ms) {
    return waitUntil(
        [&] {
            for (const std::string& message : messages())
                if (message.find(text) != std::string::npos) return true;
            return false;
        },
        ms);
}

}  // namespace qotest
