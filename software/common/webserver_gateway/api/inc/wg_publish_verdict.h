// The access a published document needs: each top-level node of the parsed document is
// judged by its name and the names of the keys inside it (values are never read as names),
// and the strictest verdict of all nodes wins. What an Operator may write passes only as its
// own node: "serverAssigned" at the top with its server addresses alone, each inside the
// domain of the default tree's (identity, claim state and tokens are Expert's), "debugloglevel"
// alone in "logs"; an alert clear (Basic) only where alert
// clears are written, in the active lists and alert commands of system.alarms, .errors and
// .infoalerts.
#pragma once

#include <cstdint>
#include <string>

#include "Session.h"
#include "qo_json.h"
#include "qo_system_status.h"

enum eQO_PUBLISH_ACCESS_ : int32_t {
    QO_PUBLISH_PERFORM = 0,
    QO_PUBLISH_USER_ACCESS_BASIC_REQUIRED = 1,
    QO_PUBLISH_USER_ACCESS_EXPERT_REQUIRED = 2,
    QO_PUBLISH_SERVICE_MODE_REQUIRED = 3,
    // A document the decision cannot read: no JSON object, or no readable pid or cmdID.
    QO_PUBLISH_PERFORM_ERROR = 4,
};

enum eQO_PUBLISH_DOCUMENT_ : int32_t {
    QO_PUBLISH_DOCUMENT_OK = 0,
    QO_PUBLISH_DOCUMENT_UNREADABLE = 1,
    // One object holds two names equal without regard to case (or one name twice).
    QO_PUBLISH_DOCUMENT_NAME_TWICE = 2,
};

// The document of a Publish as the gateway judges and forwards it: the nodes the verdict reads
// (not owned: the request body's, read once at the door) and the text written from them, which
// is what the broker gets, so that every program reads what was judged.
struct WgPublishDocument {
    JSONNODE* root = nullptr;
    std::string text;
};

// The document made from the "Data" nodes (null: unreadable); refused when, anywhere in it, one
// object holds a name twice (its case aside), which the readers would not all take the same way.
eQO_PUBLISH_DOCUMENT_ wgw_publish_document(JSONNODE* data, WgPublishDocument& document);
// The same for a document text: parsed, then written from the parsed form into `written`.
eQO_PUBLISH_DOCUMENT_ wgw_publish_document(const std::string& content, std::string& written);

// Whether the client may write what the document holds of serverAssigned: an Expert all of
// it; below Expert only urlsSec, every member of it an http(s) URL whose host lies in the
// domain of the default tree's addresses (a host name of three labels or more: the name
// without its first label). The identity, claim state and tokens beside it are Expert's.
// Each member refused is logged.
bool wgw_server_assigned_allowed(const WgPublishDocument& document, eQO_USR_Access_ access);
// Below Expert, whether every member of every serverAssigned.urlsSec is one the tree holds
// ("dataUpload", "firmwareDownload", "notification"): the broker's object checker drops any
// other without a word, so the client is told here instead of being answered "success".
bool wgw_urls_members_known(const WgPublishDocument& document, eQO_USR_Access_ access);
// The longest text (a name or a text value, in bytes) a client below Expert may write: what
// it writes lands in nodes the programs read whole in one message, /serverAssigned among them,
// so a client without the owner's passcode must not be able to grow them past a message.
constexpr size_t kWgBelowExpertTextBytes = 256;
// Below Expert, whether every name and every text value of the document is within
// kWgBelowExpertTextBytes; an Expert's document always is.
bool wgw_texts_bounded(const WgPublishDocument& document, eQO_USR_Access_ access);
bool wgw_server_assigned_allowed(const std::string& content, eQO_USR_Access_ access);

eQO_PUBLISH_ACCESS_ wgw_check_parameter_edit(const WgPublishDocument& document, eQO_USR_Access_ access,
                                             QoSystemStatus::operatingModeEnum operatingMode);
// The text forms parse the content first (for callers that hold no nodes).
eQO_PUBLISH_ACCESS_ wgw_check_parameter_edit(const std::string& content, eQO_USR_Access_ access,
                                             QoSystemStatus::operatingModeEnum operatingMode);

// The operating modes that count as service: "Factory Run Test" and "Service".
bool wgw_service_mode(QoSystemStatus::operatingModeEnum mode);

// parameterUpdate."pid" and command."cmdID" (names in any case, number or numeric text, read
// from its leading digits); false when absent, without leading digits, or when the programs
// would read the value as another number (the text "0.4e1" holds 4, its leading digits 0).
bool wgw_get_parameterUpdate_pid(const std::string& content, int& pid);
bool wgw_get_CommandId(const std::string& content, int& cmdID);
