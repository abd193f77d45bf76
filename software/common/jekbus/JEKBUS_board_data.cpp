// What the boards report, as far as the polling needs it: the configuration map and the
// global parameters.
#include <syslog.h>

#include "JEKBUS.h"

namespace {

constexpr uint8_t kNoBoard = 247;
constexpr int kMapCountByte = 42;
constexpr int kMapRecords = 64;
constexpr int kMapRecordSize = 12;

}  // namespace

void JEKBUS::update_config_map(p2p_if_msg* message) {
    syslog(LOG_DEBUG, "update_config_map -- restartCheck ");
    dataCheck.restartCheck(0);
    if (!message || !message->frame) return;
    const uint8_t* f = message->frame->bytes();
    const int received = message->length + P2P_HEADER;
    dataCheck.cfg_recd = 1;
    syslog(LOG_NOTICE, "Received config ");
    if (received > 40) ipConfigMode = f[40];
    const int count = received > kMapCountByte ? f[kMapCountByte] : 0;
    for (int i = 0; i < JEK_Data_Check::kBoards; ++i) {
        JEK_Data_Check::Board& board = dataCheck.boards[i];
        const int at = kMapRecords + kMapRecordSize * i;
        // Only records the frame really holds count; the rest are vacant.
        if (count >= 1 && count <= 8 && i < count && at + 5 <= received) {
            board.address = f[at + 4];
            board.enabled = f[at] == 1;
        } else {
            board.address = kNoBoard;
            board.enabled = 0;
        }
        board.boardIdFlag = 0;
    }
}

void JEKBUS::update_global_param(p2p_if_msg*) {
    QoDeviceParametersWrapper* parameters = nullptr;
    if (systemObjReceived && system.getParameters(&parameters)) {
        dataCheck.global_recd = 1;
        syslog(LOG_DEBUG, "Received global");
    }
}
