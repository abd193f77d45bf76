// The package checks of an update: which images are new, the zip digests with unpacking,
// and the key files with their signed binaries (the package layer does the work).
#include <syslog.h>

#include "FWMgrCore.h"
#include "qo_fw_version.h"
#include "qo_settings.h"

namespace {

// The version text of a package path from `pos` to its last ".", when the last "/" comes at
// least two characters before that "."; otherwise `previous`.
std::string versionFrom(const std::string& path, size_t pos, const std::string& previous) {
    // With "/fw/JEK_01_02_003.zip" and pos 4, the last "/" is at 3 and the last "." at 17, so the
    // result is the 13 characters "JEK_01_02_003". A "." at or before pos leaves no version text,
    // so previous comes back.
    const size_t slash = path.rfind('/'), dot = path.rfind('.');
    if (dot == std::string::npos || dot <= pos) return previous;
    if (slash != std::string::npos && dot < slash + 2) return previous;
    return path.substr(pos, dot - pos);
}

}  // namespace

// A device's zip sits at table entry d and its hash file at d + 2, so device 1 reads entries 1 and
// 3. Any other d, or a table not yet allocated, gives a default package with no paths set.
FwmPackage FWMgrCore::packageOf(int d) const {
    FwmPackage package;
    if (!pFWMDlData || d < 0 || d > 1) return package;
    package.zipPath = qo::rooted(pFWMDlData[d].DlImgStr.FilePath);
    package.hashPath = qo::rooted(pFWMDlData[d + 2].DlImgStr.FilePath);
    package.deviceType = pFWMDlData[d].DlImgStr.DevId;
    package.deviceAddress = pFWMDlData[d].DlImgStr.deviceAddress;
    return package;
}

// Drops each received slot whose version is not to be installed by clearing its receivedStatus,
// and records the version of each slot it keeps as the one in progress. It returns 0 when at least
// one slot of device 0 or 1 is kept, else -1. A slot with another DevId is left as it is and does
// not count.
int FWMgrCore::FWMCoreValidateNewImg(int n) {
    auto& c = core();
    bool any = false;
    std::string newVersion;
    const bool repeat = allow_rep_fw_update_e995_test() != 0;
    for (int id = 0; id < n && id < 2; ++id) {
        fwm_NewImgStr_t& slot = c.PrsImgStr[id];
        syslog(LOG_NOTICE, "FWMGR-CORE::pFWMCoreData->PrsImgStr[id].receivedStatus %d", int(slot.receivedStatus));
        if (!slot.receivedStatus) continue;
        syslog(LOG_NOTICE, "FWMGR-CORE::kDeviceTypeJek devId %d %d", slot.DevId, id);
        if (slot.DevId == 1) {
            syslog(LOG_NOTICE, "FWMGR-CORE::kDeviceTypeJek %s", slot.FilePath.c_str());
            const size_t pos = slot.FilePath.rfind("JEK");
            // A prefix at position 0 is refused like a missing one: the name has to follow a
            // directory part.
            if (pos == std::string::npos || pos == 0) {
                syslog(LOG_NOTICE, "FWMGR-CORE::kDeviceTypeJek pos failed");
                slot.receivedStatus = false;
                continue;
            }
            newVersion = versionFrom(slot.FilePath, pos, newVersion);
            syslog(LOG_NOTICE, "FWMGR-CORE::JEK New Software Version %s Path %s", newVersion.c_str(),
                   slot.FilePath.c_str());
            syslog(LOG_NOTICE, "FWMGR-CORE::Current Software Version %s", c.TSTAT_version.c_str());
            // A result of 0 from compare_version means there is nothing to install; any other
            // value keeps the slot.
            if (compare_version(c.TSTAT_version, newVersion, true, repeat) != 0) {
                usbLine(id, "STARTED - New Image found \n");
                c.IP_TSTATVersion = newVersion;
                any = true;
            } else {
                syslog(LOG_NOTICE, "FWM-FWMGR-CORE:: TSTAT has latest software already running!");
                slot.receivedStatus = false;
            }
        } else if (slot.DevId == 0) {
            // The last "V" is taken, so a "V" in a directory name further left does no harm.
            const size_t pos = slot.FilePath.rfind('V');
            if (pos == std::string::npos || pos == 0) {
                slot.receivedStatus = false;
                continue;
            }
            newVersion = versionFrom(slot.FilePath, pos, newVersion);
            syslog(LOG_NOTICE, "FWMGR-CORE::New Software Version %s Path %s", newVersion.c_str(), slot.FilePath.c_str());
            syslog(LOG_NOTICE, "FWMGR-CORE::Current Software Version %s", c.MOQ_Version.c_str());
            if (compare_version(c.MOQ_Version, newVersion, false, repeat) != 0) {
                usbLine(id, "STARTED - New Image found \n");
                c.IP_MOQVersion = newVersion;
                verifier_.IP_MOQVersion = newVersion;
                any = true;
            } else {
                syslog(LOG_NOTICE, "FWM-FWMGR-CORE:: MOQ has latest software already running!");
                slot.receivedStatus = false;
            }
        }
    }
    syslog(LOG_DEBUG, "FWM-FWMGR-CORE:: FWMCoreValidateNewImg completed for %d!", n);
    return any ? 0 : -1;
}

// A d outside 0 and 1 reaches the verifier as a package with no paths.
int FWMgrCore::FWMCoreChkZipHash(int d) { return verifier_.ChkZipHash(packageOf(d)); }

// Goes through both slots whatever argument is passed. A slot that fails loses its receivedStatus
// and its failure is published, while the other slot can still go on, so one good package is
// enough for 0.
int FWMgrCore::FWMCoreAuthenticate(int /*n*/) {
    auto& c = core();
    unsigned authenticated = 0;
    // The verifier works on its own copies of the versions, so they are refreshed before the first
    // Authenticate call.
    verifier_.MOQ_Version = c.MOQ_Version;
    verifier_.IP_MOQVersion = c.IP_MOQVersion;
    for (int slotIndex = 0; slotIndex < 2; ++slotIndex) {
        fwm_NewImgStr_t& slot = c.PrsImgStr[slotIndex];
        if (!slot.receivedStatus || !pFWMUplData) continue;
        if (verifier_.Authenticate(slotIndex, packageOf(slotIndex), pFWMUplData[slotIndex]) != 0) {
            slot.receivedStatus = false;
            if (slot.DevId == 0 || slot.DevId == 1) publishHashFail(slot.DevId, slot.deviceAddress);
            continue;
        }
        authenticated |= 1u << slotIndex;
    }
    // A set bit marks a slot that did not pass, and a slot that was never received counts as such.
    // Slot 0 alone passing gives 0xFE and both passing give 0xFC: the six upper bits are set in
    // every case.
    c.DepFailCount = uint8_t(~authenticated);
    if (authenticated == 0) return -1;
    syslog(LOG_NOTICE, "FWMGR-CORE:: Image Authentication Success");
    return 0;
}
