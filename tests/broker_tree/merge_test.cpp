// Merging under write access: component classes, arrays keyed by id, limits, meta keys,
// whole-or-nothing publishes, change detection and the save decision.
#include "tree_test_support.h"

using namespace treetest;

namespace {

class MergeTest : public TreeTest {};

const char* ClassName(eQO_COMPONENT_CLASS_ cls) {
    return cls == QO_INTERNAL ? "internal" : cls == QO_LOCAL_CLIENT ? "local" : "remote";
}

}  // namespace

// (component class, fragment) to the value read back afterwards.
TEST_F(MergeTest, WriteAccessTable) {
    struct Case {
        eQO_COMPONENT_CLASS_ cls;
        const char* fragment;
        const char* path;
        const char* after;  // "" when the node does not exist afterwards
        const char* log;    // a line the refusal logs, or null
    } cases[] = {
        // "local" containers: local clients yes, remote clients no.
        {QO_LOCAL_CLIENT, R"({"system":{"status":{"state":"OPERATION"}}})", "/system/status/state",
         R"({"system":{"status":{"state":"OPERATION"}}})", nullptr},
        {QO_REMOTE_CLIENT, R"({"system":{"status":{"state":"OPERATION"}}})", "/system/status/state",
         R"({"system":{"status":{"state":"POWER_DOWN"}}})",
         "PushPull DENY:TreeMerge@"},
        {QO_REMOTE_CLIENT, R"({"fwm":{"fwmUI":{"flashLED":true}}})", "/fwm/fwmUI/flashLED",
         R"({"fwm":{"fwmUI":{"flashLED":false}}})", "Component not authorized to update this node value - flashLED"},
        {QO_INTERNAL, R"({"system":{"status":{"state":"OPERATION"}}})", "/system/status/state",
         R"({"system":{"status":{"state":"OPERATION"}}})", nullptr},
        // "remote" containers: both client classes.
        {QO_REMOTE_CLIENT, R"({"system":{"info":{"name":"Shop"}}})", "/system/info/name",
         R"({"system":{"info":{"name":"Shop"}}})", nullptr},
        {QO_LOCAL_CLIENT, R"({"parameterUpdate":{"pid":7}})", "/parameterUpdate/pid",
         R"({"parameterUpdate":{"pid":7}})", nullptr},
        // New members too; sub-containers judge themselves.
        {QO_LOCAL_CLIENT, R"({"system":{"info":{"extra":1}}})", "/system/info/extra",
         R"({"system":{"info":{"extra":1}}})", nullptr},
        {QO_LOCAL_CLIENT, R"({"system":{"info":{"address":{"city":"Oslo"}}}})", "/system/info/address/city",
         R"({"system":{"info":{"address":{"city":"Oslo"}}}})", nullptr},
        // "internal" and unmarked containers: only the system's own programs.
        {QO_LOCAL_CLIENT, R"({"privateNode":{"basic":{"pin":"1234"}}})", "/privateNode/basic/pin",
         R"({"privateNode":{"basic":{"pin":""}}})", "Component not authorized to update this node value - pin"},
        {QO_REMOTE_CLIENT, R"({"userAccess":{"passcode":{"pin":"1"}}})", "/userAccess/passcode/pin",
         R"({"userAccess":{"passcode":{"pin":""}}})", nullptr},
        {QO_INTERNAL, R"({"privateNode":{"basic":{"pin":"1234"}}})", "/privateNode/basic/pin",
         R"({"privateNode":{"basic":{"pin":"1234"}}})", nullptr},
        {QO_LOCAL_CLIENT, R"({"system":{"newLeaf":5}})", "/system/newLeaf", "",
         "Component not authorized to publish new nodes"},
        {QO_INTERNAL, R"({"system":{"newLeaf":5}})", "/system/newLeaf", R"({"system":{"newLeaf":5}})", nullptr},
        {QO_REMOTE_CLIENT, R"({"newTop":{"a":1}})", "/newTop", "", "No node with name - newTop - skipping this node"},
        // "openAll": everything below, new members and elements included.
        {QO_REMOTE_CLIENT, R"({"system":{"config":{"name":"Cold room","extra":{"x":1}}}})", "/system/config/extra",
         R"({"system":{"config":{"extra":{"x":1}}}})", nullptr},
        {QO_LOCAL_CLIENT, R"({"devices":[{"id":1,"device":{"deviceName":"Unit 1"}}]})", "/devices/1",
         R"({"devices":[{"id":1,"device":{"deviceName":"Unit 1"}}]})", nullptr},
        // Meta keys are not published by anybody.
        {QO_LOCAL_CLIENT, R"({"logs":{"writeAccess":"openAll"}})", "/logs/writeAccess",
         R"({"logs":{"writeAccess":"remote"}})", nullptr},
        {QO_INTERNAL, R"({"logs":{"writeAccess":"openAll"}})", "/logs/writeAccess",
         R"({"logs":{"writeAccess":"remote"}})", nullptr},
        {QO_INTERNAL, R"({"system":{"status":{"doNotPersist":false}}})", "/system/status/doNotPersist",
         R"({"system":{"status":{"doNotPersist":true}}})", nullptr},
        {QO_LOCAL_CLIENT, R"({"devices":[{"id":0,"maxItems":100000}]})", "/devices/0/maxItems",
         R"({"devices":[{"maxItems":16}]})", nullptr},
        {QO_INTERNAL, R"({"system":{"config":{"maxItems":3,"doNotPersist":true}}})", "/system/config/maxItems", "",
         nullptr},
        {QO_LOCAL_CLIENT, R"({"devices":[{"id":1,"writeAccess":"internal","device":{}}]})", "/devices/1/writeAccess",
         "", nullptr},
    };
    for (const Case& c : cases) {
        Restart();
        LogCapture log;
        EXPECT_EQ(0, Publish(*dm, c.fragment, c.cls)) << ClassName(c.cls) << " " << c.fragment;
        EXPECT_EQ(c.after, Get(*dm, c.path)) << ClassName(c.cls) << " " << c.fragment;
        if (c.log) { EXPECT_TRUE(log.has(c.log)) << ClassName(c.cls) << " " << c.fragment << "\n" << log.text(); }
    }
}

TEST_F(MergeTest, NewMembersComeLast) {
    ASSERT_EQ(0, Publish(*dm, R"({"system":{"newLeaf":5}})", QO_INTERNAL));
    JSONNODE* system = json_get(const_cast<JSONNODE*>(dm->data_tree()), "system");
    EXPECT_EQ("newLeaf", Name(json_at(system, json_size(system) - 1)));
}

TEST_F(MergeTest, AuthorityTable) {
    struct Case {
        const char* node;
        eQO_PUBLISH_AUTHORITY_ local;
        eQO_PUBLISH_AUTHORITY_ remote;
    } cases[] = {
        {R"({"writeAccess":"openAll"})", QO_ALLOW_PUBLISH_THIS_NODE_AND_BELOW, QO_ALLOW_PUBLISH_THIS_NODE_AND_BELOW},
        {R"({"writeAccess":"remote"})", QO_ALLOW_PUBLISH_THIS_NODE, QO_ALLOW_PUBLISH_THIS_NODE},
        {R"({"writeAccess":"local"})", QO_ALLOW_PUBLISH_THIS_NODE, QO_NO_PUBLISH_THIS_NODE},
        {R"({"writeAccess":"internal"})", QO_NO_PUBLISH_THIS_NODE, QO_NO_PUBLISH_THIS_NODE},
        {R"({"writeAccess":"OPENALL"})", QO_NO_PUBLISH_THIS_NODE, QO_NO_PUBLISH_THIS_NODE},
        {R"({"a":1})", QO_NO_PUBLISH_THIS_NODE, QO_NO_PUBLISH_THIS_NODE},
        {R"([{"id":1,"writeAccess":"openAll"},{"id":0,"writeAccess":"local"}])", QO_ALLOW_PUBLISH_THIS_NODE,
         QO_NO_PUBLISH_THIS_NODE},
        {R"([{"id":1,"writeAccess":"openAll"}])", QO_NO_PUBLISH_THIS_NODE, QO_NO_PUBLISH_THIS_NODE},
    };
    for (const Case& c : cases) {
        Json node = Parse(c.node);
        EXPECT_EQ(c.local, dm->GetPublishAuthorityForThisNode(node.get(), QO_LOCAL_CLIENT)) << c.node;
        EXPECT_EQ(c.remote, dm->GetPublishAuthorityForThisNode(node.get(), QO_REMOTE_CLIENT)) << c.node;
        EXPECT_EQ(QO_ALLOW_PUBLISH_THIS_NODE, dm->GetPublishAuthorityForThisNode(node.get(), QO_INTERNAL));
    }
    EXPECT_EQ(QO_NO_PUBLISH_THIS_NODE, dm->GetPublishAuthorityForThisNode(nullptr, QO_LOCAL_CLIENT));
}

TEST_F(MergeTest, ArrayElementsLandAtTheirIds) {
    ASSERT_EQ(0, Publish(*dm, R"({"devices":[{"id":3,"device":{"deviceName":"Three"}}]})", QO_LOCAL_CLIENT));
    EXPECT_EQ(R"({"devices":[{"id":1}]})", Get(*dm, "/devices/1"));
    EXPECT_EQ(R"({"devices":[{"id":2}]})", Get(*dm, "/devices/2"));
    EXPECT_EQ(R"({"devices":[{"id":3,"device":{"deviceName":"Three"}}]})", Get(*dm, "/devices/3"));
    // An existing element is merged into.
    ASSERT_EQ(0, Publish(*dm, R"({"devices":[{"id":3,"device":{"swRevision":"2"}}]})", QO_LOCAL_CLIENT));
    EXPECT_EQ(R"({"devices":[{"id":3,"device":{"deviceName":"Three","swRevision":"2"}}]})", Get(*dm, "/devices/3"));
    EXPECT_EQ(0, Publish(*dm, R"({"devices":[{"id":16}]})", QO_LOCAL_CLIENT));
    // Clients add no elements to an array whose template refuses them.
    LogCapture log;
    EXPECT_EQ(0, Publish(*dm, R"({"system":{"ports":[{"id":1,"port":{}}]}})", QO_LOCAL_CLIENT));
    EXPECT_TRUE(log.has("Component not authorized to publish new array index"));
    EXPECT_TRUE(log.has("Skipping this array index - 1"));
    EXPECT_EQ("", Get(*dm, "/system/ports/1"));
}

// Fragments with a structural fault are refused whole, for every class.
TEST_F(MergeTest, StructuralFaultsRefuseTheWholePublish) {
    struct Case {
        const char* fragment;
        const char* log;
    } cases[] = {
        {R"({"devices":[{"id":17}]})", "Array id 17 exceeded max items 16. Tree NOT updated!"},
        {R"({"devices":[{"device":{}}]})", "id indicating array index not found in source array element"},
        {R"({"devices":[{"id":-1}]})", "Invalid id in array element"},
        {R"({"devices":[5]})", "id indicating array index not found in source array element"},
        // Arrays without "maxItems" have a fixed limit: one message must not fill the memory.
        {R"({"devices":[{"id":1,"device":{"parameters":[{"id":100000000}]}}]})",
         "Array id 100000000 exceeded the limit 1024 of an array without max items. Tree NOT updated!"},
        {R"({"devices":[{"id":0,"device":{"newList":[{"id":5000}]}}]})", "exceeded the limit 1024"},
        {R"({"fwm":{"fwmdownloadinfo":[{"id":1025}]}})", "exceeded the limit 1024"},
        // The valid parts before the fault are not merged either.
        {R"({"system":{"config":{"name":"X"}},"devices":[{"id":1,"device":{"deviceName":"A"}},{"id":99}]})",
         "Array id 99 exceeded max items 16"},
        {R"({"devices":[{"id":2,"device":{"deviceName":"B"}},{"device":{}}]})", "id indicating array index"},
        {R"([{"id":0}])", "Published fragment is no object"},
    };
    for (const eQO_COMPONENT_CLASS_ cls : {QO_INTERNAL, QO_LOCAL_CLIENT}) {
        for (const Case& c : cases) {
            Restart();
            const std::string before = Text(dm->data_tree());
            LogCapture log;
            bool save = true;
            EXPECT_EQ(-1, Publish(*dm, c.fragment, cls, &save)) << c.fragment;
            EXPECT_FALSE(save) << c.fragment;
            EXPECT_EQ(before, Text(dm->data_tree())) << c.fragment;
            EXPECT_TRUE(log.has(c.log)) << c.fragment << "\n" << log.text();
        }
    }
    // At the limits themselves the publish is taken.
    EXPECT_EQ(0, Publish(*dm, R"({"fwm":{"fwmdownloadinfo":[{"id":1024}]}})", QO_INTERNAL));
    EXPECT_EQ(R"({"fwm":{"fwmdownloadinfo":[{"id":1024}]}})", Get(*dm, "/fwm/fwmdownloadinfo/1024"));
}

TEST_F(MergeTest, RaisedMaxItemsDoesNotLiftTheLimit) {
    EXPECT_EQ(0, Publish(*dm, R"({"devices":[{"id":0,"maxItems":1000000}]})", QO_REMOTE_CLIENT));
    EXPECT_EQ(-1, Publish(*dm, R"({"devices":[{"id":0,"maxItems":1000000},{"id":500}]})", QO_LOCAL_CLIENT));
    EXPECT_EQ(R"({"devices":[{"maxItems":16}]})", Get(*dm, "/devices/0/maxItems"));
}

// Where the tree holds an object and the fragment an array (or the reverse), that member is
// refused; nothing nameless lands in an object.
TEST_F(MergeTest, ContainerKindsMustAgree) {
    const std::string config = Get(*dm, "/system/config");
    const std::string devices = Get(*dm, "/devices");
    LogCapture log;
    EXPECT_EQ(0, Publish(*dm, R"({"system":{"config":[{"id":0,"name":"X"}],"clock":{"tz":"UTC"}}})", QO_INTERNAL));
    EXPECT_EQ(0, Publish(*dm, R"({"devices":{"x":1}})", QO_INTERNAL));
    EXPECT_EQ(0, Publish(*dm, R"({"system":{"config":{"name":{"first":"A"}}}})", QO_INTERNAL));
    EXPECT_TRUE(log.has("Node kind differs from the tree - config - skipping this node"));
    EXPECT_EQ(config, Get(*dm, "/system/config"));
    EXPECT_EQ(devices, Get(*dm, "/devices"));
    EXPECT_EQ(R"({"system":{"clock":{"tz":"UTC"}}})", Get(*dm, "/system/clock/tz"));
}

// What a publish gave the tree, as its subscribers are told: (class, fragment as merged, the
// document as its publisher sent it or null) to what is left of the fragment ("" for nothing).
TEST_F(MergeTest, WhatThePublishGaveTheTree) {
    ASSERT_EQ(0, Publish(*dm, R"({"devices":[{"id":1,"device":{"deviceName":"Unit 1"}}]})", QO_INTERNAL));
    struct Case {
        eQO_COMPONENT_CLASS_ cls;
        const char* fragment;
        const char* sent;
        const char* taken;
    } cases[] = {
        // Refused leaves go, and the containers they leave empty.
        {QO_REMOTE_CLIENT, R"({"system":{"status":{"state":"CONFIGURATION"},"config":{"name":"A"}}})", nullptr,
         R"({"system":{"config":{"name":"A"}}})"},
        {QO_REMOTE_CLIENT, R"({"errorRecovery":{"resetProcess":{"componentId":1200}}})", nullptr, ""},
        {QO_LOCAL_CLIENT, R"({"system":{"parameters":[{"id":3,"parameter":{"pid":1030}}]}})", nullptr, ""},
        // An existing element left with its id alone goes; a new element stays, id alone or not.
        {QO_INTERNAL, R"({"devices":[{"id":1,"writeAccess":"internal"}]})", nullptr, ""},
        {QO_INTERNAL, R"({"devices":[{"id":4,"maxItems":30}]})", nullptr, R"({"devices":[{"id":4}]})"},
        // A leaf against a container, a node of another kind, a meta key of an internal publish.
        {QO_INTERNAL, R"({"system":{"status":5,"config":{"name":"B"}}})", nullptr,
         R"({"system":{"config":{"name":"B"}}})"},
        {QO_INTERNAL, R"({"system":{"status":[{"id":1}],"config":{"doNotPersist":false,"name":"C"}}})", nullptr,
         R"({"system":{"config":{"name":"C"}}})"},
        // An empty container the tree had nothing to do with is left as published.
        {QO_INTERNAL, R"({"system":{"status":{}}})", nullptr, R"({"system":{"status":{}}})"},
        // Only what the publisher sent: by name, and array elements by id.
        {QO_LOCAL_CLIENT, R"({"system":{"config":{"name":"D","language":"english"}}})",
         R"({"system":{"config":{"name":"D"}}})", R"({"system":{"config":{"name":"D"}}})"},
        {QO_LOCAL_CLIENT, R"({"devices":[{"id":2,"device":{"deviceName":"U","deviceType":"VUM"}},{"id":1}]})",
         R"({"devices":[{"id":1},{"id":2,"device":{"deviceName":"U"}}]})",
         R"({"devices":[{"id":2,"device":{"deviceName":"U"}},{"id":1}]})"},
        // A container the checker emptied of all the publisher sent in it.
        {QO_REMOTE_CLIENT, R"({"system":{"clock":{}}})", R"({"system":{"clock":{"setRtcTime":"1"}}})", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fragment);
        Json fragment = Parse(c.fragment);
        Json sent = c.sent ? Parse(c.sent) : Json();
        bool save = false;
        ASSERT_EQ(0, dm->UpdateNode(fragment.get(), save, c.cls));
        dm->KeepTaken(fragment.get(), sent.get());
        EXPECT_EQ(json_size(fragment.get()) == 0 ? std::string() : Text(fragment.get()), c.taken);
    }
}

TEST_F(MergeTest, ChangeOnlySubscribersAreToldOfRealChanges) {
    // Without change-only subscribers everybody is told.
    ASSERT_EQ(0, Publish(*dm, R"({"system":{"status":{"state":"POWER_DOWN"}}})", QO_INTERNAL));
    EXPECT_TRUE(dm->PublishToAllSubscribers());

    ASSERT_EQ(0, dm->AddSubscriber(1400, "/system/status", true));
    struct Case {
        const char* fragment;
        bool changed;
    } cases[] = {
        {R"({"system":{"status":{"state":"POWER_DOWN"}}})", false},
        {R"({"system":{"status":{"state":"RUN"}}})", true},
        {R"({"system":{"status":{"state":"RUN","door":"open"}}})", false},
        {R"({"system":{"status":{"numberOfDevices":1.0}}})", false},
        {R"({"system":{"status":{"newFlag":false}}})", false},  // a new leaf at its empty value
        {R"({"system":{"status":{"newText":"x"}}})", true},
        {R"({"system":{"status":{"writeAccess":"openAll"}}})", false},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(0, Publish(*dm, c.fragment, QO_INTERNAL));
        EXPECT_EQ(c.changed, dm->PublishToAllSubscribers()) << c.fragment;
    }
    // A publish elsewhere concerns no change-only subscriber.
    ASSERT_EQ(0, Publish(*dm, R"({"system":{"config":{"name":"System"}}})", QO_INTERNAL));
    EXPECT_TRUE(dm->PublishToAllSubscribers());
}

TEST_F(MergeTest, SaveDecisionTable) {
    struct Case {
        const char* fragment;
        bool save;
    } cases[] = {
        {R"({"system":{"status":{"state":"RUN"}}})", false},
        {R"({"system":{"config":{"name":"X"}}})", true},
        {R"({"system":{"status":{"state":"RUN"},"config":{"name":"Y"}}})", false},
        {R"({"devices":[{"id":1,"device":{"status":{"door":"closed"}}}]})", false},
        {R"({"devices":[{"id":1,"device":{"deviceName":"Z"}}]})", true},
        {R"({"siblings":[{"id":1,"selfIdentifier":"s"}]})", false},
        {R"({"logs":{"debugloglevel":"info"}})", true},
        {R"({"centerButton":{"status":"pressed"}})", false},
    };
    for (const Case& c : cases) {
        Restart();
        bool save = !c.save;
        ASSERT_EQ(0, Publish(*dm, c.fragment, QO_INTERNAL, &save)) << c.fragment;
        EXPECT_EQ(c.save, save) << c.fragment;
        EXPECT_EQ(c.save, dm->SaveTimerTimeLeft().count() >= 0) << c.fragment;
    }
}

TEST_F(MergeTest, SavedValuesSurviveTheStartUpMerge) {
    // A saved tree with a name of its own and without /system/status.
    Json saved = Parse(R"({"system":{"config":{"name":"Deli"}},"custom":{"kept":true}})");
    root->write("/vum/data/saved_tree.json", SavedFileText(saved.get()));
    LogCapture log;
    Restart();
    EXPECT_TRUE(log.has("Default and saved trees merged"));
    EXPECT_EQ(R"({"system":{"config":{"name":"Deli"}}})", Get(*dm, "/system/config/name"));
    EXPECT_EQ(R"({"system":{"config":{"language":"english"}}})", Get(*dm, "/system/config/language"));
    EXPECT_EQ(R"({"system":{"status":{"state":"POWER_DOWN"}}})", Get(*dm, "/system/status/state"));
    EXPECT_EQ(R"({"system":{"config":{"writeAccess":"openAll"}}})", Get(*dm, "/system/config/writeAccess"));
    EXPECT_EQ(R"({"custom":{"kept":true}})", Get(*dm, "/custom"));
}

TEST_F(MergeTest, SavedTreeOfAnotherShapeKeepsWhatFits) {
    // An array where the default tree has an object is left as it is; the rest still merges.
    Json saved = Parse(R"({"system":{"config":[{"id":0}],"clock":{"tz":"CET"}}})");
    root->write("/vum/data/saved_tree.json", SavedFileText(saved.get()));
    Restart();
    EXPECT_EQ(R"({"system":{"clock":{"tz":"CET"}}})", Get(*dm, "/system/clock/tz"));
    EXPECT_EQ(R"({"system":{"clock":{"offset":-21600}}})", Get(*dm, "/system/clock/offset"));
    EXPECT_EQ(R"({"system":{"config":[{"id":0}]}})", Get(*dm, "/system/config"));
}

TEST_F(MergeTest, PackingReadResults) {
    ASSERT_EQ(0, Publish(*dm, R"({"devices":[{"id":3,"device":{"deviceName":"Three"}}]})", QO_INTERNAL));
    Json packed(json_new(JSON_NODE));
    for (const char* path : {"/devices/3", "/system/clock", "/devices/0"}) {
        Json part(json_new(JSON_NODE));
        long size = -1;
        ASSERT_EQ(0, dm->ReadNode(path, part.get(), false, size));
        EXPECT_EQ(0, dm->PackMultipleGetResponse(packed.get(), part.get(), QO_INTERNAL)) << path;
    }
    const std::string text = Text(packed.get());
    EXPECT_EQ(0u, text.find(R"({"devices":[{"id":0,"device":{)")) << text;
    EXPECT_NE(std::string::npos, text.find(R"({"id":1},{"id":2},{"id":3,"device":{"deviceName":"Three"}}])"));
    EXPECT_NE(std::string::npos, text.find(R"("clock":{"setRtcTime":"")"));
    for (const char* meta : {"writeAccess", "doNotPersist", "maxItems"}) EXPECT_EQ(std::string::npos, text.find(meta));

    // A read result below an element has no "id" and cannot be packed.
    Json part(json_new(JSON_NODE));
    long size = -1;
    ASSERT_EQ(0, dm->ReadNode("/devices/3/device", part.get(), false, size));
    EXPECT_EQ(-1, dm->PackMultipleGetResponse(packed.get(), part.get(), QO_INTERNAL));
    EXPECT_EQ(text, Text(packed.get()));
}

TEST_F(MergeTest, NullArguments) {
    bool save = true;
    EXPECT_EQ(-1, dm->UpdateNode(nullptr, save, QO_INTERNAL));
    Json node = Parse("{}");
    EXPECT_EQ(-1, dm->TreeMerge(nullptr, node.get(), true, QO_INTERNAL, QO_ALLOW_PUBLISH_THIS_NODE));
    EXPECT_EQ(-1, dm->UpdateLeafValue(node.get(), nullptr));
    EXPECT_EQ(-1, dm->MergeToDataTree(nullptr));
    EXPECT_EQ(-1, dm->Execute());
    dm->Terminate();
    EXPECT_EQ(-1, Publish(*dm, R"({"system":{}})", QO_INTERNAL));
}
