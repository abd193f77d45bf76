// The log-download part: the Download request's checks on the client's session (the sessions
// part, under the instance's `lock`), then one board's log merged and packed (wg_log_pack) on a
// download thread of its own (`WgDownloads`, which it owns) while the serving thread goes on.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "wg_downloads.h"
#include "wg_instance.h"
#include "wg_result.h"

class WgSessions;

class WgLogDownload {
public:
    WgLogDownload(WgInstance& instance, WgSessions& sessions) : inst_(instance), sessions_(sessions) {}

    // One board's log merged and packed (wg_log_pack) and put in `response` (kPackedLog); else a
    // standard answer with kBusy (downloads busy), kRefused, kFailed or kUnauthorized. Log type
    // 0 the operation log of the minutes from startTime to endTime, 1 the transaction log, any
    // other the alarm log. With `later`, the merge runs on a download thread and its result and
    // body go to `later` (kAnswerLater).
    WgResult::Code wgw_api_download(const std::string& token, const std::string& endpoint, uint32_t address,
                                    uint32_t logType, int32_t startTime, int32_t endTime, std::string& response,
                                    std::function<void(int, std::string)> later = {});
    // Downloads under way now.
    int running() { return downloads_.running(); }

private:
    WgInstance& inst_;
    WgSessions& sessions_;
    // The log downloads under way; last, so its threads end before the rest they use goes.
    WgDownloads downloads_;
};
