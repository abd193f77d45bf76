// The frames from the boards by link type and sub-type. Each row joins a decoder of
// unit_data with the handler that applies its record; rows of handlers that still read the
// whole frame (through UnitFrame, bounded) take the received message as it is.
#include "board_frame_routes.h"

#include <syslog.h>

#include <functional>
#include <type_traits>

#include "JEKBUS.h"
#include "board_frame_records.h"
#include "board_param_records.h"

namespace {

template <typename>
struct DecoderRecord;
template <typename Record>
struct DecoderRecord<FrameDecode (*)(const uint8_t*, int, Record&)> {
    using type = Record;
};

// Decodes the frame and, for a record, applies it: a handler takes the record by reference
// or, as the status handlers do, by pointer.
template <auto Decode, auto Apply>
void decoded(JEKBUS& bridge, p2p_if_msg& message) {
    using Record = typename DecoderRecord<decltype(Decode)>::type;
    Record record{};
    switch (Decode(message.frame->bytes(), message.length + P2P_HEADER, record)) {
        case FrameDecode::kCutShort:
            board_frame_too_short(message);
            return;
        case FrameDecode::kNotForUs:
            return;
        case FrameDecode::kRecord:
            break;
    }
    if constexpr (std::is_invocable_v<decltype(Apply), JEKBUS&, const Record&>)
        std::invoke(Apply, bridge, record);
    else
        std::invoke(Apply, bridge, &record);
}

// A handler that reads the frame itself, or (the registration PIN request) none of it.
template <auto Handle>
void whole(JEKBUS& bridge, p2p_if_msg& message) {
    if constexpr (std::is_invocable_v<decltype(Handle), JEKBUS&, p2p_if_msg*>)
        std::invoke(Handle, bridge, &message);
    else
        std::invoke(Handle, bridge);
}

void ignore(JEKBUS&, p2p_if_msg&) {}

// ---- handlers of the records that need more than one member call

void apply_global_ext_1(JEKBUS& bridge, const FramePayload& payload) {
    bridge.update_global_ext_1(payload.bytes, payload.length);
}

void apply_spare_io_sensors(JEKBUS& bridge, const FramePayload& payload) {
    bridge.update_sensor_status_spareio(payload.bytes, payload.length);
}

void apply_config_map_ext_1(JEKBUS& bridge, const FramePayload& payload) {
    const STRUCT_CFG_MAP_EXT_1 list{payload.bytes};
    bridge.update_cfg_map_1(&list, payload.length);
}

void apply_wifi_direct_request(JEKBUS& bridge, const FramePayload& payload) {
    bridge.wifiDirect.processRequest(reinterpret_cast<const STRUCT_WIFIDIRECT_REQUEST_MESSAGE*>(payload.bytes));
}

// Registers 0x1700-0x1704: the configuration map extension from frame byte 11.
void apply_config_map_ext_1_registers(JEKBUS& bridge, const RegisterDataRecord& data) {
    const STRUCT_CFG_MAP_EXT_1 list{data.payload.bytes + 7};
    bridge.update_cfg_map_1(&list, data.payload.length - 7);
}

void apply_unit_state(JEKBUS& bridge, const RegisterDataRecord& data) {
    bridge.updt_unit_state(data.payload.bytes, data.payload.length);
}

// Registers 0x1800-0x18E3: a board's spare-I/O configuration, which ends its pending query.
void apply_spare_io_configuration(JEKBUS& bridge, const RegisterDataRecord& data) {
    syslog(LOG_DEBUG, "\n\r[%s]:SpareIO %d %x", "periodic_poll_recv_data", data.boardAddress, data.word);
    bridge.parseSpareIO_cfg_from(data.payload.bytes);
    bridge.poller.spareIoTableArrived(data.boardAddress);
}

void log_other_register(JEKBUS&, const RegisterDataRecord& data) {
    syslog(LOG_DEBUG, "\n\rSPAREIO address didn't match ..%d..%x", data.boardAddress, data.word);
}

void apply_ev_config(JEKBUS& bridge, const FramePayload& payload) {
    bridge.quickSetup->quickSetup_process_EV_config(reinterpret_cast<const p2p_EV_config*>(payload.bytes));
}

void apply_system_state(JEKBUS& bridge, const FramePayload& payload) {
    bridge.quickSetup->quickSetup_process_system_state(reinterpret_cast<const p2p_system_state*>(payload.bytes));
}

void apply_ev_system_config(JEKBUS& bridge, const FramePayload& payload) {
    bridge.quickSetup->quickSetup_process_EV_system_config(
        reinterpret_cast<const p2p_EV_systemConfig*>(payload.bytes));
}

constexpr int kAny = kNoSubType;
constexpr int kNoTrace = 0;
const char* const kQuickSetupTrace = "inside:periodic_poll_recv_data::eQUICK_SETUP_ : 0x%2x\n";

// Searched in order: a row for one sub-type comes before the type's row for any other.
const BoardFrameRoute kRoutes[] = {
    // Modbus PDUs by function: operational log record, extended identification, sensor values.
    {eMODBUS_PDU, 16, 16, kOperationLogHeadBytes, kNoTrace, nullptr,
     decoded<decode_operational_log, &JEKBUS::update_operational_log>},
    {eMODBUS_PDU, 43, 43, kExtendedIdBytes, kNoTrace, nullptr,
     decoded<decode_extended_id, &JEKBUS::update_encap_if>},
    {eMODBUS_PDU, 3, 3, kLocalSensorsHeadBytes, kNoTrace, nullptr,
     decoded<decode_local_sensors, &JEKBUS::update_local_sensors>},
    // Parameters and configuration the boards report back, and alarm records.
    {eTRANSACTION, 0, 0, kSingleParamBytes, kNoTrace, nullptr,
     decoded<decode_config_param, &JEKBUS::update_config_single_param>},
    {eTRANSACTION, 2, 2, kSingleParamBytes, kNoTrace, nullptr,
     decoded<decode_global_single_param, &JEKBUS::update_global_single_param>},
    {eTRANSACTION, 3, 3, kLocalSingleParamBytes, kNoTrace, nullptr,
     decoded<decode_local_single_param, &JEKBUS::update_local_single_param>},
    {eTRANSACTION, 4, 4, kAlarmInfoBytes, kNoTrace, nullptr, decoded<decode_alarm_info, &JEKBUS::update_alarm_info>},
    {eTRANSACTION, 7, 7, kGlobalExt1ParamBytes, kNoTrace, nullptr,
     decoded<decode_global_ext1_param, &JEKBUS::update_global_ext1_param>},
    {ePARAMETER_LOG_RECORD, kAny, kAny, kParameterLogFrameBytes, LOG_DEBUG, "GET_TRANSACTION_RESPONSE_2\n ",
     decoded<decode_parameter_log, &JEKBUS::update_parameter_transactional_log>},
    {eALARM_LOG_RECORD, kAny, kAny, kAlarmLogFrameBytes, LOG_DEBUG, "GET_TRANSACTION_RESPONSE_3\n ",
     decoded<decode_alarm_log, &JEKBUS::update_Alarm_transactional_log>},
    {eCONFIG_MAP, kAny, kAny, 0, LOG_NOTICE, "\t\t eCONFIG_MAP\n",
     decoded<decode_config_map, &JEKBUS::update_config_map>},
    {eGLOBAL_PARAMS, kAny, kAny, 0, kNoTrace, nullptr, decoded<decode_global_params, &JEKBUS::update_global_param>},
    {eLOCAL_PARAMS, kAny, kAny, kLocalParamsBytes, kNoTrace, nullptr,
     decoded<decode_local_params, &JEKBUS::update_local_params>},
    {eGLOBAL_EXT_1, kAny, kAny, 0, kNoTrace, nullptr,
     decoded<&decode_payload_from<P2P_HEADER>, apply_global_ext_1>},
    {eSYS_PROT_DATA, kAny, kAny, 0, kNoTrace, nullptr,
     decoded<decode_protected_data, &JEKBUS::update_system_protected_data>},
    // Spare I/O: sensor broadcast, primary spare-I/O list, register replies by word.
    {eSPARE_IO_SENSOR_STATUS, kAny, kAny, 0, kNoTrace, nullptr,
     decoded<&decode_payload_from<P2P_HEADER>, apply_spare_io_sensors>},
    {eCONFIG_MAP_EXT_1, kAny, kAny, 0, kNoTrace, nullptr,
     decoded<&decode_payload_from<P2P_HEADER + 4>, apply_config_map_ext_1>},
    {eREGISTER_DATA, 0x1700, 0x1704, kRegisterDataBytes, kNoTrace, nullptr,
     decoded<decode_register_data, apply_config_map_ext_1_registers>},
    {eREGISTER_DATA, 0x1800, 0x18E3, kRegisterDataBytes, kNoTrace, nullptr,
     decoded<decode_register_data, apply_spare_io_configuration>},
    {eREGISTER_DATA, 0x1200, 0x1200, kRegisterDataBytes, kNoTrace, nullptr,
     decoded<decode_register_data, apply_unit_state>},
    {eREGISTER_DATA, kAny, kAny, kRegisterDataBytes, kNoTrace, nullptr,
     decoded<decode_register_data, log_other_register>},
    {eWIFI_DIRECT, kAny, kAny, 11, kNoTrace, nullptr,
     decoded<&decode_payload_from<P2P_HEADER>, apply_wifi_direct_request>},
    {eFIRMWARE_STATUS, kAny, kAny, kFirmwareStatusBytes, kNoTrace, nullptr,
     decoded<decode_firmware_status, &JEKBUS::update_fwm_status>},
    // Unit data: status and features, requests of the boards, alert lists.
    {eUI_LOCK, kAny, kAny, kScreenLockBytes, kNoTrace, nullptr,
     decoded<decode_screen_lock, &JEKBUS::update_screen_lock>},
    {eFACTORY_RESET, kAny, kAny, 0, kNoTrace, nullptr, whole<&JEKBUS::do_factory_reset>},
    {eSTATUS_UPDATE, kAny, kAny, kStatusUpdateBytes, kNoTrace, nullptr,
     decoded<decode_status_update, &JEKBUS::update_status_updateMsg>},
    {eREGISTRATION_PIN, kAny, kAny, 0, kNoTrace, nullptr, whole<&JEKBUS::request_registration_pin>},
    {eSTALE_ALARMS, kAny, kAny, kStaleAlarmsBytes, kNoTrace, nullptr,
     decoded<decode_stale_alarms, &JEKBUS::remove_stale_alarms>},
    {eSYSTEM_STATUS, SYSTEM_STATUS_COMPATIBLE_VERSION, SYSTEM_STATUS_COMPATIBLE_VERSION, kSystemStatusBytes,
     kNoTrace, nullptr, decoded<decode_system_status, &JEKBUS::systemCompatibleVersionUpdate>},
    {eSYSTEM_STATUS, SYSTEM_STATUS_REMOTE, SYSTEM_STATUS_REMOTE, kSystemStatusBytes, kNoTrace, nullptr,
     decoded<decode_system_status, &JEKBUS::systemRemoteStatusUpdate>},
    {eSYSTEM_STATUS, SYSTEM_STATUS_PRODUCT_LOAD, SYSTEM_STATUS_PRODUCT_LOAD, kProductLoadStatusBytes, kNoTrace,
     nullptr, decoded<decode_system_status_extn, &JEKBUS::systemStatusUpdate>},
    {eSYSTEM_STATUS, kAny, kAny, kSystemStatusBytes, kNoTrace, nullptr,
     decoded<decode_system_status_extn, &JEKBUS::systemStatusUpdate>},
    {eOPERATING_MODE, kAny, kAny, kOperatingModeBytes, kNoTrace, nullptr,
     decoded<decode_operating_mode, &JEKBUS::update_operating_mode>},
    // Quick setup reports, each read only as far as it arrived.
    {eQUICK_SETUP_, 2, 2, P2P_HEADER + (int)sizeof(p2p_EV_config), LOG_NOTICE, kQuickSetupTrace,
     decoded<&decode_payload_from<P2P_HEADER>, apply_ev_config>},
    {eQUICK_SETUP_, 4, 4, P2P_HEADER + (int)sizeof(p2p_system_state), LOG_NOTICE, kQuickSetupTrace,
     decoded<&decode_payload_from<P2P_HEADER>, apply_system_state>},
    {eQUICK_SETUP_, 1, 1, kEvSystemConfigBytes, LOG_NOTICE, kQuickSetupTrace,
     decoded<decode_ev_system_config, apply_ev_system_config>},
    {eQUICK_SETUP_, kAny, kAny, 0, LOG_NOTICE, kQuickSetupTrace, ignore},
};

}  // namespace

const BoardFrameRoute* find_board_frame_route(uint8_t type, int subType) {
    for (const BoardFrameRoute& route : kRoutes) {
        if (route.type != type) continue;
        if (route.firstSubType == kAny || (subType >= route.firstSubType && subType <= route.lastSubType))
            return &route;
    }
    return nullptr;
}

const BoardFrameRoute* board_frame_routes(int* count) {
    *count = (int)(sizeof kRoutes / sizeof kRoutes[0]);
    return kRoutes;
}

void board_frame_too_short(const p2p_if_msg& message) {
    syslog(LOG_WARNING, "frame type %d of length %d too short: dropped", message.frame->type, message.length);
}
