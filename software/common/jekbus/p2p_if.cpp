/*
 * Owns a serial device opened for one direction and carries frames over it as COBS strings, each
 * ended by a zero byte. write() stuffs a frame and waits until the line has sent it; read()
 * gathers bytes through fill() up to the zero and unpacks them. A failed open is not fatal,
 * because reopen() can be called again and again and limits its own attempts. An eventfd lets
 * interrupt() break off a blocked read() or pause() from another thread.
 */
#include "p2p_if.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <syslog.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "p2p_codec.h"
#include "p2p_frame.h"
#include "qo_settings.h"

namespace {

// A mask of 0 makes setlogmask() return the current mask without changing it.
bool debugLogging() { return (setlogmask(0) & LOG_MASK(LOG_DEBUG)) != 0; }

long long nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

constexpr long kReopenMs = 1000;

// The frame type of a stuffed string: its first decoded byte.
int stuffedType(const uint8_t* raw, int count) {
    if (count < 1) return -1;
    // A COBS string starts with the distance to the next zero. A 1 means that the first data byte
    // is itself zero; otherwise the data starts at raw[1], so 03 07 gives type 7.
    if (raw[0] == 1) return 0;
    return count > 1 ? raw[1] : -1;
}

}  // namespace

std::string p2p_if::defaultDevice() { return qo::path("/dev/ttymxc0"); }

p2p_if::p2p_if(std::string device) : device_(std::move(device)) { wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

p2p_if::~p2p_if() {
    if (fd_ >= 0) close(fd_);
    if (wake_ >= 0) close(wake_);
}

// Returns nullptr only if the port is already open. A failed open still returns this, so callers
// have to look at fd().
p2p_if* p2p_if::open(int direction) {
    if (fd_ >= 0) return nullptr;
    // Remembered even when the open fails, since reopen() needs it.
    direction_ = direction ? 1 : 0;
    lastOpenMs_ = nowMs();
    fd_ = ::open(device_.c_str(), (direction_ ? O_RDONLY : O_WRONLY) | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) {
        perror("open_port:Unable to open /dev/ttys1-");
        openFailed_ = true;
        return this;
    }
    configure();
    return this;
}

bool p2p_if::reopen() {
    if (fd_ >= 0) return true;
    if (direction_ < 0) return false;  // never opened: nothing to open again
    const long long now = nowMs();
    // Limits attempts to one per scaled second, so a loop may call this on every pass.
    if (now - lastOpenMs_ < qo::scaled(kReopenMs)) return false;
    lastOpenMs_ = now;
    fd_ = ::open(device_.c_str(), (direction_ ? O_RDONLY : O_WRONLY) | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) return false;
    configure();
    if (openFailed_) syslog(LOG_NOTICE, "open_port: %s opened", device_.c_str());
    openFailed_ = false;
    return true;
}

// Ends early on interrupt(). The eventfd is not read here, so it stays signalled: after one
// interrupt() later pauses end at once, and so does a read() that needs new input.
void p2p_if::pause(long ms) {
    struct pollfd wake = {wake_, POLLIN, 0};
    if (poll(&wake, 1, (int)ms) < 0 && errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void p2p_if::configure() {
    struct termios options {};
    // A device that is not a terminal keeps its settings and can still be used.
    if (tcgetattr(fd_, &options) != 0) return;
    cfsetispeed(&options, B38400);
    cfsetospeed(&options, B38400);
    // With CS8 and PARENB below this gives eight data bits, even parity and one stop bit.
    options.c_cflag &= ~(CRTSCTS | PARODD | CSTOPB | CSIZE);
    options.c_cflag |= CS8 | PARENB | CREAD | CLOCAL;
    // Frames are binary, so bytes that look like flow control or line ends must pass unchanged.
    options.c_iflag &= ~(PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | IMAXBEL | IUTF8);
    options.c_iflag |= IGNBRK | IGNPAR | INPCK;
    options.c_oflag &= ~(OPOST | OLCUC | ONLCR | OCRNL | ONLRET);
    options.c_lflag &= ~(ISIG | ICANON | ECHO | ECHOE);
    options.c_cc[VMIN] = 1;
    options.c_cc[VTIME] = 1;
    tcsetattr(fd_, TCSANOW, &options);
    // Drops whatever was queued before the settings took effect.
    tcflush(fd_, TCIOFLUSH);
}

// The trace is built only when debug lines are logged. Protected-data frames carry PINs:
// their trace stops after the header.
void p2p_if::trace(const char* prefix, const uint8_t* bytes, int count, int shown) {
    if (!debugLogging()) return;
    std::string text;
    if (stuffedType(bytes, count) == eSYS_PROT_DATA && count > 5)
        text = p2p_hex_trace(bytes, 5) + "(payload left out) ";
    else
        text = p2p_hex_trace(bytes, (size_t)count);
    if (direction_ == 0)
        syslog(LOG_DEBUG, "p2p_if:write#  %s \n", text.c_str());
    else
        syslog(LOG_DEBUG, "%s[%d] %s ", prefix, shown, text.c_str());
}

// Returns the number of stuffed bytes sent, not the length passed in, or -1. The flag set in
// frame[1] stays in the caller's buffer.
int p2p_if::write(uint8_t* frame, int length) {
    if (fd_ < 0) {
        syslog(LOG_ERR, "%s[%d] ERROR:> invalid file descr \n", "write", __LINE__);
        return -1;
    }
    if (length > P2P_MAX_FRAME || length < 0) {
        syslog(LOG_ERR, "%s[%d]ERROR:> length is greater than 256\n", "write", __LINE__);
        return -1;
    }
    frame[1] |= P2P_CTRL_WRITTEN;
    uint8_t stuffed[P2P_MAX_FRAME + 2];
    const int count = p2p_cobs_encode(frame, length, stuffed);
    trace("p2p_if:write#", stuffed, count, count);
    int sent = 0;
    while (sent < count) {
        // The device may take only part of the string, so the loop goes on from where it stopped.
        const ssize_t n = ::write(fd_, stuffed + sent, (size_t)(count - sent));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        sent += (int)n;
    }
    if (sent != count) {
        if (sent > 0) syslog(LOG_ERR, "expected to tx %d bytes but %d transmitted\n", count, sent);
        return -1;
    }
    // Blocks until the bytes have left, so a pause by the caller starts after the transmission and
    // not during it.
    tcdrain(fd_);
    return count;
}

// Waits for input or an interrupt and reads what is there. False on failure or interrupt.
bool p2p_if::fill() {
    struct pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
    for (;;) {
        const int ready = poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return false;
        // An interrupt wins even when input is waiting too.
        if (fds[1].revents) return false;
        break;
    }
    const ssize_t n = ::read(fd_, in_, sizeof in_);
    if (n <= 0) return false;
    inStart_ = 0;
    inEnd_ = (int)n;
    return true;
}

// Blocks until a whole string has been decoded. -1 means no port, a read failure or an interrupt,
// and bytes of an unfinished string are then lost.
int p2p_if::read(uint8_t* buffer, int* length, int maxlen) {
    if (fd_ < 0) {
        syslog(LOG_ERR, "ERROR:> invalid file descr\n");
        return -1;
    }
    std::vector<uint8_t> raw;
    raw.reserve((size_t)maxlen);
    for (;;) {
        if (inStart_ == inEnd_ && !fill()) return -1;
        const uint8_t byte = in_[inStart_++];
        raw.push_back(byte);
        if (byte != 0) {
            if ((int)raw.size() >= maxlen) {
                // The bytes are lost; reading starts afresh.
                syslog(LOG_ERR, "ERROR:> maxlen reached %d\n", maxlen);
                raw.clear();
            }
            continue;
        }
        trace("p2p_if:read", raw.data(), (int)raw.size(), (int)raw.size());
        // After flush() the first string may have lost its beginning, so it is dropped up to its
        // zero.
        if (discardNext_ == 1) {
            discardNext_ = 0;
            raw.clear();
            continue;
        }
        std::memset(buffer, 0, (size_t)maxlen);
        // The closing zero is left out of the decoding. The buffer was cleared, so bytes after the
        // decoded ones are zero.
        const int decoded = p2p_cobs_decode(raw.data(), (int)raw.size() - 1, buffer, maxlen - 2);
        if (decoded < 0) {
            syslog(LOG_ERR, "p2p_if:read: malformed string of %d bytes dropped", (int)raw.size());
            raw.clear();
            continue;
        }
        *length = decoded;
        return 0;
    }
}

int p2p_if::flush() {
    if (fd_ < 0) return -1;
    if (direction_ == 1) {
        // Bytes already taken from the device have to go too, as tcflush() reaches only those
        // still in the driver.
        inStart_ = inEnd_ = 0;
        discardNext_ = 1;
        return tcflush(fd_, TCIFLUSH);
    }
    return tcflush(fd_, TCOFLUSH);
}

void p2p_if::interrupt() {
    const uint64_t one = 1;
    if (wake_ >= 0 && ::write(wake_, &one, sizeof one) < 0) {
        // Already signalled to the limit: the read wakes all the same.
    }
}
