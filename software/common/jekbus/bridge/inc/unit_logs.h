// The unit logs: the per-board CSV logs the boards' records are written to (transaction and
// alarm logs from frames 7 and 8, operation and sensor logs from the operational record),
// and the ".bak" copies of the operation and sensor day logs after a board set the clock
// back. The writers themselves are the unit data's (csv_log_files.h); this part turns the
// record of a received frame into their rows with what the bridge holds.
//
// On the main loop like the rest of the bridge: the backup runs as the tick of one of the
// loop's timers, between two frames.
#pragma once

#include <cstdint>
#include <string>

#include "board_log_records.h"
#include "jekbus_timer.h"

class AlertBook;
class QoDevicesWrapper;
class QoSystem;

class UnitLogs {
public:
    // What a row carries besides the frame, all held by others and read when a row is
    // written: the system and devices copies, the alert book (the short name of an alarm's
    // device), the boards' addresses of the configuration map, the feature bits (bit 0: the
    // humidity sensor) and the last humidity reading.
    UnitLogs(QoLoopTimers& timers, QoSystem& system, const QoDevicesWrapper& devices,
             const AlertBook& alerts, const uint8_t (&boardAddresses)[8], const uint8_t& compatibleFeatureBits,
             const uint32_t& lastHumidityValue)
        : system(system),
          devices(devices),
          alerts(alerts),
          boardAddresses(boardAddresses),
          compatibleFeatureBits(compatibleFeatureBits),
          lastHumidityValue(lastHumidityValue),
          backupTimer(timers, "logBackup") {}
    UnitLogs(const UnitLogs&) = delete;
    UnitLogs& operator=(const UnitLogs&) = delete;

    // Each takes its frame's record (board_log_records.h), decoded whole.
    void update_parameter_transactional_log(const ParameterLogRecord& record);
    void update_Alarm_transactional_log(const AlarmLogRecord& record);
    void update_operational_log(const OperationalLogRecord& record);
    std::string getUnitNameFromAddress(unsigned char address);
    int parseTransactionalLogParameter(unsigned int parameterId, std::string temperatureUnits,
                                       std::string pressureUnits, unsigned int oldValue, unsigned int newValue,
                                       std::string& oldText, std::string& newText);
    // The held clock's offset plus its DST offset in seconds (0 for each one missing).
    int64_t logTimeOffset() const;

    // A board set the clock from `before` to `after` (seconds): when it went back, the day
    // logs between are copied once, 300 s (scaled) later.
    void clockSet(uint32_t before, uint32_t after);
    // The backup timer's callback (a UnitLogs*); safe to call directly.
    static void backupOPerationalLog(void* logs);

private:
    QoSystem& system;
    const QoDevicesWrapper& devices;
    const AlertBook& alerts;
    const uint8_t (&boardAddresses)[8];
    const uint8_t& compatibleFeatureBits;
    const uint32_t& lastHumidityValue;

public:
    uint32_t oldTime = 0, newTime = 0;  // the last clock change a board made
    // Set while a record taken again is applied: its transaction or alarm row may be the last
    // of its log already, and is then not appended twice.
    bool rowMayStand = false;
    jekbus_timer backupTimer;
};
