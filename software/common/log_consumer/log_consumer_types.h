// The log consumer's table of log types: one row per folder of finished log files, visited
// in table order by every upload pass.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum logFileTypes {
    kDebugFileType = 0,
    kQlinkFileType = 1,
    kTestFileType = 2,
    kUIFileType = 3,
    kDemandType = 4,
    kTCompType = 5,
    kLGType = 6,
    kRGType = 7,
    kLittleDataType = 8,
    kPerfReportType = 9,
    kInstallReportType = 10,
    kClpType = 11,
    kPushpullStatsType = 12,
    kDiagnosticsType = 13,
    kLogConsumerType = 14,
};

enum servers { kDataUploadSrv = 0, kRelaySrv = 1 };

struct logConsumerType {
    std::string filepath;       // the folder of this type's files (with the root prefix)
    logFileTypes filetype;
    int16_t delayMinutes;       // minute of the hour the sending window opens
    servers server;             // who receives this type
    bool useLogFinder;          // list with QoLogFinder (subfolders, at most 20) instead of the folder
    bool useRandomDelay;        // waits for its minute window unless bypassed
};

// The fifteen rows in sending order: reports first, the transfer-log archives last.
std::vector<logConsumerType> buildLogTypeTable();

// The text an upload carries in its "LogType" part for the code ("" for no known code).
const char* logTypeName(logFileTypes code);
