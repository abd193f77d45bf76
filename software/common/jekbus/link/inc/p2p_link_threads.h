// The two named threads of the board link, started on a transmit and a receive side;
// stopped and joined when this owner goes.
#pragma once

#include <thread>

class p2p_if_rx;
class p2p_if_tx;

class p2p_link_threads {
public:
    p2p_link_threads(p2p_if_tx* transmitSide, p2p_if_rx* receiveSide);
    ~p2p_link_threads();
    p2p_link_threads(const p2p_link_threads&) = delete;
    p2p_link_threads& operator=(const p2p_link_threads&) = delete;

private:
    p2p_if_tx* tx_;
    p2p_if_rx* rx_;
    std::thread txThread_;
    std::thread rxThread_;
};
