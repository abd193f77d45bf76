// The core record, start-up, the states with their steps, and the reset.
#include "FWMgrCore.h"

#include <syslog.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "qo_fw_files.h"
#include "qo_fw_version.h"
#include "qo_settings.h"

// Indexed by MainState in FWMCore_PrsFwUpd, so the order must match the state enum, with FWM_RESET
// last. The names also go out as status lines, not only to the log.
const char* const dbug_mnst[] = {"FWM_IDLE",       "FWM_USBDNLD",  "FWM_INITDNLD", "FWM_WAIT_DNLD",
                                 "FWM_HASHVERIFY", "FWM_CHKDEP",   "FWM_INITUPD",  "FWM_INITUPD_EQUIP",
                                 "FWM_FWUPD_IP",   "FWM_DEVUPD",   "FWM_UPDDONE",  "FWM_HISTORY",
                                 "FWM_RESET"};

// When set, stepHashVerify calls CopyBkup for a package that failed its check.
bool FWMgrCore::BKUP_LOG = false;

namespace {

constexpr int kVersionMajor = 1, kVersionMinor = 3, kVersionBuild = 372;
constexpr long kRebootPauseMs = 5000;
// Bounds one document's stepping: the longest path through the states is far shorter.
constexpr int kMaxStepsPerDocument = 32;

}  // namespace

FWMgrCore::FWMgrCore() : pFWMCoreData(std::make_unique<fwm_core_info_t>()) {
    for (auto& d : FwDscrData) {
        d.setDescription("allocatememory");
        d.setDeviceModel("allocatememory");
    }
}

FWMgrCore::~FWMgrCore() {
    syslog(LOG_NOTICE, "****FWMGR-CORE EXITS****");
}

void FWMgrCore::usbLine(int device, const std::string& text) {
    if (device < 0)
        qo_statusUpdate_toUsb(false, 0, text, true);
    else
        qo_statusUpdate_toUsb(true, device, text, true);
}

void FWMgrCore::FWMCore_init(const std::string& /*sub_queue_name*/, const std::string& serial) {
    auto& c = core();
    _source = QoFwmimageSource::kSourceUnknown;
    // One set of numbers gives three spellings: "VUM_01_03_0372", "v01.03.0372" and "01.03.0372".
    // The zero padding matters, because the verifier compares the first form as text.
    char major[8], minor[8], build[8];
    std::snprintf(major, sizeof major, "%02d", kVersionMajor);
    std::snprintf(minor, sizeof minor, "%02d", kVersionMinor);
    std::snprintf(build, sizeof build, "%04d", kVersionBuild);
    c.MOQ_Version = std::string("VUM_") + major + "_" + minor + "_" + build;
    c.VUM_Version = std::string("v") + major + "." + minor + "." + build;
    c.MOQ_VersionToServer = std::string(major) + "." + minor + "." + build;
    // The verifier holds its own copy, so a change of the core's version has to be repeated here
    // or dependency checks would use the old one.
    verifier_.MOQ_Version = c.MOQ_Version;
    syslog(LOG_NOTICE, "FWMGR-CORE:: Running VUM Version is: %s %s", c.MOQ_Version.c_str(),
           c.MOQ_VersionToServer.c_str());
    c.TSTAT_version = "KRYOVANTEX_JEK_03_00_000";
    PWR_ON = true;
    POLL_SET = false;
    AUTO_UPDATE = false;
    c.serial_number_of_moq_to_override = serial;
    CreatePollTimer();
}

void FWMgrCore::get_moq_serial_number(const std::string& eepromSerial) {
    // Keeps at most 16 characters; a shorter or empty serial is taken as it is.
    core().serial_number_moq = eepromSerial.substr(0, 16);
    syslog(LOG_DEBUG, "FWMGR-CORE:: Serial number from EEPROM: %s", core().serial_number_moq.c_str());
}

// Picks up a board update that was put off. Before the controller's reboot stepInitUpd saves
// IP_TSTATVersion for device 1, and a non-empty status found here for device 1 becomes
// IP_TSTATVersion again. Only that gives 0; the status of device 0 is just logged.
int FWMgrCore::FWMCore_CheckDevStatus() {
    int result = -1;
    for (int device = 0; device < 2; ++device) {
        const std::string status = ReadDevUpdateStatus(device);
        syslog(LOG_NOTICE, "FWMCore_CheckDevStatus %s", status.c_str());
        if (device == 1 && !status.empty()) {
            core().IP_TSTATVersion = status;
            result = 0;
        }
    }
    return result;
}

// Runs the state machine on one document. A step returns 1 to let the next state work on the same
// document, and 0 to wait for another one. A USB update that goes well takes seven steps, from
// FWM_IDLE to FWM_INITUPD, before the first 0.
void FWMgrCore::stepUntilStop(const QoFwm& doc) {
    for (int i = 0; i < kMaxStepsPerDocument; ++i)
        if (FWMCore_PrsFwUpd(doc) == 0) return;
    // The state is left where it stands, so the next document continues from there.
    syslog(LOG_ERR, "FWMGR-CORE:: state machine did not settle, state %d", int(core().MainState));
}

int FWMgrCore::FWMCore_PrsFwUpd(const QoFwm& doc) {
    auto& c = core();
    const int state = c.MainState;
    // The range check keeps an unexpected state value from indexing past the name table.
    const char* name = state >= 0 && state <= FWM_RESET ? dbug_mnst[state] : "?";
    syslog(LOG_NOTICE, "FWMGR-CORE::%s: STATE ENTERED", name);
    for (const auto& slot : c.PrsImgStr) syslog(LOG_DEBUG, "Dev Id %d receivedStatus %d", slot.DevId, int(slot.receivedStatus));
    usbLine(0, name);
    switch (c.MainState) {
        case FWM_IDLE:
            return stepIdle(doc);
        case FWM_USBDNLD: {
            QoFwmusbupdate* request = nullptr;
            if (doc.getFwmusbupdate(&request) && request)
                c.OsDevCnt = uint8_t(FWMCoreCopyUsbImg(*request, c.PrsImgStr));
            else
                c.OsDevCnt = 2;  // no package named: the checks below find no received slot
            c.MainState = FWM_INITDNLD;
            return 1;
        }
        case FWM_INITDNLD:
            return stepInitDnld();
        case FWM_WAIT_DNLD:
            return stepWaitDnld(doc);
        case FWM_HASHVERIFY:
            return stepHashVerify();
        case FWM_CHKDEP: {
            unsigned count = 0;
            // Counts the packages that passed the digest check: bits 11 give 2, bits 10 give 1.
            for (unsigned bits = verifiedBits_; bits; bits >>= 1) count += bits & 1;
            c.QUpdCnt = uint8_t(count);
            syslog(LOG_DEBUG, "FWMGR-CORE:: FWM_CHKDEP %d", c.QUpdCnt);
            pFWMUplData = std::make_unique<FWMUplData[]>(kUplEntries);
            // A dependency, digest or model failure ends the whole update through FWM_RESET;
            // nothing has been posted to a device by then.
            c.MainState = FWMCoreAuthenticate(c.OsDevCnt) != 0 ? FWM_RESET : FWM_INITUPD;
            return 1;
        }
        case FWM_INITUPD:
            return stepInitUpd();
        case FWM_FWUPD_IP:
            return stepFwUpdIp(doc);
        // This state does no work of its own: it is recorded as the failed one and leads to the
        // reset.
        case FWM_DEVUPD:
            c.FailState = FWM_DEVUPD;
            c.MainState = FWM_RESET;
            return 1;
        case FWM_UPDDONE:
            return stepUpdDone();
        case FWM_RESET:
        case FWM_HISTORY:
            return stepReset();
        case FWM_INITUPD_EQUIP:
        default:
            return 0;
    }
}

int FWMgrCore::stepIdle(const QoFwm& doc) {
    auto& c = core();
    // A USB update goes ahead of the remote list: with UsbIn set, the file list in the document is
    // not looked at.
    if (c.UsbIn) {
        c.MainState = FWM_USBDNLD;
        return 1;
    }
    QoFwmFilesWrapper* list = nullptr;
    int found = 0;
    if (doc.getFwmFiles(&list) && list)
        c.OsDevCnt = uint8_t(FWMCoreCopyImg(*list, c.PrsImgStr, found));
    else
        c.OsDevCnt = 2;
    syslog(LOG_NOTICE, "FWMGR-CORE:: Number of DevImages to be updated: %d DevCnt: %d", found, c.OsDevCnt);
    // A count of 0 from FWMCoreCopyImg leads to the reset, unlike a list with nothing to update
    // (found is 0), which leaves the machine idle.
    if (c.OsDevCnt == 0) {
        c.MainState = FWM_RESET;
        return 1;
    }
    if (found == 0) return 0;
    c.MainState = FWM_INITDNLD;
    return 1;
}

// Builds the download table. Entry d is the package of slot d and entry d + 2 its digest file, so
// ids 0 and 1 are packages and ids 2 and 3 their digests. stepWaitDnld and stepHashVerify rely on
// this layout.
int FWMgrCore::stepInitDnld() {
    auto& c = core();
    if (FWMCoreValidateNewImg(2) != 0) {
        c.MainState = FWM_RESET;
        return 1;
    }
    pFWMDlData = std::make_unique<FWMDlData[]>(kDlEntries);
    c.QZipInOut = 0;
    const bool remote = !c.UsbIn;
    // USB files need no download, so their entries start as complete, which is the status
    // stepHashVerify asks for.
    const int status = remote ? QoFwmdownloadinfo::kDownloadstatusDL_INIT : QoFwmdownloadinfo::kDownloadstatusDL_COMPLETE;
    for (int d = 0; d < c.OsDevCnt && d < 2; ++d) {
        const fwm_NewImgStr_t& slot = c.PrsImgStr[d];
        if (!slot.receivedStatus) continue;
        FWMDlData& zip = pFWMDlData[d];
        zip.status = status;
        zip.DlImgStr.DevId = slot.DevId;
        zip.DlImgStr.FilePath = slot.FilePath;
        zip.DlImgStr.size = slot.size;
        zip.DlImgStr.deviceAddress = slot.deviceAddress;
        FWMDlData& digest = pFWMDlData[d + 2];
        digest.status = status;
        digest.DlImgStr.DevId = slot.DevId;
        // The digest file is expected beside the package under the same name: "pkg.zip" gives
        // "pkg.hash".
        const size_t dot = slot.FilePath.rfind('.');
        digest.DlImgStr.FilePath = (dot == std::string::npos ? slot.FilePath : slot.FilePath.substr(0, dot)) + ".hash";
        digest.DlImgStr.size = 64;
        digest.DlImgStr.deviceAddress = slot.deviceAddress;
        if (remote) ++c.QZipInOut;
    }
    if (remote) {
        // The earlier request is cancelled before the new list goes out, so that downloads of a
        // former update do not mix with this one.
        FWMCore_CancelCurrRmtDnld(false);
        FWMSendFileDnldReq(c.OsDevCnt);
        // The loop counted packages, but each one needs two files: two packages make four
        // downloads to wait for.
        c.QZipInOut = uint8_t(c.QZipInOut * 2);
    }
    c.MainState = FWM_WAIT_DNLD;
    // A remote update must wait for a download report in a later document; a USB update can go on
    // at once.
    return remote ? 0 : 1;
}

// Takes one download report per document, stores it in the table and moves on when no file is
// outstanding. Documents without a usable report leave the state as it is.
int FWMgrCore::stepWaitDnld(const QoFwm& doc) {
    auto& c = core();
    if (c.UsbIn) {
        c.QZipInOut = uint8_t(2 * c.OsDevCnt);
        c.MainState = FWM_HASHVERIFY;
        return 1;
    }
    QoFwmdownloadinfoWrapper* list = nullptr;
    if (!doc.getFwmdownloadinfo(&list) || !list || list->fwmdownloadinfo.empty()) {
        syslog(LOG_NOTICE, "FWMGR-CORE:: Download queue is empty");
        return 0;
    }
    bool found = false;
    int status = QoFwmdownloadinfo::kDownloadstatusDL_NULL, qid = 0;
    std::string dst;
    const int count = int(list->fwmdownloadinfo.size());
    // Ids up to the count itself: a report of one element may carry id 1.
    for (int id = 0; id <= count; ++id) {
        QoFwmdownloadinfo element;
        if (list->searchQoFwmdownloadinfoById(id, element) < 0) continue;
        QoFwmdownloadinfo::downloadstatusEnum s;
        if (!element.getDownloadstatus(&s)) continue;
        found = true;
        // When several elements carry a status, the one with the highest id is used, since later
        // ones overwrite earlier ones.
        status = s;
        element.getQid(&qid);
        element.getDst(&dst);
    }
    // A report without any status names no download: the table stays as it is.
    if (!found) return 0;
    // The id comes from the document and is used as a table index, so it must lie within the
    // table. The table itself is gone after a reset, and a late report may still arrive then.
    if (qid < 0 || qid >= kDlEntries || !pFWMDlData) {
        syslog(LOG_ERR, "FWMGR-CORE:: download report for Qid %d ignored", qid);
        return 0;
    }
    pFWMDlData[qid].status = status;
    // From here on the entry holds the destination named in the report and no longer the path that
    // was requested.
    pFWMDlData[qid].DlImgStr.FilePath = dst;
    bool failed = false;
    if (status == QoFwmdownloadinfo::kDownloadstatusDL_COMPLETE) {
        // With two packages the count runs 4, 3, 2, 1, 0. The test keeps the unsigned counter from
        // wrapping to 255.
        if (c.QZipInOut != 0) --c.QZipInOut;
    } else if (status == QoFwmdownloadinfo::kDownloadstatusDL_COMMFAIL ||
               status == QoFwmdownloadinfo::kDownloadstatusDL_FAILED) {
        c.MainState = FWM_RESET;
        // stepReset looks at this value and keeps the files already fetched when the download was
        // what failed.
        c.FailState = FWM_WAIT_DNLD;
        failed = true;
    }
    // With files outstanding the step waits for the next report, but after a failure it returns 1
    // so that the reset runs right away.
    if (c.QZipInOut != 0) return failed ? 1 : 0;
    c.QZipInOut = uint8_t(2 * c.OsDevCnt);
    c.MainState = FWM_HASHVERIFY;
    return 1;
}

// Checks the digest of each fully downloaded package and unpacks it through FWMCoreChkZipHash.
// verifiedBits_ gets bit d for slot d, and FWM_CHKDEP counts those bits.
int FWMgrCore::stepHashVerify() {
    auto& c = core();
    c.OsDevCnt = 2;
    verifiedBits_ = 0;
    bool reset = false;
    for (int d = 0; d < 2; ++d) {
        if (!pFWMDlData) break;
        // A package takes part only when both its own entry and its digest entry are complete,
        // since the check needs the two files.
        if (pFWMDlData[d].status != QoFwmdownloadinfo::kDownloadstatusDL_COMPLETE ||
            pFWMDlData[d + 2].status != QoFwmdownloadinfo::kDownloadstatusDL_COMPLETE)
            continue;
        fwm_NewImgStr_t& slot = c.PrsImgStr[d];
        const int checked = slot.receivedStatus ? FWMCoreChkZipHash(d) : 0;
        if (checked == 0) {
            verifiedBits_ |= 1u << d;
            continue;
        }
        // A package refused for its size is no digest failure: the technician is told which.
        usbLine(d, checked == kUnzipTooLarge
                       ? "SIZE FAIL - Package unpacks to more than the firmware folder may hold \n"
                       : "HASH FAIL - Hash failed: file not available/sha256 digest not matching \n");
        // A bit mask in spite of its name: slot 0 gives 1 and slot 1 gives 2. stepInitUpd tests
        // bit 0.
        c.HashFailCount = uint8_t(1u << d);
        slot.receivedStatus = false;
        if (BKUP_LOG) CopyBkup();
        // A failure of slot 1 does not stop the update once slot 0 has passed: bit 0 is set, so
        // the machine goes on to FWM_CHKDEP with slot 0 alone. If slot 0 has not passed, the
        // failure leads to the reset.
        if (!(verifiedBits_ & 1u)) {
            c.MainState = FWM_RESET;
            c.HashFailTimer = 1;
            reset = true;
        }
        if (slot.DevId == 0 || slot.DevId == 1) publishHashFail(slot.DevId, slot.deviceAddress);
    }
    if (!reset) c.MainState = FWM_CHKDEP;
    return 1;
}

// Offers the verified images to their devices. With a controller package present, the board's
// update is only saved for later; a board package on its own is posted at once.
int FWMgrCore::stepInitUpd() {
    auto& c = core();
    syslog(LOG_DEBUG, "FWMGR-CORE:: FWM_INITUPD %d", c.QUpdCnt);
    static const char kPending[] = "PENDING - 'DevImage' json posted to Device (IMX/TSTAT), waiting for acknowledgement \n";
    bool failed = false;
    int received = 0;
    for (const auto& slot : c.PrsImgStr) received += slot.receivedStatus ? 1 : 0;
    for (int d = 0; d < c.OsDevCnt && d < 2; ++d) {
        fwm_NewImgStr_t& slot = c.PrsImgStr[d];
        if (!slot.receivedStatus) continue;
        if (slot.DevId == 0) {
            syslog(LOG_DEBUG, "FWMGR-CORE:: FWM_INITUPD HashFailCount %d", c.HashFailCount);
            if (!(c.HashFailCount & 1u) && FWMCorePostUplImage(d) != 0) {
                c.MainState = FWM_RESET;
                failed = true;
                continue;
            }
            slot.deviceState = DV_PENDING;
            usbLine(d, kPending);
        } else if (slot.DevId == 1) {
            syslog(LOG_DEBUG, "FWMGR-CORE:: FWM_INITUPD OsDevCnt %d ReadActiveDevCnt %d HashFailCount %d", c.OsDevCnt,
                   received, c.HashFailCount);
            if (c.PrsImgStr[0].receivedStatus) {
                // The board follows the controller: its version is recorded for after the reboot.
                syslog(LOG_DEBUG, "FWM_INITUPD FWMCoreSaveUplImage %d", d);
                syslog(LOG_DEBUG, "FWMGR-CORE:: FWM_INITUPD FWMCoreSaveUplImage Passed for %d", d);
                // This record outlives the reboot that ends the controller update;
                // FWMCore_CheckDevStatus reads the status of device 1 back.
                qo_statusSaveDeviceUpdateStatus(c.IP_TSTATVersion, 1);
                usbLine(d, "UPDATE SAVED - DevImage json saved in saved_tree; it will be published after Parlicon reboot \n");
            } else if (FWMCorePostUplImage(d) != 0) {
                syslog(LOG_DEBUG, "FWMGR-CORE:: FWM_INITUPD FWMCorePostUplImage Failed for %d", d);
                c.MainState = FWM_RESET;
                failed = true;
            } else {
                slot.deviceState = DV_PENDING;
                syslog(LOG_DEBUG, "FWM_INITUPD Starting Timer for %d", d);
                // Set once the image is posted; stepFwUpdIp puts it back to 0 when the board
                // reports success or failure.
                c.DevUpdateTimer = 1;
                usbLine(d, kPending);
            }
        }
    }
    // Must come before the assignment below, which would otherwise replace the FWM_RESET set in
    // the loop.
    if (failed) return 1;
    c.MainState = FWM_FWUPD_IP;
    return 0;
}

// Follows the devices' own reports. A report needs a status and a non-empty path to count;
// otherwise the state stays and the next document is awaited.
int FWMgrCore::stepFwUpdIp(const QoFwm& doc) {
    auto& c = core();
    QoFwmdevupdate* report = nullptr;
    if (!doc.getFwmdevupdate(&report) || !report) return 0;
    int id = -1;
    report->getId(&id);
    QoFwmdevupdate::statusEnum status;
    if (!report->getStatus(&status)) {
        syslog(LOG_DEBUG, "FWMGR-CORE:: getStatus not true");
        return 0;
    }
    std::string path;
    if (!report->getPath(&path)) {
        syslog(LOG_DEBUG, "FWMGR-CORE:: getPath not true");
        return 0;
    }
    if (path.empty()) {
        syslog(LOG_DEBUG, "FWMGR-CORE:: devUpdatePath empty");
        return 0;
    }
    syslog(LOG_DEBUG, "FWMGR-CORE:: devUpdatePath not empty");
    syslog(LOG_DEBUG, "FWMGR-CORE:: devUpdatePath  present");
    static const char kMismatch[] = "FWMGR-CORE:: Devupdate for %d received path %s not matching with saved path %s ";
    if (id == 0) {
        // The path ties a report to the update now running, so one left over from an earlier image
        // cannot complete or fail it.
        if (path != c.IP_MOQPath) {
            syslog(LOG_ERR, kMismatch, id, path.c_str(), c.IP_MOQPath.c_str());
            return 0;
        }
        switch (status) {
            case QoFwmdevupdate::kStatusFIRMWARE_UPDATE_COMPLETE:
                usbLine(0, "COMPLETED - FW Update successfully done \n");
                FWMCoreDevUpdateStatusUI(*report, 100);
                c.MainState = FWM_UPDDONE;
                return 1;
            case QoFwmdevupdate::kStatusFIRMWARE_UPDATE_FAILED:
                usbLine(0, "FAILED - FW Update failed \n");
                FWMCoreDevUpdateStatusUI(*report, 0);
                c.MainState = FWM_RESET;
                // As this is not FWM_WAIT_DNLD, stepReset removes the downloaded image.
                c.FailState = FWM_FWUPD_IP;
                c.E995RepeatUpdateTimer = 1;
                return 1;
            case QoFwmdevupdate::kStatusIN_PROGRESS:
                usbLine(0, "INPROGRESS - 'DevUpdate' json received from Device as acknowledgement \n");
                c.DevUpdateTimer = 1;
                FWMCoreDevUpdateStatusUI(*report, 50);
                return 0;
            default:
                return 0;
        }
    }
    if (id == 1) {
        // Board reports count only when a board update is under way and no controller update is;
        // with both packages the controller goes first.
        if (c.IP_TSTATVersion.empty() || !c.IP_MOQVersion.empty()) return 0;
        if (path != c.IP_TSTATPath) {
            syslog(LOG_ERR, kMismatch, id, path.c_str(), c.IP_TSTATPath.c_str());
            return 0;
        }
        switch (status) {
            case QoFwmdevupdate::kStatusFIRMWARE_UPDATE_COMPLETE:
                c.DevUpdateTimer = 0;
                syslog(LOG_NOTICE, "FWMGR-CORE:: Reset devupdate timer..");
                // Done while IP_TSTATVersion and IP_TSTATPath are still set; the reset step that
                // follows empties them.
                RemoveDeviceImages();
                FWMCoreUpdVersionDetails(1);
                usbLine(1, "COMPLETED - FW Update successfully done \n");
                syslog(LOG_DEBUG, "FWMGR-CORE:: TSTAT kStatusFIRMWARE_UPDATE_COMPLETE");
                // A finished board update ends in FWM_RESET and not in FWM_UPDDONE, whose step
                // would reboot the controller.
                c.MainState = FWM_RESET;
                c.PrsImgStr[1].receivedStatus = false;
                c.E995RepeatUpdateTimer = 1;
                return 1;
            case QoFwmdevupdate::kStatusFIRMWARE_UPDATE_FAILED:
                c.DevUpdateTimer = 0;
                syslog(LOG_NOTICE, "FWMGR-CORE:: Reset devupdate timer..");
                usbLine(1, "FAILED - FW Update failed \n");
                c.FailState = FWM_FWUPD_IP;
                c.MainState = FWM_RESET;
                c.E995RepeatUpdateTimer = 1;
                return 1;
            case QoFwmdevupdate::kStatusIN_PROGRESS:
                usbLine(1, "INPROGRESS - 'DevUpdate' json received from Device as acknowledgement \n");
                return 0;
            default:
                return 0;
        }
    }
    return 0;
}

// Closes a successful controller update: records the new version, replaces the firmware references
// and reboots. The received slots are read before anything clears them.
int FWMgrCore::stepUpdDone() {
    auto& c = core();
    pFWMDlData.reset();
    pFWMUplData.reset();
    TurnOffFlashingLed();
    UpdateUsbDnldStatus(0);
    FWMCoreUpdVersionDetails(0);
    // The old references go first; in the other order this call could remove the ones just
    // created.
    RemoveAllPrevFwRef();
    std::vector<std::string> packages;
    int received = 0;
    for (const auto& slot : c.PrsImgStr) {
        if (!slot.receivedStatus) continue;
        packages.push_back(slot.FilePath);
        ++received;
    }
    createAllFwRef(packages);
    FWMCoreResetUplImage();
    // OsDevCnt is 2 after stepHashVerify, so here the number of received packages decides. With
    // one, its image is no longer needed and is removed; with two, the files stay, because the
    // board's update is still to come after the reboot.
    if (c.OsDevCnt < 2 || received == 1) {
        syslog(LOG_NOTICE, "FWMGR-CORE:: Removing image from SD..");
        RemoveImageSd();
    }
    syslog(LOG_ERR, "FWMGR-CORE:: Rebooting Parlicon due to firmware upgrade..");
    Reboot();
    // Holds the calling thread while the system goes down, so no further document is handled in
    // that time. MainState stays at FWM_UPDDONE.
    std::this_thread::sleep_for(std::chrono::milliseconds(qo::scaled(kRebootPauseMs)));
    return 0;
}

int FWMgrCore::stepReset() {
    TurnOffFlashingLed();
    UpdateUsbDnldStatus(0);
    // A failed download keeps its files for the next attempt.
    if (core().FailState != FWM_WAIT_DNLD) RemoveImageSd();
    // Comes last because it sets FailState back to FWM_IDLE, and the test above still needs the
    // old value.
    FWMReset();
    return 0;
}

// Brings the core back to idle and drops all data of the update. HashFailTimer and
// E995RepeatUpdateTimer are left alone on purpose of order: the steps that set them go through
// this reset right afterwards, and clearing them here would undo that.
void FWMgrCore::FWMReset() {
    auto& c = core();
    syslog(LOG_NOTICE, "FWM-FWMGR-CORE:: Reset entered from state: %d", int(c.FailState));
    c.PrsImgStr[0].receivedStatus = false;
    c.WaitImgStr[0].receivedStatus = false;
    FWMCoreResetUplImage();
    // Frees both tables; stepWaitDnld and stepHashVerify test the download table for null for this
    // reason.
    pFWMDlData.reset();
    pFWMUplData.reset();
    _source = QoFwmimageSource::kSourceUnknown;
    c.OsDevCnt = 0;
    for (auto& slot : c.PrsImgStr) {
        slot.receivedStatus = false;
        slot.deviceState = DV_IDLE;
    }
    c.MainState = FWM_IDLE;
    c.FailState = FWM_IDLE;
    c.QUpdCnt = c.QZipInOut = c.HashFailCount = 0;
    c.UsbIn = c.RmtIn = false;
    // Empty versions mean that no update is running: stepFwUpdIp then ignores board reports.
    c.IP_MOQVersion.clear();
    c.IP_TSTATVersion.clear();
    c.IP_TSTATPath.clear();
    c.IP_MOQPath.clear();
    c.DevUpdateTimer = c.ReadFileListCnt = c.PollRemoteTmrCnt = 0;
    c.DeviceTimeout = false;
    // The verifier's copy has to go as well, or the next dependency check would compare against
    // the version of an update that has ended.
    verifier_.IP_MOQVersion.clear();
}
