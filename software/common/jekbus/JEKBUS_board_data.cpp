// What the boards report, as far as the polling needs it: the protected data and the boards'
// extended identification.
#include <syslog.h>

#include "JEKBUS.h"
#include "qo_passcode.h"
#include "qo_private_node.h"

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
