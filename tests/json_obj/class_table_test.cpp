// One row per class: its kind, default name, the document a fresh object writes, and its key
// order. Every expectation here is typed from the class's own table, not taken from the
// descriptions the classes are generated from, so a slip in a description shows up here.
#include <algorithm>
#include <functional>
#include <random>
#include <vector>

#include "qo_json_obj_all.h"
#include "qo_json_obj_visit.h"
#include "test_util.h"

namespace {

// Checks each class against one hand-typed table, in two parameterised tests that share nothing
// but that table. The first builds an object by its default constructor and compares its kind,
// name and written text with the row. The second turns the row's keys into a shuffled document,
// has the class read it from a parsed node, writes it to a new node and compares the member names
// in order. A class is covered once it has a row in rows(); no test body needs a change. The types
// here are local to the unnamed namespace, so edits to the like-named ones in qotest do not reach
// them.
struct ClassRow {
    const char* cls;
    std::function<std::shared_ptr<qoJsonObj>()> byName;          // C()
    std::function<std::shared_ptr<qoJsonObj>(void*)> fromNode;   // C(node, default name)
    int kind;
    const char* defaultName;
    const char* freshDocument;
    bool readsOwnNode;  // reads the node it is given, not its own key in it
    // Keys in key order; "{}" after a key marks a child, "[]" an array.
    std::vector<std::string> keys;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ClassRow. Failure messages then show the class name instead of a dump of the row's bytes.
void PrintTo(const ClassRow& row, std::ostream* out) { *out << row.cls; }

// Variadic because the preprocessor splits the braced key list at its commas; __VA_ARGS__ joins
// the pieces again. The arguments after C fill ClassRow from kind onwards, so they must follow the
// order of its fields. Both lambdas build a new object per call, so no state passes from one test
// to the other. The temporary C() lives until make_shared returns, which keeps its default name
// usable during construction.
#define ROW(C, ...)                                                                     \
    ClassRow {                                                                          \
        #C, [] { return std::shared_ptr<qoJsonObj>(std::make_shared<C>()); },           \
            [](void* node) {                                                            \
                return std::shared_ptr<qoJsonObj>(std::make_shared<C>(node, C().getJsonWord())); \
            },                                                                          \
            __VA_ARGS__                                                                 \
    }

// A function-local static is built on first use, so the table is ready whenever the instantiation
// below asks for it during static initialisation.
const std::vector<ClassRow>& rows() {
    // The key list is the expected output order, not a set: for QoInfo, "storename", "name",
    // "address{}" demands that address is written last and as an object. The fresh document is
    // compared as exact text and may include parents, as for QoAddress, which writes itself inside
    // system and info.
    static const std::vector<ClassRow> table = {
        ROW(QoRoot, 129, "", "{}", true,
            {"centerButton{}", "logs{}", "privateNode{}", "parameterReset{}", "systemCommandRequest{}",
             "remoteStatus{}", "usb{}", "rgw{}", "nmDbusNotifications{}", "system{}", "dlm{}",
             "version{}", "userAccess{}", "fwm{}", "interfaces[]", "resetVum{}", "ledErrorType{}",
             "errorRecovery{}", "siblings[]", "serverAssigned{}", "vumLog{}", "devices[]",
             "nmVumwifi{}", "command{}", "parameterUpdate{}", "error[]", "connectionManagement[]"}),
        ROW(QoSystem, 76, "system", R"({"system":{}})", false,
            {"info{}", "status{}", "errors{}", "szCompatibleFeatures", "wifiDirect{}", "parameters[]",
             "compatibleFeatures[]", "clock{}", "primarySpareIOWrite[]", "registration{}",
             "primarySpareIORead[]", "infoalerts{}", "remoteConnection{}", "time{}", "alarms{}",
             "config{}", "ports[]", "szParameters"}),
        ROW(QoSystemStatus, 80, "status", R"({"status":{}})", false,
            {"numberOfDevices", "door", "subState", "integrationCard", "productLoadTimer",
             "systemTemperatureC", "state", "screenLock", "systemWideVersion", "defrostCycles",
             "systemTemperature", "primaryHumidityValue", "operatingMode"}),
        ROW(QoSystemConfig, 78, "config", R"({"config":{}})", false,
            {"name", "language", "centralMode", "temperatureUnit", "circulateTime", "humidificationMode",
             "enhancedDehumidificationOvercoolingC", "enhancedDehumidificationOvercoolingF", "moqGroupId",
             "filterBoost", "dehumidificationMode"}),
        ROW(QoInfo, 70, "info", R"({"info":{}})", false, {"storename", "name", "address{}"}),
        ROW(QoAddress, 56, "address", R"({"system":{"info":{"address":{}}}})", false,
            {"streetAddress2", "streetAddress1", "zip", "city", "country", "longitude", "phone", "state",
             "latitude"}),
        ROW(QoSystemClock, 77, "clock", R"({"clock":{}})", false,
            {"setRtcTime", "tz", "format", "localSetRtcTime", "enableDst", "dstOffset", "offset"}),
        ROW(QoSystemTime, 81, "time", R"({"time":{}})", false, {"sysUpTime", "currentTime"}),
        ROW(QoSystemRegistration, 79, "registration", R"({"registration":{}})", false,
            {"state", "eula", "statusMsg"}),
        ROW(QoRemoteConnection, 133, "remoteConnection", R"({"remoteConnection":{}})", false,
            {"ethernetMAC", "remoteStatus", "remoteIP"}),
        ROW(QoCompatibleFeature, 83, "compatibleFeature",
            R"({"system":{"compatibleFeatures":[{"compatibleFeature":{}}]}})", false, {"enabled", "feature"}),
        ROW(QoCompatibleFeatures, 84, "compatibleFeatures", "{}", true, {"compatibleFeature{}", "id"}),
        ROW(QoCompatibleFeaturesWrapper, 82, "compatibleFeatures", R"({"compatibleFeatures":[]})", false, {}),
        ROW(QoVersion, 68, "version", R"({"version":{}})", false, {"schemaVersion"}),
        ROW(QoPasscode, 65, "passcode", R"({"passcode":{}})", false, {"pin"}),
        ROW(QoPrivateNode, 69, "privateNode", R"({"privateNode":{}})", false, {"basic{}", "expert{}", "wifi{}"}),
        ROW(QoUserAccess, 105, "userAccess", R"({"userAccess":{}})", false,
            {"passcode{}", "changeBasicPin{}", "changeExpertPin{}"}),
        ROW(QoCommand, 10, "command", R"({"command":{}})", false, {"status", "cmdID", "deviceAddress", "request"}),
        ROW(QoSystemCommandRequest, 132, "systemCommandRequest", R"({"systemCommandRequest":{}})", false,
            {"date", "reboot_status", "reboot"}),
        ROW(QoCenterButton, 57, "centerButton", R"({"centerButton":{}})", false, {"status"}),
        ROW(QoResetVum, 66, "resetVum", R"({"resetVum":{}})", false, {"state"}),
        ROW(QoParameterUpdate, 72, "parameterUpdate", R"({"parameterUpdate":{}})", false,
            {"et", "deviceAddress", "pid", "value"}),
        ROW(QoParameterReset, 71, "parameterReset", R"({"parameterReset":{}})", false, {"et", "resetAll"}),
        ROW(QoDeviceFeature, 12, "feature", R"({"devices":[{"device":{"features":[{"feature":{"values":[]}}]}}]})",
            false, {"name", "format", "szValues", "values[]", "fid", "unit"}),
    };
    return table;
}

std::string keyOf(const std::string& entry) {
    // The size test comes first because size() - 2 would wrap around for an entry shorter than two
    // characters. "address{}" gives "address", while "id" has only two characters and is returned
    // whole.
    if (entry.size() > 2 && (entry.compare(entry.size() - 2, 2, "{}") == 0 ||
                             entry.compare(entry.size() - 2, 2, "[]") == 0)) {
        return entry.substr(0, entry.size() - 2);
    }
    return entry;
}

// Callers take a result of 0 or more as a kind to check, so -1 means that the member's JSON type
// is left unchecked.
int kindOf(const std::string& entry) {
    if (entry.size() > 2 && entry.compare(entry.size() - 2, 2, "{}") == 0) return JSON_NODE;
    if (entry.size() > 2 && entry.compare(entry.size() - 2, 2, "[]") == 0) return JSON_ARRAY;
    return -1;
}

class ClassTable : public testing::TestWithParam<ClassRow> {};

TEST_P(ClassTable, KindDefaultNameAndFreshDocument) {
    const ClassRow& row = GetParam();
    std::shared_ptr<qoJsonObj> object = row.byName();
    EXPECT_EQ(row.kind, static_cast<int>(object->objType));
    EXPECT_EQ(row.defaultName, object->getJsonWord());
    std::string text;
    // The generic lambda receives the object as its concrete class, which is what lets toJson be
    // called here. A false result ends the test before an unwritten text is compared.
    ASSERT_TRUE(qo_json_obj_visit(*object, [&text](auto& o) { o.toJson(text); }));
    EXPECT_EQ(row.freshDocument, text);
}

// Every key, written in a shuffled order and among a key the class does not know, comes
// back in key order; children and arrays come back as objects and arrays.
TEST_P(ClassTable, WritesEveryKeyInKeyOrder) {
    const ClassRow& row = GetParam();
    // QoCompatibleFeaturesWrapper has no keys of its own and passes here. The return also protects
    // the index below, where keys.size() - 1 would wrap around for an empty list.
    if (row.keys.empty()) return;
    std::vector<std::string> shuffled = row.keys;
    // Added before the shuffle so that it can land between known keys, not just at the end.
    shuffled.push_back("zzNotAKeyOfThisClass");
    // The fixed seed repeats the same order on every run with one standard library; std::shuffle
    // may order the keys differently in another.
    std::mt19937 random(12345);
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    std::string members;
    for (const std::string& entry : shuffled) {
        if (!members.empty()) members += ",";
        int kind = kindOf(entry);
        // Plain members all get the number 1, whatever type the class holds for them. That is
        // enough because only names, order and container kinds are compared later, not values.
        members += "\"" + keyOf(entry) + "\":" + (kind == JSON_NODE ? "{}" : kind == JSON_ARRAY ? "[]" : "1");
    }
    std::string name = row.byName()->getJsonWord();
    // QoVersion reads {"version":{...}}, whereas QoRoot and QoCompatibleFeatures get the bare
    // members because they read the given node itself.
    std::string text = row.readsOwnNode ? "{" + members + "}" : "{\"" + name + "\":{" + members + "}}";
    Doc doc(text);
    ASSERT_TRUE(doc.ok()) << text;
    std::shared_ptr<qoJsonObj> object = row.fromNode(doc.node());

    // The result of the visit is not checked, so a node that is still null is the sign that
    // nothing was written.
    JSONNODE* node = nullptr;
    qo_json_obj_visit(*object, [&node](auto& o) { node = static_cast<JSONNODE*>(o.toJsonNode()); });
    ASSERT_NE(nullptr, node);
    std::vector<std::string> written;
    for (size_t i = 0; i < json_size(node); ++i) {
        JSONNODE* member = json_at(node, i);
        json_char* key = json_name(member);
        written.push_back(key);
        // The name is a buffer to be released by the caller; push_back has already copied it into
        // a string.
        json_free(key);
        // The index is clamped so that surplus members cannot read past the list: with 3 keys and
        // i = 3 it looks at keys[2], and the next condition then skips the kind check. The surplus
        // name still fails the final comparison.
        int expectedKind = kindOf(row.keys[std::min(i, row.keys.size() - 1)]);
        if (i < row.keys.size() && expectedKind >= 0) {
            EXPECT_EQ(expectedKind, json_type(member)) << row.cls << " " << written.back();
        }
    }
    // The tree from toJsonNode belongs to this test. Only copied strings are used after this
    // point.
    json_delete(node);
    std::vector<std::string> expected;
    for (const std::string& entry : row.keys) expected.push_back(keyOf(entry));
    // Comparing whole vectors catches a missing key, a wrong order and an unknown key that got
    // through.
    EXPECT_EQ(expected, written) << text;
}

// The class name becomes the last part of the test name, so it must be unique in the table and a
// plain identifier.
INSTANTIATE_TEST_SUITE_P(Classes, ClassTable, testing::ValuesIn(rows()),
                         [](const testing::TestParamInfo<ClassRow>& info) { return std::string(info.param.cls); });

}  // namespace
