// Which notifications a full queue's backlog may drop or replace, judged on the built-in
// default tree: state (saved nodes, transient status) may go, commands, requests and events
// never; only saved nodes outside arrays are replaced, each node by a newer one of itself.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Initializer.h"
#include "QoNotifiedNodes.h"

namespace {

struct NodeDelete {
    void operator()(JSONNODE* node) const { json_delete(node); }
};
using Node = std::unique_ptr<JSONNODE, NodeDelete>;

struct Case {
    const char* fragment;
    bool droppable;
    const char* key;
};

TEST(NotifiedNodes, DroppedAndReplacedByTheNodesSet) {
    std::string text;
    getDefaultTree(text);
    Node tree(json_parse(text.c_str()));
    ASSERT_TRUE(tree);
    const Case cases[] = {
        // Commands and requests: never dropped.
        {R"({"parameterUpdate":{"pid":1024,"value":"35.5"}})", false, ""},
        {R"({"command":{"cmdID":14,"deviceAddress":"2"}})", false, ""},
        {R"({"systemCommandRequest":{"reboot":"REBOOT"}})", false, ""},
        {R"({"rgw":{"command":{"code":"ping"}}})", false, ""},
        {R"({"parameterReset":{"resetAll":true}})", false, ""},
        {R"({"vumLog":{"logType":"transactionLogs"}})", false, ""},
        {R"({"system":{"errors":{"alertCmd":{"alert":{}}}}})", false, ""},
        {R"({"interfaces":[{"id":0,"config":{"command":"scan"}}]})", false, ""},
        // A command beside state keeps the whole text.
        {R"({"system":{"status":{"door":"open"},"errors":{"alertCmd":{"alert":{}}}}})", false, ""},
        // Transient status: dropped, never replaced.
        {R"({"system":{"status":{"door":"open"}}})", true, ""},
        {R"({"devices":[{"id":1,"device":{"status":{"boardVoltage":5}}}]})", true, ""},
        {R"({"system":{"errors":{"active":[{"id":0,"alert":{}}]}}})", true, ""},
        {R"({"rgw":{"status":{"rgwUp":true}}})", true, ""},
        // Saved nodes: dropped, and replaced by a newer value of exactly the same nodes; each
        // member of an object is a node of its own.
        {R"({"system":{"config":{"name":"a"}}})", true, "/system/config/name;"},
        {R"({"system":{"config":{"name":"a","language":"german"}}})", true, "/system/config/name;/system/config/language;"},
        {R"({"logs":{"debugloglevel":"LOG_DEBUG"}})", true, "/logs/debugloglevel;"},
        // Saved nodes in an array go by position: dropped, never replaced.
        {R"({"system":{"parameters":[{"id":1,"parameter":{"value":"5"}}]}})", true, ""},
        {"{}", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fragment);
        Node fragment(json_parse(c.fragment));
        ASSERT_TRUE(fragment);
        const QoNotifiedNodes kind = QoNotifiedNodes::of(fragment.get(), tree.get());
        EXPECT_EQ(kind.droppable, c.droppable);
        EXPECT_EQ(kind.key, c.key);
    }
    // Anything else (a reply, a delete notice) is kept.
    EXPECT_FALSE(QoNotifiedNodes().droppable);
}

}  // namespace
