// lighttpd as the file server the web gateway's benchmarks hold the gateway against: one
// process serving a folder on the loopback, started and stopped by pid.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "bench_ratio.h"
#include "qo_test_support.h"

namespace qobench {

// A port free now on the loopback.
inline uint16_t freePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    uint16_t port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

// lighttpd serving the folder on the loopback, in the foreground, as root; its pid and port
// (-1 when it is not installed or does not start). It binds a moment after its start: wait
// until it answers before measuring. lighttpd keeps a connection alive after GET only (a POST
// to a file is answered and the connection closed), so its side of a comparison sends GETs.
inline std::pair<pid_t, uint16_t> startLighttpd(const std::string& root, const std::string& folder) {
    const std::string program = findProgram("lighttpd");
    const uint16_t port = freePort();
    if (program.empty() || port == 0) return {-1, 0};
    const std::string config = root + "/lighttpd.conf";
    // Keep-alive for as many requests as it keeps count of (16 bits: more wraps round); no
    // access log; one process.
    qotest::writeFile(config, "server.document-root = \"" + folder + "\"\n" +
                                  "server.bind = \"127.0.0.1\"\n" + "server.port = " + std::to_string(port) + "\n" +
                                  "server.max-keep-alive-requests = 65535\n" +
                                  "server.max-keep-alive-idle = 60\n" + "server.max-connections = 1024\n" +
                                  "server.errorlog = \"" + root + "/lighttpd.err\"\n" +
                                  "mimetype.assign = (\".html\" => \"text/html\")\n");
    const pid_t child = fork();
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // A harness that took a queue budget of its own left a real user id other than root's,
        // which lighttpd takes for a set-user-id start and refuses.
        if (geteuid() == 0 && setresuid(0, 0, 0) != 0) _exit(126);
        const int out = open((root + "/lighttpd.out").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        execl(program.c_str(), program.c_str(), "-D", "-f", config.c_str(), (char*)nullptr);
        _exit(127);
    }
    return {child, port};
}

inline void stopChild(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

}  // namespace qobench
