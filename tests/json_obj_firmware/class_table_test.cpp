// One row per class of the fwm, dlm and usb nodes: its kind, default name, the document a
// fresh object writes and its key order; and the member order of every entry array. Every
// expectation is typed from the class's own table, not taken from the descriptions the
// classes are generated from, so a slip in a description shows up here.
#include <algorithm>
#include <functional>
#include <random>
#include <vector>

#include "qo_json_obj_all.h"
#include "qo_json_obj_visit.h"
#include "../json_obj/test_util.h"

namespace {

struct ClassRow {
    const char* cls;
    std::function<std::shared_ptr<qoJsonObj>()> byName;         // C()
    std::function<std::shared_ptr<qoJsonObj>(void*)> fromNode;  // C(node, default name)
    int kind;
    const char* defaultName;
    const char* freshDocument;
    bool readsOwnNode;  // an element of a list: reads the node it is given
    // Keys in key order; "{}" after a key marks a child or embedded object, "[]" an array.
    std::vector<std::string> keys;
};

void PrintTo(const ClassRow& row, std::ostream* out) { *out << row.cls; }

#define ROW(C, ...)                                                                              \
    ClassRow {                                                                                   \
        #C, [] { return std::shared_ptr<qoJsonObj>(std::make_shared<C>()); },                    \
            [](void* node) {                                                                     \
                return std::shared_ptr<qoJsonObj>(std::make_shared<C>(node, C().getJsonWord())); \
            },                                                                                   \
            __VA_ARGS__                                                                          \
    }

const std::vector<std::string> kImageKeys = {"major", "description", "deviceModel", "deviceType", "build",
                                             "path",  "input",       "id",          "minor",      "size"};

const std::vector<ClassRow>& rows() {
    static const std::vector<ClassRow> table = {
        ROW(QoFwm, 25, "fwm", R"({"fwm":{}})", false,
            {"fwmdevimagesInt{}", "fwmUsbDlInfo{}", "fwmdownloadinfo[]", "fwmdevupdate{}", "fwmversiondetails[]",
             "fwmusbupdate{}", "fwminternal{}", "fwmUI{}", "fwmalarminfo{}", "fwmFiles[]", "fwmdevimages{}",
             "fwmAutoOn{}"}),
        ROW(QoFwmAutoOn, 26, "fwmAutoOn", R"({"fwm":{"fwmAutoOn":{}}})", false, {"auto_on"}),
        ROW(QoFwmFiles, 27, "fwmFiles", "{}", true,
            {"major", "description", "deviceModel", "deviceType", "build", "path", "id", "minor", "size"}),
        ROW(QoFwmFilesWrapper, 28, "fwmFiles", R"({"fwm":{"fwmFiles":[]}})", false, {}),
        ROW(QoFwmUI, 29, "fwmUI", R"({"fwm":{"fwmUI":{}}})", false, {"flashLED", "result", "check_fw", "usb_updatereq"}),
        ROW(QoFwmUsbDlInfo, 30, "fwmUsbDlInfo", R"({"fwm":{"fwmUsbDlInfo":{}}})", false, {"percentagedownload"}),
        ROW(QoFwmalarminfo, 31, "fwmalarminfo", R"({"fwm":{"fwmalarminfo":{"alarminfo":[]}}})", false, {"alarminfo[]"}),
        ROW(QoFwmdevimages, 32, "fwmdevimages", R"({"fwm":{"fwmdevimages":{"binary":[]}}})", false, {"binary[]"}),
        ROW(QoFwmdevimagesInt, 33, "fwmdevimagesInt", R"({"fwm":{"fwmdevimagesInt":{"binary":[]}}})", false,
            {"binary[]"}),
        ROW(QoFwmdevupdate, 34, "fwmdevupdate", R"({"fwm":{"fwmdevupdate":{}}})", false,
            {"status", "deviceName", "path", "progress", "deviceAddress", "upgradeSwRevision", "id"}),
        ROW(QoFwmdownloadinfo, 35, "fwmdownloadinfo", "{}", true,
            {"currentbytes", "src", "Qid", "dst", "percentagedownload", "deviceType", "totalbytes", "downloadstatus",
             "id"}),
        ROW(QoFwmdownloadinfoWrapper, 36, "fwmdownloadinfo", R"({"fwm":{"fwmdownloadinfo":[]}})", false, {}),
        ROW(QoFwminternal, 37, "fwminternal", R"({"fwm":{"fwminternal":{}}})", false, {"stop_dl", "devPend", "fwm_state"}),
        ROW(QoFwmusbupdate, 38, "fwmusbupdate", R"({"fwm":{"fwmusbupdate":{"packagedetails":[]}}})", false,
            {"source{}", "fw_USB_available", "packagedetails[]", "fw_USB_authorized"}),
        ROW(QoFwmversiondetails, 39, "fwmversiondetails", "{}", true,
            {"major", "timeOfUpdate", "description", "deviceModel", "deviceType", "build", "input", "id", "minor",
             "size"}),
        ROW(QoFwmversiondetailsWrapper, 40, "fwmversiondetails", R"({"fwm":{"fwmversiondetails":[]}})", false, {}),
        ROW(QoFwmimageSource, 41, "source", R"({"source":{}})", false, {"source"}),
        ROW(QoUsb, 67, "usb", R"({"usb":{}})", false, {"state", "mounted", "mode", "unmounted"}),
        ROW(QoDlm, 130, "dlm", R"({"dlm":{}})", false, {"dlmFw{}"}),
        ROW(QoDlmFw, 131, "dlmFw", R"({"dlm":{"dlmFw":{}}})", false, {"stop_dl", "init_dl", "dl_done"}),
    };
    return table;
}

std::string keyOf(const std::string& entry) {
    if (entry.size() > 2 && (entry.compare(entry.size() - 2, 2, "{}") == 0 ||
                             entry.compare(entry.size() - 2, 2, "[]") == 0)) {
        return entry.substr(0, entry.size() - 2);
    }
    return entry;
}

int kindOf(const std::string& entry) {
    if (entry.size() > 2 && entry.compare(entry.size() - 2, 2, "{}") == 0) return JSON_NODE;
    if (entry.size() > 2 && entry.compare(entry.size() - 2, 2, "[]") == 0) return JSON_ARRAY;
    return -1;
}

// The keys in a shuffled order with a key no class knows, as the members of a JSON object.
std::string shuffledMembers(const std::vector<std::string>& keys) {
    std::vector<std::string> shuffled = keys;
    shuffled.push_back("zzNotAKeyOfThisClass");
    std::mt19937 random(12345);
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    std::string members;
    for (const std::string& entry : shuffled) {
        if (!members.empty()) members += ",";
        int kind = kindOf(entry);
        members += "\"" + keyOf(entry) + "\":" + (kind == JSON_NODE ? "{}" : kind == JSON_ARRAY ? "[]" : "1");
    }
    return "{" + members + "}";
}

// The member names of a node, in order; checks each member's JSON kind against the typed one.
std::vector<std::string> writtenKeys(JSONNODE* node, const std::vector<std::string>& typed) {
    std::vector<std::string> written;
    for (size_t i = 0; i < json_size(node); ++i) {
        JSONNODE* member = json_at(node, i);
        json_char* key = json_name(member);
        written.push_back(key);
        json_free(key);
        if (i < typed.size() && kindOf(typed[i]) >= 0) {
            EXPECT_EQ(kindOf(typed[i]), json_type(member)) << written.back();
        }
    }
    return written;
}

std::vector<std::string> plainKeys(const std::vector<std::string>& typed) {
    std::vector<std::string> keys;
    for (const std::string& entry : typed) keys.push_back(keyOf(entry));
    return keys;
}

class ClassTable : public testing::TestWithParam<ClassRow> {};

TEST_P(ClassTable, KindDefaultNameAndFreshDocument) {
    const ClassRow& row = GetParam();
    std::shared_ptr<qoJsonObj> object = row.byName();
    EXPECT_EQ(row.kind, static_cast<int>(object->objType));
    EXPECT_EQ(row.defaultName, object->getJsonWord());
    std::string text;
    ASSERT_TRUE(qo_json_obj_visit(*object, [&text](auto& o) { o.toJson(text); }));
    EXPECT_EQ(row.freshDocument, text);
}

// Every key, written in a shuffled order and among a key the class does not know, comes
// back in key order; children and arrays come back as objects and arrays.
TEST_P(ClassTable, WritesEveryKeyInKeyOrder) {
    const ClassRow& row = GetParam();
    if (row.keys.empty()) return;
    std::string members = shuffledMembers(row.keys);
    std::string text = row.readsOwnNode ? members : "{\"" + std::string(row.defaultName) + "\":" + members + "}";
    Doc doc(text);
    ASSERT_TRUE(doc.ok()) << text;
    std::shared_ptr<qoJsonObj> object = row.fromNode(doc.node());

    JSONNODE* node = nullptr;
    qo_json_obj_visit(*object, [&node](auto& o) { node = static_cast<JSONNODE*>(o.toJsonNode()); });
    ASSERT_NE(nullptr, node);
    std::vector<std::string> written = writtenKeys(node, row.keys);
    json_delete(node);
    EXPECT_EQ(plainKeys(row.keys), written) << text;
}

INSTANTIATE_TEST_SUITE_P(Classes, ClassTable, testing::ValuesIn(rows()),
                         [](const testing::TestParamInfo<ClassRow>& info) { return std::string(info.param.cls); });

// ---------------------------------------------------------------- entry arrays

struct RecordRow {
    const char* cls;
    const char* name;
    const char* array;
    // Parses {name: {array: [entry]}} and gives the object's node.
    std::function<JSONNODE*(void*)> parse;
    std::vector<std::string> keys;
};

void PrintTo(const RecordRow& row, std::ostream* out) { *out << row.cls; }

template <class C>
std::function<JSONNODE*(void*)> parser() {
    return [](void* node) { return static_cast<JSONNODE*>(C(node, C().getJsonWord()).toJsonNode()); };
}

class RecordTable : public testing::TestWithParam<RecordRow> {};

// One entry holding every member, in a shuffled order and among an unknown key, is written
// with its members in member order.
TEST_P(RecordTable, WritesEveryMemberInMemberOrder) {
    const RecordRow& row = GetParam();
    std::string document =
        std::string("{\"") + row.name + "\":{\"" + row.array + "\":[" + shuffledMembers(row.keys) + "]}}";
    Doc doc(document);
    ASSERT_TRUE(doc.ok()) << document;
    JSONNODE* node = row.parse(doc.node());
    JSONNODE_ITERATOR array = json_find(node, row.array);
    ASSERT_NE(json_end(node), array);
    ASSERT_EQ(1u, json_size(*array));
    std::vector<std::string> written = writtenKeys(json_at(*array, 0), row.keys);
    json_delete(node);
    EXPECT_EQ(plainKeys(row.keys), written) << document;
}

INSTANTIATE_TEST_SUITE_P(
    Records, RecordTable,
    testing::Values(RecordRow{"QoFwmdevimages", "fwmdevimages", "binary", parser<QoFwmdevimages>(),
                              {"size", "source{}", "deviceAddress", "id", "path"}},
                    RecordRow{"QoFwmalarminfo", "fwmalarminfo", "alarminfo", parser<QoFwmalarminfo>(),
                              {"tstat_alarm_msg", "tstat_alarm_code", "id"}},
                    RecordRow{"QoFwmdevimagesInt", "fwmdevimagesInt", "binary", parser<QoFwmdevimagesInt>(), kImageKeys},
                    RecordRow{"QoFwmusbupdate", "fwmusbupdate", "packagedetails", parser<QoFwmusbupdate>(),
                              {"major", "description", "deviceModel", "deviceType", "build", "path", "deviceAddress",
                               "id", "minor", "size"}}),
    [](const testing::TestParamInfo<RecordRow>& info) { return std::string(info.param.cls); });

}  // namespace
