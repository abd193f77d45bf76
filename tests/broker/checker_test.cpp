// The object checker: which documents web clients and the remote relay may publish, what is
// stripped from the relay's, and which clock values are refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Initializer.h"
#include "qo_json_obj_checker.h"
#include "qo_json_obj_visit.h"
#include "qo_test_support.h"

namespace {

struct Case {
    const char* name;
    const char* text;
    QoJsonCheckMode mode;
    int result;
    const char* after;  // the rewritten text, or nullptr when unchanged (refused)
    const char* logs;   // a log line the check writes, or nullptr
};

const Case kCases[] = {
    {"not json", "{\"system\":", jsonCheckNormal, 2, nullptr, nullptr},
    {"empty object", "{}", jsonCheckNormal, 2, nullptr, nullptr},
    {"kind outside the registry", "{\"version\":{\"schemaVersion\":\"1\"}}", jsonCheckNormal, 2, nullptr, nullptr},
    {"two top-level keys", "{\"system\":{},\"fwm\":{}}", jsonCheckNormal, 2, nullptr, nullptr},
    {"unknown key dropped", "{\"parameterUpdate\":{\"pid\":7,\"bogus\":true}}", jsonCheckNormal, 0,
     "{\"parameterUpdate\":{\"pid\":7}}", nullptr},
    {"array kind, unknown key dropped", "{\"interfaces\":[{\"id\":1,\"bogus\":1,\"config\":{\"command\":\"associate\"}}]}",
     jsonCheckNormal, 0, "{\"interfaces\":[{\"config\":{\"command\":\"associate\"},\"id\":1}]}", nullptr},
    {"arrays in arrays", "{\"devices\":[{\"id\":2,\"device\":{\"parameters\":[{\"id\":5,\"bogus\":1}]}}]}",
     jsonCheckNormal, 0, "{\"devices\":[{\"device\":{\"parameters\":[{\"id\":5}]},\"id\":2}]}", nullptr},
    {"relay: time and clock setting stripped",
     "{\"system\":{\"time\":{\"sysUpTime\":5},\"clock\":{\"setRtcTime\":\"1\",\"localSetRtcTime\":\"2\",\"tz\":\"EST\"}}}",
     jsonCheckStrict, 1, "{\"system\":{\"clock\":{\"tz\":\"EST\"}}}", nullptr},
    {"relay: nothing to strip", "{\"system\":{\"clock\":{\"tz\":\"EST\"}}}", jsonCheckStrict, 0,
     "{\"system\":{\"clock\":{\"tz\":\"EST\"}}}", nullptr},
    {"web client keeps time and clock setting",
     "{\"system\":{\"time\":{\"sysUpTime\":5},\"clock\":{\"setRtcTime\":\"1\"}}}", jsonCheckNormal, 0,
     "{\"system\":{\"clock\":{\"setRtcTime\":\"1\"},\"time\":{\"sysUpTime\":5}}}", nullptr},
    {"offset at the limit", "{\"system\":{\"clock\":{\"offset\":86400}}}", jsonCheckNormal, 0,
     "{\"system\":{\"clock\":{\"offset\":86400}}}", nullptr},
    {"offset below the limit", "{\"system\":{\"clock\":{\"offset\":-86400}}}", jsonCheckStrict, 0,
     "{\"system\":{\"clock\":{\"offset\":-86400}}}", nullptr},
    {"offset beyond", "{\"system\":{\"clock\":{\"offset\":86401}}}", jsonCheckNormal, 2, nullptr,
     "Invalid time offset 86401"},
    {"dst offset", "{\"system\":{\"clock\":{\"dstOffset\":1800}}}", jsonCheckNormal, 2, nullptr,
     "Invalid DST offset 1800"},
    {"unknown zone", "{\"system\":{\"clock\":{\"tz\":\"Mars\"}}}", jsonCheckNormal, 2, nullptr,
     "Invalid time zone name (empty)"},
    {"unknown format", "{\"system\":{\"clock\":{\"format\":\"36hour\"}}}", jsonCheckNormal, 2, nullptr,
     "Invalid clock format"},
    {"a double field keeps its kind", "{\"system\":{\"info\":{\"address\":{\"latitude\":45,\"longitude\":-73.5}}}}",
     jsonCheckNormal, 0, "{\"system\":{\"info\":{\"address\":{\"longitude\":-73.5,\"latitude\":45.0}}}}", nullptr},
};

std::string written(const JSONNODE* node) {
    json_char* text = json_write(node);
    std::string result = text ? text : "";
    json_free(text);
    return result;
}

struct Tree {
    explicit Tree(const char* text) : node(json_parse(text)) {}
    ~Tree() { json_delete(node); }
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;
    JSONNODE* node;
};

}  // namespace

// Each document through both doors: the text, and the tree the broker parsed once, which
// the check rewrites in place (or leaves as it was when it refuses).
TEST(ObjectChecker, TableOfDocuments) {
    for (const Case& c : kCases) {
        qotest::StderrCapture capture;
        std::string text = c.text;
        EXPECT_EQ(qoCheckJson(text, c.mode), c.result) << c.name;
        EXPECT_EQ(text, c.after ? c.after : c.text) << c.name;
        if (c.logs) {
            EXPECT_NE(capture.text().find(c.logs), std::string::npos) << c.name;
        }

        Tree parsed(c.text);
        if (!parsed.node) continue;  // no tree to hand over
        Tree original(c.text);
        EXPECT_EQ(qoCheckJson(parsed.node, c.mode), c.result) << c.name;
        if (c.after) {
            EXPECT_EQ(written(parsed.node), c.after) << c.name;
            // The same tree the rewritten text reads back as.
            Tree reread(c.after);
            EXPECT_TRUE(json_equal(parsed.node, reread.node)) << c.name;
        } else {
            EXPECT_TRUE(json_equal(parsed.node, original.node)) << c.name;
        }
    }
}

TEST(ObjectChecker, EveryBadClockFieldIsLogged) {
    qotest::StderrCapture capture;
    std::string text = "{\"system\":{\"clock\":{\"offset\":-90000,\"dstOffset\":1,\"format\":\"x\",\"tz\":\"\"}}}";
    EXPECT_EQ(qoCheckJson(text, jsonCheckStrict), 2);
    const std::string log = capture.text();
    for (const char* line : {"Invalid time offset -90000", "Invalid time zone name (empty)", "Invalid DST offset 1",
                             "Invalid clock format"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
}

TEST(ObjectChecker, OnlyTheFourteenRegisteredKindsAreChecked) {
    // Every top-level key of the factory with an empty node: the registered kinds are
    // accepted as they are; every other kind is refused and left alone.
    const std::vector<std::string> registered = {
        "centerButton", "command", "devices", "fwm", "interfaces", "logs", "resetVum", "system", "privateNode",
        "parameterUpdate", "parameterReset", "userAccess", "serverAssigned", "errorRecovery"};
    const std::vector<std::string> others = {
        "nmDbusNotifications", "usb", "nmVumwifi", "performance", "perfSystem", "perfSC", "perfDCM", "perfIU",
        "perfOU", "perfZones", "ledErrorType", "version", "rgw", "rgwConfig", "rgwCommand", "rgwDiagnostics",
        "rgwStatus", "identities", "token", "urls", "dlm", "remoteStatus", "systemCommandRequest", "vumLog",
        "connectionManagement"};
    auto check = [](const std::string& key, int result) {
        const bool array = key == "devices" || key == "interfaces" || key == "perfZones" || key == "connectionManagement";
        const std::string document = "{\"" + key + "\":" + (array ? "[]" : "{}") + "}";
        for (QoJsonCheckMode mode : {jsonCheckNormal, jsonCheckStrict}) {
            std::string text = document;
            EXPECT_EQ(qoCheckJson(text, mode), result) << key << " mode " << mode;
            EXPECT_EQ(text, document) << key << " mode " << mode;
        }
    };
    for (const std::string& key : registered) check(key, 0);
    for (const std::string& key : others) check(key, 2);
}

// The registered kinds' nodes of the built-in default tree, each published alone in both
// modes: the tree the broker parsed once and the check rewrote is the one the checked text
// reads back as, to the names of array entries, and that text is the data object's own.
TEST(ObjectChecker, ParsedAndTextDocumentsOfTheDefaultTreeAgree) {
    std::string defaults;
    getDefaultTree(defaults);
    Tree tree(defaults.c_str());
    ASSERT_NE(tree.node, nullptr);
    int checked = 0;
    for (json_index_t i = 0; i < json_size(tree.node); ++i) {
        JSONNODE* document = json_new(JSON_NODE);
        json_push_back(document, json_duplicate(json_at(tree.node, i)));
        const std::string text = written(document);
        json_delete(document);
        for (QoJsonCheckMode mode : {jsonCheckNormal, jsonCheckStrict}) {
            std::string rewritten = text;
            const int result = qoCheckJson(rewritten, mode);
            Tree parsed(text.c_str());
            EXPECT_EQ(qoCheckJson(parsed.node, mode), result) << text;
            if (result == QO_JSON_CHECK_REFUSED) continue;
            ++checked;
            EXPECT_EQ(written(parsed.node), rewritten) << text;
            Tree reread(rewritten.c_str());
            EXPECT_TRUE(json_equal(parsed.node, reread.node)) << text;
            if (mode == jsonCheckNormal) {
                // Nothing is stripped there: the document its data object writes.
                std::string own;
                qo_json_obj_visit(*QoJsonObjFactory().makeObj(text), [&own](auto& o) { o.toJson(own); });
                EXPECT_EQ(rewritten, own);
            }
        }
    }
    EXPECT_EQ(checked, 2 * 14);  // each of the fourteen kinds has a node in the default tree
}
