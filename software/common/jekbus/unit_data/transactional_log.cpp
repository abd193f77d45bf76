#include "transactional_log.h"

#include <syslog.h>

#include <cstdio>

#include "csv_log_files.h"
#include "csv_log_view.h"
#include "qo_settings.h"

namespace {

// Whether the file's last line is `row` (with its line feed).
bool lastRowIs(const std::string& path, const std::string& row) {
    const CsvLogView file(path);
    if (!file.ok() || file.size() < row.size()) return false;
    const size_t start = file.size() - row.size();
    return (start == 0 || file.data()[start - 1] == '\n') && row.compare(0, row.size(), file.data() + start, row.size()) == 0;
}

}  // namespace

int storeTransactionalLog(const std::string& address, transactionalLog_t record, unsigned int kind, bool unlessLast) {
    const std::string folder = qo::path(kind == kTransactionLogKind ? "/vum/data/logs/transaction/jek"
                                                                    : "/vum/data/logs/alarm/jek") +
                               address + "/";
    const std::string current = folder + "currentTransaction.csv";
    const std::string backed = folder + "backedTransaction.csv";

    const bool existed = fileExists(current);
    long lines = 0;
    if (existed) {
        const CsvLogView file(current);
        if (file.ok()) lines = file.lineCount();
    }

    std::string row = std::to_string(record.utcTimeStamp);
    for (const std::string* field : {&record.timeStamp, &record.timezone, &record.sysName, &record.unitName,
                                     &record.changeSource, &record.parameterId, &record.oldValue, &record.newValue,
                                     &record.alarmCodeStatus, &record.alarmTimeStamp}) {
        row += ',';
        row += csvlog_text(*field);
    }
    row += '\n';
    if (unlessLast && (existed ? lastRowIs(current, row) : lastRowIs(backed, row))) {
        syslog(LOG_NOTICE, "storeTransactionalLog: %s holds the record already", existed ? current.c_str() : backed.c_str());
        return 1;
    }
    std::string text;
    if (!existed) {
        text += kTransactionLogHeader;
        text += '\n';
    }
    text += row;

    // A new file is written aside with its header and first record and renamed in: a kill
    // never leaves an empty file that later records would fill without a header. After that,
    // one write: a reader or a kill sees the file with or without the whole line.
    const bool written = existed ? csvlog_append(current, text) : csvlog_replace_whole(current, text);
    if (!written) {
        syslog(LOG_WARNING, "storeTransactionalLog: %s not written, record lost", current.c_str());
        return 1;
    }
    // A full file becomes the backed file in one rename: never a moment without either.
    if (lines >= kTransactionLogLines && std::rename(current.c_str(), backed.c_str()) != 0)
        syslog(LOG_WARNING, "storeTransactionalLog: %s not turned over", current.c_str());
    return 1;
}
