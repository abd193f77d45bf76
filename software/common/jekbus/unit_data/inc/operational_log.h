// The per-minute operation and sensor day logs of a board: one file per board and UTC day,
// line 1 the header and line k + 2 the row of minute k.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "qo_csv_log_headers.h"

struct operationalLog_t {
    uint32_t utcTimeStamp = 0;
    std::string timeStamp;
    std::string timezone;
    std::string boxTempF;
    std::string boxTempC;
    uint16_t operatingMode = 0;
    std::string coilTempF;
    std::string coilTempC;
    std::string sucPressPsig;
    std::string sucPressInHg;
    std::string sucPressKpa;
    std::string sucPressBar;
    std::string sucTempF;
    std::string sucTempC;
    std::string superHeatTempF;
    std::string superHeatTempC;
    std::string auxTempF;
    std::string auxTempC;
    uint16_t evStepPosition = 0;
    uint32_t doorSwitch = 0;
    std::string lenLastDefrost;
    std::string jekBoardVoltage;
    uint32_t defrostCycles = 0;
    std::string unitName;
    std::string systemName;
};

struct sensorLog_t {
    std::string boxRh;  // "--" while no humidity is held
};

// The days a log is kept: the day this many seconds before a record's day is deleted.
constexpr int64_t kOperationLogRetention = 5184000;

// Writes the record into its day's operation log and, with the feature set, the sensor log
// (humidity 300: no value), then deletes the logs of the day 60 days before. Returns true.
bool storeOperationalLog(const std::string& address, operationalLog_t record, uint32_t humidity,
                         int humiditySensorFeature);
// Puts the row of the record's minute into the day file at path: an operation row, or with
// isOperation false the sensor row. Missing minutes get filler rows; a minute that has a row
// already gets it replaced through a whole new file.
void parseAndStoreOperationalLog(operationalLog_t record, sensorLog_t sensor, const std::string& path,
                                 bool isOperation);
void storeOperationalLogParameters(std::ostream& out, const operationalLog_t& record);
void storeDummyOperationalLog(std::ostream& out, const operationalLog_t& record, int64_t seconds);
void storeSensorLogParameters(std::ostream& out, const sensorLog_t& sensor);
