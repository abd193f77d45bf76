// One row per class of the alerts, errors and logs family: its kind, default name, the
// document a fresh object writes and its key order, and one row per enumeration with every
// text. All of it is typed from the classes' own tables, not taken from their descriptions.
#include <algorithm>
#include <functional>
#include <random>
#include <vector>

#include "../json_obj/test_util.h"
#include "qo_json_obj_all.h"
#include "qo_json_obj_visit.h"

namespace {

struct ClassRow {
    const char* cls;
    std::function<std::shared_ptr<qoJsonObj>()> byName;         // C()
    std::function<std::shared_ptr<qoJsonObj>(void*)> fromNode;  // C(node, default name)
    int kind;
    const char* defaultName;
    const char* freshDocument;
    bool readsOwnNode;  // an array entry: reads the node it is given, not its key in it
    // Keys in key order; "{}" after a key marks a child object, "[]" an array.
    std::vector<std::string> keys;
};

void PrintTo(const ClassRow& row, std::ostream* out) { *out << row.cls; }

#define ROW(C, ...)                                                                       \
    ClassRow {                                                                            \
        #C, [] { return std::shared_ptr<qoJsonObj>(std::make_shared<C>()); },             \
            [](void* node) {                                                              \
                return std::shared_ptr<qoJsonObj>(std::make_shared<C>(node, C().getJsonWord())); \
            },                                                                            \
            __VA_ARGS__                                                                   \
    }

const std::vector<ClassRow>& rows() {
    static const std::vector<ClassRow> table = {
        ROW(QoAlert, 0, "alert", R"({"system":{"errors":{"":{"alert":{}}}}})", false,
            {"userMessageID", "timestampClear", "code", "notifyDealer", "userMessage", "isStillActive",
             "equipmentAddress", "equipmentId", "timestampLast", "clearableByDealer", "update", "priority",
             "action", "clearedBy", "timestampFirst", "count", "optionalfieldType", "notifyUser",
             "optionalfieldData", "clearableByUser", "equipmentType"}),
        ROW(QoAlertCmd, 1, "alertCmd", R"({"system":{"":{"alertCmd":{}}}})", false, {"alert{}"}),
        ROW(QoAlerts, 2, "alerts", R"({"alerts":{"devices":[]}})", false,
            {"active[]", "alertCmd{}", "meta{}", "devices[]", "history[]"}),
        ROW(QoAlertsActive, 3, "active", R"({"system":{"":{"active":{}}}})", true, {"id", "alert{}"}),
        ROW(QoAlertsActiveWrapper, 4, "active", R"({"system":{"":{"active":[]}}})", false, {}),
        ROW(QoAlertsCleared, 5, "cleared", R"({"system":{"":{"cleared":{}}}})", true, {"id", "alert{}"}),
        ROW(QoAlertsClearedWrapper, 6, "cleared", R"({"system":{"":{"cleared":[]}}})", false, {}),
        ROW(QoAlertsMeta, 7, "meta", R"({"system":{"":{"meta":{}}}})", false,
            {"numClearedAlerts", "numActiveAlerts", "lastClearedAlertId", "szClearedAlerts",
             "firstClearedAlertId", "numAlertsInActiveArray"}),
        ROW(QoAlertsHistory, 8, "history", R"({"system":{"":{"history":{}}}})", true, {"id", "alert{}"}),
        ROW(QoAlertsHistoryWrapper, 9, "history", R"({"system":{"":{"history":[]}}})", false, {}),
        ROW(QoError, 58, "error", "{}", true, {"message", "code", "id"}),
        ROW(QoErrorWrapper, 59, "error", R"({"error":[]})", false, {}),
        ROW(QoLogs, 61, "logs", R"({"logs":{}})", false, {"debugloglevel", "mapper", "qlinklog", "flush"}),
        ROW(QoVumLog, 91, "vumLog", R"({"vumLog":{}})", false,
            {"logType", "deviceAddress", "transactionLogs{}", "alarmLogs{}"}),
        ROW(QoTransactionLogs, 92, "transactionLogs", R"({"transactionLogs":{}})", false,
            {"chSrc", "paramId", "newValue", "oldValue"}),
        ROW(QoAlarmLogs, 93, "alarmLogs", R"({"alarmLogs":{}})", false,
            {"chSrc", "paramId", "alarmEVAddreess", "alarmStatusChangeTime", "alarmStatus"}),
        ROW(QoLedErrorType, 128, "ledErrorType", R"({"ledErrorType":{}})", false, {"errorType", "isError"}),
        ROW(QoErrorRecovery, 134, "errorRecovery", R"({"errorRecovery":{}})", false,
            {"errorDetails[]", "vumResetCount{}", "logError{}", "resetProcess{}"}),
        ROW(QoErrorDetails, 135, "errorDetails", "{}", true,
            {"resetProcessCount{}", "componentId", "errorCode", "id", "maxErrorCount", "errorCount"}),
        ROW(QoErrorDetailsWrapper, 136, "errorDetails", R"({"errorDetails":[]})", false, {}),
        ROW(QoResetProcess, 137, "resetProcess", R"({"resetProcess":{}})", false, {"componentId"}),
        ROW(QoReset, 138, "vumResetCount", R"({"vumResetCount":{}})", false, {"count", "maxCount"}),
        ROW(QoLogError, 139, "logError", R"({"logError":{}})", false, {"errorCode", "componentId"}),
    };
    return table;
}

std::string keyOf(const std::string& entry) {
    size_t n = entry.size();
    if (n > 2 && (entry.compare(n - 2, 2, "{}") == 0 || entry.compare(n - 2, 2, "[]") == 0)) {
        return entry.substr(0, n - 2);
    }
    return entry;
}

int kindOf(const std::string& entry) {
    size_t n = entry.size();
    if (n > 2 && entry.compare(n - 2, 2, "{}") == 0) return JSON_NODE;
    if (n > 2 && entry.compare(n - 2, 2, "[]") == 0) return JSON_ARRAY;
    return -1;
}

class AlertsClassTable : public testing::TestWithParam<ClassRow> {};

TEST_P(AlertsClassTable, KindDefaultNameAndFreshDocument) {
    const ClassRow& row = GetParam();
    std::shared_ptr<qoJsonObj> object = row.byName();
    EXPECT_EQ(row.kind, static_cast<int>(object->objType));
    EXPECT_EQ(row.defaultName, object->getJsonWord());
    std::string text;
    ASSERT_TRUE(qo_json_obj_visit(*object, [&text](auto& o) { o.toJson(text); }));
    EXPECT_EQ(row.freshDocument, text);
}

// Every key, given in a shuffled order beside a key the class does not know, comes back in
// key order; children come back as objects and arrays as arrays.
TEST_P(AlertsClassTable, WritesEveryKeyInKeyOrder) {
    const ClassRow& row = GetParam();
    if (row.keys.empty()) return;
    std::vector<std::string> shuffled = row.keys;
    shuffled.push_back("zzNotAKeyOfThisClass");
    std::mt19937 random(20240605);
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    std::string members;
    for (const std::string& entry : shuffled) {
        if (!members.empty()) members += ",";
        int kind = kindOf(entry);
        members += "\"" + keyOf(entry) + "\":" + (kind == JSON_NODE ? "{}" : kind == JSON_ARRAY ? "[]" : "1");
    }
    std::string text = row.readsOwnNode ? "{" + members + "}"
                                        : "{\"" + std::string(row.defaultName) + "\":{" + members + "}}";
    Doc doc(text);
    ASSERT_TRUE(doc.ok()) << text;
    std::shared_ptr<qoJsonObj> object = row.fromNode(doc.node());

    JSONNODE* node = nullptr;
    qo_json_obj_visit(*object, [&node](auto& o) { node = static_cast<JSONNODE*>(o.toJsonNode()); });
    ASSERT_NE(nullptr, node);
    std::vector<std::string> written;
    for (size_t i = 0; i < json_size(node); ++i) {
        JSONNODE* member = json_at(node, i);
        json_char* key = json_name(member);
        written.push_back(key);
        json_free(key);
        if (i < row.keys.size() && kindOf(row.keys[i]) >= 0) {
            EXPECT_EQ(kindOf(row.keys[i]), json_type(member)) << written.back();
        }
    }
    json_delete(node);
    std::vector<std::string> expected;
    for (const std::string& entry : row.keys) expected.push_back(keyOf(entry));
    EXPECT_EQ(expected, written) << text;
}

INSTANTIATE_TEST_SUITE_P(Classes, AlertsClassTable, testing::ValuesIn(rows()),
                         [](const testing::TestParamInfo<ClassRow>& info) { return std::string(info.param.cls); });

// ---------------------------------------------------------------- enumerations

struct EnumRow {
    const char* name;
    std::function<int(const std::string&)> hash;
    std::function<std::string(int)> text;
    std::vector<std::string> texts;  // in value order; the last is "error"
    int initial;                     // the value a fresh field holds
    std::function<int()> fresh;
};

void PrintTo(const EnumRow& row, std::ostream* out) { *out << row.name; }

#define ENUM_ROW(C, Tag, field, ...)                                                             \
    EnumRow {                                                                                    \
        #C "_" #Tag, [](const std::string& t) { return static_cast<int>(C::hash##Tag(t)); },     \
            [](int v) { return std::string(C::get##Tag##Str(static_cast<C::field##Enum>(v))); }, \
            __VA_ARGS__, [] { return static_cast<int>(C().field.m_data); }                       \
    }

const std::vector<EnumRow>& enumRows() {
    static const std::vector<EnumRow> table = {
        ENUM_ROW(QoAlert, Priority, priority, {"minor", "moderate", "critical", "warning", "info", "error"}, 0),
        ENUM_ROW(QoAlert, Action, action, {"set", "clear", "error"}, 1),
        ENUM_ROW(QoAlert, ClearedBy, clearedBy,
                 {"active", "hardReset", "softReset", "user", "installer", "quorvik", "special", "device",
                  "error"},
                 7),
        ENUM_ROW(QoAlert, OptionalfieldType, optionalfieldType,
                 {"null", "equipmentType", "voltage", "temperature", "humidity", "error"}, 0),
        ENUM_ROW(QoLogs, Debugloglevel, debugloglevel,
                 {"emergency", "alert", "critical", "lvlerror", "warning", "notice", "info", "debug", "error"}, 5),
        ENUM_ROW(QoLogs, Qlinklog, qlinklog, {"enable", "disable", "error"}, 1),
        ENUM_ROW(QoLedErrorType, ErrorType, errorType,
                 {"ALARM", "ALERT", "ERROR", "WIFI", "ETHERNET", "JEK", "NOERROR", "error"}, 6),
        ENUM_ROW(QoVumLog, LogType, logType, {"unknown", "transactionLogs", "alarmLogs", "error"}, 0),
    };
    return table;
}

class AlertsEnumTable : public testing::TestWithParam<EnumRow> {};

TEST_P(AlertsEnumTable, EveryTextBothWaysAndEverythingElseIsError) {
    const EnumRow& row = GetParam();
    const int last = static_cast<int>(row.texts.size()) - 1;
    for (int value = 0; value <= last; ++value) {
        EXPECT_EQ(value, row.hash(row.texts[value])) << row.texts[value];
        EXPECT_EQ(row.texts[value], row.text(value));
    }
    EXPECT_EQ(row.initial, row.fresh());
    // Case counts; "error" and every text outside the table give the last value.
    for (const std::string& other : {std::string("error"), std::string(), std::string("nonsense"),
                                     std::string(" ") + row.texts[0]}) {
        EXPECT_EQ(last, row.hash(other)) << other;
    }
    for (int value = 0; value < last; ++value) {
        std::string upper = row.texts[value], capital = row.texts[value];
        std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return static_cast<char>(toupper(c)); });
        capital[0] = static_cast<char>(isupper(capital[0]) ? tolower(capital[0]) : toupper(capital[0]));
        if (upper != row.texts[value]) {
            EXPECT_EQ(last, row.hash(upper)) << upper;
        }
        EXPECT_EQ(last, row.hash(capital)) << capital;
    }
    for (int outside : {last, last + 1, -1, 1000}) EXPECT_EQ("error", row.text(outside)) << outside;
}

INSTANTIATE_TEST_SUITE_P(Enums, AlertsEnumTable, testing::ValuesIn(enumRows()),
                         [](const testing::TestParamInfo<EnumRow>& info) { return std::string(info.param.name); });

}  // namespace
