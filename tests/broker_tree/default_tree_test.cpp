// The default tree: the built-in text, its meta keys, the override file and the trimming
// of what is not saved.
#include <map>
#include <set>
#include <vector>

#include "Initializer.h"
#include "tree_test_support.h"

using namespace treetest;

namespace {

// Paths of every container (arrays by their elements) holding key with value; value ""
// matches any value.
void Collect(JSONNODE* node, const std::string& path, const std::string& key, const std::string& value,
             std::set<std::string>& out) {
    // The walk goes depth first and reports the container that holds the key, not the key itself.
    // A find is therefore recorded under the path of the node being walked, and a container met on
    // the way is descended into rather than compared.
    const json_index_t count = json_size(node);
    for (json_index_t i = 0; i < count; ++i) {
        JSONNODE* member = json_at(node, i);
        // An array element has no name of its own, so its position stands in the path: the
        // template of "devices" becomes /devices/0. That is a position, not the element's "id";
        // the two agree only while ids count up from 0 without gaps.
        const std::string name = json_type(node) == JSON_ARRAY ? std::to_string(i) : Name(member);
        // Size 0 alone does not make a leaf, since an empty object or array has it too. The type
        // tests send those into the recursion, where they add nothing.
        if (json_size(member) == 0 && json_type(member) != JSON_ARRAY && json_type(member) != JSON_NODE) {
            // The comparison is with the written JSON text, so a string value must be passed with
            // its quotes ("\"openAll\"") and a number or boolean without (256, true). The root's
            // path is the empty string here and is reported as "/".
            if (name == key && (value.empty() || Text(member) == value)) out.insert(path.empty() ? "/" : path);
            continue;
        }
        Collect(member, path + "/" + name, key, value, out);
    }
}

// The result is a set, so callers can compare it whole with an expected list: a missing path and
// an unexpected one both fail, whatever the order in the tree.
std::set<std::string> With(JSONNODE* tree, const std::string& key, const std::string& value = "") {
    std::set<std::string> out;
    Collect(tree, "", key, value, out);
    return out;
}

// Each call parses the text anew and hands over a tree of its own, so a test may trim or extend it
// without touching another test's.
Json BuiltIn() {
    std::string text;
    getDefaultTree(text);
    return Parse(text);
}

}  // namespace

TEST(DefaultTree, BuiltInTextIsOneDocumentOf27NodesInOrder) {
    // The string starts filled to show that getDefaultTree replaces its content. If it appended,
    // the nine characters here would break both the size and the parse.
    std::string text = "left over";
    getDefaultTree(text);
    // The two request nodes' own write access: 47 bytes more.
    EXPECT_EQ(17061u, text.size());
    Json tree = Parse(text);
    ASSERT_TRUE(tree);
    // Compared as a vector, so the order of the top-level nodes counts as well as their names.
    const std::vector<std::string> expected = {
        "centerButton", "logs", "system", "privateNode", "parameterReset", "systemCommandRequest", "remoteStatus",
        "usb", "rgw", "nmDbusNotifications", "dlm", "version", "siblings", "vumLog", "interfaces", "resetVum",
        "ledErrorType", "errorRecovery", "userAccess", "serverAssigned", "fwm", "devices", "nmVumwifi", "command",
        "parameterUpdate", "error", "connectionManagement"};
    std::vector<std::string> names;
    for (json_index_t i = 0; i < json_size(tree.get()); ++i) names.push_back(Name(json_at(tree.get(), i)));
    EXPECT_EQ(expected, names);
    // Formatting is stable: the saved file's CRC depends on it.
    Json again = Parse(Text(tree.get()));
    // Writing, parsing and writing again must give the same text. A number or an escape that
    // changed on the way would show up here.
    EXPECT_EQ(Text(tree.get()), Text(again.get()));
}

TEST(DefaultTree, MetaKeysStandWhereTheTreeNeedsThem) {
    Json tree = BuiltIn();
    const std::set<std::string> openAll = {
        "/system/errors", "/system/errors/alertCmd", "/system/remoteConnection", "/system/infoalerts",
        "/system/infoalerts/alertCmd", "/system/clock", "/system/wifiDirect/APDetails/connectedDevices/0",
        "/system/alarms", "/system/alarms/alertCmd", "/system/config", "/rgw", "/rgw/status", "/rgw/command",
        "/siblings/0", "/siblings/0/sibling", "/interfaces/0", "/errorRecovery/errorDetails/0", "/serverAssigned",
        "/serverAssigned/urlsSec", "/serverAssigned/identities", "/serverAssigned/identities/pin",
        "/serverAssigned/security", "/serverAssigned/security/certificateToken",
        "/serverAssigned/security/userToken", "/serverAssigned/security/moqToken", "/devices/0",
        "/devices/0/device/spareIORead/0/sensorDefinition", "/devices/0/device/spareIOWrite/0/sensorDefinition",
        "/nmVumwifi", "/command", "/connectionManagement/0",
        // What a web page asks of the boards' primary spare I/O: the bus bridge acts on what the
        // tree took, so the tree takes it.
        "/system/primarySpareIOWrite/0"};
    const std::set<std::string> remote = {"/logs", "/system/info", "/system/info/address", "/parameterReset",
                                          "/fwm/fwmFiles/0", "/fwm/fwmdevupdate", "/parameterUpdate",
                                          // A web page's Wi-Fi Direct command, for the network manager.
                                          "/system/wifiDirect/wifiDirectConfig"};
    const std::set<std::string> local = {"/system/status", "/fwm/fwmUI", "/fwm/fwmAutoOn",
                                         "/devices/0/device/status"};
    const std::set<std::string> doNotPersist = {
        "/centerButton", "/system/status", "/system/errors/alertCmd", "/system/errors/active/0",
        "/system/remoteConnection", "/system/infoalerts/alertCmd", "/system/infoalerts/active/0",
        "/system/primarySpareIORead/0", "/system/primarySpareIOWrite/0", "/system/time",
        "/system/wifiDirect/APDetails/connectedDevices/0", "/system/wifiDirect/wifiDirectConfig",
        "/system/alarms/alertCmd", "/system/alarms/active/0", "/parameterReset", "/systemCommandRequest",
        "/remoteStatus", "/rgw/status", "/rgw/diagnostics/0", "/rgw/command", "/siblings/0", "/siblings/0/sibling",
        "/vumLog", "/interfaces/0/info", "/interfaces/0/wifiStatus", "/interfaces/0/scannedList/0",
        "/interfaces/0/config", "/resetVum", "/errorRecovery/logError", "/errorRecovery/resetProcess",
        "/fwm/fwmFiles/0", "/fwm/fwmUsbDlInfo", "/fwm/fwmdevupdate", "/fwm/fwmUI", "/devices/0/device/status",
        "/devices/0/device/relayOperationMode", "/devices/0/device/spareIORead/0",
        "/devices/0/device/spareIOWrite/0", "/nmVumwifi", "/command", "/parameterUpdate", "/error/0",
        "/connectionManagement/0"};
    const std::map<std::string, std::string> maxItems = {
        {"/system/errors/active/0", "256"}, {"/system/errors/history/0", "256"},
        {"/system/infoalerts/active/0", "256"}, {"/system/infoalerts/history/0", "256"},
        {"/system/wifiDirect/APDetails/connectedDevices/0", "5"}, {"/system/alarms/active/0", "256"},
        {"/system/alarms/history/0", "256"}, {"/siblings/0", "16"}, {"/interfaces/0", "8"},
        {"/errorRecovery/errorDetails/0", "20"}, {"/devices/0", "16"}, {"/devices/0/device/spareIORead/0", "4"},
        {"/devices/0/device/spareIOWrite/0", "4"}};

    // A path listed twice would vanish silently in a set. The fixed sizes catch that, and also an
    // entry lost or added while the lists above are edited.
    EXPECT_EQ(32u, openAll.size());
    EXPECT_EQ(43u, doNotPersist.size());
    EXPECT_EQ(openAll, With(tree.get(), "writeAccess", "\"openAll\""));
    EXPECT_EQ(remote, With(tree.get(), "writeAccess", "\"remote\""));
    EXPECT_EQ(local, With(tree.get(), "writeAccess", "\"local\""));
    EXPECT_EQ(std::set<std::string>{"/privateNode"}, With(tree.get(), "writeAccess", "\"internal\""));
    EXPECT_EQ(doNotPersist, With(tree.get(), "doNotPersist", "true"));
    EXPECT_EQ(doNotPersist, With(tree.get(), "doNotPersist"));  // only ever true
    std::set<std::string> maxPaths;
    // The limits differ from array to array, so each path is looked up among those that carry its
    // own value: /devices/0 must be among the paths with 16.
    for (const auto& entry : maxItems) {
        maxPaths.insert(entry.first);
        EXPECT_EQ(1u, With(tree.get(), "maxItems", entry.second).count(entry.first)) << entry.first;
    }
    // The loop only proves that the listed limits are there. This comparison proves that no other
    // container carries a "maxItems".
    EXPECT_EQ(maxPaths, With(tree.get(), "maxItems"));
    // Every array holds exactly its template, id 0.
    EXPECT_EQ(With(tree.get(), "id"), With(tree.get(), "id", "0"));
}

TEST(DefaultTree, EndpointsLieUnderTheReservedDomain) {
    Json tree = BuiltIn();
    JSONNODE* urls = json_get(json_get(tree.get(), "serverAssigned"), "urlsSec");
    for (const char* key : {"dataUpload", "notification", "firmwareDownload"}) {
        const std::string url = Text(json_get(urls, key));
        // The text still has its JSON quotes, so position 0 is the opening quote. The closing
        // quote after the port in the next check means that no path follows it. Names under
        // .invalid are reserved and never resolve, so the defaults reach no real host.
        EXPECT_EQ(0u, url.find("\"http://")) << url;
        EXPECT_NE(std::string::npos, url.find(".invalid:80\"")) << url;
    }
    JSONNODE* config = json_get(json_get(tree.get(), "rgw"), "configSec");
    for (const char* key : {"relayServerUrl", "pingUrl"}) {
        const std::string host = Text(json_get(config, key));
        // The searched text is 9 characters long with its closing quote, so a match at size - 9
        // means the host ends in .invalid.
        EXPECT_EQ(host.size() - 9, host.find(".invalid\"")) << host;
    }
}

// A suite name of its own is needed: GoogleTest does not allow TEST and TEST_F to share one, and
// DefaultTree is already used with TEST.
class DefaultTreeTest : public TreeTest {};

TEST_F(DefaultTreeTest, BuiltInValuesAreRead) {
    // A read answers with the value wrapped in the objects of its path, not with the bare value. A
    // double keeps its decimal point in that answer, as 35.0 shows below.
    EXPECT_EQ("{\"system\":{\"clock\":{\"offset\":-21600}}}", Get(*dm, "/system/clock/offset"));
    EXPECT_EQ("{\"version\":{\"schemaVersion\":\"0.0\"}}", Get(*dm, "/version/schemaVersion"));
    EXPECT_EQ("{\"system\":{\"config\":{\"circulateTime\":35.0}}}", Get(*dm, "/system/config/circulateTime"));
}

TEST_F(DefaultTreeTest, OverrideFileReplacesTheBuiltInTreeWhole) {
    // A saved tree with a /system of its own, written before the override appears.
    ASSERT_EQ(0, Publish(*dm, R"({"system":{"config":{"name":"Kept"}}})", QO_INTERNAL));
    // The save has to come before the restart, because the saved file is the only way the name
    // "Kept" can reach the new tree.
    ASSERT_EQ(0, dm->SaveDataTree(false));
    root->write("/vum/others/defaults.json", R"({"logs":{}})");
    Restart();
    // The subscription is refused although the read below finds a /system. That node comes from
    // the saved tree alone; the override in force has only /logs.
    EXPECT_EQ(-1, dm->AddSubscriber(1200, "/system", false));
    EXPECT_EQ(0, dm->AddSubscriber(1200, "/logs", false));
    EXPECT_EQ("{\"system\":{\"config\":{\"name\":\"Kept\"}}}", Get(*dm, "/system/config/name"));
    EXPECT_EQ("", Get(*dm, "/system/status"));  // nothing of the built-in tree merged in
}

TEST_F(DefaultTreeTest, UnusableOverrideFallsBackToTheBuiltInTree) {
    // A truncated text, an empty file, and two texts that are valid JSON but no object: all must
    // end in the same fallback.
    for (const char* text : {"{\"logs\":", "", "[1,2]", "42"}) {
        root->write("/vum/others/defaults.json", text);
        // Opened before the restart, to catch the start-up lines, and anew in each round, so that
        // a line logged for one text cannot pass for the next.
        LogCapture log;
        Restart();
        EXPECT_EQ("{\"system\":{\"clock\":{\"offset\":-21600}}}", Get(*dm, "/system/clock/offset")) << text;
        EXPECT_TRUE(log.has("Default tree created")) << text;
    }
}

TEST_F(DefaultTreeTest, MissingOverrideIsLogged) {
    LogCapture log;
    // The fixture has a running tree before the test body begins, so only a second start falls
    // within the capture.
    Restart();
    EXPECT_TRUE(log.has("PushPull:CreateDefaultTree@"));
    EXPECT_TRUE(log.has("No json defaults found"));
}

TEST(DefaultTreeTrim, RemovesWhatIsNotSaved) {
    Initializer init;
    Json tree = BuiltIn();
    ASSERT_EQ(0, init.TrimNonPersistentData(tree.get()));
    const std::string text = Text(tree.get());
    // The quotes around "error" matter: "errors" and "errorRecovery" are still in the trimmed text
    // and would match the bare word. Likewise, "command" is sought only as an object, so a leaf of
    // that name does not count.
    for (const char* gone : {"centerButton", "remoteStatus", "siblings", "vumLog", "systemCommandRequest",
                             "resetVum", "nmVumwifi", "parameterUpdate", "\"error\"", "connectionManagement",
                             "fwmFiles", "\"command\":{"}) {
        EXPECT_EQ(std::string::npos, text.find(gone)) << gone;
    }
    JSONNODE* system = json_get(tree.get(), "system");
    // These are looked up under their parent, since a search of the whole text would not tell
    // whose "status" it found. For the two spare I/O arrays the mark stands on element 0, yet the
    // array itself goes, not just the element.
    for (const char* gone : {"status", "time", "primarySpareIORead", "primarySpareIOWrite"}) {
        EXPECT_EQ(nullptr, json_get(system, gone)) << gone;
    }
    // Trimming takes out marked containers, not meta keys: "writeAccess" stays in what remains and
    // so becomes part of the saved text.
    EXPECT_NE(nullptr, json_get(json_get(system, "config"), "writeAccess"));
    EXPECT_NE(nullptr, json_get(system, "clock"));
    EXPECT_NE(nullptr, json_get(json_get(tree.get(), "logs"), "writeAccess"));
    // Active alert lists go, histories stay.
    EXPECT_EQ(nullptr, json_get(json_get(system, "errors"), "active"));
    EXPECT_NE(nullptr, json_get(json_get(system, "errors"), "history"));

    // Here the marks stand on members of the element, not on the element itself, so the array and
    // its template survive and lose only those members. "siblings", whose element is marked, is
    // gone altogether.
    JSONNODE* iface = json_at(json_get(tree.get(), "interfaces"), 0);
    ASSERT_NE(nullptr, iface);
    for (const char* gone : {"info", "wifiStatus", "scannedList", "config"}) EXPECT_EQ(nullptr, json_get(iface, gone));
    EXPECT_NE(nullptr, json_get(iface, "backupDetails"));

    JSONNODE* device = json_get(json_at(json_get(tree.get(), "devices"), 0), "device");
    ASSERT_NE(nullptr, device);
    for (const char* gone : {"status", "relayOperationMode", "spareIORead", "spareIOWrite"}) {
        EXPECT_EQ(nullptr, json_get(device, gone)) << gone;
    }
    EXPECT_NE(nullptr, json_get(device, "parameters"));
}

// The save writes the persistent text straight from the tree: it must be the text of the
// trimmed copy, byte for byte, or the saved CRC would not match at the next start.
TEST(DefaultTreeTrim, PersistentTextEqualsTheTrimmedCopy) {
    Json full = BuiltIn();
    // A unit element with status, and an array that goes whole for one marked element.
    JSONNODE* devices = json_get(full.get(), "devices");
    json_push_back(devices, json_duplicate(json_at(devices, 0)));
    // The copy came with id 0. It gets 1 so that the ids in the array stay distinct and match the
    // positions.
    json_set_i(json_get(json_at(devices, 1), "id"), 1);
    // The small texts put the dropped member where separators are easy to get wrong: first
    // ("list"), in the middle ("gone" between "x" and "y"), and as the only one, beside an empty
    // object that has nothing to drop.
    for (const std::string& text :
         {Text(full.get()), std::string(R"({"list":[{"id":0,"a":{"doNotPersist":true}},{"id":1,"doNotPersist":true}],)"
                                        R"("keep":{"x":1,"gone":{"doNotPersist":true},"y":[{"id":0}]},"last":{}})"),
          std::string(R"({"gone":{"doNotPersist":true}})"), std::string("{}")}) {
        Json tree = Parse(text);
        std::string written;
        // This must run before the trimming below, which changes the same tree in place;
        // afterwards there would be nothing left for the writer to skip.
        ASSERT_TRUE(Initializer::WritePersistent(tree.get(), written));
        Initializer init;
        ASSERT_EQ(0, init.TrimNonPersistentData(tree.get()));
        EXPECT_EQ(Text(tree.get()), written) << text.substr(0, 80);
    }
}

TEST(DefaultTreeTrim, ArrayWithOneNonPersistentElementGoesWhole) {
    Initializer init;
    Json tree = Parse(R"({"list":[{"id":0,"a":{"doNotPersist":true}},{"id":1,"doNotPersist":true}],"keep":{"x":1}})");
    ASSERT_EQ(0, init.TrimNonPersistentData(tree.get()));
    // Element 0 is not marked itself, only its member "a", but the mark on element 1 takes the
    // whole list. Dropping single elements would leave gaps in the ids.
    EXPECT_EQ(R"({"keep":{"x":1}})", Text(tree.get()));
    // A null node is an error for the trimming, but for the question whether it is marked the
    // answer is simply no.
    EXPECT_EQ(-1, init.TrimNonPersistentData(nullptr));
    EXPECT_FALSE(init.IsNodeNonPersistent(nullptr));
}
