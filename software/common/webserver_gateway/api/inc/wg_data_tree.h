// The data-tree part: Subscribe, Unsubscribe, RequestData and Publish on the serving threads,
// each checked against the client's session (the sessions part) and made as one broker request
// under the client's own identifier; and the pacing of the sessions' writes (`WgWritePacer`,
// guarded by the instance's `lock`, which every operation here takes).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "wg_instance.h"
#include "qo_settings.h"
#include "wg_result.h"
#include "wg_sessions.h"
#include "wg_write_pacer.h"

class WgPublishData;

class WgDataTree {
public:
    WgDataTree(WgInstance& instance, WgSessions& sessions) : inst_(instance), sessions_(sessions) {}
    WgDataTree(const WgDataTree&) = delete;
    WgDataTree& operator=(const WgDataTree&) = delete;

    // kOk, kBusy, kRefused, kFailed or kUnauthorized.
    WgResult::Code wgw_api_subscribe(const std::string& token, uint32_t timeStamp, const std::string& endpoint,
                                     const std::string& publisher, const std::string& data, std::string& response);
    WgResult::Code wgw_api_unsubscribe(const std::string& token, uint32_t timeStamp, const std::string& endpoint,
                                       const std::string& publisher, const std::string& data, std::string& response);
    WgResult::Code wgw_api_requestData(const std::string& token, uint32_t timeStamp, const std::string& endpoint,
                                       const std::string& target, const std::string& data, std::string& response);
    WgResult::Code wgw_api_publish(const std::string& token, uint32_t timeStamp, const std::string& endpoint,
                                   const std::string& target, const WgPublishData& data, std::string& response);

    // The held writes whose gaps have passed, by the session's component id (the one-second
    // upkeep publishes them; takes `lock`).
    std::vector<std::pair<int, std::string>> due_writes();

private:
    WgInstance& inst_;
    WgSessions& sessions_;
    // Each session's writes below Expert, and every session's debug-level changes: at most
    // four a second, the newest winning, sixteen different ones (64 KB) waiting at most.
    WgWritePacer writePacer_{qo::scaled(std::chrono::nanoseconds(std::chrono::milliseconds(250))), 16, 64 * 1024};
};
