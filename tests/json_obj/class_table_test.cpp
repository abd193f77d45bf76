// One row per class: its kind, default name, the document a fresh object writes, and its key
// order. Every expectation here is typed from the class's own table, not taken from the
// descriptions the classes are generated from, so a slip in a description shows up here.

#include "class_table.h"

namespace {

using qotest::ClassRow;

#define ROW(C, ...) QO_CLASS_ROW(C, __VA_ARGS__)

const std::vector<ClassRow>& rows() {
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

QO_CLASS_TABLE_TESTS(ClassTable, rows(), 12345);

}  // namespace
