// What the boards report, as far as the polling needs it: the configuration map, the
// global parameters, the protected data and the boards' extended identification.
#include <syslog.h>

#include "JEKBUS.h"
#include "qo_passcode.h"
#include "qo_private_node.h"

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

void JEKBUS::update_system_protected_data(p2p_if_msg* message) {
    if (message->length <= 4) return;
    protData.updateMembers(message->frame->payload + 4, message->length - 4);
    QoPrivateNode document;
    QoPasscode basic("basic"), expert("expert");
    basic.setPin(protData.field(SYSPROT_BASIC_PASSCODE));
    expert.setPin(protData.field(SYSPROT_EXPERT_PASSCODE));
    document.setBasic(basic);
    document.setExpert(expert);
    std::string text;
    document.toJson(text);
    broker->publish(text);
    dataCheck.prot_recd = 1;
    syslog(LOG_DEBUG, "Received sys protected");
}

void JEKBUS::update_encap_if(p2p_if_msg* message) {
    const uint8_t address = message->frame->payload[0];
    for (JEK_Data_Check::Board& board : dataCheck.boards) {
        if (board.address == address) {
            board.boardIdFlag = 1;
            break;
        }
    }
}
