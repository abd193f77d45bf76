// The upload part: the Upload request, which opens a firmware upload on its connection once
// the client's session (the sessions part, under the instance's `lock`) may make it. The
// package's announcement is mrs_publish_fw_files (wg_fw_files.h).
#pragma once

#include <string>

#include "wg_instance.h"
#include "wg_result.h"

class WgSessions;

class WgFwUpload {
public:
    WgFwUpload(WgInstance& instance, WgSessions& sessions) : inst_(instance), sessions_(sessions) {}

    // kUploadAllowed (the response is then the device address, not a document), kRefused or
    // kUnauthorized.
    WgResult::Code wgw_api_upload(const std::string& token, const std::string& endpoint,
                                  const std::string& deviceAddress, std::string& response);

private:
    WgInstance& inst_;
    WgSessions& sessions_;
};
