// The board-data watchdog: once the boards are in operation the bridge expects the
// configuration map, the global parameters, the protected data and, for every enabled board,
// its address and extended identification within the check period. Three incomplete
// expiries in a row ask the network manager for a reboot, at most three times a day: the
// count survives reboots in reset.txt and is cleared when the data is complete or, once
// exhausted, at midnight (which reboots once more).
//
// Every field and call is the main loop's: its check timer is one of the loop's timers, and
// the polling tick, another, calls zeroVumResetCount.
#pragma once

#include <cstdint>
#include <functional>

#include "jekbus_timer.h"

class JEK_Data_Check {
public:
    struct Board {
        uint8_t address = 0;
        int boardIdFlag = 0;
        int enabled = 0;
    };
    static constexpr int kBoards = 8;
    static constexpr uint8_t kMaxResets = 4;

    JEK_Data_Check(QoLoopTimers& timers, uint8_t periodMinutes = 10)
        : period(periodMinutes), checkTimer_(timers, "dataCheck") {}
    JEK_Data_Check(const JEK_Data_Check&) = delete;
    JEK_Data_Check& operator=(const JEK_Data_Check&) = delete;

    // Starts or restarts the watchdog; a nonzero argument also clears the received flags.
    void restartCheck(uint8_t clear);
    // 1 when the data is complete.
    int check_if_all_data_is_valid();
    // The check timer's callback (argument: the watchdog).
    static void ValidCheckTimerCallBack(void* self);
    // Called on every polling tick: the midnight rule on the local clock.
    void zeroVumResetCount();
    // The count in reset.txt (0 when missing, empty or not a number).
    static unsigned char readFile();
    // Stores the count (no line break) and syncs, unless it is stored already.
    static void write_to_file(unsigned char count);
    bool timerRunning() const { return checkTimer_.is_timer_running(); }
    bool waitingForReboot() const { return waitingForReboot_; }

    // The reboot request (the bridge publishes it).
    std::function<void()> requestReboot;

    // ---- what arrived: the three records of the whole system, and the boards
    void configMapReceived() { cfg_recd = 1; }
    void globalReceived() { global_recd = 1; }
    void protectedReceived() { prot_recd = 1; }
    bool hasConfigMap() const { return cfg_recd != 0; }
    bool hasGlobal() const { return global_recd != 0; }
    bool hasProtected() const { return prot_recd != 0; }
    // The configuration map's board at this index (its identity not seen yet).
    void boardSlot(int index, uint8_t address, bool enabled) { boards[index] = Board{address, 0, enabled ? 1 : 0}; }
    // The first board of this address has sent its identity.
    void boardIdentified(uint8_t address);
    Board board(int index) const { return boards[index]; }

private:
    void expired();
    void logBoards(int level);
    // Asks for the reboot once; the watchdog then stays quiet until the process ends.
    void rebootNow();

    uint8_t missCount = 0;
    uint8_t global_recd = 0;
    uint8_t cfg_recd = 0;
    uint8_t prot_recd = 0;
    uint8_t period;
    Board boards[kBoards];
    jekbus_timer checkTimer_;
    bool waitingForReboot_ = false;
};
