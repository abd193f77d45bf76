// The frames from the boards by link type and sub-type. Each row joins a decoder of
// unit_data with the handler that applies its record; the records of the logs and the alarm
// records also say here what they wait for before they can be applied.
#include "board_frame_routes.h"

#include <sys/stat.h>
#include <syslog.h>

#include <functional>
#include <string>
#include <utility>

#include "JEKBUS.h"
#include "board_frame_records.h"
#include "board_log_records.h"
#include "board_param_records.h"
#include "qo_device.h"
#include "qo_devices.h"
#include "qo_settings.h"

namespace {

template <typename>
struct DecoderRecord;
template <typename Record>
struct DecoderRecord<FrameDecode (*)(const uint8_t*, int, Record&)> {
    using type = Record;
};
template <auto Decode>
using RecordOf = typename DecoderRecord<decltype(Decode)>::type;

template <typename Record>
bool never_waits(const JEKBUS&, const Record&) {
    return false;
}

// A row's decoder joined with its handler: the frame decoded and, for a record, applied
// unless `Waits` says the bridge does not hold yet what the record needs. Every handler is
// (JEKBUS&, const Record&) -> FrameResult: a member of the bridge or a function here.
template <auto Decode, auto Handle, bool (*Waits)(const JEKBUS&, const RecordOf<Decode>&) = never_waits>
FrameResult route(JEKBUS& bridge, p2p_if_msg& message) {
    RecordOf<Decode> record{};
    switch (Decode(message.frame->bytes(), message.length + P2P_HEADER, record)) {
        case FrameDecode::kCutShort:
            return FrameResult::kTooShort;
        case FrameDecode::kNotForUs:
            return FrameResult::kNotForUs;
        case FrameDecode::kRecord:
            break;
    }
    if (Waits(bridge, record)) return FrameResult::kHeld;
    return std::invoke(Handle, bridge, std::as_const(record));
}

// The payload as it came, from frame byte 4: the rows whose handlers read it themselves.
constexpr auto kPayload = &decode_payload_from<P2P_HEADER>;

// ---- what the records wait for

// An alarm record changes the alert lists of the system copy.
bool alarm_record_waits(const JEKBUS& bridge, const AlarmInfoRecord&) { return !bridge.heldTree().hasSystemCopy(); }

// A log row carries the system's name and clock offset: the same row whenever it is written,
// so a record taken again finds its row if it stands. The board's log folder comes with the
// configuration map, after the first records of a first bring-up.
bool log_folder_missing(const char* logs, uint8_t boardAddress) {
    const std::string folder = qo::path(logs) + std::to_string((unsigned)boardAddress);
    struct stat info {};
    return stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode);
}

bool parameter_log_waits(const JEKBUS& bridge, const ParameterLogRecord& record) {
    return !bridge.heldTree().hasSystemCopy() ||
           log_folder_missing("/vum/data/logs/transaction/jek", record.header.boardAddress);
}

bool alarm_log_waits(const JEKBUS& bridge, const AlarmLogRecord& record) {
    return !bridge.heldTree().hasSystemCopy() || log_folder_missing("/vum/data/logs/alarm/jek", record.header.boardAddress);
}

// An operational row names its unit, the devices entry with the board's address.
bool operational_log_waits(const JEKBUS& bridge, const OperationalLogRecord& record) {
    if (!bridge.heldTree().hasSystemCopy()) return true;
    const std::string address = std::to_string((unsigned)record.boardAddress);
    for (const auto& entry : bridge.devicesCopy().devices) {
        QoDevice* device = nullptr;
        std::string text;
        if (entry && entry->getDevice(&device) && device && device->getDeviceAddress(&text) && text == address)
            return false;
    }
    return true;
}

// ---- handlers of the records that need more than one member call

FrameResult apply_global_ext_1(JEKBUS& bridge, const FramePayload& payload) {
    bridge.update_global_ext_1(payload.bytes);
    return FrameResult::kApplied;
}

FrameResult apply_spare_io_sensors(JEKBUS& bridge, const FramePayload& payload) {
    bridge.update_sensor_status_spareio(payload.bytes, payload.length);
    return FrameResult::kApplied;
}

FrameResult apply_config_map_ext_1(JEKBUS& bridge, const FramePayload& payload) {
    const STRUCT_CFG_MAP_EXT_1 list{payload.bytes};
    bridge.update_cfg_map_1(&list, payload.length);
    return FrameResult::kApplied;
}

FrameResult apply_wifi_direct_request(JEKBUS& bridge, const FramePayload& payload) {
    bridge.wifiDirectRelay().processRequest(reinterpret_cast<const STRUCT_WIFIDIRECT_REQUEST_MESSAGE*>(payload.bytes));
    return FrameResult::kApplied;
}

// Registers 0x1700-0x1704: the configuration map extension from frame byte 11.
FrameResult apply_config_map_ext_1_registers(JEKBUS& bridge, const RegisterDataRecord& data) {
    const STRUCT_CFG_MAP_EXT_1 list{data.payload.bytes + 7};
    bridge.update_cfg_map_1(&list, data.payload.length - 7);
    return FrameResult::kApplied;
}

FrameResult apply_unit_state(JEKBUS& bridge, const RegisterDataRecord& data) {
    bridge.updt_unit_state(data.payload.bytes, data.payload.length);
    return FrameResult::kApplied;
}

// Registers 0x1800-0x18E3: a board's spare-I/O configuration, which ends its pending query.
FrameResult apply_spare_io_configuration(JEKBUS& bridge, const RegisterDataRecord& data) {
    syslog(LOG_DEBUG, "\n\r[%s]:SpareIO %d %x", "periodic_poll_recv_data", data.boardAddress, data.word);
    bridge.parseSpareIO_cfg_from(data.payload.bytes);
    bridge.boardPoller().spareIoTableArrived(data.boardAddress);
    return FrameResult::kApplied;
}

// The quick-setup reports of other kinds.
FrameResult leave_alone(JEKBUS&, const FramePayload&) { return FrameResult::kNotForUs; }

FrameResult log_other_register(JEKBUS&, const RegisterDataRecord& data) {
    syslog(LOG_DEBUG, "\n\rSPAREIO address didn't match ..%d..%x", data.boardAddress, data.word);
    return FrameResult::kNotForUs;
}

FrameResult apply_ev_config(JEKBUS& bridge, const FramePayload& payload) {
    bridge.quickSetupPart().quickSetup_process_EV_config(reinterpret_cast<const p2p_EV_config*>(payload.bytes));
    return FrameResult::kApplied;
}

FrameResult apply_system_state(JEKBUS& bridge, const FramePayload& payload) {
    bridge.quickSetupPart().quickSetup_process_system_state(reinterpret_cast<const p2p_system_state*>(payload.bytes));
    return FrameResult::kApplied;
}

FrameResult apply_ev_system_config(JEKBUS& bridge, const FramePayload& payload) {
    bridge.quickSetupPart().quickSetup_process_EV_system_config(
        reinterpret_cast<const p2p_EV_systemConfig*>(payload.bytes));
    return FrameResult::kApplied;
}

constexpr int kAny = kNoSubType;
constexpr int kNoTrace = 0;
const char* const kQuickSetupTrace = "inside:periodic_poll_recv_data::eQUICK_SETUP_ : 0x%2x\n";
const char* const kTransactionTrace = "periodic_poll_recv_data:GET_TRANSACTION_RESPONSE_1 = %d\n";

// Searched in order: a row for one sub-type comes before the type's row for any other.
const BoardFrameRoute kRoutes[] = {
    // Modbus PDUs by function: operational log record, extended identification, sensor values.
    {eMODBUS_PDU, kModbusWriteRegisters, kModbusWriteRegisters, kOperationLogHeadBytes, kNoTrace, nullptr,
     route<decode_operational_log, &JEKBUS::update_operational_log, operational_log_waits>},
    {eMODBUS_PDU, kModbusDeviceIdentity, kModbusDeviceIdentity, kExtendedIdBytes, kNoTrace, nullptr,
     route<decode_extended_id, &JEKBUS::update_encap_if>},
    {eMODBUS_PDU, kModbusReadRegisters, kModbusReadRegisters, kLocalSensorsHeadBytes, kNoTrace, nullptr,
     route<decode_local_sensors, &JEKBUS::update_local_sensors>},
    // Parameters and configuration the boards report back, and alarm records.
    {eTRANSACTION, kTransactionConfigParam, kTransactionConfigParam, kSingleParamBytes, LOG_DEBUG, kTransactionTrace,
     route<decode_config_param, &JEKBUS::update_config_single_param>},
    {eTRANSACTION, kTransactionGlobalParam, kTransactionGlobalParam, kSingleParamBytes, LOG_DEBUG, kTransactionTrace,
     route<decode_global_single_param, &JEKBUS::update_global_single_param>},
    {eTRANSACTION, kTransactionLocalParam, kTransactionLocalParam, kLocalSingleParamBytes, LOG_DEBUG,
     kTransactionTrace, route<decode_local_single_param, &JEKBUS::update_local_single_param>},
    {eTRANSACTION, kTransactionAlarm, kTransactionAlarm, kAlarmInfoBytes, LOG_DEBUG, kTransactionTrace,
     route<decode_alarm_info, &JEKBUS::update_alarm_info, alarm_record_waits>},
    {eTRANSACTION, kTransactionGlobalExt1Param, kTransactionGlobalExt1Param, kGlobalExt1ParamBytes, LOG_DEBUG,
     kTransactionTrace, route<decode_global_ext1_param, &JEKBUS::update_global_ext1_param>},
    {ePARAMETER_LOG_RECORD, kAny, kAny, kParameterLogFrameBytes, LOG_DEBUG, "GET_TRANSACTION_RESPONSE_2\n ",
     route<decode_parameter_log, &JEKBUS::update_parameter_transactional_log, parameter_log_waits>},
    {eALARM_LOG_RECORD, kAny, kAny, kAlarmLogFrameBytes, LOG_DEBUG, "GET_TRANSACTION_RESPONSE_3\n ",
     route<decode_alarm_log, &JEKBUS::update_Alarm_transactional_log, alarm_log_waits>},
    {eCONFIG_MAP, kAny, kAny, 0, LOG_NOTICE, "\t\t eCONFIG_MAP\n",
     route<decode_config_map, &JEKBUS::update_config_map>},
    {eGLOBAL_PARAMS, kAny, kAny, 0, kNoTrace, nullptr, route<decode_global_params, &JEKBUS::update_global_param>},
    {eLOCAL_PARAMS, kAny, kAny, kLocalParamsBytes, kNoTrace, nullptr,
     route<decode_local_params, &JEKBUS::update_local_params>},
    {eGLOBAL_EXT_1, kAny, kAny, kGlobalExt1Bytes, kNoTrace, nullptr,
     route<kPayload, apply_global_ext_1>},
    {eSYS_PROT_DATA, kAny, kAny, 0, kNoTrace, nullptr,
     route<decode_protected_data, &JEKBUS::update_system_protected_data>},
    // Spare I/O: sensor broadcast, primary spare-I/O list, register replies by word.
    {eSPARE_IO_SENSOR_STATUS, kAny, kAny, kSpareIoSensorsHeadBytes, kNoTrace, nullptr,
     route<kPayload, apply_spare_io_sensors>},
    {eCONFIG_MAP_EXT_1, kAny, kAny, 0, kNoTrace, nullptr,
     route<&decode_payload_from<P2P_HEADER + 4>, apply_config_map_ext_1>},
    {eREGISTER_DATA, 0x1700, 0x1704, kRegisterDataBytes, kNoTrace, nullptr,
     route<decode_register_data, apply_config_map_ext_1_registers>},
    {eREGISTER_DATA, 0x1800, 0x18E3, kRegisterDataBytes, kNoTrace, nullptr,
     route<decode_register_data, apply_spare_io_configuration>},
    {eREGISTER_DATA, 0x1200, 0x1200, kRegisterDataBytes, kNoTrace, nullptr,
     route<decode_register_data, apply_unit_state>},
    {eREGISTER_DATA, kAny, kAny, kRegisterDataBytes, kNoTrace, nullptr,
     route<decode_register_data, log_other_register>},
    {eWIFI_DIRECT, kAny, kAny, 11, kNoTrace, nullptr,
     route<kPayload, apply_wifi_direct_request>},
    {eFIRMWARE_STATUS, kAny, kAny, kFirmwareStatusBytes, kNoTrace, nullptr,
     route<decode_firmware_status, &JEKBUS::update_fwm_status>},
    // Unit data: status and features, requests of the boards, alert lists.
    {eUI_LOCK, kAny, kAny, kScreenLockBytes, kNoTrace, nullptr,
     route<decode_screen_lock, &JEKBUS::update_screen_lock>},
    {eFACTORY_RESET, kAny, kAny, 0, LOG_DEBUG, "Factory Reset", route<kPayload, &JEKBUS::do_factory_reset>},
    {eSTATUS_UPDATE, kAny, kAny, kStatusUpdateBytes, kNoTrace, nullptr,
     route<decode_status_update, &JEKBUS::update_status_updateMsg>},
    {eREGISTRATION_PIN, kAny, kAny, 0, LOG_DEBUG, "REMOTE_SYSTEM_REQUEST rcved\n",
     route<kPayload, &JEKBUS::request_registration_pin>},
    {eSTALE_ALARMS, kAny, kAny, kStaleAlarmsBytes, LOG_DEBUG, "\n\rRemove stale alarms",
     route<decode_stale_alarms, &JEKBUS::remove_stale_alarms>},
    {eSYSTEM_STATUS, SYSTEM_STATUS_COMPATIBLE_VERSION, SYSTEM_STATUS_COMPATIBLE_VERSION, kSystemStatusBytes,
     kNoTrace, nullptr, route<decode_system_status, &JEKBUS::systemCompatibleVersionUpdate>},
    {eSYSTEM_STATUS, SYSTEM_STATUS_REMOTE, SYSTEM_STATUS_REMOTE, kSystemStatusBytes, kNoTrace, nullptr,
     route<decode_system_status, &JEKBUS::systemRemoteStatusUpdate>},
    {eSYSTEM_STATUS, SYSTEM_STATUS_PRODUCT_LOAD, SYSTEM_STATUS_PRODUCT_LOAD, kProductLoadStatusBytes, kNoTrace,
     nullptr, route<decode_system_status_extn, &JEKBUS::systemStatusUpdate>},
    {eSYSTEM_STATUS, kAny, kAny, kSystemStatusBytes, kNoTrace, nullptr,
     route<decode_system_status_extn, &JEKBUS::systemStatusUpdate>},
    {eOPERATING_MODE, kAny, kAny, kOperatingModeBytes, kNoTrace, nullptr,
     route<decode_operating_mode, &JEKBUS::update_operating_mode>},
    // Quick setup reports, each read only as far as it arrived.
    {eQUICK_SETUP_, kQuickSetupEvConfig, kQuickSetupEvConfig, P2P_HEADER + (int)sizeof(p2p_EV_config), LOG_NOTICE,
     kQuickSetupTrace, route<kPayload, apply_ev_config>},
    {eQUICK_SETUP_, kQuickSetupSystemState, kQuickSetupSystemState, P2P_HEADER + (int)sizeof(p2p_system_state),
     LOG_NOTICE, kQuickSetupTrace, route<kPayload, apply_system_state>},
    {eQUICK_SETUP_, kQuickSetupEvSystemConfig, kQuickSetupEvSystemConfig, kEvSystemConfigBytes, LOG_NOTICE,
     kQuickSetupTrace, route<decode_ev_system_config, apply_ev_system_config>},
    {eQUICK_SETUP_, kAny, kAny, 0, LOG_NOTICE, kQuickSetupTrace, route<kPayload, leave_alone>},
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

namespace {

FrameResult route_frame(JEKBUS& bridge, p2p_if_msg& message, bool again, int& subType) {
    const uint8_t* f = message.frame->bytes();
    const int received = message.length + P2P_HEADER;
    subType = board_frame_sub_type(f, received);
    if (subType == kSubTypeMissing) return FrameResult::kTooShort;
    const BoardFrameRoute* route = find_board_frame_route(f[0], subType);
    if (!route) return FrameResult::kNotForUs;
    if (route->trace && !again) syslog(route->traceLevel, route->trace, subType == kNoSubType ? f[4] : subType);
    if (received < route->minimumBytes) return FrameResult::kTooShort;
    return route->handle(bridge, message);
}

}  // namespace

FrameResult dispatch_board_frame(JEKBUS& bridge, p2p_if_msg& message, bool again) {
    int subType = kNoSubType;
    const FrameResult result = route_frame(bridge, message, again, subType);
    switch (result) {
        case FrameResult::kTooShort:
            board_frame_too_short(message.frame->type, message.length);
            break;
        case FrameResult::kNotForUs:
            syslog(LOG_DEBUG, "frame type %d (sub-type %d) left alone", message.frame->type, subType);
            break;
        case FrameResult::kApplied:
        case FrameResult::kHeld:  // logged where it is kept
            break;
    }
    return result;
}

void board_frame_too_short(int type, int payloadLength) {
    syslog(LOG_WARNING, "frame type %d of length %d too short: dropped", type, payloadLength);
}
