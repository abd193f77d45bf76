/*
 * Sorts each string read from the port: ACKs and NAKs go to the transmit side, data frames are
 * checked, queued and acknowledged, and a bad CRC is answered with a NAK. Reading, the keeper and
 * the callback all run on the thread in run(), while getData() may be called from another thread,
 * since lock_ guards the queue.
 */
#include "p2p_if_rx.h"

#include <syslog.h>

#include <cstring>
#include <thread>

#include "p2p_codec.h"
#include "p2p_if_tx.h"
#include "qo_settings.h"

namespace {

// Never cleared, so getInst gives nothing more even after the first receive side is destroyed.
std::atomic<bool> instanceMade{false};

// An answer frame: the type and control bytes only.
p2p_frame_ptr answer(uint8_t type, uint8_t control) {
    p2p_frame_ptr frame = p2p_new_frame();
    frame->type = type;
    frame->control = control;
    return frame;
}

}  // namespace

std::unique_ptr<p2p_if_rx> p2p_if_rx::getInst(p2p_if_tx* transmitSide) {
    if (instanceMade.exchange(true)) return nullptr;
    return std::unique_ptr<p2p_if_rx>(new p2p_if_rx(transmitSide));
}

p2p_if_rx::p2p_if_rx(p2p_if_tx* transmitSide, const std::string& device) : tx_(transmitSide), port_(device) {
    port_.open(1);
}

int p2p_if_rx::Register(Callback callback, void* argument) {
    std::lock_guard<std::mutex> guard(lock_);
    if (callback_) return -1;
    callback_ = callback;
    argument_ = argument;
    return 0;
}

std::unique_ptr<p2p_if_msg> p2p_if_rx::getData() {
    std::lock_guard<std::mutex> guard(lock_);
    if (received_.empty()) return nullptr;
    std::unique_ptr<p2p_if_msg> message = std::move(received_.front());
    received_.pop_front();
    return message;
}

// The length must not exceed P2P_MAX_FRAME, the size of the buffer the frame is copied into.
void p2p_if_rx::handle(const uint8_t* frame, int length) {
    // A lone delimiter or noise carries no control byte.
    if (length < 2) return;
    const uint8_t control = frame[1];
    const int kind = p2p_kind_of(control);
    if (kind == P2P_KIND_NAK || kind == P2P_KIND_ACK) {
        tx_->RecvAck(answer(frame[0], control));
        return;
    }
    // Frames of the ignored kind and data frames without payload get no answer at all.
    if (kind != P2P_KIND_DATA || length <= P2P_HEADER) return;
    const int sequence = p2p_sequence(control);
    const uint16_t computed = calc_CRC16(frame + P2P_HEADER, (size_t)(length - P2P_HEADER));
    // Low byte first: 0x34 0x12 on the wire is 0x1234.
    const uint16_t carried = (uint16_t)(frame[2] | (frame[3] << 8));
    if (computed != carried) {
        syslog(LOG_ERR, "\trecv: CRC failling ...expect 0x%04x  actual 0x%04x\n", computed, carried);
        port_.flush();
        // A NAK names the sequence of the bad frame itself, an ACK the one after it: for sequence
        // 1 the control bytes are 0x44 and 0x88, and the ACK for 3 wraps to 0.
        tx_->txSendAck(answer(frame[0], p2p_control(sequence, P2P_KIND_NAK)));
        return;
    }
    auto message = std::unique_ptr<p2p_if_msg>(new p2p_if_msg);
    message->length = length - P2P_HEADER;
    message->frame = p2p_new_frame();
    std::memcpy(message->frame->bytes(), frame, (size_t)length);
    const uint8_t ack = p2p_control((sequence + 1) % 4, P2P_KIND_ACK);
    // The keeper runs outside lock_ and before the move into the queue, so what it tags reaches
    // the main loop.
    if (keeper_ && !keeper_(*message)) {
        tx_->txSendAck(answer(frame[0], ack));
        return;
    }
    Callback callback;
    void* argument;
    {
        // The callback is copied here and called after the lock is released, so it may call
        // getData(), which takes the same non-recursive mutex.
        std::lock_guard<std::mutex> guard(lock_);
        received_.push_back(std::move(message));
        callback = callback_;
        argument = argument_;
    }
    tx_->txSendAck(answer(frame[0], ack));
    if (callback) callback(argument);
}

void p2p_if_rx::run(int) {
    // Two bytes over the largest frame, because read() delivers at most maxlen - 2.
    uint8_t frame[P2P_MAX_FRAME + 2];
    while (!stopping_) {
        if (!port_.reopen()) {
            port_.pause(qo::scaled(1000L));
            continue;
        }
        int length = 0;
        if (port_.read(frame, &length, (int)sizeof frame) != 0) {
            // A port that has gone fails every read at once: do not spin.
            if (!stopping_) std::this_thread::sleep_for(qo::scaled(std::chrono::milliseconds(100)));
            continue;
        }
        handle(frame, length);
    }
}

void p2p_if_rx::stop() {
    // Set before the interrupt, so a read it wakes finds the flag up and the loop ends without the
    // sleep.
    stopping_ = true;
    port_.interrupt();
}

void* RecvThread(void* receiveSide) {
    static_cast<p2p_if_rx*>(receiveSide)->run(50);
    return nullptr;
}
