// One direction of the serial port to the unit boards: opening and configuring the port,
// writing a frame stuffed and delimited, reading one delimited frame and unstuffing it.
#pragma once

#include <cstdint>
#include <string>

class p2p_if {
public:
    // The port the boards hang on, under the settings' root.
    static std::string defaultDevice();

    explicit p2p_if(std::string device = defaultDevice());
    ~p2p_if();
    p2p_if(const p2p_if&) = delete;
    p2p_if& operator=(const p2p_if&) = delete;

    // Opens the port read-only (direction 1) or write-only (0) and configures it. Returns this
    // object, or null when it is already open (a failed open leaves descriptor -1 and returns
    // the object: every later read or write then fails with a log).
    p2p_if* open(int direction);
    // Writes the whole frame (header and payload, at most 254 bytes): bytes written
    // (length + 2) or -1.
    int write(uint8_t* frame, int length);
    // Blocks until one delimited string is read: 0 with the decoded frame in buffer (zeroed
    // first; at most maxlen - 2 bytes) and its length in `length`; -1 when the port failed or
    // after interrupt(). Malformed or overlong strings are logged and dropped.
    int read(uint8_t* buffer, int* length, int maxlen);
    // Read side: discards unread input and drops the next string; write side: discards
    // unsent output. The result of the discard, -1 when never opened.
    int flush();
    // Makes a blocked or later read return -1 at once (for stopping the receive thread).
    void interrupt();
    // A port missing at start (the device not there yet) is opened again, at most once a
    // second (scaled): true when it is open. Only the first failure was logged, by open; the
    // open that follows it is logged.
    bool reopen();
    // Waits ms or until interrupt().
    void pause(long ms);

    int fd() const { return fd_; }

private:
    void configure();
    void trace(const char* prefix, const uint8_t* bytes, int count, int shown);
    bool fill();

    std::string device_;
    int fd_ = -1;
    int discardNext_ = 1;  // receive thread only
    int direction_ = -1;
    int wake_ = -1;        // eventfd for interrupt()
    bool openFailed_ = false;
    long long lastOpenMs_ = 0;  // steady clock of the last open attempt
    // Bytes read from the port and not yet consumed (receive thread only).
    uint8_t in_[512];
    int inStart_ = 0, inEnd_ = 0;
};
