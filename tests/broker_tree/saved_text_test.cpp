// Saves write under the tree lock only what changed since the save before: over long series
// of random changes of every kind (publishes at every depth, new members and elements with
// gaps, kind changes of empty containers, deletes and clears), each saved file must be the
// very text a save of the whole tree writes.
#include <random>
#include <string>
#include <vector>

#include "Initializer.h"
#include "tree_test_support.h"

using namespace treetest;

namespace {

const char kSaved[] = "/vum/data/saved_tree.json";

// The saved file of the whole tree, written the plain way: a copy of the tree without its
// non-persistent containers, under its CRC.
std::string PlainSave(const JSONNODE* tree) {
    Json copy(json_duplicate(tree));
    Initializer initializer;
    initializer.TrimNonPersistentData(copy.get());
    return SavedFileText(copy.get());
}

class SavedTextTest : public TreeTest {
protected:
    std::mt19937 rng{20261215};

    int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }

    // A value of any kind; empty containers turn leaves into containers and back.
    std::string Value() {
        switch (Pick(6)) {
            case 0: return std::to_string(Pick(1000));
            case 1: return "\"t" + std::to_string(Pick(1000)) + "\\n\\u00e9\"";
            case 2: return "{}";
            case 3: return "[]";
            case 4: return R"({"d":)" + std::to_string(Pick(50)) + "}";
            default: return Pick(2) ? "true" : "null";
        }
    }

    std::string Fragment() {
        const std::string v = Value();
        const std::string unit = std::to_string(Pick(6));
        const std::string n = std::to_string(Pick(4));
        switch (Pick(12)) {
            case 0: return R"({"system":{"config":{"name":)" + v + "}}}";
            case 1: return R"({"system":{"status":{"door":)" + v + "}}}";  // never saved
            case 2:
                return R"({"devices":[{"id":)" + unit + R"(,"device":{"deviceName":)" + v + R"(,"parameters":[{"id":)" +
                       n + R"(,"parameter":{"value":)" + v + "}}]}}]}";
            case 3: return R"({"devices":[{"id":)" + unit + R"(,"device":{"status":{"boardVoltage":)" + v + "}}}]}";
            case 4:
                return R"({"devices":[{"id":)" + unit + R"(,"device":{"features":[{"id":)" + n +
                       R"(,"feature":{"values":[{"id":1,"value":)" + v + "}]}}]}}]}";
            case 5: return R"({"system":{"errors":{"history":[{"id":)" + n + R"(,"alert":{"code":)" + v + "}}]}}}";
            case 6: return R"({"system":{"extra)" + n + R"(":{"a":{"b":{"c":)" + v + "}}}}}";
            case 7: return R"({"system":{"extra)" + n + R"(":{"a":{"b":)" + v + "}}}}";
            case 8: return R"({"top)" + n + R"(":{"a":)" + v + "}}";
            case 9: return R"({"top)" + n + R"(":)" + v + "}";
            case 10: return R"({"q\"u\\o\u00e9\t)" + n + R"(":{"\"":)" + v + "}}";  // names to escape
            default: return R"({"devices":[{"id":)" + unit + R"(,"device":{"spareIORead":[{"id":)" + n + "}]}}]}";
        }
    }

    std::string PathToRemove() {
        const std::string unit = std::to_string(Pick(6));
        const std::string n = std::to_string(Pick(4));
        switch (Pick(7)) {
            case 0: return "/devices/" + unit;
            case 1: return "/devices/" + unit + "/device/parameters/" + n;
            case 2: return "/devices/" + unit + "/device/deviceName";
            case 3: return "/system/config";
            case 4: return "/system/errors/history/" + n;
            case 5: return "/system/extra" + n + "/a";
            default: return "/top" + n;
        }
    }
};

TEST_F(SavedTextTest, EachSaveWritesTheWholeTreesText) {
    int saves = 0;
    for (int step = 0; step < 1500; ++step) {
        const int what = Pick(10);
        if (what < 7) {
            Publish(*dm, Fragment(), Pick(3) ? QO_INTERNAL : QO_LOCAL_CLIENT);
        } else if (what < 9) {
            dm->DeleteNode(PathToRemove(), what == 8);
        } else {
            ASSERT_EQ(0, dm->SaveDataTree(false));
            ++saves;
            ASSERT_EQ(PlainSave(dm->data_tree()), root->read(kSaved)) << "save " << saves << ", step " << step;
        }
    }
    EXPECT_GT(saves, 100);
}

TEST_F(SavedTextTest, SaveAfterARestartAndAfterSavesWithoutChanges) {
    ASSERT_EQ(0, Publish(*dm, R"({"devices":[{"id":2,"device":{"deviceName":"Cooler"}}]})", QO_INTERNAL));
    ASSERT_EQ(0, dm->SaveDataTree(false));
    ASSERT_EQ(0, dm->SaveDataTree(false));
    EXPECT_EQ(PlainSave(dm->data_tree()), root->read(kSaved));
    Restart();
    ASSERT_EQ(0, Publish(*dm, R"({"devices":[{"id":2,"device":{"swRevision":"2.1"}}]})", QO_INTERNAL));
    ASSERT_EQ(0, dm->SaveDataTree(false));
    const std::string saved = root->read(kSaved);
    EXPECT_EQ(PlainSave(dm->data_tree()), saved);
    EXPECT_NE(std::string::npos, saved.find(R"("deviceName":"Cooler")"));
    EXPECT_NE(std::string::npos, saved.find(R"("swRevision":"2.1")"));
}

}  // namespace
