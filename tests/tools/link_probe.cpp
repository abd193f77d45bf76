// Opens the board link on a port and drives it from the command line: every line of
// standard input is one frame to send ("TT HEX": type and payload in hexadecimal), every
// data frame received is printed as "rx TT seq S len N HEX". Runs until SIGTERM or SIGINT,
// or -t seconds after standard input ends; the link's log lines go to syslog (and stderr with
// QO_LOG_STDERR=1).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "p2p_codec.h"
#include "p2p_if_rx.h"
#include "p2p_if_tx.h"
#include "p2p_link_threads.h"
#include "qo_settings.h"

namespace {

// Lets the signal handler and the frame callback wake the main loop, which polls the read end
// together with standard input.
int wakePipe[2] = {-1, -1};
volatile sig_atomic_t stopSignal = 0;

// The flag alone would not do: a signal landing between the loop's test of it and poll() would be
// slept through. The byte left in the pipe makes that poll return at once.
void onSignal(int) {
    stopSignal = 1;
    const char byte = 's';
    if (write(wakePipe[1], &byte, 1) < 0) {
        // The pipe is full: the main loop wakes all the same.
    }
}

// Only wakes the main loop, which fetches and prints the frames itself. One byte may stand for
// several frames.
void onFrame(void*) {
    const char byte = 'f';
    if (write(wakePipe[1], &byte, 1) < 0) {
        // The pipe is full: the main loop will drain every frame anyway.
    }
}

void usage() {
    std::fprintf(stderr,
                 "usage: link_probe [-d] [-t SECONDS] PORT\n"
                 "  Opens the board link on PORT (for example a jek_sim pty) and sends one frame per\n"
                 "  line of standard input: \"TT HEX\", the frame type and the payload in hexadecimal\n"
                 "  (1 to 250 bytes). Prints each data frame received as \"rx TT seq S len N HEX\",\n"
                 "  and \"refused\" for a frame the link does not take.\n"
                 "  -d  debug logging (the link's hex trace)\n"
                 "  -t  end SECONDS after standard input ends (default: run until SIGTERM or SIGINT)\n");
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    // The cast keeps tolower defined for bytes above 0x7F, which are negative where char is
    // signed.
    c = (char)std::tolower((unsigned char)c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// "TT HEX" into a frame; false when the line is not of that form.
bool parseLine(const std::string& line, p2p_if_tx& tx) {
    std::string digits;
    int type = -1;
    size_t at = 0;
    while (at < line.size() && std::isspace((unsigned char)line[at])) ++at;
    size_t typeEnd = at;
    while (typeEnd < line.size() && std::isxdigit((unsigned char)line[typeEnd])) ++typeEnd;
    // The type is one or two digits and must be set apart from the payload: "5 0a0b" is type 5
    // with two bytes, while "050a0b" is rejected as a six-digit type.
    if (typeEnd == at || typeEnd - at > 2) return false;
    type = (int)std::strtol(line.substr(at, typeEnd - at).c_str(), nullptr, 16);
    for (size_t i = typeEnd; i < line.size(); ++i) {
        // Spaces may fall anywhere in the payload, so "10 0a 0b" equals "10 0a0b", and the
        // carriage return of a CRLF line is skipped too.
        if (std::isspace((unsigned char)line[i])) continue;
        if (hexValue(line[i]) < 0) return false;
        digits += line[i];
    }
    // The upper bound must be checked before the copy below writes into the frame's payload. A
    // type without payload passes here with length 0 and is left to txData to take or refuse.
    if (digits.size() % 2 || digits.size() / 2 > P2P_MAX_PAYLOAD) return false;
    p2p_frame_ptr frame = p2p_new_frame();
    frame->type = (uint8_t)type;
    for (size_t i = 0; i < digits.size() / 2; ++i)
        frame->payload[i] = (uint8_t)(hexValue(digits[2 * i]) * 16 + hexValue(digits[2 * i + 1]));
    // The frame is handed over and must not be touched afterwards. A refusal still returns true,
    // because the line itself was well formed.
    if (tx.txData((int)(digits.size() / 2), std::move(frame)) != 0) std::printf("refused\n");
    return true;
}

void printReceived(p2p_if_rx& rx) {
    // Runs until the receiver has nothing left, since the number of wake-up bytes says nothing
    // about the number of frames.
    while (std::unique_ptr<p2p_if_msg> message = rx.getData()) {
        const p2p_msg_struct& f = *message->frame;
        std::string hex = p2p_hex_trace(f.payload, (size_t)message->length);
        hex.erase(std::remove(hex.begin(), hex.end(), ' '), hex.end());
        std::printf("rx %02x seq %d len %d %s\n", f.type, p2p_sequence(f.control), message->length, hex.c_str());
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    // Negative means no limit: the probe keeps running after standard input ends.
    int linger = -1;
    bool debug = false;
    int option;
    while ((option = getopt(argc, argv, "dt:h")) != -1) {
        if (option == 'd') debug = true;
        else if (option == 't') linger = std::atoi(optarg);
        else {
            usage();
            return option == 'h' ? 0 : 2;
        }
    }
    if (optind + 1 != argc) {
        usage();
        return 2;
    }
    const std::string port = argv[optind];
    qo::openLog("link_probe", 0, LOG_USER);
    setlogmask(debug ? LOG_UPTO(LOG_DEBUG) : LOG_UPTO(LOG_INFO));
    if (access(port.c_str(), R_OK | W_OK) != 0) {
        std::fprintf(stderr, "link_probe: cannot open %s: %s\n", port.c_str(), std::strerror(errno));
        return 1;
    }
    // Made before the handlers and the frame callback are installed, as both write to it.
    // Non-blocking ends keep those writers from stalling on a full pipe and let the drain loop
    // stop on an empty one.
    if (pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    // Declaration order matters: destruction runs in reverse, so the threads object goes before
    // the rx and tx it points to.
    p2p_if_tx tx(port);
    p2p_if_rx rx(&tx, port);
    rx.Register(onFrame, nullptr);
    p2p_link_threads threads(&tx, &rx);
    std::printf("link open on %s\n", port.c_str());
    std::fflush(stdout);

    std::string pending;
    bool inputOpen = true;
    auto inputEnded = std::chrono::steady_clock::now();
    while (!stopSignal) {
        // poll() ignores a negative descriptor. Once input has ended, leaving 0 in the set would
        // report it ready every time and spin the loop.
        struct pollfd fds[2] = {{wakePipe[0], POLLIN, 0}, {inputOpen ? 0 : -1, POLLIN, 0}};
        int timeout = -1;
        if (!inputOpen && linger >= 0) {
            const auto left = std::chrono::seconds(linger) - (std::chrono::steady_clock::now() - inputEnded);
            if (left <= std::chrono::seconds(0)) break;
            // The cast rounds down, so 0.4 ms left would become a timeout of 0 and a busy loop;
            // adding one makes it 1 ms.
            timeout = (int)std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1;
        }
        // After an interrupted poll both revents are still zero, so the branches below are skipped
        // and the loop condition sees the stop flag.
        if (poll(fds, 2, timeout) < 0 && errno != EINTR) break;
        if (fds[0].revents) {
            char drain[64];
            // Emptied before the frames are fetched: a frame arriving during printing leaves a new
            // byte and another wake-up. The other way round, that byte could be swallowed and the
            // frame left waiting.
            while (read(wakePipe[0], drain, sizeof drain) > 0) {
            }
            printReceived(rx);
        }
        if (fds[1].revents) {
            char chunk[4096];
            const ssize_t n = read(0, chunk, sizeof chunk);
            // A read error is treated like the end of input. The linger time counts from here.
            if (n <= 0) {
                inputOpen = false;
                inputEnded = std::chrono::steady_clock::now();
                pending += '\n';  // a last line without its newline
            } else {
                pending.append(chunk, (size_t)n);
            }
            // A chunk can hold several lines or stop inside one; the unfinished tail stays in
            // pending for the next read.
            for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
                const std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                if (line.find_first_not_of(" \t\r") == std::string::npos || line[0] == '#') continue;
                // A malformed line is reported and skipped, and the lines after it are still sent.
                if (!parseLine(line, tx)) std::fprintf(stderr, "link_probe: not a frame: %s\n", line.c_str());
            }
            std::fflush(stdout);
        }
    }
    // Prints frames that came in after the last wake-up was handled, before the link objects are
    // destroyed.
    printReceived(rx);
    return 0;
}
