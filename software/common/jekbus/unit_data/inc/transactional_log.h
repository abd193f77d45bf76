// One line of a board's transaction or alarm log, and the writer that appends it and turns
// a full current file into the backed file.
#pragma once

#include <cstdint>
#include <string>

#include "qo_csv_log_headers.h"

struct transactionalLog_t {
    uint32_t utcTimeStamp = 0;
    std::string timeStamp;
    std::string timezone;
    std::string unitName;
    std::string sysName;
    std::string changeSource;
    std::string parameterId;
    std::string oldValue;
    std::string newValue;
    std::string alarmCodeStatus;
    std::string alarmTimeStamp;
};

// The alarm handler's working record; its kind, number and state become alarmCodeStatus.
struct AlarmLog_t {
    uint32_t utcTimeStamp = 0;
    std::string timeStamp;
    std::string timezone;
    std::string unitName;
    std::string sysName;
    std::string changeSource;
    std::string parameterId;
    std::string alarmKind;
    std::string alarmNumber;
    std::string alarmState;
    std::string alertTimeStamp;
};

constexpr unsigned kTransactionLogKind = 1;
constexpr unsigned kAlarmLogKind = 2;
// Records a current file holds before its next record turns it over.
constexpr long kTransactionLogLines = 500;

// kind 1: the transaction log of the board at address (decimal text), any other kind its
// alarm log. A record that cannot be written is lost with one warning line. With
// `unlessLast`, a record whose row is the log's last row already (in the current file, or in
// the backed file when the current one went over after it) is not written again. Returns 1.
int storeTransactionalLog(const std::string& address, transactionalLog_t record, unsigned int kind,
                          bool unlessLast = false);
