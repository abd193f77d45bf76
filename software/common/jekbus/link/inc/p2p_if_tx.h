// The transmit side of the board link: the pending list of data frames, each sent with its
// sequence number and repeated every period until the boards acknowledge it, and the
// answers (ACK, NAK) the receive side makes. One thread runs the loop and alone writes; the
// retransmit period is a deadline of that loop's wait.
#pragma once

#include <semaphore.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "p2p_frame.h"
#include "p2p_if.h"
#include "qo_loop_timers.h"

class p2p_if_tx {
public:
    // Frames asked for (all but polls) waiting while the boards do not answer; further ones
    // are refused. Polls are not counted: their sender queues one per key at a time.
    static constexpr size_t kPendingLimit = 64;
    // The key of a frame that is no poll.
    static constexpr int kNoPoll = -1;

    // The first call creates the link's transmit side on the port (opened at once); every
    // later call returns null.
    static std::unique_ptr<p2p_if_tx> getInst();

    explicit p2p_if_tx(const std::string& device = p2p_if::defaultDevice());
    ~p2p_if_tx();
    p2p_if_tx(const p2p_if_tx&) = delete;
    p2p_if_tx& operator=(const p2p_if_tx&) = delete;

    // Takes the frame (type, control bits 0 and 4-5 and payload set) with its payload length
    // (1 to 250): computes its CRC, gives it the next sequence number and queues it. 0; 0 for
    // a null frame; -1 with a log when the length is out of range or the list is full. A poll
    // carries the key (0 or more) by which its sender asks pollWaiting.
    int txData(int length, p2p_frame_ptr frame, int pollKey = kNoPoll);
    // Whether a poll of this key is accepted and not yet acknowledged.
    bool pollWaiting(int pollKey);
    // Queue a 2-byte answer to send, or an ACK/NAK received from the boards.
    int txSendAck(p2p_frame_ptr frame);
    int RecvAck(p2p_frame_ptr frame);
    // The transmit loop, until stop().
    void run(int timeout);
    void stop();

    // Frames accepted and not yet acknowledged.
    size_t pending();

private:
    struct Entry {
        int length;
        p2p_frame_ptr frame;
        int pollKey;
    };
    void sendAnswers();
    void matchAcks();
    void sendHead();
    void wake() { sem_post(&wakeup_); }
    // Waits for a post of wakeup_ or the retransmit deadline, on the monotonic clock.
    void waitForWork();
    // The next expiry one full period away, then every period.
    void restartRetransmit();

    QoLoopTimers timers_;               // the transmit loop's deadlines
    QoLoopTimers::Id retransmit_ = 0;   // transmit thread only
    long periodMs_ = 0;                 // transmit thread only, scaled
    std::mutex pendingLock_;
    std::deque<Entry> pending_;  // pendingLock_
    size_t asked_ = 0;           // pendingLock_: entries that are no poll
    int8_t sequence_ = 0;        // pendingLock_
    std::mutex answerLock_;
    std::deque<p2p_frame_ptr> answers_;  // answerLock_
    std::mutex ackLock_;
    std::deque<p2p_frame_ptr> acks_;  // ackLock_
    sem_t wakeup_;
    std::atomic<bool> stopping_{false};
    // Transmit thread only: whether the head may be written (nothing is waiting for its ACK,
    // or a retransmit period passed), the sequence last written, whether the head was written
    // and not yet acknowledged (a repeated ACK must not take the next frame), and the run of
    // unmatched answers.
    bool ready_ = true;
    int sendAckNo_ = 1;
    bool awaitingAck_ = false;
    int prevAckCount_ = 0;
    p2p_if port_;
};

// Thread entry: runs the transmit loop with a 1000-ms period (as scaled by the settings).
void* TransmitThread(void* transmitSide);
