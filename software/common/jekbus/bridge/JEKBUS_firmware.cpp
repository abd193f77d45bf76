// Board firmware transfer: the fwmdevimages request starts it, the boards' answers (type 22)
// and fwmTimer drive it, fwm.fwmdevupdate reports it. Everything runs on the main thread: the
// handlers and the timer's tick, one of the main loop's timers.
#include <syslog.h>

#include <cstring>

#include "JEKBUS.h"
#include "qo_fwm.h"
#include "qo_fwmdevimages.h"
#include "qo_fwmdevupdate.h"
#include "qo_settings.h"

namespace {

// The periods are in milliseconds and pass through qo::scaled before they reach the timer.
constexpr int kSlowPeriodMs = 150000;  // until block 2 and for the last two blocks
constexpr int kFastPeriodMs = 2000;
constexpr int kPacedPeriodMs = 100;
// Before scaling, 25 retries at the fast period cover about 50 seconds, and 5 at the slow period
// about 12.5 minutes.
constexpr int kFastRetryLimit = 25;
constexpr int kSlowRetryLimit = 5;

bool legacyRevision(const std::string& revision) {
    // Only the first five characters count: "01.01.07" is legacy, "01.10" is not. An empty or
    // shorter text compares unequal, so an unknown revision is not legacy.
    return revision.compare(0, 5, "01.01") == 0 || revision.compare(0, 5, "01.00") == 0;
}

QoFwmdevupdate failure(int id, const std::string& path, const std::string& address) {
    QoFwmdevupdate update("fwmdevupdate");
    update.setId(id);
    update.setPath(path);
    update.setStatus(QoFwmdevupdate::kStatusFIRMWARE_UPDATE_FAILED);
    update.setDeviceAddress(address);
    return update;
}

}  // namespace

void JEKBUS::publishFwmdevupdate(const QoFwmdevupdate& update) {
    QoFwm fwm("fwm");
    fwm.setFwmdevupdate(update);
    fwm.setFwmdevupdateValid(true);
    std::string text;
    fwm.toJson(text);
    broker->publish(text);
}

void JEKBUS::pdo_fwmdevimagesObj(QoFwmdevimages* images) {
    syslog(LOG_DEBUG, "pdo_fwmdevimagesObj , going to stop the timer");
    int id = -1;
    // The id read here is the key for the path, address and source lookups that follow.
    images->getBinaryId(&id, 0);
    std::string path, addressText;
    images->getBinaryPath(&path, id);
    images->getBinaryDeviceAddress(&addressText, id);
    uint8_t address = 0;
    if (!jekbus_parse_address(addressText, &address)) {
        syslog(LOG_ERR, "pdo_fwmdevimagesObj: Error devAddr is not an integer");
        return;
    }
    QoFwmimageSource::sourceEnum source = QoFwmimageSource::kSourceUnknown;
    QoFwmimageSource* sourceObject = nullptr;
    if (images->getBinarySource(&sourceObject, id) && sourceObject) sourceObject->getSource(&source);
    syslog(LOG_DEBUG, "pdo_fwmdevimagesObj , going source %d", (int)source);
    // A broadcast only tells the boards the source. It returns before the idle check, so it starts
    // no transfer and does not disturb a running one.
    if (address == BROADCAST_ADDRESS) {
        FormFirmwareSourceUpdate(BROADCAST_ADDRESS, source);
        return;
    }

    // Paced means that the next block leaves from the timer instead of directly on the answer. It
    // is chosen for the legacy protocol, or when the target is port 0 and that port reports an
    // 01.00 or 01.01 revision.
    int paced = 0;
    if (poller.legacyProtocol()) {
        paced = 1;
    } else {
        poller.restartAtFirstPort();
        QoPortsWrapper* ports = nullptr;
        QoPorts entry;
        QoPort* port = nullptr;
        std::string portAddress, revision;
        if (system.getPorts(&ports) && ports && ports->searchQoPortsById(0, entry) >= 0 && entry.getPort(&port) &&
            port && port->getAddress(&portAddress) && portAddress == addressText) {
            port->getSwRevision(&revision);
            paced = legacyRevision(revision) ? 1 : 0;
            syslog(LOG_DEBUG, "%s: dev addr = %d version = %d\n", "pdo_fwmdevimagesObj", address, paced);
        }
    }
    syslog(LOG_DEBUG, "%s: for dev %d, v = %d\n", "pdo_fwmdevimagesObj", address, paced);

    // One transfer at a time: the second request is refused with a failure under its own id, and
    // the running one keeps its state and timer.
    if (firmware.getState() != firmware_::kIdle) {
        syslog(LOG_ERR, "pdo_fwmdevimagesObj: Error failed already firmware is not null ");
        publishFwmdevupdate(failure(id, path, addressText));
        return;
    }

    firmware.Open(path, qo::rooted(path), address, paced, source);
    if (firmware.initialCheck() != 0) {
        syslog(LOG_ERR, "pdo_fwmdevimagesObj: Error failed while checking the file ");
        firmware.setStatus(QoFwmdevupdate::kStatusFIRMWARE_UPDATE_FAILED);
        publishFwmdevupdate(failure(1, path, addressText));
        // Back to idle, so that the next request is served.
        firmware.Close();
        return;
    }

    // Polling stays paused until endFirmwareTransfer resumes it, so every way out of a started
    // transfer has to go through that method.
    poller.pause();
    fwmTimer.Delete();
    // The transfer starts with the slow period; the answer to block 2 switches it to the fast one.
    fwmTimer.Create((int)qo::scaled(kSlowPeriodMs), &JEKBUS::timer_fwm_callback, this);
    firmware.setStatus(QoFwmdevupdate::kStatusIN_PROGRESS);
    FormFirmwareInstallPacket();
    QoFwmdevupdate update("fwmdevupdate");
    update.setDeviceAddress(addressText);
    std::string revision;
    // The target revision is reported only when the file name yields one.
    if (firmware_::revisionFromName(path, &revision)) update.setUpgradeSwRevision(revision);
    update.setStatus(QoFwmdevupdate::kStatusIN_PROGRESS);
    update.setProgress(0);
    publishFwmdevupdate(update);
}

// The timer goes first, so no tick meets a closed transfer. Callers that still need the path or
// board address copy them, or publish, before they call this.
void JEKBUS::endFirmwareTransfer() {
    fwmTimer.Delete();
    firmware.Close();
    poller.resume();
}

FrameResult JEKBUS::update_fwm_status(const FirmwareStatusRecord& record) {
    syslog(LOG_DEBUG, "JEKBUS_::update_fwm_status start ");
    // Answers arriving after the transfer has ended stop here. They count as applied, as on every
    // path of this method, so none is held for another try.
    if (firmware.getState() != firmware_::kTransferring) {
        syslog(LOG_ERR, "JEKBUS_::update_fwm_status: fwm is null nothing to do ");
        return FrameResult::kApplied;
    }
    // Copied now because the transfer may be closed before the update below is published.
    const std::string path = firmware.path;
    if (record.boardAddress != firmware.boardAddress) {
        syslog(LOG_ERR, "JEKBUS_::update_fwm_status: Address not matched Exp 0x%02x act 0x%02x", firmware.boardAddress,
               record.boardAddress);
        firmware.setStatus(QoFwmdevupdate::kStatusFIRMWARE_UPDATE_FAILED);
        const std::string address = std::to_string(firmware.boardAddress);
        endFirmwareTransfer();
        // The manager waits on the update's status: it hears of the failure like any other.
        publishFwmdevupdate(failure(1, path, address));
        syslog(LOG_DEBUG, "firmware_::update_fwm_status  end");
        return FrameResult::kApplied;
    }
    // Each answer from the right board restarts the wait, so the timer measures the silence since
    // the last answer.
    fwmTimer.Reset();
    const int status = record.status;
    const int progress = record.progress;
    const int answered = record.answered;
    const int boardTotal = record.boardTotal;
    // Taken before advance can move the block, so the comparisons and log lines below all speak of
    // the block that was outstanding.
    const int current = firmware.currentBlock;
    QoFwmdevupdate::statusEnum published = QoFwmdevupdate::kStatusIN_PROGRESS;
    bool publish = true;
    bool finish = false;
    // A failure ends the transfer and is published like every answer.
    const auto fail = [&](bool completely) {
        firmware.setStatus(QoFwmdevupdate::kStatusFIRMWARE_UPDATE_FAILED);
        published = QoFwmdevupdate::kStatusFIRMWARE_UPDATE_FAILED;
        if (completely)
            syslog(LOG_ERR, "firmware_::update_fwm_status failed completely at %d for %d with status %d", answered,
                   current, status);
        else
            syslog(LOG_ERR, "firmware_::update_fwm_status failed at %d for %d with status %d", answered, current,
                   status);
        finish = true;
    };

    // The board's word for complete ends the transfer whatever block number it names.
    if (status == 2) {
        firmware.setStatus(QoFwmdevupdate::kStatusFIRMWARE_UPDATE_COMPLETE);
        published = QoFwmdevupdate::kStatusFIRMWARE_UPDATE_COMPLETE;
        syslog(LOG_NOTICE, "firmware_::update_fwm_status complete receive at %d for %d", answered, current);
        finish = true;
    } else if (status == 0 || status == 1) {
        firmware.answerArrived();
        if (answered == current) {
            firmware.setStatus(QoFwmdevupdate::kStatusIN_PROGRESS);
            // Moved on before the next packet is formed; a packet formed without this step repeats
            // the outstanding block, which is what the retries do.
            firmware.advance();
            if (answered == 2) {
                fwmTimer.ChangeExpiryTimeTo((int)qo::scaled(kFastPeriodMs));
                firmware.setRetryLimit(kFastRetryLimit);
            }
            if (firmware.paced) {
                // The next block leaves from the timer.
                fwmTimer.ChangeExpiryTimeTo((int)qo::scaled(kPacedPeriodMs));
                // This is the wait the timer takes up after sending the block. With a total of
                // 100, the answer to block 97 gives the fast period, and 98 and later give the
                // slow one.
                firmware.paceNext(boardTotal - answered <= 2 ? kSlowPeriodMs : kFastPeriodMs);
            } else {
                FormFirmwareInstallPacket();
                // With a total of 100 this happens once, at block 98. The slow period and the
                // lower retry limit then stay for the last two blocks.
                if (boardTotal - answered == 2) {
                    fwmTimer.ChangeExpiryTimeTo((int)qo::scaled(kSlowPeriodMs));
                    firmware.setRetryLimit(kSlowRetryLimit);
                }
            }
            // Progress is published for every twentieth block: 20 and 40 are reported, 21 to 39
            // are not.
            publish = answered % 20 == 0;
        } else if (answered > current) {
            // The board cannot have answered a block that has not been sent yet, so the two sides
            // no longer agree and the transfer ends.
            fail(false);
        } else {
            // An answer to an earlier block sends nothing by itself; the timer repeats the
            // outstanding block if no better answer comes.
            syslog(LOG_ERR, "firmware_::update_fwm_status: block num exp %d : act %d ", answered, current);
            publish = false;
        }
    } else if (status == 5) {
        if (firmware.retryLeft()) {
            syslog(LOG_NOTICE, "firmware_::update_fwm_ignoring [RETRY=%d] duplicate ack %d for %d with status %d",
                   firmware.retries(), answered, current, status);
            // With block 12 outstanding, an answer for 12 moves on and sends the next block, while
            // one for 11 counts a retry and sends 12 again.
            if (answered >= current) {
                firmware.advance();
                firmware.answerArrived();
            } else {
                firmware.countRetry();
            }
            FormFirmwareInstallPacket();
            firmware.setStatus(QoFwmdevupdate::kStatusIN_PROGRESS);
        } else {
            fail(false);
        }
    } else {
        fail(true);
    }

    // Whatever sets finish leaves publish true, so the end of a transfer is always reported just
    // below.
    if (finish) endFirmwareTransfer();
    if (publish) {
        QoFwmdevupdate update("fwmdevupdate");
        update.setId(1);
        update.setPath(path);
        update.setProgress(progress);
        update.setStatus(published);
        update.setDeviceAddress(std::to_string(record.boardAddress));
        publishFwmdevupdate(update);
        syslog(LOG_DEBUG, "firmware_::update_fwm_status published  ");
    }
    syslog(LOG_DEBUG, "firmware_::update_fwm_status  end");
    return FrameResult::kApplied;
}

void JEKBUS::timer_fwm_callback(void* argument) {
    auto* self = static_cast<JEKBUS*>(argument);
    firmware_& transfer = self->firmware;
    if (transfer.getState() != firmware_::kTransferring ||
        transfer.status() == QoFwmdevupdate::kStatusFIRMWARE_UPDATE_COMPLETE)
        return;
    // In a paced transfer the ordinary sending of the next block also comes through here, and is
    // counted and logged as a retry.
    if (transfer.retryLeft()) {
        transfer.countRetry();
        syslog(LOG_NOTICE, "firmware_ JEKBUS::timer_fwm_callback [RETRY=%d] for %d \n", transfer.retries(),
               transfer.currentBlock);
        self->FormFirmwareInstallPacket();
        // Replaces the short pacing delay by the wait chosen in update_fwm_status; without it the
        // same block would go out again after the pacing delay.
        if (transfer.paced) self->fwmTimer.ChangeExpiryTimeTo((int)qo::scaled((long)transfer.nextExpiry()));
        self->fwmTimer.Reset();
        return;
    }
    // Published before the transfer is ended, because the path and the board address are read from
    // it.
    self->publishFwmdevupdate(failure(1, transfer.path, std::to_string(transfer.boardAddress)));
    transfer.setStatus(QoFwmdevupdate::kStatusFIRMWARE_UPDATE_FAILED);
    syslog(LOG_ERR, "firmware_::update_fwm_status published failure: retry failed");
    self->endFirmwareTransfer();
}
