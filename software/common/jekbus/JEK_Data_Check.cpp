/*
 * Resets the board tracking: miss count and board table always, received flags only when `clear`
 * is nonzero.
 */
#include "JEK_Data_Check.h"

#include <syslog.h>

void JEK_Data_Check::restartCheck(uint8_t clear) {
    missCount = 0;
    if (clear) global_recd = cfg_recd = prot_recd = 0;
    for (Board& board : boards) board = Board();
    syslog(LOG_DEBUG, "CR31456-timer_val... %ld timer_check %d ", (long)period * 60000L, period);
}
