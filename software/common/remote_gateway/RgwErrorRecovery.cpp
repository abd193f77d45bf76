// Queue-failure recovery of the gateway's worker set: the web gateway instances report every
// failure to make a client queue; after five EMFILE failures in a row the component is reset.
// The table is the main thread's alone: the periodic timer only posts the midnight clearing.
// Its documents go out under the gateway's own control component: the data component speaks
// for the relay's clients, whose writes the broker refuses under errorRecovery (a resetProcess
// sent under it would reach no web gateway instance).
#include "RgwWorkerThreads.h"

#include "RemoteGateway.h"
#include "qo_clock.h"
#include "qo_json_obj_all.h"

#include <mqueue.h>
#include <syslog.h>

#include <cstring>

namespace {

constexpr eQO_CMP_IDs_ kPublisher = QO_CMPID_REMOTE_GATEWAY_CM;
// The Linux value of EMFILE: the process has reached its limit of open files.
constexpr int kEmfile = 24;
constexpr int kFailuresToReset = 5;
// Resets 1 to 4 are carried out; from the fifth on they are counted but refused until the counts
// are cleared.
constexpr int kMaxResets = 4;
// Ids from here to kOwnInstancesLast, both included, are reset by ending the gateway itself; the
// local range below gets a resetProcess request instead.
constexpr int kOwnInstancesFirst = 0x40000021;
constexpr int kOwnInstancesLast = 0x40000086;
constexpr int kLocalInstanceFirst = 1200;
constexpr int kLocalInstanceLast = 1250;

QoReset freshReset() {
    // The count is set explicitly, so that a later getCount finds a valid 0 and not an unset
    // field.
    QoReset reset("reset");
    reset.setCount(0);
    return reset;
}

// The table's vumResetCount, made valid (count 0) when it was not.
QoReset& vumResetsOf(QoErrorRecovery& table) {
    QoReset* resets = nullptr;
    if (!table.getVumResetCount(&resets) || resets == nullptr) {
        table.setVumResetCount(freshReset());
        // Asked for again because the setter was given a temporary: the caller needs the object
        // that the table holds.
        table.getVumResetCount(&resets);
    }
    return *resets;
}

}  // namespace

void RgwWorkerThreads::ProcessErrorRecoveryObj(RemoteGateway& gateway, qoJsonObj* obj) {
    QoErrorRecovery* document = static_cast<QoErrorRecovery*>(obj);
    QoErrorRecovery& table = *gateway.errorRecoveryTable;
    QoErrorDetailsWrapper* details = nullptr;
    // The list is taken over before the report is handled, so ProcessLogError searches the newest
    // entries.
    if (document->getErrorDetails(&details) && details != nullptr) {
        QoErrorDetailsWrapper fresh("errorDetails");
        details->copyValid(fresh);
        table.setErrorDetails(fresh);
    }
    QoReset* vumResets = nullptr;
    // vumResetsOf first makes sure that the table has a valid target to copy into.
    if (document->getVumResetCount(&vumResets) && vumResets != nullptr) vumResets->copyValid(vumResetsOf(table));
    QoLogError* report = nullptr;
    if (document->getLogError(&report) && report != nullptr) ProcessLogError(gateway, report);
}

void RgwWorkerThreads::ProcessLogError(RemoteGateway& gateway, QoLogError* report) {
    QoErrorRecovery& table = *gateway.errorRecoveryTable;
    int code = 0, id = 0;
    // A report without a code counts as code 0, which clears the error count of a known component.
    report->getErrorCode(&code);
    if (!report->getComponentId(&id)) id = 0;

    QoErrorDetailsWrapper* details = nullptr;
    std::shared_ptr<QoErrorDetails> found;
    int lastId = -1, freeId = -1;
    bool freeSeen = false;
    if (table.getErrorDetails(&details) && details != nullptr) {
        for (const auto& entry : details->errorDetails) {
            int entryId = -1, component = 0;
            entry->getId(&entryId);
            // Follows the last entry visited. An empty table leaves -1, so that the first new
            // entry gets id 0.
            lastId = entryId;
            if (!entry->getComponentId(&component)) component = 0;
            // Component 0 marks a free slot. The search goes on, since the component may have an
            // entry further down; of several free slots the last one is remembered.
            if (component == 0) {
                freeId = entryId;
                freeSeen = true;
                continue;
            }
            if (component == id) {
                found = entry;
                break;
            }
        }
    }

    if (found) {
        bool reset = false;
        // Only EMFILE raises the count and only code 0 clears it; another code leaves it unchanged
        // but still publishes the table.
        if (code == kEmfile) {
            int count = 0;
            found->getErrorCount(&count);
            found->setErrorCount(++count);
            syslog(LOG_DEBUG, "Error count %d for process Id %ld ", count, (long)id);
            // The first report created the entry with count 1, so four more EMFILE reports reach 5
            // and ask for a reset.
            if (count >= kFailuresToReset) {
                QoReset* resets = nullptr;
                if (!found->getResetProcessCount(&resets) || resets == nullptr) {
                    found->setResetProcessCount(freshReset());
                    found->getResetProcessCount(&resets);
                }
                int made = 0;
                resets->getCount(&made);
                resets->setCount(++made);
                syslog(LOG_ERR, "Maximum Time Error Number %d Occured for Process Id %d ", code, id);
                syslog(LOG_DEBUG, "Current process reset count/Error count is %d is", made);
                if (made > kMaxResets)
                    syslog(LOG_ERR, "Process reset count Max reached %d ", made);
                else
                    reset = true;
                // Cleared when the reset is refused as well, so the next five failures are counted
                // from the start.
                found->setErrorCount(0);
            }
        } else if (code == 0) {
            syslog(LOG_DEBUG, "Error count resetted");
            found->setErrorCount(0);
        }
        std::string text;
        table.toJson(text);
        syslog(LOG_DEBUG, "Error Recovery updated JSON %s ", text.c_str());
        // The table goes out before the reset is triggered, so the new counts are published before
        // the gateway may be told to exit.
        Publish(kPublisher, text);
        if (!reset) return;
        // An id outside both ranges is counted and published, but nothing is reset for it.
        if (id >= kOwnInstancesFirst && id <= kOwnInstancesLast) {
            gateway.SetControlWord("exit");
            syslog(LOG_DEBUG, "Exiting the process for Remote Gateway %d ", id);
        } else if (id >= kLocalInstanceFirst && id <= kLocalInstanceLast) {
            QoErrorRecovery request("errorRecovery");
            QoResetProcess resetProcess("resetProcess");
            resetProcess.setComponentId(id);
            request.setResetProcess(resetProcess);
            std::string requestText;
            request.toJson(requestText);
            Publish(kPublisher, requestText);
            syslog(LOG_DEBUG, "Ask the process of Webserver Gateway to exit %d ", id);
        }
        return;
    }
    // A component without an entry that reports no error has nothing to clear, so no entry is
    // made.
    if (code < 1) return;

    QoErrorDetails entry("errorDetails");
    entry.setErrorCode(code);
    entry.setErrorCount(1);
    syslog(LOG_DEBUG, "Error count set to 1");
    entry.setComponentId(id);
    entry.setResetProcessCount(freshReset());
    // A free slot's id is used again: with ids 0, 1, 2 and entry 1 free the new entry gets 1, with
    // none free it gets 3.
    entry.setId(freeSeen ? freeId : lastId + 1);
    QoErrorDetailsWrapper list("errorDetails");
    list.addQoErrorDetails(entry);
    QoErrorRecovery document("errorRecovery");
    document.setErrorDetails(list);
    // The new entry is merged into the table and then published alone, not with the rest of the
    // table.
    document.copyValid(table);
    std::string text;
    document.toJson(text);
    syslog(LOG_DEBUG, "Error Recovery updated JSON %s ", text.c_str());
    Publish(kPublisher, text);
}

void RgwWorkerThreads::HandleErrorRecoveryResetCounts(RemoteGateway& gateway) {
    const time_t now = qo_clock_time(nullptr);
    struct tm local {};
    if (localtime_r(&now, &local) == nullptr) return;
    // The window is 00:00:00 to 00:00:02 local time, which leaves two more seconds if a send
    // fails.
    if (local.tm_hour != 0 || local.tm_min != 0 || local.tm_sec > 2) return;
    // The timer may tick faster than the clock (time scale): one clearing per second of it.
    if (now == lastClearing_) return;
    const MQParam& q = gateway.ControlQueue();
    if (q.queue == (mqd_t)-1) return;
    // Never waits on a full queue (the timer thread would stall): a later tick of the same
    // three seconds tries again.
    struct timespec immediately {};
    // The extra byte sends the terminating zero with the word. A zero absolute timeout has long
    // passed, so a full queue fails at once while one with room still takes the message.
    if (mq_timedsend(q.queue, RemoteGateway::kClearCountsWord, std::strlen(RemoteGateway::kClearCountsWord) + 1, 0,
                     &immediately) == 0)
        lastClearing_ = now;
}

void RgwWorkerThreads::ClearErrorRecoveryCounts(RemoteGateway& gateway) {
    QoErrorRecovery& table = *gateway.errorRecoveryTable;
    QoErrorDetailsWrapper* details = nullptr;
    if (table.getErrorDetails(&details) && details != nullptr) {
        // The component ids stay, so the entries remain assigned and later reports still find
        // them; only codes and counts start again.
        for (const auto& entry : details->errorDetails) {
            entry->setErrorCode(0);
            entry->setErrorCount(0);
            syslog(LOG_DEBUG, "Error count resetted");
            entry->setResetProcessCount(freshReset());
        }
    }
    vumResetsOf(table).setCount(0);
    std::string text;
    table.toJson(text);
    syslog(LOG_NOTICE, "COUNT resetted at 12 AM. Json string %s ", text.c_str());
    Publish(kPublisher, text);
}
