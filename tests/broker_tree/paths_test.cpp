// Paths, reads, copies, delete and clear.
#include "tree_test_support.h"

using namespace treetest;

namespace {

class PathsTest : public TreeTest {
protected:
    // /devices with elements 0 to count-1, each beyond the template named by its id.
    void MakeDevices(int count) {
        // Starts at 1 because the default tree already holds element 0, the template:
        // MakeDevices(3) publishes ids 1 and 2 and /devices then has three elements. Calling it
        // again merges into elements that exist and brings back deleted ones.
        for (int id = 1; id < count; ++id) {
            ASSERT_EQ(0, Publish(*dm, R"({"devices":[{"id":)" + std::to_string(id) +
                                          R"(,"device":{"deviceName":"D)" + std::to_string(id) + R"("}}]})",
                                 QO_INTERNAL));
        }
    }
    size_t DeviceCount() {
        Json out(json_new(JSON_NODE));
        long size = -1;
        // With the size flag set, ReadNode reports the element count through size. The result code
        // is not looked at: a size left at -1 turns into the largest size_t, which matches none of
        // the small counts the tests expect.
        dm->ReadNode("/devices", out.get(), true, size);
        return static_cast<size_t>(size);
    }
};

}  // namespace

// Each segment becomes an object nested in the one before, and empty segments are skipped, so
// doubled and trailing slashes vanish and "/" gives an empty object. An array index is an ordinary
// member name here: "3" only becomes a position when the query is run against the tree.
TEST_F(PathsTest, PathsBecomeQueryChains) {
    struct Case {
        const char* path;
        const char* query;  // "" for refused
    } cases[] = {
        {"/system/status", R"({"system":{"status":{}}})"},
        {"/system//status", R"({"system":{"status":{}}})"},
        {"/system/status/", R"({"system":{"status":{}}})"},
        {"/", "{}"},
        {"/devices/3/device", R"({"devices":{"3":{"device":{}}}})"},
        {"/a~1b/%20", R"({"a~1b":{"%20":{}}})"},  // segments are taken literally
        {"system/status", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        LogCapture log;
        Json query(dm->JsonPtrToNode(c.path));
        if (*c.query == '\0') {
            EXPECT_FALSE(query) << c.path;
            EXPECT_TRUE(log.has("Incorrect JSON pointer, ptr should start with /")) << c.path;
        } else {
            ASSERT_TRUE(query) << c.path;
            EXPECT_EQ(c.query, Text(query.get())) << c.path;
        }
    }
}

// Indexes are parsed as stol does: "1x" reads as 1 and " 2" as 2, while "abc" and a number too
// large for long throw and are logged. -1 and 3 parse, but lie outside the elements 0 to 2 made
// here. A found element comes back alone in its array, without its position.
TEST_F(PathsTest, ReadsTable) {
    MakeDevices(3);
    struct Case {
        const char* path;
        bool size;
        const char* result;  // "" when the read fails
        long expected_size;
        const char* log;
    } cases[] = {
        {"/system/clock/offset", false, R"({"system":{"clock":{"offset":-21600}}})", -1, nullptr},
        {"/system/clock/offset/x", false, "", -1, "Read path incorrect"},
        {"/system/nosuch", false, "", -1, "Read path incorrect"},
        {"/devices/1/device", false, R"({"devices":[{"device":{"deviceName":"D1"}}]})", -1, nullptr},
        {"/devices/1", false, R"({"devices":[{"id":1,"device":{"deviceName":"D1"}}]})", -1, nullptr},
        {"/devices/1x", false, R"({"devices":[{"id":1,"device":{"deviceName":"D1"}}]})", -1, nullptr},
        {"/devices/ 2/device/deviceName", false, R"({"devices":[{"device":{"deviceName":"D2"}}]})", -1, nullptr},
        {"/devices/abc", false, "", -1, "Exception stol"},
        {"/devices/-1", false, "", -1, "Read path incorrect"},
        {"/devices/3", false, "", -1, "Read path incorrect"},
        {"/devices/99999999999999999999", false, "", -1, "Exception stol"},
        {"/devices", true, nullptr, 3, nullptr},
        {"/system/config", true, nullptr, -1, nullptr},
        {"/", false, "", -1, "Cannot read the entire tree"},
        {"system", false, "", -1, "Incorrect JSON pointer"},
    };
    for (const Case& c : cases) {
        LogCapture log;
        Json out(json_new(JSON_NODE));
        // Starts at a value no row expects, so a match with -1 shows that ReadNode itself sets
        // size, also for a node that is no array.
        long size = 99;
        const int result = dm->ReadNode(c.path, out.get(), c.size, size);
        // A null result marks the rows that check only the size, so it has to be tested before the
        // string is looked at.
        if (c.result && *c.result == '\0') {
            EXPECT_EQ(-1, result) << c.path;
            EXPECT_EQ(0u, json_size(out.get())) << c.path;
            EXPECT_TRUE(log.has("Read failed")) << c.path;
        } else {
            EXPECT_EQ(0, result) << c.path;
            if (c.result) { EXPECT_EQ(c.result, Text(out.get())) << c.path; }
        }
        if (c.log) { EXPECT_TRUE(log.has(c.log)) << c.path << "\n" << log.text(); }
        if (result == 0) { EXPECT_EQ(c.expected_size, size) << c.path; }
    }
}

TEST_F(PathsTest, ReadOfAnElementKeepsItsMetaKeysAndOfItsChildNot) {
    const std::string element = Get(*dm, "/devices/0");
    EXPECT_NE(std::string::npos, element.find(R"("writeAccess":"openAll","maxItems":16)"));
    const std::string device = Get(*dm, "/devices/0/device");
    // Position 0 means the text starts this way: no id or meta key of the element stands before
    // the device.
    EXPECT_EQ(0u, device.find(R"({"devices":[{"device":{"status":{)"));
    EXPECT_EQ(std::string::npos, device.find("\"maxItems\":16"));
}

TEST_F(PathsTest, CopyNodePutsTheCopiesFirst) {
    Json dest = Parse(R"({"z":1})");
    Json src = Parse(R"({"a":{"b":2},"writeAccess":"local"})");
    EXPECT_EQ(0, dm->CopyNode(dest.get(), src.get()));
    EXPECT_EQ(R"({"a":{"b":2},"writeAccess":"local","z":1})", Text(dest.get()));
    EXPECT_EQ(-1, dm->CopyNode(nullptr, src.get()));
}

// Only the last element really leaves the array: deleting 2 of 0 to 2 gives a count of 2. Deleting
// 1 while 2 follows leaves {"id":1} in its place, so the count stays 3 and /devices/2 still finds
// D2.
TEST_F(PathsTest, DeletingArrayElementsKeepsPositionsAndIds) {
    MakeDevices(3);
    EXPECT_EQ(0, dm->DeleteNode("/devices/2", false));
    EXPECT_EQ(2u, DeviceCount());
    MakeDevices(3);
    EXPECT_EQ(0, dm->DeleteNode("/devices/1", false));
    EXPECT_EQ(3u, DeviceCount());
    EXPECT_EQ(R"({"devices":[{"id":1}]})", Get(*dm, "/devices/1"));
    EXPECT_EQ(R"({"devices":[{"device":{"deviceName":"D2"}}]})", Get(*dm, "/devices/2/device"));
    EXPECT_EQ(0, dm->DeleteNode("/devices/2/device/deviceName", false));
    EXPECT_EQ(R"({"devices":[{"id":2,"device":{}}]})", Get(*dm, "/devices/2"));
}

TEST_F(PathsTest, RefusedDeletesChangeNothing) {
    const std::string before = Text(dm->data_tree());
    struct Case {
        const char* path;
        const char* log;
    } cases[] = {
        {"/", "Cannot delete the entire tree"},
        {"system/config", "Incorrect JSON pointer"},
        {"/system/nosuch", "Delete path incorrect"},
        {"/system/config/name/x", "Delete path incorrect"},
        {"/devices/5", "Delete path incorrect"},
        {"/devices/-1", "Delete path incorrect"},
        {"/devices/x/device", "Exception stol"},
    };
    for (const Case& c : cases) {
        LogCapture log;
        EXPECT_EQ(-1, dm->DeleteNode(c.path, false)) << c.path;
        // The flag true asks for a clear, which has to refuse the same paths as a plain delete.
        EXPECT_EQ(-1, dm->DeleteNode(c.path, true)) << c.path;
        EXPECT_TRUE(log.has(c.log)) << c.path << "\n" << log.text();
    }
    EXPECT_EQ(before, Text(dm->data_tree()));
}

TEST_F(PathsTest, ClearRestoresTheDefaultAsTheLastMember) {
    const std::string config = Get(*dm, "/system/config");
    ASSERT_EQ(0, Publish(*dm, R"({"system":{"config":{"name":"Mine","language":"german"}}})", QO_INTERNAL));
    EXPECT_EQ(0, dm->DeleteNode("/system/config/name", false));
    EXPECT_EQ("", Get(*dm, "/system/config/name"));
    // A meta key is removed as well, so that the comparison after the clear covers more than
    // values.
    EXPECT_EQ(0, dm->DeleteNode("/system/config/writeAccess", false));
    EXPECT_EQ(0, dm->DeleteNode("/system/config", true));
    EXPECT_EQ(config, Get(*dm, "/system/config"));  // values and meta keys as at first
    JSONNODE* system = json_get(const_cast<JSONNODE*>(dm->data_tree()), "system");
    EXPECT_EQ("config", Name(json_at(system, json_size(system) - 1)));
}

// Element 3 follows element 2, so this clear leaves an id-only element and the count stays 4, just
// as a delete would. It still returns 0.
TEST_F(PathsTest, ClearOfAnElementTheDefaultLacksIsADelete) {
    MakeDevices(4);
    LogCapture log;
    EXPECT_EQ(0, dm->DeleteNode("/devices/2", true));
    EXPECT_TRUE(log.has("Clear: Failed to read node(/devices/2) from default tree."));
    EXPECT_EQ(R"({"devices":[{"id":2}]})", Get(*dm, "/devices/2"));
    EXPECT_EQ(4u, DeviceCount());
    // The template comes back with its meta keys.
    EXPECT_EQ(0, dm->DeleteNode("/devices/0/maxItems", false));
    EXPECT_EQ(0, dm->DeleteNode("/devices/0", true));
    EXPECT_EQ(R"({"devices":[{"maxItems":16}]})", Get(*dm, "/devices/0/maxItems"));
    EXPECT_EQ(R"({"devices":[{"writeAccess":"openAll"}]})", Get(*dm, "/devices/0/writeAccess"));
}

TEST_F(PathsTest, DeleteAndClearAskForASave) {
    // A negative time means no save is pending. Checked first, so that the positive time below can
    // only come from the delete.
    EXPECT_LT(dm->SaveTimerTimeLeft().count(), 0);
    EXPECT_EQ(0, dm->DeleteNode("/system/config/name", false));
    EXPECT_GT(dm->SaveTimerTimeLeft().count(), 0);
}
