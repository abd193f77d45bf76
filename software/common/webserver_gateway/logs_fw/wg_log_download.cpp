// Log download: the Download request's checks on the client's session, then one board's log
// merged and packed (wg_log_pack) on a download thread (WgDownloads) while the serving thread
// goes on, the answer handed to the server later.
#include <syslog.h>

#include "wg_log_download.h"
#include "wg_sessions.h"
#include "wg_options.h"
#include "qo_wg_request.h"
#include "wg_log_pack.h"

WgResult::Code WgLogDownload::wgw_api_download(const std::string& token, const std::string& endpoint,
                                                  uint32_t address, uint32_t logType, int32_t startTime,
                                                  int32_t endTime, std::string& response,
                                                  std::function<void(int, std::string)> later) {
    uint32_t timeStamp = 0;
    std::string client;  // whose downloads count as one
    WgDownloads::Standing standing = WgDownloads::kNoPasscode;
    bool spare = false;  // the operation log carries the sensors' columns
    {
        sessions_.take_place(token);  // a session waiting without a place needs one now
        std::lock_guard<std::mutex> guard(inst_.lock);
        // Every Download, refused or served, moves the session's time stamp on by one.
        timeStamp = sessions_.next_session_timestamp(endpoint, token);
        if (token.empty()) {
            wgw_generate_std_response(eMRS_RES_Empty_User_Token, "Download: couldn't find user token", timeStamp,
                                      response);
            return WgResult::kUnauthorized;
        }
        if (endpoint.empty()) {
            wgw_generate_std_response(eMRS_RES_Empty_Endpoint, "Download: couldn't find endpointId", timeStamp,
                                      response);
            return WgResult::kRefused;
        }
        if (!sessions_.connection_valid_locked(endpoint)) {
            wgw_generate_std_response(eMRS_RES_Ignored, "Download: no active connection [" + endpoint + "]",
                                      timeStamp, response);
            return WgResult::kRefused;
        }
        const Session& session = sessions_.table()[sessions_.slot_of(endpoint, token)];
        if (token != session.sessionToken) {
            wgw_generate_std_response(eMRS_RES_Invalid_User_Token, "Download: invalid user token", timeStamp,
                                      response);
            return WgResult::kUnauthorized;
        }
        if (!SessionTable::placed(sessions_.slot_of(endpoint, token))) {
            wgw_generate_std_response(eMRS_RES_Expert_Access_Required,
                                      "Download: no place yet - Expert passcode required", timeStamp, response);
            return WgResult::kBusy;
        }
        // One at a time per address; on the remote instance, where every client is the relay,
        // per session (the token is never logged).
        client = inst_.remote() || session.sessionAddress.empty() ? "session " + token
                                                                                : session.sessionAddress;
        // Expert by its level now: a session whose Expert level ran out keeps only the
        // passcode's place.
        standing = session.endpoint_access == QO_USER_ACCESS_EXPERT ? WgDownloads::kExpert
                   : session.passcodeGiven                          ? WgDownloads::kPasscode
                                                                    : WgDownloads::kNoPasscode;
        spare = inst_.spareIO_feature_enable;
    }
    // Only a board the bus bridge keeps logs for: a number of the client's choosing costs
    // nothing then.
    if (!wg_board_has_logs(address)) {
        wgw_generate_std_response(eMRS_RES_Validation_Failure, "Download: no such board [" + std::to_string(address) + "]",
                                  timeStamp, response);
        return WgResult::kRefused;
    }
    syslog(LOG_DEBUG, "Download: Jek = %u, LogType = %u", address, logType);
    // The merge and the packing may take a while: the session waits longer for a while.
    if (!g_loop_back_test) sessions_.set_idle_timer(endpoint, 70, token);
    if (!later) {
        // A caller inside the process: made at once.
        const WgResult::Code result = wg_pack_log(address, logType, startTime, endTime, timeStamp, spare, response);
        sessions_.restart_idle_timer(endpoint, token);
        return result;
    }
    const bool started = downloads_.start(
        [this, address, logType, startTime, endTime, timeStamp, spare, endpoint, token,
         later](const std::function<void()>& giveBack) {
            std::string packed;
            const WgResult::Code result = wg_pack_log(address, logType, startTime, endTime, timeStamp, spare, packed);
            sessions_.restart_idle_timer(endpoint, token);
            giveBack();
            later(result, std::move(packed));
        },
        client, standing);
    if (!started) {
        wgw_generate_std_response(eMRS_RES_System_Error, "Download: busy, try again later", timeStamp, response);
        return WgResult::kBusy;
    }
    response.clear();
    return WgResult::kAnswerLater;
}
