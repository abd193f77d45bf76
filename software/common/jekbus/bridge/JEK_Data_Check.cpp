/*
 * Decides whether everything expected from the boards has arrived after a start, and asks for a
 * limited number of reboots when it has not. restartCheck begins a round and arms the timer;
 * received flags and board identifications then gather until an expiry tests them. A complete set
 * ends the round and zeroes the stored count, while a third failed expiry raises the count and
 * either reboots or gives up. The count is kept in a file because it must outlast the reboots it
 * limits. Around midnight an exhausted count is cleared and one more reboot is requested.
 */
#include "JEK_Data_Check.h"

#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

#include "qo_clock.h"
#include "qo_durable_file.h"
#include "qo_settings.h"

namespace {

std::string resetFile() { return qo::path("/vum/data/reset.txt"); }

}  // namespace

// Board entries are blanked on every accepted call, so whatever was entered for a board beforehand
// is lost. The three received flags survive when clear is 0.
void JEK_Data_Check::restartCheck(uint8_t clear) {
    // A reboot has been asked for: the watchdog stays off whatever arrives meanwhile.
    if (waitingForReboot_) return;
    missCount = 0;
    if (clear) global_recd = cfg_recd = prot_recd = 0;
    for (Board& board : boards) board = Board();
    // The period is in minutes: 5 gives 300000 ms, before qo::scaled adjusts it.
    const long ms = (long)period * 60000L;
    syslog(LOG_DEBUG, "CR31456-timer_val... %ld timer_check %d ", ms, period);
    if (!checkTimer_.is_timer_running())
        checkTimer_.Create((int)qo::scaled(ms), &JEK_Data_Check::ValidCheckTimerCallBack, this);
    else
        checkTimer_.Reset();
}

// Marks the first entry holding this address. An address not yet entered is ignored, so the
// board's address must be in place before its identification can count.
void JEK_Data_Check::boardIdentified(uint8_t address) {
    for (Board& board : boards) {
        if (board.address == address) {
            board.boardIdFlag = 1;
            return;
        }
    }
}

// Returns 1 only if all three flags are set and no enabled board lacks an address or an
// identification. Disabled entries are skipped; a single enabled board with address 0 fails the
// whole check.
int JEK_Data_Check::check_if_all_data_is_valid() {
    const int flags = (cfg_recd && global_recd && prot_recd) ? 1 : 0;
    syslog(LOG_DEBUG,
           flags ? "CR31456-check_if_all_data_is_valid passed for config/global/prot %d %d %d "
                 : "CR31456-check_if_all_data_is_valid failed for config/global/prot %d %d %d ",
           cfg_recd, global_recd, prot_recd);
    for (int i = 0; i < kBoards; ++i) {
        const Board& b = boards[i];
        syslog(LOG_DEBUG, "CR31456-check_if_all_data_is_valid index %d enabled %d address %d  board id flag %d ", i,
               b.enabled, b.address, b.boardIdFlag);
        if (b.enabled && (b.address == 0 || !b.boardIdFlag)) {
            syslog(LOG_DEBUG, "CR31456-check_if_all_data_is_valid failed for address, %d at index %d board id flag %d ",
                   b.address, i, b.boardIdFlag);
            syslog(LOG_DEBUG, "CR31456-check_if_all_data_is_valid::valid %d ", 0);
            return 0;
        }
    }
    syslog(LOG_DEBUG, "CR31456-check_if_all_data_is_valid::valid %d ", flags);
    return flags;
}

void JEK_Data_Check::ValidCheckTimerCallBack(void* self) { static_cast<JEK_Data_Check*>(self)->expired(); }

void JEK_Data_Check::logBoards(int level) {
    for (int i = 0; i < kBoards; ++i)
        syslog(level, "CR31456-index %d enabled %d address %d  board id flag %d ", i, boards[i].enabled,
               boards[i].address, boards[i].boardIdFlag);
}

// The flag goes up before the request, so restartCheck, expired and zeroVumResetCount do nothing
// from here on. No method here lowers it again.
void JEK_Data_Check::rebootNow() {
    waitingForReboot_ = true;
    checkTimer_.Delete();
    if (requestReboot) requestReboot();
}

void JEK_Data_Check::expired() {
    if (waitingForReboot_) return;
    const int valid = check_if_all_data_is_valid();
    syslog(LOG_DEBUG, "CR31456-ValidCheckTimerCallBack:: %d", valid);
    if (valid) {
        if (checkTimer_.is_timer_running()) {
            checkTimer_.Delete();
            syslog(LOG_DEBUG, "CR31456-All data received. So deleted the timer");
        } else {
            syslog(LOG_DEBUG, "CR31456-All data received. Timer not running");
        }
        write_to_file(0);
        return;
    }
    // Two failed expiries are only counted; the third acts. With a period of 5 that is about 15
    // minutes after the round began.
    if (missCount < 2) {
        ++missCount;
        return;
    }
    missCount = 0;
    syslog(LOG_DEBUG, "CR31456-some data missing for about X minutes");
    // The new count is stored before the reboot, since memory does not survive it. If kMaxResets
    // were 3, a stored 0 or 1 would become 1 or 2 and reboot, while 2 would become 3 and stop the
    // timer instead.
    const unsigned next = (unsigned)readFile() + 1;
    const unsigned char count = (unsigned char)(next > kMaxResets ? kMaxResets : next);
    syslog(LOG_DEBUG, "CR31456-count to be written %d ", count);
    write_to_file(count);
    if (count < kMaxResets) {
        syslog(LOG_NOTICE, "CR31456-Before reboot due to data validity failure config/global/prot %d %d %d ", cfg_recd,
               global_recd, prot_recd);
        logBoards(LOG_NOTICE);
        syslog(LOG_NOTICE, "CR31456-Some data missing. So rebooting.....for count %d ", count);
        rebootNow();
        return;
    }
    checkTimer_.Delete();
    syslog(LOG_NOTICE,
           "CR31456-Some data missing. But reboot per day exhausted. count is  %d . So deleted the timer", count);
}

void JEK_Data_Check::zeroVumResetCount() {
    if (waitingForReboot_) return;
    const time_t now = qo_clock_time(nullptr);
    struct tm local {};
    if (!localtime_r(&now, &local)) return;
    // Only local times 00:00:00 to 00:00:05 pass, so this has to be called at least once within
    // those seconds to have an effect.
    if (local.tm_hour != 0 || local.tm_min != 0 || local.tm_sec > 5) return;
    if (readFile() != kMaxResets) return;
    syslog(LOG_DEBUG, "CR31456-At 12 AM made 0");
    // Zero is written before the reboot, so the next start has its full allowance and the test
    // above no longer holds if it is still midnight.
    write_to_file(0);
    syslog(LOG_NOTICE, "zeroVumResetCount:CR31456-Some data missing. So rebooting.....");
    rebootNow();
}

unsigned char JEK_Data_Check::readFile() {
    const std::string name = resetFile();
    syslog(LOG_DEBUG, "CR31456-file name %s ", name.c_str());
    std::ifstream in(name);
    if (!in) {
        syslog(LOG_DEBUG, "CR31456-file bad - Read");
        return 0;
    }
    // The last text read counts: after a final line break that is the empty text.
    std::string line;
    while (!in.eof() && in.good()) {
        std::getline(in, line);
        syslog(LOG_DEBUG, "CR31456-file read  %s ", line.c_str());
    }
    // Text that is no plain count reads as 0: "12" gives 12, "1234" gives 0, and "300" is capped
    // at 255.
    if (line.empty() || line.size() > 3) return 0;
    unsigned value = 0;
    for (char c : line) {
        if (c < '0' || c > '9') return 0;  // not a number: no count
        value = value * 10 + (unsigned)(c - '0');
    }
    return (unsigned char)(value > 255 ? 255 : value);
}

// An unchanged count is not rewritten, which spares the storage. A missing file reads as 0, so
// writing 0 does not create one.
void JEK_Data_Check::write_to_file(unsigned char count) {
    const unsigned char held = readFile();
    syslog(LOG_DEBUG, "CR31456-readCount %d ", held);
    if (held == count) {
        syslog(LOG_DEBUG, "CR31456-Same count value %d ", count);
        return;
    }
    // The count must survive a kill or a power cut at any moment, or the daily limit is lost.
    if (!qo::replaceFile(resetFile(), std::to_string((unsigned)count))) syslog(LOG_DEBUG, "CR31456-file bad - Write");
}
