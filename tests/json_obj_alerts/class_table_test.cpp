// One row per class of the alerts, errors and logs family: its kind, default name, the
// document a fresh object writes and its key order, typed from the classes' own tables, not
// taken from their descriptions. Their enumerations are rows of the one enumeration table
// (tests/json_obj/enum_table_test.cpp).

#include "../json_obj/class_table.h"

namespace {

using qotest::ClassRow;

// The arguments after the class are variadic because the preprocessor splits a braced key list at
// its commas: {"id", "alert{}"} arrives as two arguments and is joined again by __VA_ARGS__.
#define ROW(C, ...) QO_CLASS_ROW(C, __VA_ARGS__)

// A row gives the class, its kind, its default name, the document of a fresh object, a flag and
// the keys. The flag is true on the five entry classes that carry an "id" key and have a wrapper
// of their own. In a key, "{}" marks a child object and "[]" an array, and a plain key is a simple
// member. Wrappers have no keys, since they write just their entries. The keys stand in writing
// order, so moving one changes what the row claims about the document. QoError and QoErrorDetails
// have the bare "{}" as their document because an entry of these lists writes itself without a
// name.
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
    // The table is a local static, so the reference outlives the call and repeated calls return
    // the same rows.
    return table;
}

// The checks cover just the classes that have a row above, so a class added to the family needs
// one as well.
QO_CLASS_TABLE_TESTS(AlertsClassTable, rows(), 20240605);

}  // namespace
