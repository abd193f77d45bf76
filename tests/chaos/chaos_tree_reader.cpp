#include "chaos_tree_reader.h"

#include <cstdlib>
#include <cstring>

#include "chaos_time.h"
#include "qo_json.h"
#include "qo_test_support.h"

namespace chaos {

namespace {

// The written field: a text of serverAssigned that an Operator client may write and that no
// program of the run acts on (a URL in the service domain, which a client below Expert may set).
const char kValuePrefix[] = "http://upload.vum-cloud.invalid/chaos/";

// The first member so named, depth first; null when there is none.
JSONNODE* findMember(JSONNODE* node, const char* name) {
    const json_index_t count = json_size(node);
    for (json_index_t i = 0; i < count; ++i) {
        JSONNODE* member = json_at(node, i);
        const json_char* memberName = json_name_ref(member);
        if (memberName && std::strcmp(memberName, name) == 0) return member;
    }
    for (json_index_t i = 0; i < count; ++i) {
        JSONNODE* member = json_at(node, i);
        const int kind = json_type(member);
        if (kind != JSON_NODE && kind != JSON_ARRAY) continue;
        if (JSONNODE* found = findMember(member, name)) return found;
    }
    return nullptr;
}

std::string textOf(JSONNODE* node) {
    json_char* text = json_as_string(node);
    std::string result = text ? text : "";
    json_free(text);
    return result;
}

long numberOf(const std::string& value) {
    const size_t length = sizeof kValuePrefix - 1;
    if (value.compare(0, length, kValuePrefix) != 0) return -1;
    return std::atol(value.c_str() + length);
}

// The written number in a document holding serverAssigned; -2 when the document has none.
long valueIn(const std::string& document) {
    JSONNODE* root = json_parse(document.c_str());
    if (!root) return -2;
    JSONNODE* assigned = findMember(root, "serverAssigned");
    JSONNODE* field = assigned ? findMember(assigned, "dataUpload") : nullptr;
    const long value = field ? numberOf(textOf(field)) : -2;
    json_delete(root);
    return value;
}

}  // namespace

TreeReader::TreeReader(eQO_CMP_IDs_ id, std::string queue, long maxMsg, long msgSize)
    : id_(id), queue_(std::move(queue)), maxMsg_(maxMsg), msgSize_(msgSize) {
    reconnect();
}

void TreeReader::reconnect() {
    // A new queue and a new descriptor of the broker's request queue, as a program starting
    // anew would open them.
    component_.reset();
    component_.reset(new brokertest::Component(id_, queue_, maxMsg_, msgSize_));
}

std::string TreeReader::get(const std::string& path, int ms) {
    // Answers that came after their wait ended are dropped first: a full queue would hold up
    // the broker.
    component_->drain(0);
    const std::string tag = "chaos" + std::to_string(++tag_);
    component_->request("get", path, tag);
    const std::string prefix = "sender_id:" + tag + ";";
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const long left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) return "";
        const std::string message = component_->next((int)left);
        if (message.compare(0, prefix.size(), prefix) == 0) return message.substr(prefix.size());
    }
}

bool TreeReader::writtenValue(long& value, int ms) {
    const std::string answer = get("/serverAssigned/urlsSec", ms);
    if (answer.empty()) return false;
    const long found = valueIn(answer);
    if (found == -2) return false;
    value = found;
    return true;
}

bool TreeReader::activeAlarms(AlarmSet& alarms, int ms) {
    const std::string answer = get("/system/alarms/active", ms);
    JSONNODE* root = answer.empty() ? nullptr : json_parse(answer.c_str());
    JSONNODE* active = root ? findMember(root, "active") : nullptr;
    if (!active || json_type(active) != JSON_ARRAY) {
        json_delete(root);
        return false;
    }
    alarms.clear();
    for (json_index_t i = 0; i < json_size(active); ++i) {
        JSONNODE* alert = json_get(json_at(active, i), "alert");
        JSONNODE* still = alert ? json_get(alert, "isStillActive") : nullptr;
        if (!still || !json_as_bool(still)) continue;
        JSONNODE* address = json_get(alert, "equipmentAddress");
        JSONNODE* code = json_get(alert, "code");
        alarms.insert({address ? (int)json_as_int(address) : -1, code ? (int)json_as_int(code) : -1});
    }
    json_delete(root);
    return true;
}

std::string TreeReader::publishData(long n) {
    return std::string(R"({"serverAssigned":{"urlsSec":{"dataUpload":")") + kValuePrefix + std::to_string(n) +
           "\"}}}";
}

long TreeReader::savedValue(const std::string& root) {
    // The broker starts from saved_tree.json, or from its backup when that fails its check;
    // a file cut short does not parse, and the backup then speaks.
    for (const char* file : {"/vum/data/saved_tree.json", "/vum/data/saved_tree.json.bak"}) {
        const std::string text = qotest::readFile(root + file);
        if (text.empty()) continue;
        const long value = valueIn(text);
        if (value != -2) return value;
    }
    return -2;
}

}  // namespace chaos
