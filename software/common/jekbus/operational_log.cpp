#include "operational_log.h"

#include <syslog.h>
#include <unistd.h>

#include <sstream>

#include "csv_log_files.h"
#include "csv_log_view.h"
#include "qo_settings.h"

namespace {

constexpr int64_t kDay = 86400;

}  // namespace

// Writes 25 columns. storeDummyOperationalLog() must keep to the same number and order.
void storeOperationalLogParameters(std::ostream& out, const operationalLog_t& r) {
    auto text = [](const std::string& value) { return csvlog_text(value); };
    out << r.utcTimeStamp << ',' << text(r.timeStamp) << ',' << text(r.timezone) << ',' << text(r.boxTempF) << ','
        << text(r.boxTempC) << ',' << r.operatingMode << ',' << text(r.coilTempF) << ',' << text(r.coilTempC) << ','
        << text(r.sucPressPsig) << ',' << text(r.sucPressInHg) << ',' << text(r.sucPressKpa) << ','
        << text(r.sucPressBar) << ',' << text(r.sucTempF) << ',' << text(r.sucTempC) << ','
        << text(r.superHeatTempF) << ',' << text(r.superHeatTempC) << ',' << text(r.auxTempF) << ','
        << text(r.auxTempC) << ',' << r.evStepPosition << ',' << r.doorSwitch << ',' << text(r.lenLastDefrost)
        << ',' << text(r.jekBoardVoltage) << ',' << r.defrostCycles << ',' << text(r.unitName) << ','
        << text(r.systemName) << '\n';
}

void storeDummyOperationalLog(std::ostream& out, const operationalLog_t& r, int64_t seconds) {
    out << seconds;
    // Columns 2 to 23 are filled; with the time in front and the two names behind, that makes the
    // 25 of a real row.
    for (int column = 2; column <= 23; ++column) out << ",N/A";
    out << ',' << csvlog_text(r.unitName) << ',' << csvlog_text(r.systemName) << '\n';
}

// The row carries no time, so only its line number tells which minute it belongs to.
void storeSensorLogParameters(std::ostream& out, const sensorLog_t& sensor) {
    out << csvlog_text(sensor.boxRh) << '\n';
}

void parseAndStoreOperationalLog(operationalLog_t record, sensorLog_t sensor, const std::string& path,
                                 bool isOperation) {
    const int64_t time = record.utcTimeStamp;
    const int64_t dayStart = time - time % kDay;
    // For a time of 90061 the day starts at 86400, and the remaining 3661 seconds give minute 61.
    const long minute = (long)((time % kDay) / 60);

    std::ostringstream row;
    if (isOperation)
        storeOperationalLogParameters(row, record);
    else
        storeSensorLogParameters(row, sensor);
    // Covers the minutes from "from" up to but not including "to", so equal bounds add nothing.
    auto fillers = [&](std::ostringstream& out, long from, long to) {
        for (long k = from; k < to; ++k) {
            if (isOperation)
                storeDummyOperationalLog(out, record, dayStart + 60 * (int64_t)k);
            else
                out << "N/A\n";
        }
    };

    if (!fileExists(path)) {
        std::ostringstream text;
        text << (isOperation ? kOperationLogHeader : kSensorLogHeader) << '\n';
        fillers(text, 0, minute);
        text << row.str();
        if (!csvlog_replace_whole(path, text.str()))
            syslog(LOG_WARNING, "parseAndStoreOperationalLog: %s not created, record lost", path.c_str());
        return;
    }

    const CsvLogView file(path);
    if (!file.ok()) {
        syslog(LOG_WARNING, "parseAndStoreOperationalLog: %s not readable, record lost", path.c_str());
        return;
    }
    // The header line is not counted.
    const long rows = file.lineCount() - 1;
    bool written;
    // With 58 rows and a record for minute 61, fillers go in for minutes 58, 59 and 60, then the
    // row. If the count equals the minute, the row alone is appended.
    if (rows <= minute) {
        std::ostringstream text;
        fillers(text, rows, minute);
        text << row.str();
        written = csvlog_append(path, text.str());
    } else {
        // The minute has a row already: the whole file anew, renamed over the old one, its
        // lines copied straight from the mapping but for the one replaced.
        const size_t start = file.lineStart(minute + 1);
        const size_t next = file.lineStart(minute + 2);
        const std::string line = row.str();
        static const char feed = '\n';
        // If the file lacks its final line feed, one is added so that a later append starts on a
        // new line. When the replaced row is the last, its own line feed is enough.
        const bool cutLast = file.data()[file.size() - 1] != '\n';
        const CsvLogPiece pieces[] = {{file.data(), start},
                                      {line.data(), line.size()},
                                      {file.data() + next, file.size() - next},
                                      {&feed, cutLast && next < file.size() ? (size_t)1 : (size_t)0}};
        written = csvlog_replace_whole(path, pieces, 4);
    }
    if (!written) syslog(LOG_WARNING, "parseAndStoreOperationalLog: %s not written, record lost", path.c_str());
}

// Returns true even if a write failed; such failures are only logged.
bool storeOperationalLog(const std::string& address, operationalLog_t record, uint32_t humidity,
                         int humiditySensorFeature) {
    const std::string operationFolder = qo::path("/vum/data/logs/operation/jek") + address + "/";
    const std::string sensorFolder = qo::path("/vum/data/logs/sensors/jek") + address + "/";

    // Rounded before use, so records from the same minute carry the same time and land on the same
    // row.
    record.utcTimeStamp -= record.utcTimeStamp % 60;
    const int64_t dayStart = (int64_t)record.utcTimeStamp - record.utcTimeStamp % kDay;
    std::string day;
    getArchiveName(dayStart, day);
    const std::string operationPath = operationFolder + "operation." + day;
    syslog(LOG_DEBUG, "opLogFName = %s", operationPath.c_str());

    sensorLog_t sensor;
    std::string sensorPath;
    if (humiditySensorFeature) {
        sensorPath = sensorFolder + "sensors." + day;
        // A humidity of 300 is written as "--" instead of a number.
        sensor.boxRh = humidity == 300 ? "--" : std::to_string(humidity);
        syslog(LOG_DEBUG, "sensorLogFName = %s", sensorPath.c_str());
    }
    parseAndStoreOperationalLog(record, sensor, operationPath, true);
    if (humiditySensorFeature) parseAndStoreOperationalLog(record, sensor, sensorPath, false);

    std::string old;
    // Aims at exactly one day, the retention time before the record's own; files of still older
    // days are not touched.
    getArchiveName(dayStart - kOperationLogRetention, old);
    const std::string removed = operationFolder + "operation." + old;
    syslog(LOG_DEBUG, "remFName = %s", removed.c_str());
    // After the first record of a day the file is usually gone already, so a failing unlink is
    // ignored.
    unlink(removed.c_str());
    unlink((removed + ".bak").c_str());
    if (humiditySensorFeature) {
        const std::string removedSensor = sensorFolder + "sensors." + old;
        syslog(LOG_DEBUG, "remSensorFName = %s", removedSensor.c_str());
        unlink(removedSensor.c_str());
        unlink((removedSensor + ".bak").c_str());
    }
    return true;
}
