// The access a published document needs: each top-level node of the parsed document is
// judged by its name and the names of the keys inside it (values are never read as names),
// and the strictest verdict of all nodes wins. What an Operator may write passes only as its
// own node: "serverAssigned" at the top, "debugloglevel" alone in "logs".
#pragma once

#include <string>

#include "WebserverGateway.h"

enum eQO_PUBLISH_ACCESS_ : int32_t {
    QO_PUBLISH_PERFORM = 0,
    QO_PUBLISH_USER_ACCESS_BASIC_REQUIRED = 1,
    QO_PUBLISH_USER_ACCESS_EXPERT_REQUIRED = 2,
    QO_PUBLISH_SERVICE_MODE_REQUIRED = 3,
    // A document the decision cannot read: no JSON object, or no readable pid or cmdID.
    QO_PUBLISH_PERFORM_ERROR = 4,
};

eQO_PUBLISH_ACCESS_ wgw_check_parameter_edit(const std::string& content, eQO_USR_Access_ access,
                                             QoSystemStatus::operatingModeEnum operatingMode);

// The operating modes that count as service: "Factory Run Test" and "Service".
bool wgw_service_mode(QoSystemStatus::operatingModeEnum mode);

// parameterUpdate."pid" and command."cmdID" (names in any case, number or numeric text);
// false when absent or without leading digits.
bool wgw_get_parameterUpdate_pid(const std::string& content, int& pid);
bool wgw_get_CommandId(const std::string& content, int& cmdID);
