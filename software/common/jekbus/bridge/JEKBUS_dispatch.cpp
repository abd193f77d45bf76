// The two dispatch tables: documents from the broker by objType, frames from the boards by
// type. Both run on the main thread under the bridge lock.
#include <syslog.h>

#include "JEKBUS.h"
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
    if (!object || factoryResetComplete) return;
    std::lock_guard<std::recursive_timed_mutex> guard(bridgeLock);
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
    applyWhatWaited();
}

bool JEKBUS::recordWaits(const p2p_if_msg& message) const {
    if (!message.frame) return false;
    const uint8_t* f = message.frame->bytes();
    const int received = message.length + P2P_HEADER;
    if (f[0] == eTRANSACTION && received > 9 && f[9] == 4) return !systemObjReceived;
    const bool operational = f[0] == eMODBUS_PDU && received >= 11 && f[5] == 16 && f[6] == 0x00 && f[7] == 0x25 &&
                             f[8] == 0x1B && f[9] == 0x00 && f[10] == 54;
    if (!operational) return false;
    const std::string address = std::to_string((unsigned)f[4]);
    for (const auto& entry : devices.devices) {
        QoDevice* device = nullptr;
        std::string text;
        if (entry && entry->getDevice(&device) && device && device->getDeviceAddress(&text) && text == address)
            return false;
    }
    return true;
}

void JEKBUS::applyWhatWaited() {
    if (heldRecords.size() > 0) {
        heldRecords.applyReady([this](p2p_if_msg* record) {
            if (recordWaits(*record)) return false;
            syslog(LOG_NOTICE, "held board record (type %u) applied", (unsigned)record->frame->type);
            dispatchFrame(record);
            return true;
        });
    }
    QoSystemStatus::stateEnum state;
    if ((interfacesDeferred || devicesDeferred) && getSystemState(&state)) {
        syslog(LOG_NOTICE, "system copy has its state: %s%s asked again", interfacesDeferred ? "/interfaces " : "",
               devicesDeferred ? "/devices" : "");
        if (interfacesDeferred) broker->get("/interfaces");
        if (devicesDeferred) broker->get("/devices");
        interfacesDeferred = devicesDeferred = false;
        systemAskTimer.Delete();
    }
}

bool JEKBUS::process_tagged_reply(const std::string& tag, const std::string& document) {
    bool basic = false, expert = false;
    if (!privateNodeTagNames(tag, basic, expert)) return false;
    QoJsonObjFactory factory;
    const std::shared_ptr<qoJsonObj> object = factory.makeObj(document);
    if (!object || object->objType != kPrivateNodeObj || factoryResetComplete) return true;
    std::lock_guard<std::recursive_timed_mutex> guard(bridgeLock);
    pdo_privateNodeFromTree(static_cast<QoPrivateNode*>(object.get()), basic, expert);
    return true;
}

void JEKBUS::periodic_poll_recv_data() {
    std::lock_guard<std::recursive_timed_mutex> guard(bridgeLock);
    if (!rxLink || factoryResetComplete) return;
    while (std::unique_ptr<p2p_if_msg> message = rxLink->getData()) {
        if (!message->frame) continue;
        const int sequence = p2p_sequence(message->frame->control);
        if (message->frame->type == eSYNC) {
            lastSequence = sequence;
            handleSync(message.get());
            continue;
        }
        if (sequence == lastSequence) continue;
        lastSequence = sequence;
        // The link acknowledged it already and the board will not send it again.
        applyWhatWaited();
        if (recordWaits(*message)) {
            heldRecords.keep(std::move(message));
            continue;
        }
        dispatchFrame(message.get());
    }
    applyWhatWaited();
}

void JEKBUS::dispatchFrame(p2p_if_msg* message) {
    const uint8_t* f = message->frame->bytes();
    switch (f[0]) {
        case eMODBUS_PDU:
            if (f[5] == 16) update_operational_log(message);
            if (f[5] == 43) update_encap_if(message);
            else if (f[5] == 3) update_local_sensors(message);
            break;
        case 7:
            syslog(LOG_DEBUG, "GET_TRANSACTION_RESPONSE_2\n ");
            update_parameter_transactional_log(message);
            break;
        case 8:
            syslog(LOG_DEBUG, "GET_TRANSACTION_RESPONSE_3\n ");
            update_Alarm_transactional_log(message);
            break;
        case eCONFIG_MAP:
            syslog(LOG_NOTICE, "\t\t eCONFIG_MAP\n");
            update_config_map(message);
            break;
        case eGLOBAL_PARAMS:
            update_global_param(message);
            break;
        // Parameters and configuration the boards report back.
        case eTRANSACTION:
            if (message->length + P2P_HEADER <= 9) {
                syslog(LOG_WARNING, "frame type %d cut short: %d bytes", f[0], message->length + P2P_HEADER);
                break;
            }
            if (f[9] == 0) update_config_single_param(message);
            else if (f[9] == 2) update_global_single_param(message);
            else if (f[9] == 3) update_local_single_param(message);
            else if (f[9] == 4) update_alarm_info(message);
            else if (f[9] == 7) update_global_ext1_param(message);
            break;
        case eLOCAL_PARAMS:
            update_local_params(message);
            break;
        case eGLOBAL_EXT_1:
            update_global_ext_1(f + P2P_HEADER, message->length);
            break;
        case eSYS_PROT_DATA:
            update_system_protected_data(message);
            break;
        case 37:
            update_sensor_status_spareio(f + P2P_HEADER, message->length);
            break;
        case 38: {
            const STRUCT_CFG_MAP_EXT_1 record{f + P2P_HEADER + 4};
            update_cfg_map_1(&record, message->length - 4);
            break;
        }
        case 44:
            if (frameHolds(message, 10))
                wifiDirect.processRequest(reinterpret_cast<const STRUCT_WIFIDIRECT_REQUEST_MESSAGE*>(f + P2P_HEADER));
            break;
        case 40: {
            if (!frameHolds(message, 10)) break;
            const unsigned word = (unsigned)f[9] * 256u + f[10];
            if (word >= 0x1700 && word <= 0x1704) {
                const STRUCT_CFG_MAP_EXT_1 record{f + P2P_HEADER + 7};
                update_cfg_map_1(&record, message->length - 7);
            } else if (word >= 0x1800 && word <= 0x18E3) {
                syslog(LOG_DEBUG, "\n\r[%s]:SpareIO %d %x", "periodic_poll_recv_data", f[4], word);
                parseSpareIO_cfg_from(f + P2P_HEADER);
                for (SpareIoQuery& query : spareIoQuery) {
                    if (query.address == f[4] && query.state >= 2 && query.state <= 4) {
                        query = SpareIoQuery();
                        syslog(LOG_DEBUG, "IR19150::addr and state made 0 for %d ", f[4]);
                        break;
                    }
                }
            } else if (word == 0x1200) {
                updt_unit_state(f + P2P_HEADER, message->length);
            } else {
                syslog(LOG_DEBUG, "\n\rSPAREIO address didn't match ..%d..%x", f[4], word);
            }
            break;
        }
        case 22:
            update_fwm_status(message);
            break;
        // ---- unit data: status and features, alert lists
        case eUI_LOCK:
            update_screen_lock(message);
            break;
        case eFACTORY_RESET:
            do_factory_reset(message);
            break;
        case eSTATUS_UPDATE:
            update_status_updateMsg(message);
            break;
        case eREGISTRATION_PIN:
            request_registration_pin();
            break;
        case eSTALE_ALARMS:
            remove_stale_alarms(message);
            break;
        case eSYSTEM_STATUS:
            dispatchSystemStatus(message);
            break;
        case eOPERATING_MODE:
            update_operating_mode(message);
            break;
        case eQUICK_SETUP_:
            syslog(LOG_NOTICE, "inside:periodic_poll_recv_data::eQUICK_SETUP_ : 0x%2x\n", f[4]);
            dispatchQuickSetup(message);
            break;
        default:
            break;
    }
}

void JEKBUS::dispatchSystemStatus(p2p_if_msg* message) {
    const uint8_t* f = message->frame->bytes();
    // Kinds 1 and 2 carry one value byte, kind 5 two.
    if (!frameHolds(message, 8) || !frameHolds(message, f[8] == SYSTEM_STATUS_PRODUCT_LOAD ? 10 : 9)) return;
    const uint8_t* record = f + P2P_HEADER;
    if (f[8] == SYSTEM_STATUS_COMPATIBLE_VERSION)
        systemCompatibleVersionUpdate(reinterpret_cast<const STRUCT_CONFIGURABLE_SYSTEM_STATUS*>(record));
    else if (f[8] == SYSTEM_STATUS_REMOTE)
        systemRemoteStatusUpdate(reinterpret_cast<const STRUCT_CONFIGURABLE_SYSTEM_STATUS*>(record));
    else
        systemStatusUpdate(reinterpret_cast<const STRUCT_CONFIGURABLE_SYSTEM_STATUS_EXTN*>(record));
}

void JEKBUS::dispatchQuickSetup(p2p_if_msg* message) {
    const uint8_t* f = message->frame->bytes();
    const int length = message->length;
    // Each report is read only as far as it arrived.
    if (f[4] == 2 && length >= (int)sizeof(p2p_EV_config)) {
        quickSetup->quickSetup_process_EV_config(reinterpret_cast<const p2p_EV_config*>(f + 4));
    } else if (f[4] == 4 && length >= (int)sizeof(p2p_system_state)) {
        quickSetup->quickSetup_process_system_state(reinterpret_cast<const p2p_system_state*>(f + 4));
    } else if (f[4] == 1 && length >= 4) {
        const int boards = f[7] > 8 ? 0 : f[7];
        if (length < 8 + boards) {
            syslog(LOG_WARNING, "EV system configuration cut short: %d bytes", length);
            return;
        }
        quickSetup->quickSetup_process_EV_system_config(reinterpret_cast<const p2p_EV_systemConfig*>(f + 4));
    } else if (f[4] == 1 || f[4] == 2 || f[4] == 4) {
        syslog(LOG_WARNING, "quick setup report %d cut short: %d bytes", f[4], length);
    }
}
