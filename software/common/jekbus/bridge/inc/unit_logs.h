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

// What a row reads of the core when it is written (the core holds them).
struct LogInputs {
    uint8_t boardAddresses[8] = {};  // the boards' addresses of the configuration map
    bool humiditySensor = false;     // feature bit 0
    uint32_t lastHumidity = 300;     // the last humidity reading
};

// What the logs ask of the core (the bridge implements it).
class UnitLogsCore {
public:
    virtual LogInputs logInputs() const = 0;

protected:
    ~UnitLogsCore() = default;
};

class UnitLogs {
public:
    // What a row carries besides the frame, read when a row is written: the system and
    // devices copies, the alert book (the short name of an alarm's device), and the core's
    // values (logInputs).
    UnitLogs(QoLoopTimers& timers, UnitLogsCore& core, QoSystem& system, const QoDevicesWrapper& devices,
             const AlertBook& alerts)
        : core(core), system(system), devices(devices), alerts(alerts), backupTimer(timers, "logBackup") {}
    UnitLogs(const UnitLogs&) = delete;
    UnitLogs& operator=(const UnitLogs&) = delete;

    // Each takes its frame's record (board_log_records.h), decoded whole.
    void update_parameter_transactional_log(const ParameterLogRecord& record);
    void update_Alarm_transactional_log(const AlarmLogRecord& record);
    void update_operational_log(const OperationalLogRecord& record);
    int parseTransactionalLogParameter(unsigned int parameterId, std::string temperatureUnits,
                                       std::string pressureUnits, unsigned int oldValue, unsigned int newValue,
                                       std::string& oldText, std::string& newText);

    // While a record taken again is applied: its transaction or alarm row may be the last of
    // its log already, and is then not appended twice.
    void takingAgain(bool takenAgain) { rowMayStand = takenAgain; }

    // A board set the clock from `before` to `after` (seconds): when it went back, the day
    // logs between are copied once, 300 s (scaled) later, with the last change made by then.
    void clockSet(uint32_t before, uint32_t after);
    // The backup timer's callback (a UnitLogs*); safe to call directly.
    static void backupOPerationalLog(void* logs);
    // The last clock change a board made, and whether its backup is still to run.
    uint32_t clockBefore() const { return oldTime; }
    uint32_t clockAfter() const { return newTime; }
    bool backupPending() const { return backupTimer.is_timer_running(); }

private:
    std::string getUnitNameFromAddress(unsigned char address);
    // The held clock's offset plus its DST offset in seconds (0 for each one missing).
    int64_t logTimeOffset() const;

    UnitLogsCore& core;
    QoSystem& system;
    const QoDevicesWrapper& devices;
    const AlertBook& alerts;

    uint32_t oldTime = 0, newTime = 0;  // the last clock change a board made
    bool rowMayStand = false;
    jekbus_timer backupTimer;
};
