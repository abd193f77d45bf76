// The Upload request, which opens a firmware upload on its connection, and the announcement
// of the uploaded package to the firmware manager.
#include <syslog.h>

#include <cstdio>

#include "wg_fw_upload.h"
#include "wg_sessions.h"
#include "qo_json_obj_all.h"
#include "qo_pushpull_api.h"
#include "wg_options.h"
#include "qo_wg_request.h"
#include "wg_fw_files.h"
#include "wg_publish_verdict.h"

// mrs_publish_fw_files sets this to 25, under the instance's lock, after announcing a controller
// update in loop-back mode.
int g_vum_fw_update_percent_stub = 0;

namespace {

const char* const kControllerAddress = "250";
// The device address goes back to the HTTP layer in a 24-byte record with its NUL.
constexpr size_t kMaxDeviceAddress = 23;

// The base-10 value of the leading digits, 0 when there are none.
int leadingNumber(const std::string& text) {
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        value = value * 10 + (c - '0');
        // Checked after each digit, so the value multiplied is at most 99999999 and the result at
        // most 999999999, which fits an int.
        if (value > 99999999) break;  // past what the version text can show
    }
    return value;
}

std::string part(const std::string& text, size_t at, size_t length) {
    // substr throws when it starts past the end. A name too short for a field gives an empty text
    // instead, which leadingNumber reads as 0.
    return at < text.size() ? text.substr(at, length) : std::string();
}

}  // namespace

// A path that ends in a slash gives an empty name, which usableName refuses. A backslash is not a
// separator here and stays in the name.
std::string FindDestination(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Major and minor are read at fixed positions that depend on the device type, the build between
// the last underscore and the last dot. With the Vum type, "ABCD01.02_X_0345.zip" has 01 at
// position 4, 02 at position 7 and 0345 after the last underscore, which gives "01.02.0345". A
// name of 16 characters or fewer gives an empty version.
std::string FindBuildVersions(const std::string& filePath, QoFwmFiles::deviceTypeEnum deviceType) {
    const std::string name = FindDestination(filePath);
    if (name.size() <= 16) return "";
    const size_t offset = deviceType == QoFwmFiles::kDeviceTypeVum ? 4 : deviceType == QoFwmFiles::kDeviceTypeJek ? 15 : 0;
    const int major = leadingNumber(part(name, offset, 2));
    const int minor = leadingNumber(part(name, offset + 3, 2));
    const size_t underscore = name.rfind('_');
    const size_t begin = underscore == std::string::npos ? 0 : underscore + 1;
    const size_t dot = name.rfind('.');
    // A dot before the last underscore does not end the build number, which then runs to the end
    // of the name.
    const size_t end = (dot == std::string::npos || dot < begin) ? name.size() : dot;
    const int build = leadingNumber(name.substr(begin, end - begin));
    char text[40];
    std::snprintf(text, sizeof text, "%02d.%02d.%04d", major, minor, build);
    // A build of 12345 would give "01.02.12345", which is cut to "01.02.1234".
    return std::string(text).substr(0, 10);  // the version field holds ten characters
}

// A refusal fills response with a standard reply, while success fills it with the bare device
// address.
WgResult::Code WgFwUpload::wgw_api_upload(const std::string& token, const std::string& endpoint,
                                                const std::string& deviceAddress, std::string& response) {
    sessions_.take_place(token);  // a session waiting without a place needs one now
    std::lock_guard<std::mutex> guard(inst_.lock);
    auto refuse = [&](QO_MRS_Response_t code, const std::string& message, WgResult::Code result) {
        wgw_generate_std_response(code, "Upload: " + message, 0, response);
        return result;
    };
    if (token.empty()) return refuse(eMRS_RES_Empty_User_Token, "couldn't find user token", WgResult::kUnauthorized);
    if (endpoint.empty()) return refuse(eMRS_RES_Empty_Endpoint, "couldn't find endpointId", WgResult::kRefused);
    if (!sessions_.connection_valid_locked(endpoint)) {
        syslog(LOG_DEBUG, "Connection invalid");
        return refuse(eMRS_RES_Ignored, "no active connection [" + endpoint + "]", WgResult::kRefused);
    }
    const int slot = sessions_.slot_of(endpoint, token);
    // Finding a slot does not prove that it belongs to this token, so the two are compared before
    // the slot's rights are looked at or its timer is changed.
    if (token != sessions_.table()[slot].sessionToken)
        return refuse(eMRS_RES_Invalid_User_Token, "invalid user token", WgResult::kUnauthorized);
    if (!SessionTable::placed(slot))
        return refuse(eMRS_RES_Expert_Access_Required, "no place yet - Expert passcode required", WgResult::kBusy);
    // The longer idle limit and the log allowance only for the session's holder, so that a
    // stranger cannot keep another client's slot alive.
    sessions_.table().set_idle(slot, 70);
    WgResult::Code result = WgResult::kUploadAllowed;
    if (sessions_.table()[slot].endpoint_access != QO_USER_ACCESS_EXPERT) {
        result = refuse(eMRS_RES_Expert_Access_Required, "Access Restriction - Expert passcode required",
                        WgResult::kRefused);
    } else if (!wgw_service_mode(inst_.operatingMode) && deviceAddress != kControllerAddress) {
        result = refuse(eMRS_RES_Service_Mode_Required, "Service Mode required to perform firmware upgrade",
                        WgResult::kRefused);
    } else if (deviceAddress.size() > kMaxDeviceAddress) {
        result = refuse(eMRS_RES_Validation_Failure, "invalid device address", WgResult::kRefused);
    } else {
        response = deviceAddress;
    }
    // The refusals above the idle limit have already returned, so this is reached only for the
    // holder of a placed session, even when access, mode or address then refused the upload.
    sessions_.restart_idle_timer_locked(slot);
    return result;
}

int mrs_publish_fw_files(WgInstance* instance, const std::string& deviceAddress, const std::string& zipPath,
                         const std::string& hashPath) {
    // hashPath only has to be present: it is not part of the message. The result is 1 whether or
    // not anything was published, so a caller cannot tell the two apart by it.
    if (deviceAddress.empty() || zipPath.empty() || hashPath.empty() || !instance) return 1;
    const bool controller = deviceAddress == kControllerAddress;
    // Serves both as the package's index and as the update's id: 0 for the controller, 1 for a
    // board.
    const int index = controller ? 0 : 1;
    // Both fixed at start-up.
    const eQO_CMP_IDs_ id = instance->cmpID;
    const int testStatus = instance->fwmStatus;

    QoFwmusbupdate usb;
    QoFwmimageSource source;
    source.setSource(QoFwmimageSource::kSourceVUM);
    usb.setSource(source);
    usb.addPackagedetails(index);
    usb.setPackagedetailsPath(zipPath, index);
    usb.setPackagedetailsDeviceAddress(deviceAddress, index);
    usb.setPackagedetailsDeviceType(controller ? QoFwmusbupdate::kDeviceTypeVum : QoFwmusbupdate::kDeviceTypeJek, index);

    QoFwmdevupdate update;
    update.setId(index);
    if (controller) {
        update.setDeviceAddress(kControllerAddress);
        // A package name too short to hold a version gives an empty revision, and the announcement
        // still goes out.
        const std::string version = FindBuildVersions(zipPath, QoFwmFiles::kDeviceTypeVum);
        syslog(LOG_DEBUG, "VUM versionNumber received from local webpage = %s", version.c_str());
        update.setUpgradeSwRevision(version);
        update.setProgress(25);
        update.setStatus(QoFwmdevupdate::kStatusIN_PROGRESS);
        update.setDeviceName("eKD");
    } else {
        update.setProgress(0);
        update.setStatus(QoFwmdevupdate::kStatusError);
        update.setDeviceName("eLM");
    }
    // In loop-back mode the test status and 25% replace what either branch above has set.
    if (g_loop_back_test) {
        update.setStatus((QoFwmdevupdate::statusEnum)testStatus);
        update.setProgress(25);
    }

    QoFwm fwm;
    fwm.setFwmusbupdate(usb);
    fwm.setFwmdevupdate(update);
    std::string text;
    fwm.toJson(text);
    syslog(LOG_DEBUG, "mrs_publish_fw_files = %s", text.c_str());
    if (instance->pushpull) instance->pushpull->publish(id, text);
    // The loop-back mode's simulated progress starts once the update is announced: armed
    // before, a tick between could report 50% ahead of the announcement's 25%.
    if (g_loop_back_test && controller && testStatus == QoFwmdevupdate::kStatusIN_PROGRESS) {
        std::lock_guard<std::mutex> guard(instance->lock);
        g_vum_fw_update_percent_stub = 25;
    }
    return 1;
}
