// The kinds of data object, the base of every data-object class and the object factory.
//
// Every message a program receives from the broker is a JSON document that starts at the
// root of the data tree; QoJsonObjFactory::makeObj turns it into one data object, and the
// program dispatches on its objType.
#pragma once

#include <memory>
#include <string>

// One kind per node class, numbered from 0 in this order; programs compare objType with them.
// kLogObj and kLogsWrapperObj belong to no class.
enum QoJsonObjType : int {
    kAlertObj,
    kAlertCmdObj,
    kAlertsObj,
    kAlertsActiveObj,
    kAlertsActiveWrapperObj,
    kAlertsClearedObj,
    kAlertsClearedWrapperObj,
    kAlertsMetaObj,
    kAlertsHistoryObj,
    kAlertsHistoryWrapperObj,
    kCommandObj,
    kDeviceObj,
    kDeviceFeatureObj,
    kDeviceFeaturesObj,
    kDeviceFeaturesWrapperObj,
    kDeviceParamRadioObj,
    kDeviceParamRangeObj,
    kDeviceParamStringObj,
    kDeviceParameterObj,
    kDeviceParametersObj,
    kDeviceParametersWrapperObj,
    kDeviceStatusObj,
    kDevicesObj,
    kDevicesWrapperObj,
    kRelayOperationModeObj,
    kFwmObj,
    kFwmAutoOnObj,
    kFwmFilesObj,
    kFwmFilesWrapperObj,
    kFwmUIObj,
    kFwmUsbDlInfoObj,
    kFwmalarminfoObj,
    kFwmdevimagesObj,
    kFwmdevimagesIntObj,
    kFwmdevupdateObj,
    kFwmdownloadinfoObj,
    kFwmdownloadinfoWrapperObj,
    kFwminternalObj,
    kFwmusbupdateObj,
    kFwmversiondetailsObj,
    kFwmversiondetailsWrapperObj,
    kFwmimageSourceObj,
    kInterfaceAPDetailsObj,
    kInterfaceBackupDetailsObj,
    kInterfaceConfigObj,
    kInterfaceDiagnosticsObj,
    kInterfaceInfoObj,
    kInterfaceScannedListObj,
    kInterfaceScannedListWrapperObj,
    kInterfaceStatusObj,
    kInterfaceWiFiStatusObj,
    kInterfacesObj,
    kInterfacesWrapperObj,
    kSiblingsObj,
    kSiblingObj,
    kSiblingsWrapperObj,
    kAddressObj,
    kCenterButtonObj,
    kErrorObj,
    kErrorWrapperObj,
    kLogObj,
    kLogsObj,
    kLogsWrapperObj,
    kNmDbusNotificationsObj,
    kNmVumwifiObj,
    kPasscodeObj,
    kResetVumObj,
    kUsbObj,
    kVersionObj,
    kPrivateNodeObj,
    kInfoObj,
    kParameterResetObj,
    kParameterUpdateObj,
    kPortObj,
    kPortsObj,
    kPortsWrapperObj,
    kSystemObj,
    kSystemClockObj,
    kSystemConfigObj,
    kSystemRegistrationObj,
    kSystemStatusObj,
    kSystemTimeObj,
    kCompatibleFeaturesWrapperObj,
    kCompatibleFeatureObj,
    kCompatibleFeaturesObj,
    kConnectedDeviceObj,
    kConnectedDevicesObj,
    kConnectedDevicesWrapperObj,
    kWifiDirectObj,
    kWifiDirectConfigObj,
    kAPDetailsObj,
    kVumLogObj,
    kTransactionLogsObj,
    kAlarmLogsObj,
    kConnectedDeviceInfoObj,
    kConnectionManagementWrapperObj,
    kConnectionManagementObj,
    kPrimarySpareIOObj,
    kPrimarySpareIOWrapperObj,
    kSensorDefinitionObj,
    kSensorFunctionObj,
    kSensorThresholdWrapperObj,
    kSensorThresholdObj,
    kSpareIOWrapperObj,
    kSpareIOObj,
    kUserAccessObj,
    kPerformanceZoneObj,
    kPerformanceZonesObj,
    kPerformanceZonesWrapperObj,
    kPerformanceSystemObj,
    kPerformanceSCObj,
    kPerformanceOUObj,
    kPerformanceIUObj,
    kPerformanceDCMObj,
    kPerformanceObj,
    kPerformanceCommandObj,
    kRgwObj,
    kRgwCommandObj,
    kRgwConfigSecObj,
    kRgwDiagnosticsObj,
    kRgwDiagnosticsWrapperObj,
    kRgwStatusObj,
    kIdentitiesObj,
    kSecurityObj,
    kServerAssignedObj,
    kTokenObj,
    kUrlsSecObj,
    kRemoteStatusObj,
    kLedErrorTypeObj,
    kRootObj,
    kDlmObj,
    kDlmFwObj,
    kSystemCommandRequestObj,
    kRemoteConnectionObj,
    kErrorRecoveryObj,
    kErrorDetailsObj,
    kErrorDetailsWrapperObj,
    kResetProcessObj,
    kResetObj,
    kLogErrorObj,
    kObjError,
};

// The base of every data object: the node's JSON key and its kind. A class constructor
// starts from "@error" and kObjError, then stores its own kind and the name it is given.
class qoJsonObj {
public:
    qoJsonObj() = default;
    qoJsonObj(const qoJsonObj&) = default;
    qoJsonObj& operator=(const qoJsonObj&) = default;
    virtual ~qoJsonObj();

    const std::string& getJsonWord() const { return jsonWord; }
    void setJsonWord(const std::string& word) { jsonWord = word; }

protected:
    std::string jsonWord = "@error";

public:
    QoJsonObjType objType = kObjError;
};

// What the factory gives for text that is no JSON or a single key it does not know.
class QoJsonObjError : public qoJsonObj {
public:
    QoJsonObjError() = default;
    ~QoJsonObjError() override;
};

struct JsonNode;

// Turns one JSON document into the data object of its top-level key: the root for two or
// more keys, QoJsonObjError for text that is no JSON or a key outside the table, an empty
// pointer for an empty object. The result never refers to the parsed tree.
class QoJsonObjFactory {
public:
    std::shared_ptr<qoJsonObj> makeObj(const std::string& str);
    // The same for a document already parsed, so that its reader need not parse it twice:
    // `tree` is only read, and stays the caller's (an empty pointer for a null one).
    std::shared_ptr<qoJsonObj> makeObj(JsonNode* tree);
};
