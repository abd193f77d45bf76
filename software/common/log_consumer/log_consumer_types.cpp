/*
 * Turns a fixed list of folders into the table that the upload passes work through, and maps type
 * codes to the text used in uploads. The order of the rows is the sending order and is independent
 * of the numeric codes: the first row has code 9.
 */
#include "log_consumer_types.h"

#include "qo_settings.h"

std::vector<logConsumerType> buildLogTypeTable() {
    struct Row {
        const char* folder;
        logFileTypes code;
        servers server;
        bool finder;
    };
    static const Row rows[] = {
        {"/vum/data/logs/reports", kPerfReportType, kRelaySrv, true},
        {"/vum/data/logs/measurements", kLittleDataType, kDataUploadSrv, true},
        {"/vum/data/logs/history/installation", kInstallReportType, kRelaySrv, false},
        {"/vum/data/logs/clp", kClpType, kDataUploadSrv, false},
        // A relative name with backslashes: no such folder exists, so its listing fails.
        {"\\moq\\logs\\test\\", kTestFileType, kDataUploadSrv, false},
        {"/vum/data/logs/debug", kDebugFileType, kDataUploadSrv, false},
        {"/vum/data/logs/qlink", kQlinkFileType, kDataUploadSrv, false},
        {"/vum/data/logs/UI", kUIFileType, kDataUploadSrv, false},
        {"/vum/data/logs/demand", kDemandType, kDataUploadSrv, false},
        {"/vum/data/logs/tcomp", kTCompType, kDataUploadSrv, false},
        {"/vum/data/logs/wg", kLGType, kDataUploadSrv, false},
        {"/vum/data/logs/rg", kRGType, kDataUploadSrv, false},
        {"/vum/data/logs/ppstat", kPushpullStatsType, kDataUploadSrv, false},
        {"/vum/data/logs/diagnostics", kDiagnosticsType, kDataUploadSrv, true},
        {"/vum/data/logs/logconsumer", kLogConsumerType, kDataUploadSrv, false},
    };
    std::vector<logConsumerType> table;
    for (const Row& row : rows) {
        // Absolute folders go through qo::path to get the root prefix; the relative one is taken
        // as it stands.
        const std::string folder = row.folder[0] == '/' ? qo::path(row.folder) : row.folder;
        // The sending minute starts as 0 and the minute window is switched on for each row, so the
        // rows differ just in folder, code, server and finder.
        table.push_back({folder, row.code, 0, row.server, row.finder, true});
    }
    return table;
}

const char* logTypeName(logFileTypes code) {
    // There is no default case, so compilers can warn when a new code has no text here; a value
    // outside the enum falls through to the empty string.
    switch (code) {
    case kDebugFileType: return "Debug";
    case kQlinkFileType: return "Qlink";
    case kTestFileType: return "Test";
    case kUIFileType: return "UI";
    case kDemandType: return "Demand";
    case kTCompType: return "TComp";
    case kLGType: return "lg";
    case kRGType: return "rg";
    case kLittleDataType: return "measmin";
    case kPerfReportType: return "perf";
    case kInstallReportType: return "ireport";
    case kClpType: return "clp";
    case kPushpullStatsType: return "pushpull";
    case kDiagnosticsType: return "diagnostics";
    case kLogConsumerType: return "logconsumer";
    }
    return "";
}
