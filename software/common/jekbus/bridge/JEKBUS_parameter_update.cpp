// One parameter changed by a web client: found in the boards' parameter tables by its pid
// and sent as a global (all boards), configuration (all boards) or local (one board) record.
// The boards report the new value back; nothing is published here.
#include <syslog.h>

#include <cstring>

#include "JEKBUS.h"
#include "qo_parameter_update.h"
#include "unit_param_tables.h"

namespace {

constexpr int kNumberOfDefrostsPid = 1005;
constexpr int kPrimaryEvAddressPid = 1032;
constexpr int kCondenserAddressPid = 1033;
constexpr int kExtModbusAddressPid = 1040;
constexpr int kBacnetAddressPid = 1041;
constexpr int kExternalBusSelectorPid = 1044;
constexpr int kBacnetBaudPid = 1049;
// The mirror pids of the rows "BACnet Baud Rate" and "Spare".
constexpr int kModbusBaudPid = 1052;
constexpr int kModbusParityPid = 1053;
// The first local pid, the last local pid; the pids from kLocalPidEnd + 1 up, and the one
// just below the first, belong to no table.
constexpr int kLocalPidFirst = 2001;
constexpr int kLocalPidEnd = 2999;
constexpr int kDefrostScheduleOffset = 20;
constexpr uint32_t kDefrostSchedules = 12;

enum class PidClass { Selector, Config, ConfigMirror, Local, None, Global };

PidClass classify(int pid) {
    switch (pid) {
        case kExternalBusSelectorPid: return PidClass::Selector;
        case kPrimaryEvAddressPid:
        case kCondenserAddressPid:
        case kExtModbusAddressPid:
        case kBacnetAddressPid:
        case kBacnetBaudPid: return PidClass::Config;
        case kModbusBaudPid:
        case kModbusParityPid: return PidClass::ConfigMirror;
        default: break;
    }
    if (pid >= kLocalPidFirst && pid <= kLocalPidEnd) return PidClass::Local;
    if (pid == kLocalPidFirst - 1 || pid > kLocalPidEnd) return PidClass::None;
    return PidClass::Global;
}

// The writable configuration row a pid selects, by the row's pid or by its mirror pid.
const ConfigParamTableEntry* configRowFor(int pid, bool mirror) {
    for (const ConfigParamTableEntry* row = configParamTable; row->fieldOffset != -1; ++row)
        if ((mirror ? row->mirrorPid : row->pid) == pid && row->writable != 0) return row;
    return nullptr;
}

// A configuration record for all boards: the row's field offset and the first data byte.
CFG_RECORD configRecord(const ConfigParamTableEntry& row, uint8_t first) {
    CFG_RECORD record;
    record.length = 23;
    record.fieldOffset = (uint8_t)row.fieldOffset;
    record.data[0] = first;
    return record;
}

// minutes rounded to a multiple of 5: remainders 3 and 4 up, 0 to 2 down.
uint16_t roundToFive(uint32_t minutes) {
    const uint32_t rest = minutes % 5;
    return (uint16_t)(rest >= 3 ? minutes + (5 - rest) : minutes - rest);
}

const ConfigParamTableEntry* configRowNamed(const char* name) {
    for (const ConfigParamTableEntry* row = configParamTable; row->fieldOffset != -1; ++row)
        if (std::strcmp(row->name, name) == 0) return row;
    return nullptr;
}

// The board value of the text; logged and false when the text reads as none.
bool boardValue(int pid, int type, const std::string& text, uint32_t* value) {
    if (convert_string_To_jek_type((QO_DATATYPES)type, text, *value)) return true;
    syslog(LOG_ERR, "pdo_ParameterUpdateObj: pid %d: value \"%s\" is no number: dropped", pid, text.c_str());
    return false;
}

}  // namespace

void JEKBUS::pdo_ParameterUpdateObj(QoParameterUpdate* update) {
    if (!update) return;
    syslog(LOG_DEBUG, "Entering %s", "pdo_ParameterUpdateObj");
    QoSystemStatus::stateEnum state = QoSystemStatus::kStateError;
    if (getSystemState(&state) && state == QoSystemStatus::kStateCONFIGURATION) {
        syslog(LOG_DEBUG, "pdo_ParameterUpdateObj: state: kStateCONFIGURATION\n");
        quickSetup->updateParameter(update);
        return;
    }
    int pid = 0;
    if (!update->getPid(&pid)) pid = 0;
    std::string value, addressText;
    const bool hasValue = update->getValue(&value);
    const bool hasAddress = update->getDeviceAddress(&addressText);

    const PidClass cls = classify(pid);
    switch (cls) {
        case PidClass::Global: {
            const ParamTableEntry* row = globalParamTable;
            while (row->fieldOffset != -1 && !(row->pid == pid && row->writable != 0)) ++row;
            if (row->fieldOffset == -1) return;
            uint32_t v = 0;
            if (!boardValue(pid, row->dataType, hasValue ? value : std::string(), &v)) return;
            // Twelve schedule fields follow the count; a larger count would write over the
            // defrost and alarm settings after them.
            if (pid == kNumberOfDefrostsPid && v > kDefrostSchedules) {
                syslog(LOG_ERR, "pdo_ParameterUpdateObj: %u defrosts, at most %u: nothing sent", v, kDefrostSchedules);
                return;
            }
            PARAM_RECORD record;
            record.fieldOffset = (uint8_t)row->fieldOffset;
            record.value = (uint16_t)v;
            FormUnitGlobalTransactionPacket(record);
            if (pid == kNumberOfDefrostsPid && v != 0) {
                for (uint32_t i = 0; i < v; ++i) {
                    PARAM_RECORD schedule;
                    schedule.fieldOffset = (uint8_t)(kDefrostScheduleOffset + i);
                    schedule.value = roundToFive(1440u * i / v);
                    FormUnitGlobalTransactionPacket(schedule);
                }
            }
            return;
        }
        case PidClass::Config:
        case PidClass::ConfigMirror: {
            const bool mirror = cls == PidClass::ConfigMirror;
            const ConfigParamTableEntry* row = configRowFor(pid, mirror);
            if (!row) return;
            if (mirror)
                syslog(LOG_DEBUG, "Matched mirror %d %d", pid, row->fieldOffset);
            else
                syslog(LOG_DEBUG, "Matched pid %d %d", pid, row->fieldOffset);
            if (!hasValue) value = "0";
            uint32_t v = 0;
            if (!boardValue(pid, row->dataType, value, &v)) return;
            CFG_RECORD record = configRecord(*row, (uint8_t)(v & 0xFF));
            if (pid == kPrimaryEvAddressPid) {
                // The EV's board first, then the value.
                if (!hasAddress) addressText.clear();
                uint8_t board = 0;
                if (!jekbus_parse_address(addressText, &board)) {
                    syslog(LOG_ERR, "pdo_ParameterUpdateObj: pid %d: device address \"%s\" is no board: dropped", pid,
                           addressText.c_str());
                    return;
                }
                record.data[0] = board;
                record.data[1] = (uint8_t)(v & 0xFF);
            }
            FormConfigurationTransactionPacket(record, BROADCAST_ADDRESS);
            if (pid == kExtModbusAddressPid && v == 0) set_extModbus_bacnet_parameter_todefault(0);
            if (pid == kBacnetAddressPid && v == 0) set_extModbus_bacnet_parameter_todefault(1);
            return;
        }
        case PidClass::Local: {
            const ParamTableEntry* row = localParamTable;
            while (row->fieldOffset != -1 && row->pid != pid) ++row;
            if (row->fieldOffset == -1) return;
            uint32_t v = 0;
            if (!boardValue(pid, row->dataType, hasValue ? value : std::string(), &v)) return;
            uint8_t board = 0;
            if (!jekbus_parse_address(hasAddress ? addressText : std::string(), &board)) {
                syslog(LOG_ERR, "pdo_ParameterUpdateObj: pid %d: device address \"%s\" is no board: dropped", pid,
                       addressText.c_str());
                return;
            }
            syslog(LOG_DEBUG, "destAddr_int %d ", board);
            PARAM_RECORD record;
            record.fieldOffset = (uint8_t)row->fieldOffset;
            record.value = (uint16_t)v;
            FormUnitLocalTransactionPacket(record, board);
            return;
        }
        case PidClass::Selector: {
            if (!hasValue) value = "0";
            uint32_t v = 0;
            if (!boardValue(pid, QO_DT_INT16, value, &v)) return;
            const ConfigParamTableEntry* row = nullptr;
            if ((v & 0xFF) == 1) {
                syslog(LOG_DEBUG, "External Modbus address set as 0");
                set_extModbus_bacnet_parameter_todefault(0);
                row = configRowNamed("EXT Modb addr");
            } else {
                syslog(LOG_DEBUG, "Bacnet address set as 0");
                set_extModbus_bacnet_parameter_todefault(1);
                row = configRowNamed("Bacnet Address");
            }
            if (!row) return;
            FormConfigurationTransactionPacket(configRecord(*row, 0), BROADCAST_ADDRESS);
            return;
        }
        case PidClass::None:
            return;
    }
}
