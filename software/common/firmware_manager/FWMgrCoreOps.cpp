// The operations through which the update meets the data tree: slots from requests, the
// judgement of a new request during a remote download, download requests and their stop,
// device-image posts, the republished reports, version details, LED and USB progress, and
// the inputs taken from the tree (time, claim status, the board's version).
#include <syslog.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "FWMgrCore.h"
#include "qo_fw_files.h"
#include "qo_fw_version.h"
#include "qo_log_redact.h"
#include "qo_pushpull_api.h"
#include "qo_settings.h"

namespace {

// Milliseconds given to a running download to end after the stop request; qo::scaled is applied to
// it before use.
constexpr long kStopDownloadMs = 10000;

std::string fileName(const std::string& path) {
    // A path without "/" is returned whole, and one that ends in "/" gives an empty name.
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A run of decimal digits from `at`; false when there is none. `at` moves past it.
bool digitsAt(const std::string& text, size_t& at, std::string& out) {
    // An `at` equal to the text's size finds no digit and gives false with an empty out.
    const size_t start = at;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
    out = text.substr(start, at - start);
    return !out.empty();
}

}  // namespace

// Returns the result of publish_once, which the callers read as 0 for success.
int FWMgrCore::publishFwm(const QoFwm& fwm) {
    std::string text;
    fwm.toJson(text);
    return QoPushpullApi::publish_once(QO_CMP_ID_FWMGR_MNRT, text);
}

// The outcome goes to the log alone. A caller that has to act on a failed publish must use
// publishFwm itself.
void FWMgrCore::publishFwmLogged(const QoFwm& fwm, const char* posted, const char* failed) {
    if (publishFwm(fwm) == 0)
        syslog(LOG_NOTICE, "%s", posted);
    else
        syslog(LOG_ERR, "%s", failed);
}

// Reports a package that failed its checks as a device update with the hash-fail status. Only type
// 1 carries a device address.
void FWMgrCore::publishHashFail(int deviceType, const std::string& deviceAddress) {
    QoFwmdevupdate update;
    update.setId(deviceType);
    if (deviceType == 1) update.setDeviceAddress(deviceAddress);
    update.setStatus(QoFwmdevupdate::kStatusFIRMWARE_HASH_FAIL);
    QoFwm fwm;
    fwm.setFwmdevupdate(update);
    if (publishFwm(fwm) != 0) syslog(LOG_ERR, "Publish FWMDevUpdate Failed\n");
}

// Entries are looked up by list id 0 and 1, but each is stored in the slot of its device type, so
// the order in the list does not matter. The result is the slot count for the caller's loop: 2
// when no entry was refused, 0 as soon as one is. An empty list also returns 2, and found is then
// 0.
int FWMgrCore::FWMCoreCopyImg(const QoFwmFilesWrapper& list, fwm_NewImgStr_t* target, int& found) {
    found = 0;
    for (int id = 0; id < 2; ++id) {
        QoFwmFiles entry;
        if (list.searchQoFwmFilesById(id, entry) < 0) continue;
        ++found;
        QoFwmFiles::deviceTypeEnum type = QoFwmFiles::kDeviceTypeError;
        // An unreadable type is set back to the error value, so that the entry check below judges
        // a defined value.
        if (!entry.getDeviceType(&type)) type = QoFwmFiles::kDeviceTypeError;
        std::string path, description, model;
        int size = 0, build = 0, minor = 0, major = 0;
        entry.getPath(&path);
        entry.getSize(&size);
        entry.getBuild(&build);
        entry.getMinor(&minor);
        entry.getMajor(&major);
        entry.getDescription(&description);
        entry.getDeviceModel(&model);
        // The slot is filled before the entry is checked, with receivedStatus false, so a refused
        // entry leaves its slot marked as not received.
        if (type == 0 || type == 1) {
            fwm_NewImgStr_t& slot = target[type];
            slot.receivedStatus = false;
            slot.DevId = type;
            slot.FilePath = path;
            slot.size = size;
        }
        // One refused entry refuses the whole list. From here on type indexes two-element arrays,
        // so it must be 0 or 1 once this check has passed.
        if (qo_fw_checkServerEntry(path, size, type, major, minor, build) != 0) {
            syslog(LOG_ERR, "FWMGR-CORE:: Image validity Failed");
            return 0;
        }
        QoFwmversiondetails& details = FwDscrData[type];
        details.setBuild(build);
        details.setDescription(description);
        details.setDeviceType(static_cast<QoFwmversiondetails::deviceTypeEnum>(type));
        details.setDeviceModel(model);
        details.setId(type);
        details.setMajor(major);
        details.setMinor(minor);
        details.setSize(size);
        target[type].receivedStatus = true;
        usbLine(-1, fileName(path) + " - " + std::to_string(id));
    }
    return 2;
}

// Unlike the remote list, the slot here follows the entry's id, and the device comes from the
// entry's own id value. Returns 2 whatever was found; the callers learn from receivedStatus which
// slots count.
int FWMgrCore::FWMCoreCopyUsbImg(const QoFwmusbupdate& request, fwm_NewImgStr_t* target) {
    int major = 0, minor = 0, build = 0;  // a value not parsed keeps the previous package's
    for (int id = 0; id < 2; ++id) {
        fwm_NewImgStr_t& slot = target[id];
        // Cleared first, so that a slot with no entry, or one skipped below, does not keep the
        // mark of an earlier request.
        slot.receivedStatus = false;
        QoFwmusbupdate::packagedetailsStruct entry;
        if (request.searchPackagedetailsById(id, entry) < 0) continue;
        syslog(LOG_DEBUG, "FWMGR-CORE:: DevId  %d i %d %d ", slot.DevId, id, id);
        int devId = 0;
        if (entry.id.get(&devId)) {
            slot.DevId = devId;
            syslog(LOG_DEBUG, "FWMGR-CORE:: DevId  %d %d ", devId, id);
        }
        std::string path;
        if (entry.path.get(&path)) slot.FilePath = path;
        int size = 0;
        if (entry.size.get(&size)) slot.size = size;
        syslog(LOG_DEBUG, "FWMGR-CORE:: FWMCoreCopyUsbImg path %s", slot.FilePath.c_str());
        const std::string name = fileName(slot.FilePath);
        // A package whose name stem already has a reference file is passed over, and its slot
        // stays not received.
        if (checkFwRefexist(qo::path(QO_FW_REF_DIR) + "/" + qo_fw_stem(name))) continue;
        std::string address;
        entry.deviceAddress.get(&address);
        // Assigned even when the entry has no address, so that the address of an earlier request
        // does not stay in the slot.
        slot.deviceAddress = address;
        slot.receivedStatus = true;
        usbLine(-1, name + " - " + std::to_string(id));
        // FwDscrData has entries for devices 0 and 1 only. A package for another device stays
        // received but gets no version details.
        if (slot.DevId != 0 && slot.DevId != 1) continue;
        // The numbers sit at fixed places: for device 0 the major at 4 and 5 and the minor at 7
        // and 8, for device 1 at 15 and 16 and at 18 and 19. The build stands between the last "_"
        // and the last ".". For device 0, "abcd01_02_003.zip" has 17 characters and gives 1, 2 and
        // 3.
        if (name.size() > 16) {
            const size_t prefix = slot.DevId == 0 ? 4 : 15;
            std::string text;
            size_t at = prefix;
            // Cutting the name at prefix + 2 limits the run to two digits, even when more digits
            // follow.
            if (digitsAt(name.substr(0, prefix + 2), at, text)) major = std::atoi(text.c_str());
            at = prefix + 3;
            if (digitsAt(name.substr(0, prefix + 5), at, text)) minor = std::atoi(text.c_str());
            const size_t underscore = name.rfind('_'), dot = name.rfind('.');
            if (underscore != std::string::npos && dot != std::string::npos && dot > underscore) {
                at = underscore + 1;
                // The run has to reach the ".", so a build such as "003b" is not taken as 3.
                if (digitsAt(name.substr(0, dot), at, text) && at == dot) build = std::atoi(text.c_str());
            }
        }
        QoFwmversiondetails& details = FwDscrData[slot.DevId];
        details.setMajor(major);
        details.setMinor(minor);
        details.setBuild(build);
        details.setDescription("This version includes bug fixes");
        details.setDeviceModel("device model not available");
        details.setDeviceType(static_cast<QoFwmversiondetails::deviceTypeEnum>(slot.DevId));
        details.setId(slot.DevId);
        // The published size is that of the file on disk, while slot.size keeps the size named in
        // the request.
        details.setSize(int(GetFileSize(qo::rooted(slot.FilePath).c_str())));
    }
    // Comes after the loop, so that both packages have been looked up in the reference directory
    // before it runs.
    RemoveAllPrevFwRef();
    return 2;
}

// Judges a request that arrives while a remote download is running; 0 means it may take over. The
// request is copied into WaitImgStr, not PrsImgStr, so the running update's slots stay intact when
// it is refused.
int FWMgrCore::FWMCore_HndlWaitReq(const QoFwm& doc, bool usb) {
    auto& c = core();
    if (!usb) {
        syslog(LOG_NOTICE, "FWMGR-CORE:: Received new remote request");
        QoFwmFilesWrapper* list = nullptr;
        int found = 0, n = 0;
        // Without a file list n stays 0, so the judgement below looks at no slot and refuses.
        if (doc.getFwmFiles(&list) && list) n = FWMCoreCopyImg(*list, c.WaitImgStr, found);
        // A remote request is refused while no device 0 version is in progress, even if it
        // concerns device 1 alone.
        if (c.IP_MOQVersion.empty()) {
            syslog(LOG_NOTICE, "FWMGR-CORE:: MOQ IP Version is empty");
            return -1;
        }
        if (FWMCoreAuthenticateNewReq(n, false) != 0) return -1;
        syslog(LOG_NOTICE, "FWMGR-CORE:: New remote request is approved");
        return 0;
    }
    QoFwmusbupdate* request = nullptr;
    if (!doc.getFwmusbupdate(&request) || !request) return -1;
    if (FWMCoreAuthenticateNewReq(FWMCoreCopyUsbImg(*request, c.WaitImgStr), true) != 0) return -1;
    syslog(LOG_NOTICE, "FWMGR-CORE:: New USB request is approved");
    return 0;
}

// The two sources are judged differently. A remote request is decided by its first received slot
// with a usable path, measured against the version being downloaded. For a USB request every
// received slot is looked at, and one accepted slot is enough for 0.
int FWMgrCore::FWMCoreAuthenticateNewReq(int n, bool usb) {
    auto& c = core();
    bool override = false;
    unsigned accepted = 0;
    std::string newVersion;
    const bool repeat = allow_rep_fw_update_e995_test() != 0;
    for (int i = 0; i < n && i < 2; ++i) {
        fwm_NewImgStr_t& slot = c.WaitImgStr[i];
        if (!slot.receivedStatus) continue;
        if (slot.DevId != 0 && slot.DevId != 1) continue;
        const std::string prefix = qo_fw_prefix(slot.DevId);
        const size_t pos = slot.FilePath.rfind(prefix);
        if (pos == std::string::npos || pos == 0) {
            slot.receivedStatus = false;
            continue;
        }
        syslog(LOG_NOTICE, "FWMGR-CORE::FWMCoreAuthenticateNewReq %s", slot.FilePath.c_str());
        const size_t slash = slot.FilePath.rfind('/'), dot = slot.FilePath.rfind('.');
        // The name needs at least one character before its ".": in "/a/.zip" the "/" is at 2 and
        // the "." at 3, which is less than 4, so no version is read from it.
        if (slash != std::string::npos && dot != std::string::npos && dot > pos && dot >= slash + 2)
            newVersion = slot.FilePath.substr(pos, dot - pos);
        const std::string& current = slot.DevId == 0 ? c.MOQ_Version : c.TSTAT_version;
        const std::string& inProgress = slot.DevId == 0 ? c.IP_MOQVersion : c.IP_TSTATVersion;
        syslog(LOG_NOTICE, "FWMGR-CORE::New Request Software Version %s", newVersion.c_str());
        syslog(LOG_NOTICE, "FWMGR-CORE::Current Software Version %s", current.c_str());
        syslog(LOG_NOTICE, "FWMGR-CORE::Current IP Version %s", inProgress.c_str());
        if (slot.DevId == 0) override = true;
        if (!usb) {
            // 0 means the running download already covers this version, so it is left to go on and
            // the request is refused.
            if (compare_version(inProgress, newVersion, override, repeat) == 0) {
                syslog(LOG_NOTICE, "FWM-FWMGR-CORE:: %s latest software already being downloaded!", prefix.c_str());
                return -1;
            }
            // The first usable slot settles a remote request, so a second slot is not compared.
            return 0;
        }
        if (compare_version(c.MOQ_Version, newVersion, override, repeat) != 0) {
            // Bit i stands for slot i: slot 1 alone accepted gives 2, which is enough for the 0
            // returned below.
            accepted |= 1u << i;
        } else {
            syslog(LOG_NOTICE, "FWM-FWMGR-CORE:: %s has latest software already running!", prefix.c_str());
            accepted &= ~(1u << i);
        }
    }
    // A remote request gets here only when no slot was received with a usable path.
    if (!usb) return -1;
    return accepted != 0 ? 0 : -1;
}

// Blocks the calling thread for the whole stop time, also when the publish failed. Since the class
// runs on the main loop, nothing else is handled there meanwhile.
void FWMgrCore::FWMCore_CancelCurrRmtDnld(bool reset) {
    QoFwminternal internal;
    internal.setStop_dl(true);
    QoFwm fwm;
    fwm.setFwminternal(internal);
    publishFwmLogged(fwm, "Publish FWMInternal-Stop-DL Data Succeeded...", "Publish FWMInternal-Stop-DL Failed\n");
    // The wait comes before the removal, so that a download still ending has time to stop before
    // the images are deleted.
    std::this_thread::sleep_for(std::chrono::milliseconds(qo::scaled(kStopDownloadMs)));
    if (reset) RemoveImageSd();
}

// Asks for each received package together with its hash file in one list. The packages fill
// elements 0 to k - 1 and their hash files the elements from k on, while qid keeps the index into
// pFWMDlData so that an element can be matched to its entry.
void FWMgrCore::FWMSendFileDnldReq(int n) {
    auto& c = core();
    // The parent directory is created first, then the one below it; both calls precede the request
    // that starts the downloads.
    qo_imx_createDir(qo::path(QO_FW_DIR));
    qo_imx_createDir(qo::path(std::string(QO_FW_DIR) + "/equipments"));
    // QZipInOut must be no less than the number of received slots, as the list has just 2 * k
    // elements and `placed + k` indexes it.
    const int k = c.QZipInOut;
    QoFwmdownloadinfoWrapper list;
    for (int id = 0; id < 2 * k; ++id) list.addQoFwmdownloadinfo(id);
    auto fill = [&](int element, int qid) {
        QoFwmdownloadinfo& e = *list.fwmdownloadinfo[size_t(element)];
        const fwm_NewImgStr_t& entry = pFWMDlData[qid].DlImgStr;
        e.setId(element);
        e.setQid(qid);
        e.setSrc(entry.FilePath);
        e.setTotalbytes(int(entry.size));
        e.setCurrentbytes(0);
        // Entries with a DevId above 1 go to the equipments directory, the others directly under
        // /vum/fw/.
        e.setDst((entry.DevId > 1 ? "/vum/fw/equipments/" : "/vum/fw/") + fileName(entry.FilePath));
        e.setPercentagedownload(0);
        e.setDownloadstatus(QoFwmdownloadinfo::kDownloadstatusDL_INIT);
        // A DevId outside 0 to 2 is sent as type 2, so that the cast gets no other value.
        e.setDeviceType(static_cast<QoFwmdownloadinfo::deviceTypeEnum>(entry.DevId >= 0 && entry.DevId <= 2 ? entry.DevId : 2));
    };
    int placed = 0;
    for (int d = 0; d < n && d < 2 && pFWMDlData; ++d) {
        // Skipped slots leave no gap. With k = 1 and only slot 1 received, element 0 gets qid 1
        // and element 1 gets qid 3.
        if (!c.PrsImgStr[d].receivedStatus) continue;
        fill(placed, d);
        fill(placed + k, d + 2);
        ++placed;
    }
    QoFwm fwm;
    fwm.setFwmdownloadinfo(list);
    publishFwmLogged(fwm, "****FWMSendFileDnldReq:QoFwmdownloadinfo posted****", "FWMSendFileDnldReq:QoFwmdownloadinfo Failed\n");
}

// Offers the binary of upload entry d to the device's installer. The image is stored under the
// DevId and not under d, so the entry's place in the table does not show in the post.
int FWMgrCore::FWMCorePostUplImage(int d) {
    if (!pFWMUplData || d < 0 || d >= kUplEntries) return -1;
    const FWMUplData& entry = pFWMUplData[d];
    if (entry.DevId != 0 && entry.DevId != 1) return -1;
    // An entry with several binaries posts its first: the one the reports must name.
    const fwm_UpdImgStr_t& binary = entry.UpdImgStr[0];
    QoFwmdevimages images;
    images.addBinary(entry.DevId);
    images.setBinaryPath(binary.FilePath, entry.DevId);
    images.setBinarySize(int(binary.size), entry.DevId);
    images.setBinaryDeviceAddress(entry.UpdImgStr[entry.DevId].deviceAddress, entry.DevId);
    QoFwmimageSource source;
    source.setSource(_source);
    images.setBinarySource(source, entry.DevId);
    QoFwm fwm;
    fwm.setFwmdevimages(images);
    int result = 0;
    if (publishFwm(fwm) != 0) {
        syslog(LOG_ERR, "FWMGR-CORE:: DevImage publish failed\n");
        result = -1;
    } else {
        syslog(LOG_NOTICE, "FWMGR-CORE:: DevImage publish Succeeded...");
    }
    // The path is recorded even when the publish failed; the return value is what tells the caller
    // of the failure.
    if (entry.DevId == 1)
        core().IP_TSTATPath = binary.FilePath;
    else
        core().IP_MOQPath = binary.FilePath;
    return result;
}

// Replaces the posted images of both devices by an empty path and size 0, so that no earlier image
// stays on offer.
int FWMgrCore::FWMCoreResetUplImage() {
    QoFwmdevimages images;
    for (int id = 0; id < 2; ++id) {
        images.addBinary(id);
        images.setBinaryPath("", id);
        images.setBinarySize(0, id);
    }
    QoFwm fwm;
    fwm.setFwmdevimages(images);
    std::string text;
    fwm.toJson(text);
    QoPushpullApi client;
    // This post uses its own client in place of publishFwm, because a flush has to follow the
    // publish. The result is 0 only if init, publish and flush all return 0, and a failed init
    // skips the other two.
    int result = client.init("") == 0 && client.publish(QO_CMP_ID_FWMGR_MNRT, text) == 0 ? 0 : -1;
    if (result == 0 && client.flush(QO_CMP_ID_FWMGR_MNRT) != 0) result = -1;
    // Reached on every path, also after a failed init.
    client.terminate();
    if (result != 0)
        syslog(LOG_ERR, "FWMGR-CORE:: DevImage Reset failed\n");
    else
        syslog(LOG_NOTICE, "FWMGR-CORE:: DevImage Reset Succeeded...");
    return result;
}

// Publishes the installer's report again with the progress replaced by percent. The change is made
// on a copy, so the caller's report stays as received.
void FWMgrCore::FWMCoreDevUpdateStatusUI(const QoFwmdevupdate& report, int percent) {
    QoFwmdevupdate copy(report);
    copy.setProgress(percent);
    QoFwm fwm;
    fwm.setFwmdevupdate(copy);
    publishFwmLogged(fwm, "****FWMDevUpdate posted****", "Publish FWMDevUpdate Failed\n");
}

// Publishes what the request handling stored in FwDscrData for device t, stamped with the local
// time. A field that was never stored is left out of the post.
void FWMgrCore::FWMCoreUpdVersionDetails(int t) {
    if (t != 0 && t != 1) return;
    int64_t local = 0;
    {
        std::lock_guard<std::mutex> lock(timMutex);
        // Local time is the sum of the three values: 1700000000 with offsets of 3600 and 3600
        // gives 1700007200. The lock covers only this sum, so the publish below does not hold up
        // an update of the time.
        local = core().time + core().timeOffset + core().dstOffset;
    }
    QoFwmversiondetailsWrapper list;
    // Both elements are added although only one is filled, since t is used as the position in the
    // list: for t = 1, element 0 has to exist as well.
    list.addQoFwmversiondetails(0);
    list.addQoFwmversiondetails(1);
    QoFwmversiondetails& e = *list.fwmversiondetails[size_t(t)];
    const QoFwmversiondetails& from = FwDscrData[t];
    int value = 0;
    std::string text;
    e.setId(t);
    if (from.getDescription(&text)) e.setDescription(text);
    if (from.getBuild(&value)) e.setBuild(value);
    if (from.getMajor(&value)) e.setMajor(value);
    if (from.getMinor(&value)) e.setMinor(value);
    if (from.getDeviceModel(&text)) e.setDeviceModel(text);
    e.setDeviceType(static_cast<QoFwmversiondetails::deviceTypeEnum>(t));
    if (from.getSize(&value)) e.setSize(value);
    e.setTimeOfUpdate(static_cast<int32_t>(local));
    QoFwm fwm;
    fwm.setFwmversiondetails(list);
    publishFwmLogged(fwm, "FWMGR-CORE:: VersionDetails publish Succeeded...", "FWMGR-CORE:: VersionDetails publish failed\n");
}

// A failed publish is only logged and not tried again, so the LED request may not arrive.
void FWMgrCore::TurnOffFlashingLed() {
    QoFwmUI ui;
    ui.setFlashLED(false);
    QoFwm fwm;
    fwm.setFwmUI(ui);
    publishFwmLogged(fwm, "FWMGR-CORE:: FlashLED publish Succeeded...", "FWMGR-CORE:: FlashLED publish failed\n");
}

void FWMgrCore::UpdateUsbDnldStatus(int percent) {
    QoFwmUsbDlInfo info;
    info.setPercentagedownload(percent);
    QoFwm fwm;
    fwm.setFwmUsbDlInfo(info);
    publishFwmLogged(fwm, "FWMGR:: USBDL Status publish Succeeded...", "FWMGR:: USBDL Status publish failed\n");
}

// Takes over whichever of the three values the document carries and keeps the old ones for the
// rest, so a partial document does no harm. The lock keeps a reader from summing an old time with
// new offsets.
void FWMgrCore::FWMProcesSystemTimeObj(const QoSystem& system) {
    std::lock_guard<std::mutex> lock(timMutex);
    auto& c = core();
    QoSystemTime* time = nullptr;
    std::string text;
    // The text "null" and an empty text count as no time and are passed over without an error
    // line.
    if (system.getTime(&time) && time && time->getCurrentTime(&text) && text != "null" && !text.empty()) {
        // A time that is no number is logged and the old time kept; the program goes on.
        char* end = nullptr;
        // strtoll sets errno only on an error and does not clear it, so an old ERANGE would make a
        // good number look out of range.
        errno = 0;
        const long long value = std::strtoll(text.c_str(), &end, 10);
        // The whole text has to be a number: "12x" stops at the "x" and is refused, as is text
        // with no digits at all.
        if (end == text.c_str() || *end != '\0' || errno == ERANGE)
            syslog(LOG_ERR, "FWMGR-CORE:: currentTime is not a number, kept %lld", static_cast<long long>(c.time));
        else
            c.time = value;
    }
    QoSystemClock* clock = nullptr;
    int value = 0;
    if (system.getClock(&clock) && clock) {
        if (clock->getOffset(&value)) c.timeOffset = value;
        if (clock->getDstOffset(&value)) c.dstOffset = value;
    }
}

void FWMgrCore::FWMProcessServerAssignedObj(const QoServerAssigned& serverAssigned) {
    std::lock_guard<std::mutex> lock(timMutex);
    QoServerAssigned::claimStatusEnum status;
    // A document without a claim status leaves the last known one in force.
    if (serverAssigned.getClaimStatus(&status)) claimedStatus = status;
}

// The text itself is the key, so lines that differ only in an index have separate minutes. A line
// written at 0 s is returned as debug at 30 s and at its own level again at 61 s.
int FWMgrCore::devicesLineLevel(int level, const std::string& text, std::chrono::steady_clock::time_point now) {
    const auto minute = qo::scaled(std::chrono::nanoseconds(std::chrono::minutes(1)));
    auto told = devicesLines_.find(text);
    // A repeat does not renew the stored time. If it did, a line that came every second would stay
    // at debug for good.
    if (told != devicesLines_.end() && now - told->second < minute) return LOG_DEBUG;
    // Texts name at most a board index and a feature id: the map stays small.
    devicesLines_[text] = now;
    return level;
}

// Reads the version of the board with id index, stores it as TSTAT_version, and ends a running
// update of that board when the version makes it needless. Each part missing on the way down to
// the version ends the handling with the stored version unchanged.
void FWMgrCore::FWMProcesDevicesObj(const QoDevicesWrapper& devices, int index) {
    auto& c = core();
    std::string text;
    devices.toJson(text);
    // The devices notifications come every second at rest, most of them parts of the node
    // this handling does not act on: a document is told by its size and first path once a
    // minute (whole only at debug), a line of the handling at its level once a minute for
    // each text, the feature walk at debug, and a new board version always.
    const auto now = std::chrono::steady_clock::now();
    ++devicesSince_;
    // The flag is needed for the first document: the default devicesToldAt_ is a real point of the
    // steady clock and could lie less than a minute back.
    if (!devicesTold_ || now - devicesToldAt_ >= qo::scaled(std::chrono::nanoseconds(std::chrono::minutes(1)))) {
        const std::string since =
            devicesSince_ > 1 ? " (" + std::to_string(devicesSince_) + " documents since the last line)" : "";
        syslog(LOG_NOTICE, "FWMGR-MAIN:: devicesObj %zu bytes at /devices%s", text.size(), since.c_str());
        devicesTold_ = true;
        devicesToldAt_ = now;
        devicesSince_ = 0;
    }
    // Asked first, so that the text is not put through the redaction when no debug line is wanted.
    if (qo::logWanted(LOG_DEBUG))
        syslog(LOG_DEBUG, "FWMGR-MAIN:: devicesObj %s", qo_redact::forLog(LOG_DEBUG, text).c_str());
    char line[160];
    // Reads `line` at the moment of the call, so each snprintf has to come before its tell. The
    // text in the buffer also serves as the key for the once-a-minute rule.
    auto tell = [&](int level) { syslog(devicesLineLevel(level, line, now), "%s", line); };
    QoDevices board;
    if (devices.searchQoDevicesById(index, board) < 0) {
        std::snprintf(line, sizeof line, "FWMGR-MAIN:: TSTAT ID not found %d\n", index);
        tell(LOG_NOTICE);
        return;
    }
    QoDevice* device = nullptr;
    if (!board.getDevice(&device) || !device) {
        std::snprintf(line, sizeof line, "FWMGR-MAIN:: device not found %d\n", index);
        tell(LOG_ERR);
        return;
    }
    QoDeviceFeaturesWrapper* features = nullptr;
    if (!device->getFeatures(&features) || !features) {
        std::snprintf(line, sizeof line, "FWMGR-MAIN:: features not found %d\n", index);
        tell(LOG_NOTICE);
        return;
    }
    std::string version;
    bool haveVersion = false;
    for (int id = 0; id < 100 && !haveVersion; ++id) {
        QoDeviceFeatures entry;
        // Feature ids are expected without gaps from 0. The first missing id ends the whole
        // handling, so a version feature behind a gap is not found.
        if (features->searchQoDeviceFeaturesById(id, entry) < 0) {
            std::snprintf(line, sizeof line, "FWMGR-MAIN:: featuresId=%d not found %d\n", id, index);
            tell(LOG_NOTICE);
            return;
        }
        QoDeviceFeature* feature = nullptr;
        if (!entry.getFeature(&feature) || !feature) continue;
        int fid = -1;
        const bool hasFid = feature->getFid(&fid);
        syslog(LOG_DEBUG, "FWMGR - MAIN:: fidGetStatus = %d fid = %d", int(hasFid), fid);
        // The version text is value 0 of the feature with fid 11; an entry without a fid is passed
        // over like one with another fid.
        if (!hasFid || fid != 11) continue;
        feature->getValuesValue(&version, 0);
        haveVersion = true;
    }
    if (!haveVersion) return;
    const int level = version != devicesVersion_ ? LOG_NOTICE : LOG_DEBUG;
    // Stored before the text is parsed, so a malformed version is also told at notice only when it
    // changes.
    devicesVersion_ = version;
    syslog(level, "FWMGR-MAIN:: TSTAT version = %s\n", version.c_str());
    std::string major, minor, build;
    size_t at = 0;
    // The numbers may be parted by any single character, as `++at` skips one without looking at
    // it. "3.2.17" gives 3, 2 and 17, and text after the build is ignored. Once a part is missing,
    // ok keeps the later calls from running.
    bool ok = digitsAt(version, at, major);
    ++at;
    ok = ok && digitsAt(version, at, minor);
    ++at;
    ok = ok && digitsAt(version, at, build);
    // At most four digits keep atoi within the range of int and the result well within
    // `formatted`. On an error the stored version stays as it was.
    if (!ok || major.size() > 4 || minor.size() > 4) {
        std::snprintf(line, sizeof line, "FWMGR-MAIN:: error in reading version = %.64s\n", version.c_str());
        tell(LOG_ERR);
        return;
    }
    if (build.size() > 4) {
        std::snprintf(line, sizeof line, "FWMGR-MAIN:: build of %.64s too long, version kept", version.c_str());
        tell(LOG_ERR);
        return;
    }
    char formatted[64];
    // A build of fewer than 3 digits is padded to 3, as the board's own builds are written.
    std::snprintf(formatted, sizeof formatted, build.size() == 4 ? "TSTAT_%02d_%02d_%04d" : "TSTAT_%02d_%02d_%03d",
                  std::atoi(major.c_str()), std::atoi(minor.c_str()), std::atoi(build.c_str()));
    syslog(level, "FWMGR-MAIN:: TSTAT prev version  received= %s\n", c.TSTAT_version.c_str());
    // "3.2.17" becomes "TSTAT_03_02_017" and "3.2.1234" becomes "TSTAT_03_02_1234". It has to be
    // stored before the comparison below, which reads it from here.
    c.TSTAT_version = formatted;
    syslog(level, "FWMGR-MAIN:: TSTAT version  received= %s\n", c.TSTAT_version.c_str());
    // While a device 0 update is in progress nothing is cancelled from here, whatever the board
    // reports.
    if (!c.IP_MOQVersion.empty()) return;
    if (c.TSTAT_version.empty() || c.IP_TSTATVersion.empty()) return;
    // Any result but 0 means the update in progress still brings something new, so it goes on.
    if (compare_version(c.TSTAT_version, c.IP_TSTATVersion, false, allow_rep_fw_update_e995_test() != 0) != 0) {
        syslog(LOG_NOTICE, "FWMGR-MAIN:: TSTAT IP version: %s TSTAT version: %s", c.IP_TSTATVersion.c_str(),
               c.TSTAT_version.c_str());
        return;
    }
    // The download is stopped and its images removed before the state is reset, and the LED is
    // turned off last. The call holds up the main loop for the stop time.
    FWMCore_CancelCurrRmtDnld(true);
    FWMReset();
    TurnOffFlashingLed();
    syslog(LOG_NOTICE, "FWMGR-MAIN:: Cancelled the TSTAT FW update as the in-progress version is <= running version");
}
