// The packed reply of a get with pack_and_send: built from the read results themselves, it
// must give the bytes that writing each result, parsing it again and merging it gave.
#include <vector>

#include "QoPackedGetReply.h"
#include "tree_test_support.h"

using namespace treetest;

namespace {

class PackedReplyTest : public TreeTest {
protected:
    // The packed document as it was built before: each result written, parsed again and
    // merged into the reply ("" when nothing was read).
    std::string ThroughText(const std::vector<std::string>& paths) {
        Json packed(json_new(JSON_NODE));
        for (const std::string& path : paths) {
            Json node(json_new(JSON_NODE));
            long size = -1;
            if (dm->ReadNode(path, node.get(), false, size) != 0) continue;
            Json parsed = Parse(Text(node.get()));
            dm->PackMultipleGetResponse(packed.get(), parsed.get(), QO_INTERNAL);
        }
        return Text(packed.get());
    }

    std::string Packed(const std::vector<std::string>& paths, std::vector<std::string>* packed_paths = nullptr) {
        QoPackedGetReply reply(*dm);
        for (const std::string& path : paths) {
            QoPackedGetReply::Node node(json_new(JSON_NODE));
            long size = -1;
            if (dm->ReadNode(path, node.get(), false, size) != 0) continue;
            reply.add(node, path);
        }
        if (packed_paths) *packed_paths = reply.paths();
        return reply.text();
    }

    void ExpectSame(const std::vector<std::string>& paths) {
        std::string joined;
        for (const std::string& path : paths) joined += path + ";";
        EXPECT_EQ(ThroughText(paths), Packed(paths)) << joined;
    }
};

}  // namespace

// Every node of the first two levels of the default tree, alone and after another node,
// and the shapes where the merge does more than copy: array elements beyond the template
// (id-only elements in front), an element read on the way to a member (no "id": refused),
// elements packed in falling order, meta keys at every level.
TEST_F(PackedReplyTest, SameBytesAsWritingParsingAndMerging) {
    for (int id : {1, 2, 5}) {
        ASSERT_EQ(0, Publish(*dm, R"({"devices":[{"id":)" + std::to_string(id) + R"(,"device":{"deviceName":"D)" +
                                      std::to_string(id) + R"(","ratio":0.5,"count":-3,"on":true,"none":null}}]})",
                             QO_INTERNAL));
    }
    std::vector<std::string> paths;
    JSONNODE* tree = const_cast<JSONNODE*>(dm->data_tree());
    for (json_index_t i = 0; i < json_size(tree); ++i) {
        JSONNODE* top = json_at(tree, i);
        const std::string top_path = "/" + Name(top);
        paths.push_back(top_path);
        if (json_type(top) != JSON_NODE) continue;
        for (json_index_t k = 0; k < json_size(top); ++k) paths.push_back(top_path + "/" + Name(json_at(top, k)));
    }
    ASSERT_GT(paths.size(), 100u);
    for (const std::string& path : paths) ExpectSame({path});
    for (size_t i = 1; i < paths.size(); ++i) ExpectSame({paths[i - 1], paths[i]});

    const std::vector<std::vector<std::string>> shapes = {
        {"/devices/5"},
        {"/devices/2", "/devices/5", "/system/clock"},
        {"/devices/5", "/devices/2"},
        {"/devices/5/device"},
        {"/devices/5/device", "/devices/1"},
        {"/devices/1", "/devices/5/device"},
        {"/devices/5/id"},
        {"/devices/0"},
        {"/devices"},
        {"/system/errors/devices/0/meta"},
        {"/system/errors", "/system/errors/devices"},
        {"/devices/5/device/deviceName", "/devices/5/device/ratio"},
        {"/system/clock", "/system/clock"},
    };
    for (const auto& shape : shapes) ExpectSame(shape);
}

// A tree restored from a file may hold a member name twice: the merge folds the two into
// one, and so does the packed reply.
TEST_F(PackedReplyTest, RepeatedNamesFoldAsTheMergeFoldsThem) {
    root->write("/vum/data/saved_tree.json",
                SavedFileText(Parse(R"({"version":{"a":1,"a":{"b":2},"c":[{"id":0,"x":1},{"id":0,"y":2}]}})").get()));
    Restart();
    ASSERT_NE("", Get(*dm, "/version"));
    ExpectSame({"/version"});
    ExpectSame({"/version/c"});
    ExpectSame({"/system/clock", "/version"});
}

// The paths whose results the document holds: a refused result is not one of them.
TEST_F(PackedReplyTest, PathsOfTheResultsTaken) {
    ASSERT_EQ(0, Publish(*dm, R"({"devices":[{"id":2,"device":{"deviceName":"D2"}}]})", QO_INTERNAL));
    std::vector<std::string> taken;
    EXPECT_EQ(R"({"devices":[{"id":0},{"id":1},{"id":2,"device":{"deviceName":"D2"}}]})",
              Packed({"/devices/2/device", "/devices/2"}, &taken));
    EXPECT_EQ(std::vector<std::string>{"/devices/2"}, taken);
}
