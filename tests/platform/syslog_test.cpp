// The process's system log (qo_syslog.h): the lines on stderr and on the syslog socket of
// the root, a daemon that starts after the program, and one that restarts.
#include "qo_syslog.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "qo_settings.h"
#include "qo_test_support.h"

namespace {

// A syslog daemon's socket at <root>/dev/log, read by the test.
class LogSocket {
public:
    explicit LogSocket(const std::string& root) : path_(root + "/dev/log") {
        mkdir((root + "/dev").c_str(), 0755);
        open();
    }
    ~LogSocket() { close(); }
    void open() {
        unlink(path_.c_str());
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        struct sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(bind(fd_, reinterpret_cast<struct sockaddr*>(&address), sizeof address), 0) << path_;
    }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        unlink(path_.c_str());
    }
    // The next line sent, or "" when none came within ms.
    std::string next(int ms = 200) {
        struct pollfd ready {fd_, POLLIN, 0};
        if (poll(&ready, 1, ms) != 1) return "";
        char line[4096];
        const ssize_t length = recv(fd_, line, sizeof line, 0);
        return length > 0 ? std::string(line, (size_t)length) : "";
    }

private:
    std::string path_;
    int fd_ = -1;
};

class SyslogTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("QO_ROOT", root_.path().c_str(), 1);
        setenv("QO_TIME_SCALE", "50", 1);  // the socket retried every 100 ms
        qo::reloadSettings();
        savedMask_ = setlogmask(LOG_UPTO(LOG_DEBUG));
    }
    void TearDown() override {
        setlogmask(savedMask_);
        closelog();
        unsetenv("QO_ROOT");
        unsetenv("QO_TIME_SCALE");
        qo::reloadSettings();
    }
    qotest::TempDir root_;
    int savedMask_ = 0;
};

TEST_F(SyslogTest, EachLineReachesStderrWholeAndMaskedLinesNever) {
    qotest::StderrCapture capture;
    openlog("Ident", LOG_ODELAY | LOG_PERROR, LOG_USER);
    setlogmask(LOG_UPTO(LOG_INFO));
    syslog(LOG_INFO, "first %d", 1);
    syslog(LOG_DEBUG, "masked %d", 2);
    syslog(LOG_ERR, "ends with its own newline\n");
    errno = ENOENT;
    syslog(LOG_WARNING, "text of errno: %m");
    std::string longText(6000, 'x');
    syslog(LOG_NOTICE, "%s", longText.c_str());
    openlog("Ident", LOG_ODELAY | LOG_PERROR | LOG_PID, LOG_USER);
    syslog(LOG_INFO, "with the pid");
    EXPECT_EQ(capture.text(), "Ident: first 1\nIdent: ends with its own newline\nIdent: text of errno: " +
                                  std::string(std::strerror(ENOENT)) + "\nIdent: " + longText + "\nIdent[" +
                                  std::to_string(getpid()) + "]: with the pid\n");
}

TEST_F(SyslogTest, ADaemonStartedLaterIsFoundAndARestartedOneAtOnce) {
    openlog("Ident", LOG_ODELAY, LOG_LOCAL0);
    syslog(LOG_INFO, "before the daemon");  // no socket: tried again only after the period
    LogSocket daemon(root_.path());
    syslog(LOG_INFO, "within the period");
    EXPECT_EQ(daemon.next(50), "");
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    syslog(LOG_WARNING, "after the period");
    const std::string line = daemon.next();
    // "<pri>Mmm dd hh:mm:ss ident: text", the priority with the facility of openlog.
    EXPECT_EQ(line.rfind("<" + std::to_string(LOG_LOCAL0 | LOG_WARNING) + ">", 0), 0u) << line;
    EXPECT_NE(line.find(" Ident: after the period"), std::string::npos) << line;
    EXPECT_EQ(line.size() - std::strlen("Ident: after the period"), std::strlen("<132>Dec 15 19:00:00 "));
    syslog(LOG_USER | LOG_DEBUG, "own facility");
    EXPECT_EQ(daemon.next().rfind("<" + std::to_string(LOG_USER | LOG_DEBUG) + ">", 0), 0u);

    daemon.close();  // the daemon restarts: the next line finds the new one at once
    daemon.open();
    syslog(LOG_INFO, "after the restart");
    EXPECT_NE(daemon.next().find("Ident: after the restart"), std::string::npos);
}

}  // namespace
