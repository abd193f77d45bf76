// The periodic tick and its polls: the repeat-update test, the installation time-out, the
// digest-failure retry, the 24-hour and file-list repeats, the power-on and daily polls, and
// a user's check. The tick runs on the main loop, so it never changes the record while a
// step runs; a loop held up past a tick runs it once, not once per period missed.
#include <syslog.h>
#include <time.h>

#include <random>

#include "FWMgrCore.h"
#include "qo_fw_files.h"
#include "qo_pushpull_api.h"
#include "qo_settings.h"

namespace {

// The tick counts further down rest on this pair: the first tick comes after five minutes, later
// ones every two, so 30 ticks make an hour and 720 a day. Both pass through qo::scaled before use,
// and the tick limits do not, so a changed period shifts every wait counted in ticks.
constexpr long kFirstTickMs = 300000;
constexpr long kTickMs = 120000;

}  // namespace

// A PollTimerId of 0 means the timer was never added. A second call keeps the one timer and arms
// it again, which starts the long first wait over.
void FWMgrCore::CreatePollTimer() {
    if (PollTimerId == 0) PollTimerId = timers_.add("fwmPollTimer", [this] { PollTimerCallBack(); });
    timers_.arm(PollTimerId, qo::scaled(kFirstTickMs), qo::scaled(kTickMs));
}

// Returns 0 both when the request went out and when the controller is unclaimed, so 0 does not
// prove a send; only a failed publish gives -1. The claim is copied under timMutex and the lock
// released before publishing.
int FWMgrCore::PollRemoteUpdate() {
    bool claimed;
    {
        std::lock_guard<std::mutex> lock(timMutex);
        claimed = claimedStatus == QoServerAssigned::kClaimStatusClaimed;
    }
    if (!claimed) {
        syslog(LOG_NOTICE, "FWMGR-MAIN::: Post getFirmwareList not sent as system is not claimed yet");
        return 0;
    }
    syslog(LOG_NOTICE, "FWMGR-MAIN::: Post getFirmwareList");
    QoRgwCommand command;
    command.setCode(QoRgwCommand::kCodeGetFirmwareList);
    QoRgw rgw;
    rgw.setCommand(command);
    std::string text;
    rgw.toJson(text);
    if (QoPushpullApi::publish_once(QO_CMP_ID_FWMGR_MNRT, text) != 0) {
        syslog(LOG_ERR, "DLMGR-MAIN:: Post getFirmwareList:: publish failed");
        return -1;
    }
    // Starts the file-list repeats in PollTimerCallBack; newRequest sets it back to 0 when a file
    // list is taken up.
    core().ReadFileListCnt = 1;
    return 0;
}

void FWMgrCore::FWMCore_HandleUiReq(const QoFwmUI& ui) {
    bool check = false;
    if (!core().UsbIn && ui.getCheck_fw(&check) && check) PollRemoteUpdate();
}

void FWMgrCore::FWMCore_PrsAutoOn(const QoFwmAutoOn& autoOn) {
    bool on = false;
    if (autoOn.getAuto_on(&on)) AUTO_UPDATE = on;
}

int FWMgrCore::allow_rep_fw_update_e995_test() {
    // Holds only while UsbIn is set, which is why the tick sets that flag just before it asks.
    const auto& c = core();
    if (c.UsbIn && !c.serial_number_of_moq_to_override.empty() &&
        c.serial_number_of_moq_to_override == c.serial_number_moq)
        return c.UsbIn ? 1 : 0;
    return 0;
}

int FWMgrCore::publishMountSignalForRepeatedFWUpdate() {
    QoUsb usb;
    usb.setMounted(true);
    std::string text;
    usb.toJson(text);
    syslog(LOG_DEBUG, "JSON %s", text.c_str());
    QoPushpullApi::publish_once(QO_CMP_ID_FWMGR_MNRT, text);
    syslog(LOG_DEBUG, "Posted Mounted JSON");
    return 0;
}

// The repeat-update test and the installation time-out run on each tick; everything after them
// depends on AUTO_UPDATE.
void FWMgrCore::PollTimerCallBack() {
    auto& c = core();
    syslog(LOG_DEBUG, "FWMGR-CORE:: PollTimerCallBack %d %d ", int(c.DevUpdateTimer), 0);
    syslog(LOG_DEBUG, "FWMGR-CORE:: PollTimerCallBack auto %d pwr %d claimed status %d ", int(AUTO_UPDATE),
           int(PWR_ON), int(claimedStatus));

    // Repeat-update test.
    if (c.E995RepeatUpdateTimer && !c.serial_number_of_moq_to_override.empty()) {
        c.UsbIn = true;
        syslog(LOG_DEBUG, "FWMGR-CORE:: SetUSBIn true for E995");
        if (allow_rep_fw_update_e995_test() != 0) {
            ++E995RepeatUpdateTimerCount;
            if (E995RepeatUpdateTimerCount > 1) {
                // Reached on the second matching tick, when the count is 2. UsbIn is cleared
                // before the mount signal goes out because newRequest turns down every request
                // while it is set.
                c.UsbIn = false;
                publishMountSignalForRepeatedFWUpdate();
                E995RepeatUpdateTimerCount = 0;
                c.E995RepeatUpdateTimer = 0;
            }
        }
    }

    // Installation time-out.
    if (c.DevUpdateTimer != 0) {
        if (c.DevUpdateTimer == 1)
            syslog(LOG_WARNING, "FWMGR-CORE:: No in-progress status received from TSTAT, waiting for 5 more hours");
        // Zero means no installation is being timed. Counting from 1, the fifth tick makes it 6
        // and the time-out fires.
        ++c.DevUpdateTimer;
        if (c.DevUpdateTimer > 5) {
            c.DeviceTimeout = true;
            syslog(LOG_ERR, "FWMGR-CORE:: No complete/fail status received from TSTAT, so resetting FWMgr state");
            if (c.MainState == FWM_DEVUPD) {
                // The board recorded before the restart never reported that version: the
                // pending update is given up as its state does, so updates are taken again.
                stepUntilStop(QoFwm());
            } else {
                c.MainState = FWM_IDLE;
                syslog(LOG_ERR, "FWMGR-CORE:: No complete/fail status received from TSTAT, so resetting FWMgr variables");
                FWMReset();
                TurnOffFlashingLed();
                UpdateUsbDnldStatus(0);
                // Set after the reset, so that the next tick enters the repeat-update test,
                // provided an override serial number is present.
                c.E995RepeatUpdateTimer = 1;
                syslog(LOG_ERR, "FWMGR-CORE:: No complete/fail status received from TSTAT, so removing image from SD");
                RemoveDeviceImages();
            }
        }
    }

    // With automatic updates off the counters below stand still too; a user's check still polls
    // through FWMCore_HandleUiReq.
    if (!AUTO_UPDATE) return;

    // Digest-failure retry.
    if (c.HashFailTimer != 0 && c.HashFailRtryCnt < 2) {
        ++c.HashFailTimer;
        // Counting from 1, the 29th tick reaches 30 and polls, about 58 minutes on. After two such
        // retries the block is skipped until the retry count is cleared, as the daily poll does.
        if (c.HashFailTimer > 29) {
            PollRemoteUpdate();
            c.HashFailTimer = 0;
            ++c.HashFailRtryCnt;
            syslog(LOG_NOTICE, "FWMGR-CORE:: Polling rmeote update due to hash fail..");
        }
    }

    // No file list for 24 hours.
    ++c.PollRemoteTmrCnt;
    if (c.PollRemoteTmrCnt >= 720) {
        PollRemoteUpdate();
        // Stepping back from 720 to 691 brings the next poll 29 ticks later, not a day later,
        // until newRequest zeroes the count for a file list.
        c.PollRemoteTmrCnt -= 29;
        syslog(LOG_ERR, "FWMGR-CORE:: Polling for ReadFileList as no file list received from server past 24 hours");
    }

    // File-list repeats.
    if (c.ReadFileListCnt != 0) {
        ++c.ReadFileListCnt;
        if (c.ReadFileListCnt > 3) {
            c.ReadFileListCnt = 0;
        } else {
            // PollRemoteUpdate sets the count to 1 when it succeeds, which would make the repeats
            // endless, so the value is put back. A poll's 1 becomes 2 and 3, each with a repeat,
            // then 4 ends the series at 0.
            const uint32_t kept = c.ReadFileListCnt;
            PollRemoteUpdate();
            c.ReadFileListCnt = kept;
        }
    }

    // Power-on poll, once the controller is claimed.
    bool claimed;
    {
        std::lock_guard<std::mutex> lock(timMutex);
        claimed = claimedStatus == QoServerAssigned::kClaimStatusClaimed;
    }
    // The claim is tested here as well because PollRemoteUpdate returns 0 when unclaimed; without
    // the test PWR_ON would be used up with nothing sent.
    if (PWR_ON && claimed) {
        syslog(LOG_DEBUG, "PollRemoteUpdate from PWR_ON after x min");
        PollRemoteUpdate();
        PWR_ON = false;
    }

    // Daily poll at 4 o'clock local time.
    struct timespec now {};
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return;
    syslog(LOG_DEBUG, "clock_gettime success");
    time_t local;
    {
        std::lock_guard<std::mutex> lock(timMutex);
        // Both offsets are already in the sum, so gmtime_r splits it without applying a time zone
        // a second time.
        local = static_cast<time_t>(c.time + c.timeOffset + c.dstOffset);
    }
    struct tm parts {};
    if (!gmtime_r(&local, &parts)) {
        syslog(LOG_ERR, "FWMGR-CORE:: Could not parse time");
        return;
    }
    std::minstd_rand random(static_cast<unsigned>(now.tv_sec));
    // Gives 5 to 49, drawn anew on each tick. At 04:20 a draw of 33 waits and a later draw of 12
    // polls; from 04:49 on every draw passes.
    const int drawn = int(random() % 45) + 5;
    syslog(LOG_NOTICE, "Hour: %d Min: %d RandMin: %d ", parts.tm_hour, parts.tm_min, drawn);
    if (parts.tm_hour != 4) {
        // Cleared in every hour but the fourth, so the flag limits the poll to one a day.
        POLL_SET = false;
        return;
    }
    if (parts.tm_min < drawn || c.UsbIn || POLL_SET) return;
    syslog(LOG_NOTICE, "Remote Download Polled");
    PollRemoteUpdate();
    POLL_SET = true;
    // Ends a digest retry still being counted, since this poll replaces it, and allows two new
    // ones.
    c.HashFailTimer = 0;
    c.HashFailRtryCnt = 0;
}
