// One row per class of the alerts, errors and logs family: its kind, default name, the
// document a fresh object writes and its key order, and one row per enumeration with every
// text. All of it is typed from the classes' own tables, not taken from their descriptions.

#include "../json_obj/class_table.h"

namespace {

using qotest::ClassRow;

#define ROW(C, ...) QO_CLASS_ROW(C, __VA_ARGS__)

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

QO_CLASS_TABLE_TESTS(AlertsClassTable, rows(), 20240605);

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
