// Frames 7 and 8: a board's parameter changes and alarm transitions, one line each in its
// transaction or alarm log.
#include <syslog.h>

#include <cstdio>
#include <cstring>

#include "JEKBUS.h"
#include "csv_log_files.h"
#include "qo_device_parameter.h"
#include "qo_device_parameters.h"
#include "qo_device_parameters_wrapper.h"
#include "qo_info.h"
#include "qo_json_arrays.h"
#include "qo_port.h"
#include "qo_ports.h"
#include "qo_ports_wrapper.h"
#include "qo_system.h"
#include "qo_system_clock.h"
#include "transaction_log_tables.h"
#include "transactional_log.h"
#include "unit_log_frames.h"

namespace {

const char* const kChangeSources[] = {"eLM", "eKD", "eTQ", "OTA", "USB"};
const char* const kAlarmKinds[] = {"UN", "AL", "ER", "IN"};
const char* const kAlarmStates[] = {"UNSPECIFIED", "Started", "Ended", "Acknowledged"};

bool isTextParameter(unsigned id) {
    return id == 0x1512 || id == 0xFE0D || id == 0xFE0E || id == 0xFE0F || id == 0xFE13 || id == 0xFE14;
}

// A fixed text by number, or the number in decimal where the list has none.
std::string textOf(const char* const* texts, unsigned count, unsigned value) {
    return value < count ? texts[value] : std::to_string(value);
}

std::string changeSourceText(unsigned value) { return value < 5 ? kChangeSources[value] : "Unknown"; }

std::string unitPrefix(char letter, bool alarmLog) {
    switch (letter) {
        case 'U': return "UNIT-";
        case 'B': return "BOX-";
        case 'C': return "COOLER-";
        case 'W':
        case 'w': return alarmLog ? "FREEZER-" : "W";
        default: return "FREEZER-";
    }
}

// The unit number of bytes 38-39, ended early by a NUL.
std::string unitNumber(const uint8_t* f) {
    std::string number;
    for (int at = 38; at <= 39 && f[at]; ++at) number += (char)f[at];
    return number;
}

// A text value of up to 20 bytes, up to its first NUL, in double quotes.
std::string quotedText(const uint8_t* f, int at) {
    const void* end = std::memchr(f + at, 0, 20);
    const size_t n = end ? (size_t)((const uint8_t*)end - (f + at)) : 20;
    return csvlog_text(std::string((const char*)f + at, n), true);
}

// The port entry of id 0..7 in the held system whose own "valid" is true and whose address
// is the decimal address; null when none.
QoPort* portAt(QoSystem& system, unsigned char address) {
    QoPortsWrapper* ports = nullptr;
    if (!system.getPorts(&ports) || !ports) return nullptr;
    const std::string wanted = std::to_string((unsigned)address);
    for (int id = 0; id < 8; ++id) {
        // A missing id is passed over: the search finds its own entry or none.
        const int at = qo_wrapper_find(ports->ports, id);
        if (at < 0) continue;
        QoPort* port = nullptr;
        bool valid = false;
        std::string text;
        if (!ports->ports[(size_t)at]->getPort(&port) || !port) continue;
        if (port->getValid(&valid) && valid && port->getAddress(&text) && text == wanted) return port;
    }
    return nullptr;
}

}  // namespace

int64_t JEKBUS::logTimeOffset() const {
    QoSystemClock* clock = nullptr;
    int offset = 0, dst = 0;
    if (system.getClock(&clock) && clock) {
        if (!clock->getOffset(&offset)) offset = 0;
        if (!clock->getDstOffset(&dst)) dst = 0;
    }
    return (int64_t)offset + dst;
}

std::string JEKBUS::getUnitNameFromAddress(unsigned char address) {
    std::string name;
    QoPort* port = portAt(system, address);
    if (port && !port->getName(&name)) name.clear();
    syslog(LOG_DEBUG, " val = %x Addr = %u", address, address);
    syslog(LOG_DEBUG, " Unit Name : %s", name.c_str());
    return name;
}

namespace {

// The fields both logs fill the same way, from the frame and the held system.
transactionalLog_t commonFields(QoSystem& system, int64_t offset, const uint8_t* f, bool alarmLog) {
    transactionalLog_t record;
    QoInfo* info = nullptr;
    std::string name;
    if (system.getInfo(&info) && info && info->getName(&name)) record.sysName = csvlog_text(name, true);
    record.utcTimeStamp = unit_log_u32(f, 9) + JEK_EPOCH_OFFSET;
    record.timeStamp = csvlog_time_text(record.utcTimeStamp, true);
    record.timezone = csvlog_time_text((int64_t)record.utcTimeStamp + offset, true);
    record.unitName = unitPrefix((char)f[37], alarmLog) + unitNumber(f);
    record.changeSource = changeSourceText(unit_log_u16(f, 41));
    return record;
}

}  // namespace

void JEKBUS::update_parameter_transactional_log(p2p_if_msg* message) {
    syslog(LOG_DEBUG, "\r\nupdate_parameter_transactional_log");
    if (!message || !message->frame) return;
    uint8_t* f = message->frame->bytes();
    const int received = message->length + P2P_HEADER;
    const unsigned id = unit_log_u16(f, 43);
    const int needed = isTextParameter(id) ? kParameterTextLogFrameBytes : kParameterLogFrameBytes;
    if (received < kParameterLogFrameBytes || received < needed) {
        syslog(LOG_WARNING, "update_parameter_transactional_log: frame of %d bytes, %d needed: dropped", received,
               needed);
        return;
    }
    f[40] = 0;

    std::string temperatureUnits = "0", pressureUnits = "0";
    QoDeviceParametersWrapper* parameters = nullptr;
    if (system.getParameters(&parameters) && parameters) {
        for (const auto& entry : parameters->deviceParameters) {
            QoDeviceParameter* parameter = nullptr;
            int pid = 0;
            if (!entry->getParameter(&parameter) || !parameter || !parameter->getPid(&pid)) continue;
            if (pid == 1001) parameter->getValue(&temperatureUnits);
            if (pid == 1002) {
                parameter->getValue(&pressureUnits);
                break;
            }
        }
    }
    const int64_t offset = logTimeOffset();
    transactionalLog_t record = commonFields(system, offset, f, false);
    const std::string address = std::to_string((unsigned)f[4]);

    int row = 0;
    while (transParameterName[row].id != 0xFFFFFFFFu && transParameterName[row].id != id) ++row;
    if (transParameterName[row].id != id) {
        syslog(LOG_ERR, "\r\nupdate_parameter_transactional_log parameterID = %d not match %d", (int)id,
               (int)transParameterName[row].id);
        return;
    }
    record.parameterId = transParameterName[row].name;

    unsigned oldValue = 0, newValue = 0;
    if (isTextParameter(id)) {
        record.oldValue = quotedText(f, 45);
        record.newValue = quotedText(f, 66);
    } else {
        oldValue = unit_log_u32(f, 45);
        newValue = unit_log_u32(f, 49);
        if (id == 0x2000) {
            oldValue = (unsigned)(oldValue + JEK_EPOCH_OFFSET + offset);
            newValue = (unsigned)(newValue + JEK_EPOCH_OFFSET + offset);
        }
    }
    parseTransactionalLogParameter(id, temperatureUnits, pressureUnits, oldValue, newValue, record.oldValue,
                                   record.newValue);
    syslog(LOG_DEBUG, "update_parameter_transactional_log %s %s", address.c_str(), record.parameterId.c_str());
    storeTransactionalLog(address, record, kTransactionLogKind);
}

void JEKBUS::update_Alarm_transactional_log(p2p_if_msg* message) {
    syslog(LOG_DEBUG, "\r\nupdate_Alarm_transactional_log");
    if (!message || !message->frame) return;
    uint8_t* f = message->frame->bytes();
    const int received = message->length + P2P_HEADER;
    if (received < kAlarmLogFrameBytes) {
        syslog(LOG_WARNING, "update_Alarm_transactional_log: frame of %d bytes, %d needed: dropped", received,
               kAlarmLogFrameBytes);
        return;
    }
    f[40] = 0;
    const int64_t offset = logTimeOffset();
    transactionalLog_t record = commonFields(system, offset, f, true);
    const std::string address = std::to_string((unsigned)f[4]);
    const std::string ownShortName = std::string(1, (char)f[37]) + unitNumber(f);

    AlarmLog_t alarm;
    const unsigned code = unit_log_u16(f, 43);
    for (const TransactionLogAlarm& row : transactionLogAlarms) {
        if (row.code == code) {
            alarm.parameterId = std::string(row.shortCode) + ":" + row.text;
            break;
        }
    }
    alarm.alarmKind = textOf(kAlarmKinds, 4, unit_log_u16(f, 45));
    unsigned number = unit_log_u16(f, 47);
    if (number > 200)
        number -= 200;
    else if (number > 100)
        number -= 100;
    char two[16];
    std::snprintf(two, sizeof two, "%02u", number);
    alarm.alarmNumber = two;
    alarm.alarmState = textOf(kAlarmStates, 4, unit_log_u16(f, 49));
    alarm.alertTimeStamp = csvlog_time_text((int64_t)unit_log_u32(f, 51) + JEK_EPOCH_OFFSET + offset, true);

    std::string origin;
    map_device_addr_to_shortname(f[59], origin);
    record.parameterId = origin.empty() || origin == ownShortName ? alarm.parameterId
                                                                  : alarm.parameterId + ":" + origin;
    record.alarmCodeStatus = alarm.alarmKind + alarm.alarmNumber + ":" + alarm.alarmState;
    record.alarmTimeStamp = alarm.alertTimeStamp;
    syslog(LOG_DEBUG, "update_Alarm_transactional_log %s %s", address.c_str(), record.alarmCodeStatus.c_str());
    storeTransactionalLog(address, record, kAlarmLogKind);
}
