// The subscription tree: subscribing, unsubscribing and the subscribers of a fragment.
#include <vector>

#include "tree_test_support.h"

using namespace treetest;

namespace {

class SubscriptionTest : public TreeTest {
protected:
    // Returns the list as text because its member names repeat: comparing text checks the order
    // and the kind of the entries as well as the ids.
    std::string SubscribersOf(const std::string& fragment) {
        Json node = Parse(fragment);
        Json list(json_new(JSON_NODE));
        EXPECT_EQ(0, dm->GetSubscribers(node.get(), list.get())) << fragment;
        return Text(list.get());
    }
    // The list of a path, and the broker's entries of it (a get to the subscribers, a delete)
    // checked to be that list, in its order.
    std::string SubscribersOfPath(const std::string& path) {
        Json list(json_new(JSON_NODE));
        EXPECT_EQ(0, dm->GetSubscribersByJsonPtr(path, list.get())) << path;
        std::vector<SubscriberEntry> entries;
        EXPECT_EQ(0, dm->SubscribersOfPath(path, entries)) << path;
        EXPECT_EQ(json_size(list.get()), entries.size()) << path;
        // A failed EXPECT does not end the function, so the loop is bounded by both sizes and
        // stays in range when they differ.
        for (size_t i = 0; i < entries.size() && i < json_size(list.get()); ++i) {
            JSONNODE* member = json_at(list.get(), i);
            // The member's name tells the kind of subscription and its value the component, so
            // both must match the entry at the same index.
            EXPECT_EQ(Name(member), entries[i].changeOnly ? "notifyOnChangeOnly" : "cmpID") << path;
            EXPECT_EQ(json_as_int(member), entries[i].cmpID) << path;
        }
        return Text(list.get());
    }
};

}  // namespace

TEST_F(SubscriptionTest, ShadowTreeHoldsTheContainersOnly) {
    const std::string shadow = Text(dm->subscription_tree());
    // A find result of 0 means the text starts with this. The status container is empty here: its
    // leaves have no place in the shadow tree.
    EXPECT_EQ(0u, shadow.find(R"({"centerButton":{},"logs":{},"system":{"info":{"address":{}},"status":{})"));
    // The elements of an array share one place: device sits directly under devices, without an
    // index or id.
    EXPECT_NE(std::string::npos, shadow.find(R"("devices":{"device":{"status":{},"features":{"feature":{"values":{}}})"));
    EXPECT_EQ("subscription_tree", Name(dm->subscription_tree()));
}

TEST_F(SubscriptionTest, AComponentHoldsOneEntryPerPlace) {
    EXPECT_EQ(0, dm->AddSubscriber(1200, "/system/status", false));
    {
        LogCapture log;
        EXPECT_EQ(0, dm->AddSubscriber(1200, "/system/status", false));
        // Asking again with the other kind also returns 0 but changes nothing: the list below
        // still shows cmpID, not notifyOnChangeOnly.
        EXPECT_EQ(0, dm->AddSubscriber(1200, "/system/status", true));
        EXPECT_TRUE(log.has("PushPull:ValidateAndAddSubscription@"));
        EXPECT_TRUE(log.has("Component already subscribed"));
    }
    EXPECT_EQ(R"({"cmpID":1200})", SubscribersOf(R"({"system":{"status":{"state":"RUN"}}})"));
}

// Subscription paths use the names of the shadow tree, so /devices/device/status is accepted while
// /devices/0/device, with an index, is refused. A leaf such as /system/status/state is refused
// too, but doubled and trailing slashes are tolerated.
TEST_F(SubscriptionTest, OnlyContainersOfTheDefaultTreeCanBeSubscribed) {
    struct Case {
        const char* path;
        int result;
    } cases[] = {
        {"/system/status", 0},     {"/devices/device/status", 0}, {"/", 0},
        {"/system//status/", 0},   {"/system/status/state", -1},  {"/devices/0/device", -1},
        {"/nosuch", -1},           {"/system/cmpID", -1},         {"system/status", -1},
    };
    for (const Case& c : cases) {
        LogCapture log;
        EXPECT_EQ(c.result, dm->AddSubscriber(1300, c.path, false)) << c.path;
        // The log text is expected just for refused paths that begin with a slash; for
        // system/status the result alone is checked.
        if (c.result != 0 && c.path[0] == '/') { EXPECT_TRUE(log.has("Subscription failed")) << c.path; }
    }
}

// Each component number stands for one place, so a list shows which places a fragment reached.
// Entries come from the root downwards, and a fragment ending at a container does not reach
// entries below it: {"system":{}} gives 1 and 2 but not 3. An unknown name still reaches the
// subscriber at the root.
TEST_F(SubscriptionTest, SubscribersOfFragments) {
    ASSERT_EQ(0, dm->AddSubscriber(1, "/", false));
    ASSERT_EQ(0, dm->AddSubscriber(2, "/system", false));
    ASSERT_EQ(0, dm->AddSubscriber(3, "/system/status", false));
    ASSERT_EQ(0, dm->AddSubscriber(4, "/devices", false));
    ASSERT_EQ(0, dm->AddSubscriber(5, "/devices/device", true));
    ASSERT_EQ(0, dm->AddSubscriber(6, "/devices/device/status", false));
    ASSERT_EQ(0, dm->AddSubscriber(7, "/devices/device/parameters/parameter", false));
    ASSERT_EQ(0, dm->AddSubscriber(1, "/system/status", false));  // also at /, listed once

    struct Case {
        const char* fragment;
        const char* list;
    } cases[] = {
        {R"({"system":{"status":{"state":"RUN"}}})", R"({"cmpID":1,"cmpID":2,"cmpID":3})"},
        {R"({"system":{"config":{"name":"X"}}})", R"({"cmpID":1,"cmpID":2})"},
        {R"({"system":{"szParameters":3}})", R"({"cmpID":1,"cmpID":2})"},
        {R"({"system":{}})", R"({"cmpID":1,"cmpID":2})"},
        {R"({"logs":{"flush":""}})", R"({"cmpID":1})"},
        {R"({"devices":[{"id":2,"device":{"status":{"door":"open"}}}]})",
         R"({"cmpID":1,"cmpID":4,"notifyOnChangeOnly":5,"cmpID":6})"},
        {R"({"devices":[{"id":1,"device":{"parameters":[{"id":0,"parameter":{}},{"id":1,"parameter":{"value":"1"}}]}},)"
         R"({"id":2,"device":{"status":{}}}]})",
         R"({"cmpID":1,"cmpID":4,"notifyOnChangeOnly":5,"cmpID":7,"cmpID":6})"},
        {R"({"nosuch":{"status":{}}})", R"({"cmpID":1})"},
    };
    // In the row with two devices, the first element leads to 7 through its parameters and the
    // second to 6 through its status. Components 1, 4 and 5 lie on the way to both and are listed
    // once.
    for (const Case& c : cases) EXPECT_EQ(c.list, SubscribersOf(c.fragment)) << c.fragment;

    // Unlike subscribing, a lookup accepts a path that goes on below the shadow tree and lists the
    // entries met up to there.
    EXPECT_EQ(R"({"cmpID":1,"cmpID":2,"cmpID":3})", SubscribersOfPath("/system/status/state"));
    // The index 3 has no counterpart in the shadow tree, so the walk ends at /devices and
    // component 5 is missing; the next path, without an index, finds it.
    EXPECT_EQ(R"({"cmpID":1,"cmpID":4})", SubscribersOfPath("/devices/3/device"));
    EXPECT_EQ(R"({"cmpID":1,"cmpID":4,"notifyOnChangeOnly":5})", SubscribersOfPath("/devices/device"));
    std::vector<SubscriberEntry> entries;
    for (const char* bad : {"", "system"}) EXPECT_EQ(-1, dm->SubscribersOfPath(bad, entries)) << bad;
}

TEST_F(SubscriptionTest, ChangeOnlyEntriesAreNoted) {
    ASSERT_EQ(0, dm->AddSubscriber(1, "/system/status", true));
    // The limit of one entry holds per place, so the same component may have a different kind at
    // another place. The list starts with the /system entry because it lies higher.
    ASSERT_EQ(0, dm->AddSubscriber(1, "/system", false));
    // A component with both kinds of entry keeps both in the list.
    EXPECT_EQ(R"({"cmpID":1,"notifyOnChangeOnly":1})", SubscribersOf(R"({"system":{"status":{"door":"x"}}})"));
}

TEST_F(SubscriptionTest, UnsubscribingReachesEverythingBelow) {
    for (const char* path : {"/", "/system", "/system/status", "/system/info/address", "/devices/device/status"}) {
        ASSERT_EQ(0, dm->AddSubscriber(9, path, false));
        ASSERT_EQ(0, dm->AddSubscriber(8, path, true));
    }
    // Takes component 9 out of /system, /system/status and /system/info/address. Its entries at /
    // and /devices/device/status stay, which is why both lists below still start with 9.
    EXPECT_EQ(0, dm->RemoveSubscriber(9, "/system"));
    EXPECT_EQ(R"({"cmpID":9,"notifyOnChangeOnly":8})", SubscribersOf(R"({"system":{"info":{"address":{}}}})"));
    EXPECT_EQ(R"({"cmpID":9,"notifyOnChangeOnly":8})", SubscribersOf(R"({"devices":[{"id":0,"device":{"status":{}}}]})"));
    {
        LogCapture log;
        // Removal needs an exact place in the shadow tree: the leaf door gives -1, although a
        // lookup by such a path succeeds.
        EXPECT_EQ(-1, dm->RemoveSubscriber(9, "/system/status/door"));
        EXPECT_TRUE(log.has("Unsubscribe node not found "));
    }
    EXPECT_EQ(0, dm->RemoveSubscriber(8, "/"));
    EXPECT_EQ(R"({"cmpID":9})", SubscribersOf(R"({"devices":[{"id":0,"device":{"status":{}}}]})"));
    // Component 8 made all the change-only entries of this test, so after its removal at the root
    // the name must be gone from the whole tree, not just from the list above.
    EXPECT_EQ(std::string::npos, Text(dm->subscription_tree()).find("notifyOnChangeOnly"));
}

// Duplicates are judged by name and number together: notifyOnChangeOnly 1 stays beside cmpID 1,
// while 1.0 counts as another 1. The first of equal entries keeps its place. A value that is not a
// number, or a list that is an array, gives -1.
TEST_F(SubscriptionTest, TrimDuplicatesTable) {
    struct Case {
        const char* list;
        int result;
        const char* trimmed;
    } cases[] = {
        {R"({"cmpID":1,"cmpID":2,"cmpID":1,"notifyOnChangeOnly":1,"cmpID":1.0})", 0,
         R"({"cmpID":1,"cmpID":2,"notifyOnChangeOnly":1})"},
        {R"({"cmpID":1,"cmpID":{"x":1}})", -1, nullptr},
        {R"({"cmpID":1,"cmpID":"1"})", -1, nullptr},
        {R"([1,1])", -1, nullptr},
    };
    for (const Case& c : cases) {
        Json list = Parse(c.list);
        EXPECT_EQ(c.result, dm->TrimDuplicates(list.get())) << c.list;
        // The list is trimmed in place, so the same object is read back. Rows that fail have no
        // expected text, and what they leave behind is not checked.
        if (c.trimmed) { EXPECT_EQ(c.trimmed, Text(list.get())); }
    }
    EXPECT_EQ(-1, dm->TrimDuplicates(nullptr));
    Json list(json_new(JSON_NODE));
    // A path must begin with a slash; the empty one is refused as well and does not stand for the
    // root.
    EXPECT_EQ(-1, dm->GetSubscribersByJsonPtr("", list.get()));
    EXPECT_EQ(-1, dm->GetSubscribersByJsonPtr("system", list.get()));
}
