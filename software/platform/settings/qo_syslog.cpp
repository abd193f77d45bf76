#include "qo_syslog.h"

#include <errno.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "qo_settings.h"

namespace {

std::atomic<int> logMask{0xff};
std::atomic<const char*> logIdent{nullptr};
std::atomic<int> logOption{0};
std::atomic<int> logFacility{LOG_USER};

// The socket and when to try it again; only under socketLock.
std::mutex socketLock;
int socketFd = -1;
bool socketStream = false;
long long nextTryMs = 0;

long long monotonicMs() {
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

// A forked child logs with a lock no other thread of it can hold.
void lockForFork() { socketLock.lock(); }
void unlockAfterFork() { socketLock.unlock(); }
const int forkHandlers = pthread_atfork(lockForFork, unlockAfterFork, unlockAfterFork);

void closeSocketLocked() {
    if (socketFd >= 0) close(socketFd);
    socketFd = -1;
}

bool connectLocked() {
    const std::string path = qo::path("/dev/log");
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
        socketFd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
        if (socketFd < 0) return false;
        if (connect(socketFd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) == 0) {
            socketStream = type == SOCK_STREAM;
            return true;
        }
        const bool otherType = errno == EPROTOTYPE;
        closeSocketLocked();
        if (!otherType) return false;
    }
    return false;
}

bool sendLocked(const char* line, size_t length) {
    // A stream daemon takes the terminating NUL as the end of the line.
    return send(socketFd, line, length + (socketStream ? 1 : 0), MSG_NOSIGNAL) >= 0;
}

void toSocket(const char* line, size_t length) {
    std::lock_guard<std::mutex> guard(socketLock);
    // A connected socket takes the line with one send; the clock is read only without one.
    if (socketFd < 0) {
        const long long now = monotonicMs();
        if (now < nextTryMs) return;
        if (!connectLocked()) {
            nextTryMs = now + qo::scaled(qo::kSyslogRetryMs);
            return;
        }
    }
    if (sendLocked(line, length)) return;
    // The daemon may have been restarted: one new connection before giving up for a while.
    closeSocketLocked();
    if (connectLocked() && sendLocked(line, length)) return;
    closeSocketLocked();
    nextTryMs = monotonicMs() + qo::scaled(qo::kSyslogRetryMs);
}

// "Mmm dd hh:mm:ss " of the second a thread last logged in, made again only when the second
// changes: strftime and localtime_r cost more than the rest of a short line. (A change of the
// time zone shows from the next second on.)
struct Stamp {
    time_t second = -1;
    char text[32];
    size_t length = 0;
};

const Stamp& stampOf(time_t now) {
    thread_local Stamp stamp;
    if (stamp.second != now) {
        struct tm local {};
        localtime_r(&now, &local);
        stamp.length = strftime(stamp.text, sizeof stamp.text, "%h %e %T ", &local);
        stamp.second = now;
    }
    return stamp;
}

// Decimal digits of a non-negative number at `to`; returns the end.
char* putNumber(char* to, unsigned value) {
    char digits[12];
    int count = 0;
    do {
        digits[count++] = char('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0) *to++ = digits[--count];
    return to;
}

void writeLine(int priority, const char* format, va_list arguments) {
    const int saved = errno;  // for %m
    if ((priority & ~(LOG_PRIMASK | LOG_FACMASK)) != 0) priority &= LOG_PRIMASK | LOG_FACMASK;
    if (!(logMask.load(std::memory_order_relaxed) & LOG_MASK(LOG_PRI(priority)))) return;
    if ((priority & LOG_FACMASK) == 0) priority |= logFacility.load(std::memory_order_relaxed);
    const int option = logOption.load(std::memory_order_relaxed);

    // "<pri>Mmm dd hh:mm:ss " then "ident: " ("ident[pid]: " with LOG_PID), the ident cut at 40
    // characters, then the text; stderr takes the part from the ident on. Written in place:
    // the header costs no printf.
    char stackLine[2048];
    char* end = stackLine;
    *end++ = '<';
    end = putNumber(end, (unsigned)priority);
    *end++ = '>';
    const Stamp& stamp = stampOf(time(nullptr));
    std::memcpy(end, stamp.text, stamp.length);
    end += stamp.length;
    const size_t messageOffset = (size_t)(end - stackLine);
    const char* ident = logIdent.load(std::memory_order_relaxed);
    if (!ident) ident = program_invocation_short_name;  // as the C library names it
    const size_t identLength = strnlen(ident, 40);
    std::memcpy(end, ident, identLength);
    end += identLength;
    if (option & LOG_PID) {
        *end++ = '[';
        end = putNumber(end, (unsigned)getpid());
        *end++ = ']';
    }
    *end++ = ':';
    *end++ = ' ';
    const size_t headLength = (size_t)(end - stackLine);

    std::vector<char> heapLine;
    char* line = stackLine;
    va_list copy;
    va_copy(copy, arguments);
    errno = saved;
    int textLength = std::vsnprintf(line + headLength, sizeof stackLine - headLength - 1, format, copy);
    va_end(copy);
    if (textLength < 0) textLength = 0;
    if (headLength + (size_t)textLength + 2 > sizeof stackLine) {
        heapLine.resize(headLength + (size_t)textLength + 2);
        line = heapLine.data();
        std::memcpy(line, stackLine, headLength);
        errno = saved;
        std::vsnprintf(line + headLength, (size_t)textLength + 1, format, arguments);
    }
    size_t length = headLength + (size_t)textLength;

    if (option & LOG_PERROR) {
        // One write per line; the newline added only when the text has none.
        const bool newline = textLength == 0 || line[length - 1] != '\n';
        if (newline) line[length] = '\n';
        ssize_t ignored = write(STDERR_FILENO, line + messageOffset, length - messageOffset + (newline ? 1 : 0));
        (void)ignored;
    }
    line[length] = '\0';
    toSocket(line, length);
    errno = saved;
}

}  // namespace

namespace qo {
void syslogLinked() { (void)forkHandlers; }
}  // namespace qo

extern "C" {

void openlog(const char* ident, int option, int facility) {
    if (ident) logIdent.store(ident);
    logOption.store(option);
    if (facility != 0 && (facility & ~LOG_FACMASK) == 0) logFacility.store(facility);
}

void closelog(void) {
    std::lock_guard<std::mutex> guard(socketLock);
    closeSocketLocked();
    nextTryMs = 0;
    logIdent.store(nullptr);
}

int setlogmask(int mask) __THROW {
    return mask == 0 ? logMask.load() : logMask.exchange(mask);
}

void vsyslog(int priority, const char* format, va_list arguments) { writeLine(priority, format, arguments); }

void syslog(int priority, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    writeLine(priority, format, arguments);
    va_end(arguments);
}

// What the C library's fortified callers reach instead of syslog and vsyslog.
void __vsyslog_chk(int priority, int, const char* format, va_list arguments) {
    writeLine(priority, format, arguments);
}

void __syslog_chk(int priority, int, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    writeLine(priority, format, arguments);
    va_end(arguments);
}

}  // extern "C"
