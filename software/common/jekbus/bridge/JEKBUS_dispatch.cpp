// The two dispatches: documents from the broker by objType, frames from the boards by the
// table of received frames. Both run on the main thread, as every timer's tick does.
#include <syslog.h>

#include "JEKBUS.h"
#include "board_frame_routes.h"
#include "p2p_if_rx.h"
#include "qo_devices_wrapper.h"
#include "qo_fwm.h"
#include "qo_interfaces_wrapper.h"
#include "qo_json_obj_all.h"
#include "qo_json_obj.h"
#include "qo_parameter_update.h"
#include "qo_system.h"
#include "qo_version.h"
#include "qo_vum_log.h"

void JEKBUS::process_data_object(qoJsonObj* object) {
    // Once the factory reset is complete, documents are dropped here and held records are not
    // tried either.
    if (!object || factoryResetComplete) return;
    // The casts below are unchecked: they rely on objType naming the object's real class, so a new
    // case must pair the two correctly.
    switch (object->objType) {
        case kVersionObj:
            pdo_VersionObj(static_cast<QoVersion*>(object));
            break;
        case kSystemObj:
            pdo_SystemObj(static_cast<QoSystem*>(object));
            break;
        case kDevicesWrapperObj:
            pdo_DevicesObj(static_cast<QoDevicesWrapper*>(object));
            break;
        case kVumLogObj:
            syslog(LOG_DEBUG, "/vumlog request");
            pdo_vumLogObj(static_cast<QoVumLog*>(object));
            break;
        case kParameterUpdateObj:
            pdo_ParameterUpdateObj(static_cast<QoParameterUpdate*>(object));
            break;
        case kInterfacesWrapperObj:
            pdo_InterfacesObj(static_cast<QoInterfacesWrapper*>(object));
            break;
        case kRemoteStatusObj:
            syslog(LOG_DEBUG, "RemoteStatus:kRemoteStatusObj ");
            pdo_RemoteStatusObj(static_cast<QoRemoteStatus*>(object));
            break;
        case kSystemCommandRequestObj:
            syslog(LOG_DEBUG, "RemoteStatus:kSystemCommandRequest");
            pdo_systemCommandRequest(static_cast<QoSystemCommandRequest*>(object));
            break;
        case kCommandObj:
            pdo_CommandObj(static_cast<QoCommand*>(object));
            break;
        case kPrivateNodeObj:
            pdo_privateNodeObj(static_cast<QoPrivateNode*>(object));
            break;
        case kRgwObj:
            pdo_RgwObj(static_cast<QoRgw*>(object));
            break;
        case kServerAssignedObj:
            pdo_ServerAssignObj(static_cast<QoServerAssigned*>(object));
            break;
        case kFwmObj: {
            QoFwmdevimages* images = nullptr;
            if (static_cast<QoFwm*>(object)->getFwmdevimages(&images) && images) pdo_fwmdevimagesObj(images);
            break;
        }
        default:
            syslog(LOG_ERR, "error in process_data_object 0x%x\n ", (unsigned)object->objType);
            break;
    }
    // Reached after every handled type, the unknown ones included, because a document may have
    // brought what a held record or a deferred request was waiting for.
    applyWhatWaited();
}

void JEKBUS::applyWhatWaited() {
    if (heldRecords.size() > 0) {
        // The callback answers false for a record that must go on waiting and true for one that is
        // finished, whether it was applied or left alone.
        heldRecords.applyReady([this](p2p_if_msg* record) {
            const FrameResult result = applyRecord(record, true);
            if (result == FrameResult::kHeld) return false;
            // One its handler left alone has the table's line already.
            if (result == FrameResult::kApplied)
                syslog(LOG_NOTICE, "held board record (type %u) applied", (unsigned)record->frame->type);
            return true;
        });
    }
    QoSystemStatus::stateEnum state;
    // The handlers set these flags when the system copy had a status without a state. Nothing is
    // asked until the state can be read, otherwise the answers would be deferred again.
    if ((interfacesDeferred || devicesDeferred) && getSystemState(&state)) {
        syslog(LOG_NOTICE, "system copy has its state: %s%s asked again", interfacesDeferred ? "/interfaces " : "",
               devicesDeferred ? "/devices" : "");
        if (interfacesDeferred) broker->get("/interfaces");
        if (devicesDeferred) broker->get("/devices");
        // Cleared together so that one deferral leads to one get; a handler that has to defer
        // again sets its flag anew.
        interfacesDeferred = devicesDeferred = false;
        tree.stopAsking();
    }
}

// True means the tag was recognised, even when its document turns out to be unusable; false leaves
// the reply to the caller.
bool JEKBUS::process_tagged_reply(const std::string& tag, const std::string& document) {
    // The gets of the whole /system and of its parts are the held tree's.
    if (tree.process_tagged_reply(tag, document)) return true;
    bool basic = false, expert = false;
    if (!privateNodeTagNames(tag, basic, expert)) return false;
    QoJsonObjFactory factory;
    const std::shared_ptr<qoJsonObj> object = factory.makeObj(document);
    // A reply that does not parse, is of another type or comes after the factory reset is used up
    // without effect.
    if (!object || object->objType != kPrivateNodeObj || factoryResetComplete) return true;
    pdo_privateNodeFromTree(static_cast<QoPrivateNode*>(object.get()), basic, expert);
    return true;
}

void JEKBUS::periodic_poll_recv_data() {
    if (!rxLink || factoryResetComplete) return;
    while (std::unique_ptr<p2p_if_msg> message = rxLink->getData()) {
        if (!message->frame) continue;
        const int sequence = p2p_sequence(message->frame->control);
        // A sync frame is not checked for repetition. It sets the sequence number the next frame
        // is compared with, so a data frame carrying the same number right after it counts as a
        // repeat.
        if (message->frame->type == eSYNC) {
            lastSequence = sequence;
            poller.handleSync(message.get());
            continue;
        }
        // Only the frame just before is compared: of the sequences 4, 4, 5 the second 4 is not
        // applied again, but its entry in the held file is still marked so that it does not come
        // back.
        if (sequence == lastSequence) {
            heldFile.written(message->heldId);
            continue;
        }
        lastSequence = sequence;
        // Older held records get their turn before the new frame, which keeps them ahead of it
        // when they have become ready.
        applyWhatWaited();
        // The link acknowledged it already and the board will not send it again.
        if (applyRecord(message.get()) == FrameResult::kHeld) keepWaiting(std::move(message));
    }
    // Once more after the link is drained, since the last frame may have supplied what a held
    // record needs.
    applyWhatWaited();
}

void JEKBUS::keepWaiting(std::unique_ptr<p2p_if_msg> record) {
    // Keeping a record can push another one out. That one is marked as written, because nothing
    // will apply it any more.
    if (std::unique_ptr<p2p_if_msg> dropped = heldRecords.keep(std::move(record))) heldFile.written(dropped->heldId);
}

FrameResult JEKBUS::applyRecord(p2p_if_msg* record, bool again) {
    // A record taken again may have its row already: the last bridge may have ended between
    // the row and its mark.
    logs.takingAgain(record->takenAgain);
    // The flag around this call holds for this record alone; it is taken back at once so that the
    // next record is logged normally.
    const FrameResult result = dispatch_board_frame(*this, *record, again);
    logs.takingAgain(false);
    // Marked only after the handler has run: a bridge that ends in between finds the record again
    // instead of losing it. A held record stays unmarked for the same reason.
    if (result != FrameResult::kHeld) heldFile.written(record->heldId);
    return result;
}
