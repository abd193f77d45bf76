// Changes the controller makes to its Wi-Fi Direct group, reported by the network manager as
// vumLog entries: one parameter-change record, written into the transaction log of every
// board present and, for the changes marked so, sent to the boards.
#include <syslog.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "JEKBUS.h"
#include "board_frame_routes.h"
#include "qo_log_redact.h"
#include "qo_transaction_logs.h"
#include "qo_vum_log.h"
#include "transaction_log_tables.h"
#include "unit_data_util.h"
#include "unit_short_name.h"

namespace {

constexpr int kHiddenText = 16;
constexpr int kShortNameByte = 33;

bool hexadecimal(const std::string& text, int* value) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 16);
    if (errno != 0 || !end || *end != '\0' || v < 0 || v > 0x7FFFFFFF) return false;
    *value = (int)v;
    return true;
}

}  // namespace

void JEKBUS::pdo_vumLogObj(QoVumLog* log) {
    static const char kName[] = "pdo_vumLogObj";
    if (!log) return;
    syslog(LOG_DEBUG, "%s :: enter    ", kName);
    QoVumLog::logTypeEnum type = QoVumLog::kLogTypeUnknown;
    QoTransactionLogs* entry = nullptr;
    if (!log->getLogType(&type)) {
        syslog(LOG_DEBUG, "Error: %s :: type is not avail", kName);
    } else if (type != QoVumLog::kLogTypeTransactionLogs) {
        syslog(LOG_DEBUG, "Error: %s :: type is not transaction %d", kName, (int)type);
    } else {
        syslog(LOG_DEBUG, "%s :: transaction log", kName);
        if (!log->getTransactionLogs(&entry)) entry = nullptr;
    }
    if (!entry) {
        syslog(LOG_DEBUG, "Error: %s :: there is no logs ....!!!", kName);
        return;
    }
    std::string source, paramIdText, newValue, oldValue;
    if (!entry->getChSrc(&source) || !entry->getParamId(&paramIdText) || !entry->getNewValue(&newValue) ||
        !entry->getOldValue(&oldValue))
        return;
    int paramId = 0;
    if (!hexadecimal(paramIdText, &paramId)) {
        syslog(LOG_DEBUG, "Error: %s :: check the parameter id %s...   ", kName, paramIdText.c_str());
        return;
    }
    const vumTransationLogTableElement* row = vumTransationLogTable;
    while (row->paramId != -1 && row->paramId != paramId) ++row;
    if (row->paramId == -1) return;
    // A hidden value (the group's pass phrase) never reaches the log in clear.
    const bool hidden = row->dataType == kHiddenText;
    syslog(LOG_DEBUG, "%s :: element %d   old=%s, new=%s ", kName, row->paramId,
           hidden ? qo_redact::kMask : oldValue.c_str(), hidden ? qo_redact::kMask : newValue.c_str());

    UNIT_TRANS_LOG record;
    const int length = FormTransactionLog_messageType4(*row, source, oldValue, newValue, &record);
    if (length <= 0) return;

    QoPortsWrapper* ports = nullptr;
    if (!system.getPorts(&ports) || !ports) return;
    for (int id = 0; id < 8; ++id) {
        QoPorts held;
        QoPort* port = nullptr;
        if (ports->searchQoPortsById(id, held) < 0 || !held.getPort(&port) || !port) continue;
        bool valid = false, enabled = false;
        std::string addressText, name;
        if (!port->getValid(&valid)) valid = false;
        if (!port->getAddress(&addressText)) addressText.clear();
        if (!port->getEnabled(&enabled)) enabled = false;
        const bool named = port->getName(&name);
        uint8_t board = 0;
        if (!unit_decimal_low8(addressText, &board)) {
            syslog(LOG_DEBUG, "Error: %s :: check the slave addr %s..   ", kName, addressText.c_str());
            continue;
        }
        if (!valid || !enabled) {
            syslog(LOG_DEBUG, "Error: %s :: no valid and enabled..   ", kName);
            continue;
        }
        // Each board's copy starts from the record as built, so a port without a name never
        // carries the previous port's short name.
        UNIT_TRANS_LOG own = record;
        own.bytes[0] = board;
        if (named) {
            unit_short_name(name, own.bytes + kShortNameByte);
            own.bytes[kShortNameByte + 3] = 0;
        }
        // Read back as the boards' parameter-change frames are, through the same decoder.
        uint8_t frame[P2P_MAX_FRAME] = {eTRANSACTION_LOG};
        std::memcpy(frame + P2P_HEADER, own.bytes, (size_t)length);
        ParameterLogRecord change;
        if (decode_parameter_log(frame, P2P_HEADER + length, change) != FrameDecode::kRecord) {
            board_frame_too_short(eTRANSACTION_LOG, length);
            continue;
        }
        syslog(LOG_DEBUG, "%s :: element %d slave %d   ", kName, row->paramId, board);
        update_parameter_transactional_log(change);
    }
}
