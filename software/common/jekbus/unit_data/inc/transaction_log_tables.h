// The vocabulary of the transaction and alarm logs: parameter names by id, alarm codes with
// their short codes and texts, and the Wi-Fi Direct entries the controller logs itself.
#pragma once

#include <cstdint>

#include "jekbus_records.h"

struct TransParameterName {
    const char* name;
    uint32_t id;
};
// 101 rows and an end row (id 0xFFFFFFFF, empty name); a search stops at the first match.
constexpr int kTransParameterNameRows = 101;
extern const TransParameterName transParameterName[kTransParameterNameRows + 1];

struct TransactionLogAlarm {
    uint32_t code;
    const char* shortCode;
    const char* text;
};
constexpr int kTransactionLogAlarmRows = 43;
extern const TransactionLogAlarm transactionLogAlarms[kTransactionLogAlarmRows];

// Three rows and an end row whose ids are 0xFFFFFFFF.
constexpr int kVumTransationLogRows = 3;
extern const vumTransationLogTableElement vumTransationLogTable[kVumTransationLogRows + 1];
