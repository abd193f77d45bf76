/*
 * Sends queued frames to the boards from one thread, one at a time: the head of pending_ is
 * written, kept until its ACK comes, and written again each period while none does. Other threads
 * put frames, answers and received ACKs into three queues, each with its own lock, and call
 * wake(). Each pass of run() then sends the answers, matches the ACKs and sends the head, in that
 * order, so an ACK that frees the head lets the next frame go out in the same pass.
 */
#include "p2p_if_tx.h"

#include <syslog.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "p2p_codec.h"
#include "qo_settings.h"

namespace {

// Set by the first getInst() and not cleared here, so later calls get nullptr even after the
// object has been destroyed.
std::atomic<bool> instanceMade{false};

void pause2ms() { std::this_thread::sleep_for(qo::scaled(std::chrono::milliseconds(2))); }

// The board a frame goes to, for a log line: its destination byte, or "all".
std::string boardOf(const p2p_msg_struct& frame) {
    const bool noDestination = frame.type == eQUICK_SETUP_ || frame.type == eSYNC || frame.type == eOPERATING_MODE;
    if (noDestination || frame.payload[0] == BROADCAST_ADDRESS) return "all";
    return std::to_string((unsigned)frame.payload[0]);
}

}  // namespace

std::unique_ptr<p2p_if_tx> p2p_if_tx::getInst() {
    if (instanceMade.exchange(true)) return nullptr;
    return std::unique_ptr<p2p_if_tx>(new p2p_if_tx());
}

p2p_if_tx::p2p_if_tx(const std::string& device) : port_(device) {
    // The count starts at 3, so the first three waits on it return without sleeping.
    sem_init(&wakeup_, 0, 3);
    // Direction 0 opens the device for writing. If that fails, fd() stays negative and run() keeps
    // trying through reopen().
    port_.open(0);
}

p2p_if_tx::~p2p_if_tx() { sem_destroy(&wakeup_); }

// Returns 0 once the frame is queued, not when it is delivered, and -1 when it is refused. A null
// frame counts as success. The length covers the payload only; sendHead() adds the header.
int p2p_if_tx::txData(int length, p2p_frame_ptr frame, int pollKey) {
    if (!frame) return 0;
    if (length < 1 || length > P2P_MAX_PAYLOAD) {
        syslog(LOG_ERR, "p2p_if_tx::txData: frame type %d to board %s refused, payload length %d", frame->type,
               boardOf(*frame).c_str(), length);
        return -1;
    }
    frame->crc[0] = frame->crc[1] = 0;
    const uint16_t crc = calc_CRC16(frame->payload, (size_t)length);
    // Low byte first: a CRC of 0x1234 is stored as 0x34, 0x12.
    frame->crc[0] = (uint8_t)(crc & 0xFF);
    frame->crc[1] = (uint8_t)(crc >> 8);
    frame->control &= (uint8_t)~0x0C;
    {
        std::lock_guard<std::mutex> guard(pendingLock_);
        // Dropping waiting frames instead could put two frames of one sequence in a row.
        // Polls do not count: they must never crowd out what a user asked for.
        const bool poll = pollKey != kNoPoll;
        if (!poll && asked_ >= kPendingLimit) {
            syslog(LOG_ERR, "p2p_if_tx::txData: %zu frames wait for the boards, frame type %d to board %s refused",
                   pending_.size(), frame->type, boardOf(*frame).c_str());
            return -1;
        }
        // The sequence goes into the top two bits, so 3 becomes 0xC0 and the next frame gets 0.
        // Numbering and queueing share one lock, which keeps queue order and sequence order the
        // same, and a refused frame uses up no number.
        frame->control = (uint8_t)((frame->control & 0x3F) | (sequence_ << 6));
        sequence_ = (int8_t)((sequence_ + 1) % 4);
        pending_.push_back(Entry{length, std::move(frame), pollKey});
        if (!poll) ++asked_;
    }
    wake();
    return 0;
}

// Answers skip the sequence numbering and are written once, with no wait for an ACK. The frame
// must not be null, since sendAnswers() uses it unchecked.
int p2p_if_tx::txSendAck(p2p_frame_ptr frame) {
    {
        std::lock_guard<std::mutex> guard(answerLock_);
        answers_.push_back(std::move(frame));
    }
    wake();
    return 0;
}

int p2p_if_tx::RecvAck(p2p_frame_ptr frame) {
    {
        std::lock_guard<std::mutex> guard(ackLock_);
        acks_.push_back(std::move(frame));
    }
    wake();
    return 0;
}

size_t p2p_if_tx::pending() {
    std::lock_guard<std::mutex> guard(pendingLock_);
    return pending_.size();
}

// A poll that was written but not yet acknowledged still counts, because the head leaves the queue
// only in matchAcks().
bool p2p_if_tx::pollWaiting(int pollKey) {
    std::lock_guard<std::mutex> guard(pendingLock_);
    for (const Entry& entry : pending_)
        if (entry.pollKey == pollKey) return true;
    return false;
}

void p2p_if_tx::sendAnswers() {
    for (;;) {
        p2p_frame_ptr frame;
        {
            // The lock covers only the removal, so callers of txSendAck() are not held up by the
            // write and the pause.
            std::lock_guard<std::mutex> guard(answerLock_);
            if (answers_.empty()) return;
            frame = std::move(answers_.front());
            answers_.pop_front();
        }
        // No port yet: nothing can be answered.
        if (port_.fd() < 0) continue;
        port_.write(frame->bytes(), 2);
        pause2ms();
    }
}

void p2p_if_tx::matchAcks() {
    for (;;) {
        p2p_frame_ptr frame;
        {
            std::lock_guard<std::mutex> guard(ackLock_);
            if (acks_.empty()) return;
            frame = std::move(acks_.front());
            acks_.pop_front();
        }
        std::lock_guard<std::mutex> guard(pendingLock_);
        // Nothing written and unacknowledged: a late or repeated ACK, discarded.
        if (pending_.empty() || !awaitingAck_) continue;
        const int received = p2p_sequence(frame->control);
        // An ACK names the sequence that should follow the head's: a head with sequence 3 is
        // acknowledged by 0. Any other number leaves the head queued and its timer running.
        if (p2p_kind_of(frame->control) == P2P_KIND_ACK && received == (sendAckNo_ + 1) % 4) {
            if (pending_.front().pollKey == kNoPoll) --asked_;
            pending_.pop_front();
            timers_.disarm(retransmit_);
            // Frees sendHead() to send the next frame at once instead of after a period.
            ready_ = true;
            awaitingAck_ = false;
            prevAckCount_ = 0;
        } else {
            ++prevAckCount_;
            syslog(LOG_ERR, "[%s] duplicate[%d] Ack got %d expected: %d\n", "run", prevAckCount_, received,
                   sendAckNo_);
        }
    }
}

void p2p_if_tx::sendHead() {
    if (!ready_) return;
    p2p_msg_struct* head;
    int length;
    {
        std::lock_guard<std::mutex> guard(pendingLock_);
        if (pending_.empty()) return;
        head = pending_.front().frame.get();
        length = pending_.front().length;
        sendAckNo_ = p2p_sequence(head->control);
    }
    if (port_.fd() < 0) {
        // No port yet: the head waits for the next period, as if written and not answered.
        restartRetransmit();
        ready_ = false;
        return;
    }
    // Only this thread removes the head, so it stays valid outside the lock.
    port_.write(head->bytes(), length + P2P_HEADER);
    pause2ms();
    restartRetransmit();
    ready_ = false;
    awaitingAck_ = true;
}

void p2p_if_tx::restartRetransmit() { timers_.arm(retransmit_, periodMs_, periodMs_); }

void p2p_if_tx::waitForWork() {
    // Never more than a period: a wait with nothing armed still looks at stopping_ now and then.
    const long waitMs = timers_.waitMs(std::max(1L, periodMs_));
    if (waitMs == 0) return;
    struct timespec deadline {};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += waitMs / 1000;
    deadline.tv_nsec += (waitMs % 1000) * 1000000L;
    // The nanoseconds must stay below one second or the wait is refused. With 1500 ms added to 10
    // s and 700000000 ns, the sum 11 s and 1200000000 ns becomes 12 s and 200000000 ns.
    if (deadline.tv_nsec >= 1000000000L) {
        ++deadline.tv_sec;
        deadline.tv_nsec -= 1000000000L;
    }
    // The deadline is absolute, so starting again after a signal does not lengthen the wait.
    while (sem_clockwait(&wakeup_, CLOCK_MONOTONIC, &deadline) != 0 && errno == EINTR) {
    }
}

void p2p_if_tx::run(int timeout) {
    timeout = std::min(timeout, 1000);
    periodMs_ = qo::scaled((long)timeout);
    // Added only once, so a second run() uses the same timer again.
    if (retransmit_ == 0) retransmit_ = timers_.add("retransmit", [this] { ready_ = true; });
    restartRetransmit();
    while (!stopping_) {
        waitForWork();
        // A due period makes the head ready to be sent again.
        timers_.runDue();
        if (stopping_) break;
        port_.reopen();
        sendAnswers();
        matchAcks();
        sendHead();
    }
    timers_.disarm(retransmit_);
}

void p2p_if_tx::stop() {
    // The flag is set before the wake, so the woken thread sees it and leaves its loop.
    stopping_ = true;
    wake();
}

void* TransmitThread(void* transmitSide) {
    static_cast<p2p_if_tx*>(transmitSide)->run(1000);
    return nullptr;
}
