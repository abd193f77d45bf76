// The nodes whose PINs, identity and connection state the bridge hands to the boards (the
// private node, the remote gateway's node, the server-assigned node, the remote status), and
// the end of a factory reset.
#include <syslog.h>
#include <unistd.h>

#include "JEKBUS.h"
#include "qo_delete_dotted_files.h"
#include "qo_json_obj_all.h"
#include "qo_settings.h"

namespace {


// The tags of the get of "/privateNode" by the passcodes the notice named, so that the
// answer sends what the notice would have sent, with the tree's values. No secret's key
// ("pin", "token" ...) in a tag: the log's redaction would cut the answer's line at it.
struct PinTag {
    const char* tag;
    bool basic, expert;
};
const PinTag kPinTags[] = {
    {"jekbus_private_basic", true, false},
    {"jekbus_private_expert", false, true},
    {"jekbus_private_both", true, true},
};

}  // namespace

const char* JEKBUS::privateNodeTag(bool basic, bool expert) {
    for (const PinTag& entry : kPinTags)
        if (entry.basic == basic && entry.expert == expert) return entry.tag;
    return nullptr;
}

bool JEKBUS::privateNodeTagNames(const std::string& tag, bool& basic, bool& expert) {
    for (const PinTag& entry : kPinTags) {
        if (tag != entry.tag) continue;
        basic = entry.basic;
        expert = entry.expert;
        return true;
    }
    return false;
}

void JEKBUS::pdo_privateNodeObj(QoPrivateNode* node) {
    QoPasscode* passcode = nullptr;
    std::string pin;
    const bool basic = node->getBasic(&passcode) && passcode && passcode->getPin(&pin);
    passcode = nullptr;
    const bool expert = node->getExpert(&passcode) && passcode && passcode->getPin(&pin);
    if (!basic && !expert) return;
    // The broker announces publishes it refused as well, so the notice's PINs may be ones
    // the tree never took: the boards get the tree's, from the answer to this get.
    broker->getTagged("/privateNode", privateNodeTag(basic, expert));
}

void JEKBUS::pdo_privateNodeFromTree(QoPrivateNode* node, bool basic, bool expert) {
    QoPasscode* passcode = nullptr;
    std::string pin;
    bool any = false;
    SYSPROT_FIELD_OFFSET selector = SYSPROT_BASIC_PASSCODE;
    if (basic && node->getBasic(&passcode) && passcode && passcode->getPin(&pin)) {
        protData.setField(SYSPROT_BASIC_PASSCODE, pin);
        selector = SYSPROT_BASIC_PASSCODE;
        any = true;
    }
    passcode = nullptr;
    if (expert && node->getExpert(&passcode) && passcode && passcode->getPin(&pin)) {
        protData.setField(SYSPROT_EXPERT_PASSCODE, pin);
        selector = SYSPROT_EXPERT_PASSCODE;
        any = true;
    }
    if (!any) return;
    // The tree announces every publish into the node, changed or not: the boards are
    // written only for a passcode they do not have.
    if (!protData.unsent()) {
        protectedDataUnchanged(selector);
        return;
    }
    syslog(LOG_DEBUG, "JEKBUS_:: pdo_PrivateNode modified");
    frames.sendProtectedData(protData, selector);
}

void JEKBUS::protectedDataUnchanged(SYSPROT_FIELD_OFFSET selector) {
    syslog(LOG_DEBUG, "JEKBUS_:: protected data unchanged, nothing sent (selector %d)", (int)selector);
}

void JEKBUS::pdo_RgwObj(QoRgw* rgw) {
    QoPasscode* regPin = nullptr;
    std::string pin;
    if (!rgw->getRegPin(&regPin) || !regPin || !regPin->getPin(&pin)) return;
    protData.setField(SYSPROT_REGISTRATION_PIN, pin);
    // A PIN a board asked for is its answer, even when it is the one it has.
    if (!protData.unsent() && !registrationPinAsked) {
        protectedDataUnchanged(SYSPROT_REGISTRATION_PIN);
        return;
    }
    syslog(LOG_DEBUG, "JEKBUS_:: pdo_RgwObj modified");
    if (frames.sendProtectedData(protData, SYSPROT_REGISTRATION_PIN) == 0) registrationPinAsked = false;
}

void JEKBUS::pdo_ServerAssignObj(QoServerAssigned* assigned) {
    static const std::string kUnassigned = "000000";
    SYSPROT_FIELD_OFFSET selector = SYSPROT_ALL;
    bool send = false;
    std::string out;
    QoServerAssigned::claimStatusEnum claim;
    if (assigned->getClaimStatus(&claim)) {
        claimStatus = (int)claim;
        if (claimStatus != QoServerAssigned::kClaimStatusClaimed) sysId = kUnassigned;
        out = sysId;
        selector = SYSPROT_SYSTEM_ID;
        send = true;
    }
    QoIdentities* identities = nullptr;
    std::string id;
    if (assigned->getIdentities(&identities) && identities && identities->getSysId(&id)) {
        sysId = id;
        out = claimStatus == QoServerAssigned::kClaimStatusClaimed ? sysId : kUnassigned;
        send = true;
    }
    syslog(LOG_DEBUG, "JEKBUS_ claimed status %d send %d out %s sys %s ", claimStatus, send ? 1 : 0, out.c_str(),
           sysId.c_str());
    if (!send) return;
    protData.setField(SYSPROT_SYSTEM_ID, out);
    if (!protData.unsent()) {
        protectedDataUnchanged(selector);
        return;
    }
    syslog(LOG_DEBUG, "JEKBUS_:: pdo_ServerAssignObj modified");
    syslog(LOG_DEBUG, "JEKBUS_:: sending packets");
    frames.sendProtectedData(protData, selector);
}

void JEKBUS::pdo_RemoteStatusObj(QoRemoteStatus* received) {
    syslog(LOG_DEBUG, "JEKBUS_:: RemoteStatus:pdo_RemoteStatusObj");
    received->copyValid(remoteStatus);
    std::string text;
    remoteStatus.toJson(text);
    syslog(LOG_DEBUG, "JEKBUS_:: RemoteStatus:pdo_RemoteStatusObj modified %s ", text.c_str());
    RemoteStatusJsonPacket();
}

void JEKBUS::pdo_systemCommandRequest(QoSystemCommandRequest* request) {
    QoSystemCommandRequest::reboot_statusEnum status;
    if (!request->getReboot_status(&status) || status != QoSystemCommandRequest::kReboot_statusCLEARED_FACTORY_DATA)
        return;
    send_factory_reset_complete_as_ack_command();
    // The network manager has cleared its own files; the data folder's dotted files go
    // now, without a shell and without following links.
    if (!qo_delete_dotted_files(qo::path("/vum/data"))) syslog(LOG_ERR, "Change Current Working DIR failed \n");
    ::sync();
    // From here the bridge only waits to be ended; the link keeps answering the boards.
    factoryResetComplete = true;
}
