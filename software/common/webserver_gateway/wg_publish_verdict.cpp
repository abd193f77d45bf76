/*
 * Decides whether a published JSON document may be carried out at the caller's access level and in
 * the current operating mode. wgw_check_parameter_edit parses the document, has judgeNode rate
 * each top-level node and returns the refusal that ranks highest, so one refused node refuses the
 * whole document. Parameter changes and commands are judged by their number, other nodes by the
 * key names found in them. The two id getters parse the content on their own and share the lookup
 * that the judging uses.
 */
#include "wg_publish_verdict.h"

#include <strings.h>
#include <syslog.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>

#include "qo_json.h"

namespace {

// Deletes the whole parsed tree; the nodes that json_at hands out belong to that tree and must not
// be used once its root is gone.
struct NodeDeleter {
    void operator()(JSONNODE* node) const { json_delete(node); }
};
using Node = std::unique_ptr<JSONNODE, NodeDeleter>;

// These pids need a level above Operator rather than Expert. 1030 and 1032 stand in the service
// table too, so they also need a service mode.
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

// Takes the first match in document order and ignores case; a node that is not an object yields
// null.
JSONNODE* memberNoCase(JSONNODE* node, const char* name) {
    if (json_type(node) != JSON_NODE) return nullptr;
    for (json_index_t i = 0; i < json_size(node); ++i)
        if (strcasecmp(json_name_ref(json_at(node, i)), name) == 0) return json_at(node, i);
    return nullptr;
}

// A number, or a text starting with digits (an optional sign before them).
bool leadingInteger(JSONNODE* node, int& value) {
    const int type = json_type(node);
    if (type != JSON_NUMBER && type != JSON_STRING) return false;
    json_char* text = json_as_string(node);
    const std::string copy = text ? text : "";
    // The text belongs to the library and has to be released with its own function, hence the copy
    // made first.
    json_free(text);
    size_t at = 0;
    while (at < copy.size() && isspace((unsigned char)copy[at])) ++at;
    if (at < copy.size() && (copy[at] == '+' || copy[at] == '-')) ++at;
    // strtol gives 0 for a text without digits, which would look like a real id 0, so that case is
    // turned away here. " 1003x" gives 1003, while "x1003" and "+ 5" fail and leave value
    // untouched.
    if (at >= copy.size() || !isdigit((unsigned char)copy[at])) return false;
    value = (int)std::strtol(copy.c_str(), nullptr, 10);
    return true;
}

bool idOf(JSONNODE* root, const char* node, const char* member, int& value) {
    JSONNODE* parent = memberNoCase(root, node);
    return parent && leadingInteger(memberNoCase(parent, member), value);
}

bool idIn(const std::string& content, const char* node, const char* member, int& value) {
    Node root(json_parse_n(content.data(), content.size()));
    if (!root) {
        syslog(LOG_WARNING, "Invalid JSON, %s", content.substr(0, 500).c_str());
        return false;
    }
    return idOf(root.get(), node, member, value);
}

// Collects names at every depth. Array elements add no name themselves but are searched:
// {"a":[{"b":1}]} gives a and b.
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

// The level is checked before the mode, so a caller who lacks both is told about the level.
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

// Pid 1030 at Operator is refused for the level; at any other level it passes in a service mode
// and is otherwise refused for the mode. Pid 1005 needs Expert but no particular mode.
Verdict byPid(int pid, eQO_USR_Access_ access, QoSystemStatus::operatingModeEnum mode) {
    const bool basic = among(kBasicPid, pid);
    if (basic && access == QO_USER_ACCESS_OPERATOR) return QO_PUBLISH_USER_ACCESS_BASIC_REQUIRED;
    if (!basic && access != QO_USER_ACCESS_EXPERT) return QO_PUBLISH_USER_ACCESS_EXPERT_REQUIRED;
    // A pid in neither group, such as 1050, has already passed the Expert check above and has no
    // mode condition.
    if (!basic && !expertPid(pid)) return QO_PUBLISH_PERFORM;
    return among(kServicePid, pid) && !wgw_service_mode(mode) ? QO_PUBLISH_SERVICE_MODE_REQUIRED : QO_PUBLISH_PERFORM;
}

// Command 4 needs Expert in any mode, 11 to 19 and 23 need Expert and a service mode, and every
// other number, unknown ones included, needs just a level above Operator.
Verdict byCommand(int cmdID, eQO_USR_Access_ access, QoSystemStatus::operatingModeEnum mode) {
    if (cmdID == 4) return expertOnly(access);
    if ((cmdID >= 11 && cmdID <= 19) || cmdID == 23) return expertThenService(access, mode);
    return basicOnly(access);
}

// One top-level node: by its own name for a parameter change or a command, else by the first
// listed key name found in it (the listed order), else Expert.
Verdict judgeNode(JSONNODE* root, JSONNODE* node, eQO_USR_Access_ access, QoSystemStatus::operatingModeEnum mode) {
    const std::string name = json_name_ref(node);
    int id = 0;
    if (name == "parameterUpdate")
        return idOf(root, "parameterUpdate", "pid", id) ? byPid(id, access, mode) : QO_PUBLISH_PERFORM_ERROR;
    if (name == "command")
        return idOf(root, "command", "cmdID", id) ? byCommand(id, access, mode) : QO_PUBLISH_PERFORM_ERROR;
    // Seeded with the node's own name, because keyNames adds only the names beneath it.
    std::set<std::string> names{name};
    keyNames(node, names);
    if (names.count("clearedBy")) return basicOnly(access);
    if (names.count("clock") || names.count("country")) return expertThenService(access, mode);
    if (names.count("wifiDirectConfig")) return expertOnly(access);
    // What every level may write is let through only at its own place in the tree: a key of
    // that name anywhere else (next to a PIN, say) opens nothing.
    if (name == "serverAssigned" || (name == "logs" && json_type(node) == JSON_NODE && json_size(node) == 1 &&
                                     std::strcmp(json_name_ref(json_at(node, 0)), "debugloglevel") == 0))
        return QO_PUBLISH_PERFORM;
    // Has to come before the final return, which would ask for Expert but not for a service mode.
    if (names.count("spareIOWrite") || names.count("primarySpareIOWrite")) return expertThenService(access, mode);
    // A node that nothing above recognises falls to the Expert check, so a new key is restricted
    // until it gets a rule here.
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

// pid is left as it was when the result is false.
bool wgw_get_parameterUpdate_pid(const std::string& content, int& pid) {
    return idIn(content, "parameterUpdate", "pid", pid);
}

bool wgw_get_CommandId(const std::string& content, int& cmdID) { return idIn(content, "command", "cmdID", cmdID); }

eQO_PUBLISH_ACCESS_ wgw_check_parameter_edit(const std::string& content, eQO_USR_Access_ access,
                                             QoSystemStatus::operatingModeEnum operatingMode) {
    Node root(json_parse_n(content.data(), content.size()));
    // An empty object is refused here, since the loop below would find nothing to object to and
    // let it through.
    if (!root || json_type(root.get()) != JSON_NODE || json_size(root.get()) == 0) {
        syslog(LOG_WARNING, "Invalid JSON, %s", content.substr(0, 500).c_str());
        return QO_PUBLISH_PERFORM_ERROR;
    }
    Verdict strictest = QO_PUBLISH_PERFORM;
    for (json_index_t i = 0; i < json_size(root.get()); ++i) {
        const Verdict verdict = judgeNode(root.get(), json_at(root.get(), i), access, operatingMode);
        // Only a higher rank replaces the verdict. With one node refused for the mode (1) and
        // another for lacking Expert (3), the answer is the Expert refusal, whichever comes first.
        if (rank(verdict) > rank(strictest)) strictest = verdict;
    }
    return strictest;
}

bool wgw_service_mode(QoSystemStatus::operatingModeEnum mode) {
    return mode == QoSystemStatus::kOperatingModeFactoryRunTest || mode == QoSystemStatus::kOperatingModeService;
}
