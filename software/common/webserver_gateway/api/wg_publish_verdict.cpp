#include "wg_publish_verdict.h"

#include <strings.h>
#include <syslog.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "Initializer.h"
#include "json_number.h"
#include "qo_json.h"

namespace {

struct NodeDeleter {
    void operator()(JSONNODE* node) const { json_delete(node); }
};
using Node = std::unique_ptr<JSONNODE, NodeDeleter>;

const int kBasicPid[] = {1001, 1002, 1024, 1030, 1032, 1034, 1035, 1036, 1037, 2003, 2004};
const int kServicePid[] = {1003, 1004, 1021, 1030, 1032, 1033, 1043, 1054, 2008};

template <size_t N>
bool among(const int (&table)[N], int value) {
    for (int entry : table)
        if (entry == value) return true;
    return false;
}

bool expertPid(int pid) {
    return (pid >= 1003 && pid <= 1023) || (pid >= 1025 && pid <= 1029) || pid == 1031 || pid == 1033 ||
           (pid >= 1040 && pid <= 1044) || pid == 1049 || pid == 1052 || pid == 1053 || pid == 1054 ||
           pid == 2001 || (pid >= 2005 && pid <= 2023);
}

JSONNODE* memberNoCase(JSONNODE* node, const char* name) {
    if (json_type(node) != JSON_NODE) return nullptr;
    for (json_index_t i = 0; i < json_size(node); ++i)
        if (strcasecmp(json_name_ref(json_at(node, i)), name) == 0) return json_at(node, i);
    return nullptr;
}

// A number, or a text starting with digits (an optional sign before them).
bool leadingInteger(JSONNODE* node, long& value) {
    const int type = json_type(node);
    if (type != JSON_NUMBER && type != JSON_STRING) return false;
    json_char* text = json_as_string(node);
    const std::string copy = text ? text : "";
    json_free(text);
    size_t at = 0;
    while (at < copy.size() && isspace((unsigned char)copy[at])) ++at;
    if (at < copy.size() && (copy[at] == '+' || copy[at] == '-')) ++at;
    if (at >= copy.size() || !isdigit((unsigned char)copy[at])) return false;
    value = std::strtol(copy.c_str(), nullptr, 10);
    return true;
}

// The number the programs read from the member, as the data objects read an int field: a
// number, or a text that is one whole number, saturated to 32 bits. False when they read none.
bool programsRead(JSONNODE* node, long& value) {
    if (json_type(node) == JSON_STRING) {
        size_t length = 0;
        const char* text = json_string_ref(node, &length);
        qo_json::Number number;
        if (!text || !qo_json::readNumber(text, length, number)) return false;
    } else if (json_type(node) != JSON_NUMBER) {
        return false;
    }
    const json_int_t read = json_as_int(node);
    value = (long)std::max<json_int_t>(std::numeric_limits<int>::min(),
                                       std::min<json_int_t>(std::numeric_limits<int>::max(), read));
    return true;
}

// The id is judged by its leading digits; one that the programs would read as another number
// ("0.4e1", "103e1") cannot be judged, or the programs would act on what was not judged.
bool idOf(JSONNODE* parent, const char* member, int& value) {
    JSONNODE* id = memberNoCase(parent, member);
    long leading = 0, read = 0;
    if (!id || !leadingInteger(id, leading)) return false;
    if (programsRead(id, read) && read != leading) return false;
    if (leading < std::numeric_limits<int>::min() || leading > std::numeric_limits<int>::max()) return false;
    value = (int)leading;
    return true;
}

bool idIn(const std::string& content, const char* node, const char* member, int& value) {
    Node root(json_parse_n(content.data(), content.size()));
    if (!root) {
        syslog(LOG_WARNING, "Invalid JSON (%zu bytes)", content.size());
        return false;
    }
    JSONNODE* parent = memberNoCase(root.get(), node);
    return parent && idOf(parent, member, value);
}

void keyNames(JSONNODE* node, std::set<std::string>& names) {
    const int type = json_type(node);
    if (type != JSON_NODE && type != JSON_ARRAY) return;
    for (json_index_t i = 0; i < json_size(node); ++i) {
        JSONNODE* member = json_at(node, i);
        if (type == JSON_NODE) names.insert(json_name_ref(member));
        keyNames(member, names);
    }
}

using Verdict = eQO_PUBLISH_ACCESS_;

Verdict expertThenService(eQO_USR_Access_ access, QoSystemStatus::operatingModeEnum mode) {
    if (access != QO_USER_ACCESS_EXPERT) return QO_PUBLISH_USER_ACCESS_EXPERT_REQUIRED;
    return wgw_service_mode(mode) ? QO_PUBLISH_PERFORM : QO_PUBLISH_SERVICE_MODE_REQUIRED;
}
Verdict expertOnly(eQO_USR_Access_ access) {
    return access == QO_USER_ACCESS_EXPERT ? QO_PUBLISH_PERFORM : QO_PUBLISH_USER_ACCESS_EXPERT_REQUIRED;
}
Verdict basicOnly(eQO_USR_Access_ access) {
    return access == QO_USER_ACCESS_OPERATOR ? QO_PUBLISH_USER_ACCESS_BASIC_REQUIRED : QO_PUBLISH_PERFORM;
}

Verdict byPid(int pid, eQO_USR_Access_ access, QoSystemStatus::operatingModeEnum mode) {
    const bool basic = among(kBasicPid, pid);
    if (basic && access == QO_USER_ACCESS_OPERATOR) return QO_PUBLISH_USER_ACCESS_BASIC_REQUIRED;
    if (!basic && access != QO_USER_ACCESS_EXPERT) return QO_PUBLISH_USER_ACCESS_EXPERT_REQUIRED;
    if (!basic && !expertPid(pid)) return QO_PUBLISH_PERFORM;
    return among(kServicePid, pid) && !wgw_service_mode(mode) ? QO_PUBLISH_SERVICE_MODE_REQUIRED : QO_PUBLISH_PERFORM;
}

Verdict byCommand(int cmdID, eQO_USR_Access_ access, QoSystemStatus::operatingModeEnum mode) {
    // 1 starts the quick setup (the boards' automatic configuration, and the default passcodes
    // published) and 20 sends the boards into configuration: outside the configuration state,
    // where the quick-setup owner decides, both are Expert's.
    if (cmdID == 4 || cmdID == 1 || cmdID == 20) return expertOnly(access);
    if ((cmdID >= 11 && cmdID <= 19) || cmdID == 23) return expertThenService(access, mode);
    return basicOnly(access);
}

// The members of an alert record (all leaves).
const char* const kAlertKeys[] = {"userMessageID", "timestampClear", "code", "notifyDealer", "userMessage",
                                  "isStillActive", "equipmentAddress", "equipmentId", "timestampLast",
                                  "clearableByDealer", "update", "priority", "action", "clearedBy",
                                  "timestampFirst", "count", "optionalfieldType", "notifyUser",
                                  "optionalfieldData", "clearableByUser", "equipmentType"};

bool isLeaf(JSONNODE* node) { return json_type(node) != JSON_NODE && json_type(node) != JSON_ARRAY; }

// An alert record holding only alert members; `cleared` is set when it holds "clearedBy".
bool alertRecord(JSONNODE* alert, bool& cleared) {
    if (json_type(alert) != JSON_NODE) return false;
    for (json_index_t i = 0; i < json_size(alert); ++i) {
        JSONNODE* member = json_at(alert, i);
        const char* name = json_name_ref(member);
        if (!isLeaf(member) ||
            std::none_of(std::begin(kAlertKeys), std::end(kAlertKeys),
                         [&](const char* key) { return std::strcmp(key, name) == 0; }))
            return false;
        if (std::strcmp(name, "clearedBy") == 0) cleared = true;
    }
    return true;
}

// Where alert clears are written, and nothing else: {"system": {"alarms" | "errors" |
// "infoalerts": {"active": [{"id", "alert": {...}}], "alertCmd": {"alert": {...}}}}}, with a
// "clearedBy" in at least one alert. A "clearedBy" anywhere else opens nothing.
bool alertClear(JSONNODE* system) {
    if (std::strcmp(json_name_ref(system), "system") != 0 || json_type(system) != JSON_NODE ||
        json_size(system) == 0)
        return false;
    bool cleared = false;
    for (json_index_t i = 0; i < json_size(system); ++i) {
        JSONNODE* list = json_at(system, i);
        const std::string listName = json_name_ref(list);
        if ((listName != "alarms" && listName != "errors" && listName != "infoalerts") || json_type(list) != JSON_NODE)
            return false;
        for (json_index_t j = 0; j < json_size(list); ++j) {
            JSONNODE* part = json_at(list, j);
            const std::string partName = json_name_ref(part);
            if (partName == "alertCmd") {
                if (json_type(part) != JSON_NODE || json_size(part) != 1 ||
                    std::strcmp(json_name_ref(json_at(part, 0)), "alert") != 0 ||
                    !alertRecord(json_at(part, 0), cleared))
                    return false;
            } else if (partName == "active" && json_type(part) == JSON_ARRAY) {
                for (json_index_t k = 0; k < json_size(part); ++k) {
                    JSONNODE* entry = json_at(part, k);
                    if (json_type(entry) != JSON_NODE) return false;
                    for (json_index_t m = 0; m < json_size(entry); ++m) {
                        JSONNODE* member = json_at(entry, m);
                        const std::string memberName = json_name_ref(member);
                        if (memberName == "alert" ? !alertRecord(member, cleared)
                                                  : memberName != "id" || !isLeaf(member))
                            return false;
                    }
                }
            } else {
                return false;
            }
        }
    }
    return cleared;
}

// ---- Server addresses ----

// The host of an http or https URL, in lower case; false for any other text, and for one
// that readers could split another way (user part, back slash, white space, control bytes).
bool urlHost(const std::string& url, std::string& host) {
    size_t at = 0;
    for (const char* scheme : {"http://", "https://"}) {
        const size_t n = std::strlen(scheme);
        if (url.size() > n && strncasecmp(url.c_str(), scheme, n) == 0) at = n;
    }
    if (at == 0) return false;
    for (unsigned char c : url)
        if (c <= ' ' || c >= 0x7f || c == '@' || c == '\\') return false;
    const size_t end = url.find_first_of("/?#", at);
    std::string authority = url.substr(at, end == std::string::npos ? std::string::npos : end - at);
    const size_t colon = authority.rfind(':');
    if (colon != std::string::npos && authority.find(']', colon) == std::string::npos) {
        const std::string port = authority.substr(colon + 1);
        if (port.empty() || port.size() > 5 ||
            !std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); }))
            return false;
        authority.erase(colon);
    }
    if (authority.empty()) return false;
    for (char& c : authority) {
        c = (char)std::tolower((unsigned char)c);
        if (!std::isalnum((unsigned char)c) && c != '.' && c != '-' && c != '[' && c != ']' && c != ':') return false;
    }
    host = authority;
    return true;
}

bool addressLiteral(const std::string& host) {
    return host.front() == '[' ||
           std::all_of(host.begin(), host.end(), [](unsigned char c) { return std::isdigit(c) || c == '.'; });
}

// The domains of the default tree's server addresses (serverAssigned.urlsSec): of a host
// name with three labels or more the name without its first label, else the host itself.
std::vector<std::string> serviceDomains() {
    static std::once_flag once;
    static std::vector<std::string> domains;
    std::call_once(once, [] {
        Initializer defaults;
        if (defaults.Init() != 0) return;
        JSONNODE* assigned = json_get(defaults.default_tree(), "serverAssigned");
        JSONNODE* urls = json_get(assigned, "urlsSec");
        for (json_index_t i = 0; i < json_size(urls); ++i) {
            JSONNODE* member = json_at(urls, i);
            std::string host;
            if (json_type(member) != JSON_STRING) continue;
            json_char* text = json_as_string(member);
            const bool isUrl = urlHost(text ? text : "", host);
            json_free(text);
            if (!isUrl) continue;
            const size_t dot = host.find('.');
            if (!addressLiteral(host) && dot != std::string::npos && host.find('.', dot + 1) != std::string::npos)
                host.erase(0, dot + 1);
            if (std::find(domains.begin(), domains.end(), host) == domains.end()) domains.push_back(host);
        }
        if (domains.empty()) syslog(LOG_WARNING, "Publish: the default tree holds no server address");
    });
    return domains;
}

bool inServiceDomain(const std::string& url) {
    std::string host;
    if (!urlHost(url, host)) return false;
    for (const std::string& domain : serviceDomains()) {
        if (host == domain) return true;
        if (!addressLiteral(domain) && host.size() > domain.size() + 1 &&
            host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
            host[host.size() - domain.size() - 1] == '.')
            return true;
    }
    return false;
}

const char* const kUrlKeys[] = {"dataUpload", "firmwareDownload", "notification"};

// Every member of every urlsSec (names compared without case) of the serverAssigned node:
// a URL in the service domain. Logs each one refused (at debug level: the gateway sums the
// refusals per session, as a client may send them at will).
bool urlsInDomain(JSONNODE* assigned) {
    bool all = true;
    for (json_index_t i = 0; i < json_size(assigned); ++i) {
        JSONNODE* urls = json_at(assigned, i);
        if (strcasecmp(json_name_ref(urls), "urlsSec") != 0) continue;
        if (json_type(urls) != JSON_NODE) {
            syslog(LOG_DEBUG, "Publish: serverAssigned.urlsSec that is no object needs Expert access");
            all = false;
            continue;
        }
        for (json_index_t j = 0; j < json_size(urls); ++j) {
            JSONNODE* member = json_at(urls, j);
            bool fine = false;
            if (json_type(member) == JSON_STRING) {
                json_char* text = json_as_string(member);
                fine = inServiceDomain(text ? text : "");
                json_free(text);
            }
            if (fine) continue;
            all = false;
            // The member's name only when it is one of ours: no client's text in the line.
            const char* name = json_name_ref(member);
            const char* const* known = std::find_if(std::begin(kUrlKeys), std::end(kUrlKeys),
                                                    [&](const char* key) { return std::strcmp(key, name) == 0; });
            syslog(LOG_DEBUG, "Publish: serverAssigned.urlsSec.%s outside the service domain needs Expert access",
                   known != std::end(kUrlKeys) ? *known : "(other member)");
        }
    }
    return all;
}

// The owners' members of serverAssigned: the controller's identity and claim, written by the
// relay's programs, and its tokens. Below Expert a client writes the server addresses alone.
const char* const kOwnedKeys[] = {"claimStatus", "identities", "security"};

// The serverAssigned node holds nothing but urlsSec (names compared without case) with its
// addresses in the service domain. Logs each member refused.
bool assignedBelowExpert(JSONNODE* assigned) {
    if (json_type(assigned) != JSON_NODE) {
        syslog(LOG_DEBUG, "Publish: serverAssigned that is no object needs Expert access");
        return false;
    }
    bool all = true;
    for (json_index_t i = 0; i < json_size(assigned); ++i) {
        const char* name = json_name_ref(json_at(assigned, i));
        if (strcasecmp(name, "urlsSec") == 0) continue;
        all = false;
        // The member's name only when it is one of ours: no client's text in the line.
        const char* const* known = std::find_if(std::begin(kOwnedKeys), std::end(kOwnedKeys),
                                                [&](const char* key) { return strcasecmp(key, name) == 0; });
        syslog(LOG_DEBUG, "Publish: serverAssigned.%s needs Expert access",
               known != std::end(kOwnedKeys) ? *known : "(other member)");
    }
    return urlsInDomain(assigned) && all;
}

// ---- Text lengths ----

bool textsWithin(JSONNODE* node, size_t bound) {
    if (std::strlen(json_name_ref(node)) > bound) return false;
    const int type = json_type(node);
    if (type == JSON_STRING) {
        size_t length = 0;
        json_string_ref(node, &length);
        return length <= bound;
    }
    if (type != JSON_NODE && type != JSON_ARRAY) return true;
    for (json_index_t i = 0; i < json_size(node); ++i)
        if (!textsWithin(json_at(node, i), bound)) return false;
    return true;
}

// ---- Names written twice ----

bool namesOnce(JSONNODE* node) {
    const int type = json_type(node);
    if (type != JSON_NODE && type != JSON_ARRAY) return true;
    std::set<std::string> seen;
    for (json_index_t i = 0; i < json_size(node); ++i) {
        JSONNODE* member = json_at(node, i);
        if (type == JSON_NODE) {
            std::string name = json_name_ref(member);
            for (char& c : name) c = (char)std::tolower((unsigned char)c);
            if (!seen.insert(name).second) return false;
        }
        if (!namesOnce(member)) return false;
    }
    return true;
}

// One top-level node: by its own name for a parameter change or a command, else by the first
// listed key name found in it (the listed order), else Expert.
Verdict judgeNode(JSONNODE* node, eQO_USR_Access_ access, QoSystemStatus::operatingModeEnum mode) {
    const std::string name = json_name_ref(node);
    int id = 0;
    if (name == "parameterUpdate")
        return idOf(node, "pid", id) ? byPid(id, access, mode) : QO_PUBLISH_PERFORM_ERROR;
    if (name == "command")
        return idOf(node, "cmdID", id) ? byCommand(id, access, mode) : QO_PUBLISH_PERFORM_ERROR;
    if (alertClear(node)) return basicOnly(access);
    std::set<std::string> names{name};
    keyNames(node, names);
    if (names.count("clock") || names.count("country")) return expertThenService(access, mode);
    if (names.count("wifiDirectConfig")) return expertOnly(access);
    // What every level may write is let through only at its own place in the tree: a key of
    // that name anywhere else (next to a PIN, say) opens nothing.
    if (name == "serverAssigned")
        return access == QO_USER_ACCESS_EXPERT || assignedBelowExpert(node) ? QO_PUBLISH_PERFORM
                                                                            : QO_PUBLISH_USER_ACCESS_EXPERT_REQUIRED;
    if (name == "logs" && json_type(node) == JSON_NODE && json_size(node) == 1 &&
        std::strcmp(json_name_ref(json_at(node, 0)), "debugloglevel") == 0)
        return QO_PUBLISH_PERFORM;
    if (names.count("spareIOWrite") || names.count("primarySpareIOWrite")) return expertThenService(access, mode);
    return expertOnly(access);
}

// Which refusal tells the client most: an unreadable document, then the level it lacks, then
// the mode.
int rank(Verdict verdict) {
    switch (verdict) {
        case QO_PUBLISH_PERFORM_ERROR: return 4;
        case QO_PUBLISH_USER_ACCESS_EXPERT_REQUIRED: return 3;
        case QO_PUBLISH_USER_ACCESS_BASIC_REQUIRED: return 2;
        case QO_PUBLISH_SERVICE_MODE_REQUIRED: return 1;
        default: return 0;
    }
}

}  // namespace

bool wgw_get_parameterUpdate_pid(const std::string& content, int& pid) {
    return idIn(content, "parameterUpdate", "pid", pid);
}

bool wgw_get_CommandId(const std::string& content, int& cmdID) { return idIn(content, "command", "cmdID", cmdID); }

eQO_PUBLISH_ACCESS_ wgw_check_parameter_edit(const WgPublishDocument& document, eQO_USR_Access_ access,
                                             QoSystemStatus::operatingModeEnum operatingMode) {
    JSONNODE* root = document.root;
    if (!root || json_type(root) != JSON_NODE || json_size(root) == 0) {
        syslog(LOG_WARNING, "Invalid JSON (%zu bytes)", document.text.size());
        return QO_PUBLISH_PERFORM_ERROR;
    }
    Verdict strictest = QO_PUBLISH_PERFORM;
    for (json_index_t i = 0; i < json_size(root); ++i) {
        const Verdict verdict = judgeNode(json_at(root, i), access, operatingMode);
        if (rank(verdict) > rank(strictest)) strictest = verdict;
    }
    return strictest;
}

eQO_PUBLISH_ACCESS_ wgw_check_parameter_edit(const std::string& content, eQO_USR_Access_ access,
                                             QoSystemStatus::operatingModeEnum operatingMode) {
    Node root(json_parse_n(content.data(), content.size()));
    return wgw_check_parameter_edit(WgPublishDocument{root.get(), content}, access, operatingMode);
}

eQO_PUBLISH_DOCUMENT_ wgw_publish_document(JSONNODE* data, WgPublishDocument& document) {
    document = WgPublishDocument{};
    if (!data) return QO_PUBLISH_DOCUMENT_UNREADABLE;
    if (!namesOnce(data)) return QO_PUBLISH_DOCUMENT_NAME_TWICE;
    json_char* text = json_write_formatted(data);
    document.root = data;
    document.text = text ? text : "";
    json_free(text);
    return QO_PUBLISH_DOCUMENT_OK;
}

eQO_PUBLISH_DOCUMENT_ wgw_publish_document(const std::string& content, std::string& written) {
    Node root(json_parse_n(content.data(), content.size()));
    WgPublishDocument document;
    const eQO_PUBLISH_DOCUMENT_ outcome = wgw_publish_document(root.get(), document);
    written = std::move(document.text);
    return outcome;
}

bool wgw_server_assigned_allowed(const WgPublishDocument& document, eQO_USR_Access_ access) {
    if (access == QO_USER_ACCESS_EXPERT) return true;
    JSONNODE* root = document.root;
    bool all = true;
    for (json_index_t i = 0; i < json_size(root); ++i) {
        JSONNODE* node = json_at(root, i);
        if (json_type(root) == JSON_NODE && strcasecmp(json_name_ref(node), "serverAssigned") == 0 &&
            !assignedBelowExpert(node))
            all = false;
    }
    return all;
}

bool wgw_urls_members_known(const WgPublishDocument& document, eQO_USR_Access_ access) {
    if (access == QO_USER_ACCESS_EXPERT) return true;
    JSONNODE* root = document.root;
    if (json_type(root) != JSON_NODE) return true;
    for (json_index_t i = 0; i < json_size(root); ++i) {
        JSONNODE* assigned = json_at(root, i);
        if (strcasecmp(json_name_ref(assigned), "serverAssigned") != 0 || json_type(assigned) != JSON_NODE) continue;
        for (json_index_t j = 0; j < json_size(assigned); ++j) {
            JSONNODE* urls = json_at(assigned, j);
            if (strcasecmp(json_name_ref(urls), "urlsSec") != 0 || json_type(urls) != JSON_NODE) continue;
            for (json_index_t k = 0; k < json_size(urls); ++k) {
                const char* name = json_name_ref(json_at(urls, k));
                if (std::none_of(std::begin(kUrlKeys), std::end(kUrlKeys),
                                 [&](const char* key) { return std::strcmp(key, name) == 0; }))
                    return false;
            }
        }
    }
    return true;
}

bool wgw_texts_bounded(const WgPublishDocument& document, eQO_USR_Access_ access) {
    return access == QO_USER_ACCESS_EXPERT || !document.root || textsWithin(document.root, kWgBelowExpertTextBytes);
}

bool wgw_server_assigned_allowed(const std::string& content, eQO_USR_Access_ access) {
    Node root(json_parse_n(content.data(), content.size()));
    return wgw_server_assigned_allowed(WgPublishDocument{root.get(), content}, access);
}

bool wgw_service_mode(QoSystemStatus::operatingModeEnum mode) {
    return mode == QoSystemStatus::kOperatingModeFactoryRunTest || mode == QoSystemStatus::kOperatingModeService;
}
