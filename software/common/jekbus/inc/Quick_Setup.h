// The quick setup's exchange with the master board, as far as bring-up needs it: the EV
// configuration request and the board's EV configuration answer.
#pragma once

#include <cstdint>

class JEKBUS;
class QoParameterUpdate;

// The EV configuration as the master board reports it (payload of a type-128 frame).
struct p2p_EV_config {
    uint8_t subType;
    uint8_t role;
    uint8_t masterAddress;
    uint8_t boardCount;
    uint8_t state[4];  // little-endian: sub-state flags bits 0-23, state bits 24-31
};

class Quick_Setup {
public:
    explicit Quick_Setup(JEKBUS* bridge) : bridge_(bridge) {}

    // Sub-type 2 to all boards.
    int quickSetup_request_EV_config();
    // The reply: state and sub-state into the system status, the master and board count.
    void quickSetup_process_EV_config(const p2p_EV_config* config);
    // The configuration-state sends (network settings, configuration and global records) and
    // the parameter updates taken during configuration.
    int quickSetup_send_IP();
    int quickSetup_send_CFG();
    int quickSetup_send_global();
    void updateParameter(QoParameterUpdate* update);

private:
    JEKBUS* bridge_;
    bool data_check_started = false;  // bridge lock
};
