/*
 * Runs the transmit and receive loops on two named threads; the destructor stops both sides before
 * joining either thread, so both objects must outlive this one.
 */
#include "p2p_link_threads.h"

#include <pthread.h>

#include "p2p_if_rx.h"
#include "p2p_if_tx.h"

p2p_link_threads::p2p_link_threads(p2p_if_tx* transmitSide, p2p_if_rx* receiveSide)
    : tx_(transmitSide), rx_(receiveSide) {
    txThread_ = std::thread([this] { TransmitThread(tx_); });
    pthread_setname_np(txThread_.native_handle(), "p2p_tx");
    rxThread_ = std::thread([this] { RecvThread(rx_); });
    pthread_setname_np(rxThread_.native_handle(), "p2p_rx");
}

p2p_link_threads::~p2p_link_threads() {
    tx_->stop();
    rx_->stop();
    txThread_.join();
    rxThread_.join();
}
