// The receive side of the board link: reads frames, acknowledges good data frames and
// queues them for the main loop, answers a bad CRC with a NAK, and hands ACK and NAK frames
// from the boards to the transmit side. One thread runs the loop and alone reads.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "p2p_frame.h"
#include "p2p_if.h"

class p2p_if_tx;

class p2p_if_rx {
public:
    using Callback = void (*)(void*);

    // The first call creates the receive side (its port opened at once); later calls null.
    static std::unique_ptr<p2p_if_rx> getInst(p2p_if_tx* transmitSide);

    p2p_if_rx(p2p_if_tx* transmitSide, const std::string& device = p2p_if::defaultDevice());
    p2p_if_rx(const p2p_if_rx&) = delete;
    p2p_if_rx& operator=(const p2p_if_rx&) = delete;

    // Sets the callback called after each queued frame: 0, or -1 when one is set already.
    int Register(Callback callback, void* argument);
    // Called on the receive thread with each good data frame before it is acknowledged, so a
    // frame the board will not send again can be held durably first. False: the frame repeats
    // one already taken (its ACK was lost or came late), so it is acknowledged again and not
    // queued. Set before the loop runs.
    using Keeper = std::function<bool(p2p_if_msg&)>;
    void setKeeper(Keeper keeper) { keeper_ = std::move(keeper); }
    // The oldest received data frame, or null.
    std::unique_ptr<p2p_if_msg> getData();
    // The receive loop, until stop().
    void run(int value);
    void stop();

    // One string as read from the port: what the loop does with it (for the loop and tests).
    void handle(const uint8_t* frame, int length);

private:
    p2p_if_tx* tx_;
    Keeper keeper_;  // set before the loop runs
    std::mutex lock_;
    std::deque<std::unique_ptr<p2p_if_msg>> received_;  // lock_
    Callback callback_ = nullptr;                         // lock_
    void* argument_ = nullptr;                            // lock_
    std::atomic<bool> stopping_{false};
    p2p_if port_;
};

// Thread entry: runs the receive loop.
void* RecvThread(void* receiveSide);
