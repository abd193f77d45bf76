// The board-data watchdog's record of what the boards have sent since they entered
// operation: the three received flags, the check period and the per-board records. Its
// timer and reboot requests join it later; here restartCheck clears what it must.
#pragma once

#include <cstdint>

class JEK_Data_Check {
public:
    struct Board {
        uint8_t address = 0;
        int boardIdFlag = 0;
        int enabled = 0;
    };
    static constexpr int kBoards = 8;

    explicit JEK_Data_Check(uint8_t periodMinutes = 10) : period(periodMinutes) {}

    // Clears the miss count and the board records; a nonzero argument also the flags.
    void restartCheck(uint8_t clear);
    // Called on every polling tick; the midnight handling joins with the timer.
    void zeroVumResetCount() {}

    // All fields under the bridge lock.
    uint8_t missCount = 0;
    uint8_t global_recd = 0;
    uint8_t cfg_recd = 0;
    uint8_t prot_recd = 0;
    uint8_t period;
    Board boards[kBoards];
};
