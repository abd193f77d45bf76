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
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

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
        char line[65536];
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
    const auto tried = std::chrono::steady_clock::now();
    syslog(LOG_INFO, "before the daemon");  // no socket: tried again only after the period
    LogSocket daemon(root_.path());
    syslog(LOG_INFO, "within the period");
    // Judged only when the test kept within the period: after a stall past it the line is
    // rightly sent (and read here, out of the way).
    const bool within = qotest::msSince(tried) < 100;
    const std::string early = daemon.next(50);
    if (within) {
        EXPECT_EQ(early, "");
    }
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


// The stamp "Mmm dd hh:mm:ss " of a second, as the C library writes it.
std::string stampOf(time_t second) {
    struct tm local {};
    localtime_r(&second, &local);
    char text[32];
    return std::string(text, strftime(text, sizeof text, "%h %e %T ", &local));
}

// Every line the socket gets is byte for byte the C library's "<pri>Mmm dd hh:mm:ss ident: text"
// (or "ident[pid]: "), whatever the text: lines are logged on both sides of a change of second.
TEST_F(SyslogTest, SocketLinesAreTheCLibrarysBytes) {
    LogSocket daemon(root_.path());
    const std::string json = "{\"sender_id\":1073741860,\"function\":\"publish\",\"buffer\":\"{\\\"system\\\":{"
                             "\\\"status\\\":{\\\"subState\\\":\\\"" + std::string(200, 'x') + "\\\"}}}\"}";
    const std::string longText(5000, 'y');  // past any buffer on the stack
    const std::string longIdent(50, 'I');   // cut to 40 characters
    const std::string pid = std::to_string(getpid());
    struct Case {
        const char* ident;
        int option;
        int facility;
        int priority;
        std::function<void()> log;
        std::string head;  // from the ident on, the text included
        int sent;          // priority with facility, as the line opens
    };
    const std::vector<Case> cases = {
        {"PushPull", LOG_ODELAY, LOG_USER, LOG_DEBUG,
         [&] { syslog(LOG_DEBUG, "PushPullData : mq_receive: retval: %d , msg: %s", 301, json.c_str()); },
         "PushPull: PushPullData : mq_receive: retval: 301 , msg: " + json, LOG_USER | LOG_DEBUG},
        {"PushPull", LOG_ODELAY, LOG_USER, LOG_DEBUG,
         [&] { syslog(LOG_DEBUG, "mq_send success: msg size = %d, queue list = \"%s\"", 200, "/a;/b;"); },
         "PushPull: mq_send success: msg size = 200, queue list = \"/a;/b;\"", LOG_USER | LOG_DEBUG},
        {"Ident", LOG_ODELAY, LOG_LOCAL3, LOG_ERR,
         [&] {
             errno = EACCES;
             syslog(LOG_ERR, "%m and %5.2f|%-4s|%x", 3.14159, "ab", 255u);
         },
         "Ident: " + std::string(std::strerror(EACCES)) + " and  3.14|ab  |ff", LOG_LOCAL3 | LOG_ERR},
        {"Ident", LOG_ODELAY | LOG_PID, LOG_LOCAL0, LOG_NOTICE, [&] { syslog(LOG_AUTH | LOG_NOTICE, "own facility"); },
         "Ident[" + pid + "]: own facility", LOG_AUTH | LOG_NOTICE},
        {"Ident", LOG_ODELAY, LOG_USER, LOG_INFO, [&] { syslog(LOG_INFO, "%s", longText.c_str()); },
         "Ident: " + longText, LOG_USER | LOG_INFO},
        {"Ident", LOG_ODELAY, LOG_USER, LOG_INFO, [&] { syslog(LOG_INFO, "ends with a newline\n"); },
         "Ident: ends with a newline\n", LOG_USER | LOG_INFO},
        {"Ident", LOG_ODELAY, LOG_USER, LOG_CRIT, [&] { syslog(LOG_CRIT, "%s", ""); }, "Ident: ", LOG_USER | LOG_CRIT},
        {longIdent.c_str(), LOG_ODELAY | LOG_PID, LOG_DAEMON, LOG_WARNING, [&] { syslog(LOG_WARNING, "cut ident"); },
         std::string(40, 'I') + "[" + pid + "]: cut ident", LOG_DAEMON | LOG_WARNING},
    };
    for (int pass = 0; pass < 2; ++pass) {
        for (const Case& c : cases) {
            openlog(c.ident, c.option, c.facility);
            const time_t before = time(nullptr);
            c.log();
            const time_t after = time(nullptr);
            const std::string line = daemon.next();
            const std::string open = "<" + std::to_string(c.sent) + ">";
            EXPECT_TRUE(line == open + stampOf(before) + c.head || line == open + stampOf(after) + c.head)
                << "pass " << pass << ": " << line.substr(0, 120);
        }
        // The next pass in the next second: a stamp is never one of a second before.
        const time_t now = time(nullptr);
        while (time(nullptr) == now) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(daemon.next(20), "");  // one datagram per line, no more
}

}  // namespace
