/*
 * Requests the EV configuration from the boards by broadcast and turns a received configuration
 * into a system status document for the broker. The packed state word is split into a main state
 * and sub-state flags, and both must be known before anything is published. On the way the
 * bridge's master address and board count are brought up to date.
 */
#include "Quick_Setup.h"

#include <syslog.h>

#include <cstring>

#include "JEKBUS.h"

namespace {

constexpr uint8_t kRequestEvConfig = 2;
constexpr int kRequestLength = 8;

struct SubState {
    uint32_t flag;
    QoSystemStatus::subStateEnum subState;
    int operatingMode;  // -1: unchanged
};

// The flags are compared as a whole value, not bit by bit: 0x0080 finds the cooling row, while
// 0x0081 finds none and the configuration is dropped.
constexpr SubState kSubStates[] = {
    {0x0000, QoSystemStatus::kSubStatePOWER_UP, -1},
    {0x0001, QoSystemStatus::kSubStateUNCONFIGURED, -1},
    {0x0002, QoSystemStatus::kSubStateAUTO_ADDRESSING, -1},
    {0x0004, QoSystemStatus::kSubStateEV_SETTINGS, -1},
    {0x0008, QoSystemStatus::kSubStateCONFIGURED, -1},
    {0x0020, QoSystemStatus::kSubStateOFF, QoSystemStatus::kOperatingModeOff},
    {0x0040, QoSystemStatus::kSubStateDELAY, QoSystemStatus::kOperatingModeDelay},
    {0x0080, QoSystemStatus::kSubStateCOOLING, QoSystemStatus::kOperatingModeCooling},
    {0x0100, QoSystemStatus::kSubStatePUMP_DOWN, QoSystemStatus::kOperatingModePumpdown},
    {0x0200, QoSystemStatus::kSubStateDEFROST, QoSystemStatus::kOperatingModeDefrost},
    {0x0400, QoSystemStatus::kSubStateDRAIN, QoSystemStatus::kOperatingModeDrain},
    {0x0800, QoSystemStatus::kSubStateBOX_LOAD, QoSystemStatus::kOperatingModeBoxLoad},
    {0x1000, QoSystemStatus::kSubStateSERVICE_MODE, QoSystemStatus::kOperatingModeService},
    {0x2000, QoSystemStatus::kSubStateTEST_MODE, QoSystemStatus::kOperatingModeFactoryRunTest},
};

}  // namespace

int Quick_Setup::quickSetup_request_EV_config() {
    p2p_frame_ptr frame = p2p_new_frame();
    frame->type = eQUICK_SETUP_;
    frame->control |= P2P_CTRL_BROADCAST_REQUEST;
    frame->payload[0] = kRequestEvConfig;
    // The frame is handed over to the bridge here and must not be touched afterwards.
    return bridge_->sendFrame(kRequestLength, std::move(frame));
}

void Quick_Setup::quickSetup_process_EV_config(const p2p_EV_config* config) {
    // The bytes arrive lowest first, with the main state in the last one. Bytes 80 00 00 04 make
    // 0x04000080: state 4 with flags 0x80, so operation and cooling.
    const uint32_t word = (uint32_t)config->state[0] | ((uint32_t)config->state[1] << 8) |
                          ((uint32_t)config->state[2] << 16) | ((uint32_t)config->state[3] << 24);
    const int state = (int)(word >> 24);
    const uint32_t flags = word & 0xFFFFFF;
    syslog(LOG_DEBUG, "%s: state %d  ", "quickSetup_process_EV_config", state);
    QoSystemStatus status("status");
    switch (state) {
        case 2:
            status.setState(QoSystemStatus::kStateCONFIGURATION);
            // This runs before the flags are checked, so the subscription and the get happen even
            // when an unknown sub-state stops the publication below.
            bridge_->broker->subscribe("/interfaces", false);
            bridge_->broker->get("/interfaces");
            break;
        case 4:
            status.setState(QoSystemStatus::kStateOPERATION);
            syslog(LOG_DEBUG, "CR31456-quickSetup_process_EV_config -- restartCheck %d ", data_check_started);
            // Nothing in this function sets it back, so a later configuration state leaves the
            // check started.
            data_check_started = true;
            bridge_->broker->get("/system/wifiDirect");
            break;
        case 1:
            status.setState(QoSystemStatus::kStatePOWER_UP);
            break;
        default:
            // Any other main state leaves the bridge untouched: it is not marked as having
            // received a configuration.
            return;
    }
    const SubState* entry = nullptr;
    for (const SubState& candidate : kSubStates)
        if (candidate.flag == flags) entry = &candidate;
    if (!entry) return;
    status.setSubState(entry->subState);
    if (entry->operatingMode >= 0)
        status.setOperatingMode((QoSystemStatus::operatingModeEnum)entry->operatingMode);
    bridge_->ReceivedEvConfig();
    // Only a board with role 'M' supplies the master address and a nonzero board count; these
    // values from other roles are not taken over.
    if (config->role == 'M') {
        bridge_->masterAddress = config->masterAddress;
        bridge_->jekCount = config->boardCount;
        status.setNumberOfDevices(config->boardCount, true);
        syslog(LOG_DEBUG, "JEK is a master %d\n", config->boardCount);
    }
    // A count of zero is accepted whatever the role, so the bridge and the published status both
    // fall back to no boards.
    if (config->boardCount == 0) {
        bridge_->jekCount = 0;
        status.setNumberOfDevices(0, true);
    }
    QoSystem document("system");
    document.setStatus(status);
    std::string text;
    document.toJson(text);
    syslog(LOG_DEBUG, "quickSetup_process_EV_config %s\n", text.c_str());
    syslog(LOG_DEBUG, "quickSetup_process_EV_config publish:: %s ", text.c_str());
    bridge_->publishSystem(document);
}
