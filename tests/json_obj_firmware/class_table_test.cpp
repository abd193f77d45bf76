// One row per class of the fwm, dlm and usb nodes: its kind, default name, the document a
// fresh object writes and its key order; and the member order of every entry array. Every
// expectation is typed from the class's own table, not taken from the descriptions the
// classes are generated from, so a slip in a description shows up here.
#include "../json_obj/class_table.h"

namespace {

using qotest::ClassRow;
using qotest::plainKeys;
using qotest::shuffledMembers;
using qotest::writtenKeys;

#define ROW(C, ...) QO_CLASS_ROW(C, __VA_ARGS__)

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

QO_CLASS_TABLE_TESTS(ClassTable, rows(), 12345);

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
        std::string("{\"") + row.name + "\":{\"" + row.array + "\":[" + shuffledMembers(row.keys, 12345) + "]}}";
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
