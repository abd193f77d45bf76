// Every enumeration of every family of data objects in one table: each enumerator with its
// value and text, typed from the classes' own tables, the default a fresh object holds, and
// the exact comparison (any other text, other case included, is the error enumerator).
#include <cctype>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "qo_json_obj_all.h"
#include "test_util.h"

namespace {

// Checks, for one enumeration after another, that text turns into the right enumerator, that an
// enumerator turns back into its text, and that a new object starts with the stated default. The
// macros wrap a class's static functions and one of its members in plain int and string callables,
// so enumerations of unrelated classes fit one row type. rows() collects these rows, and the suite
// at the end hands each row to the three parameterised tests as its own named case. The tests
// treat the last entry of a row as the error enumerator, so the order of entries matters as much
// as their content.
struct EnumRow {
    // Shown when a case is printed and used to build the case's name. It points at a string
    // literal made by the macros, so copying a row doesn't have to manage its lifetime.
    const char* name;
    // Calls the class's static hash function for this enumeration and casts the result to int. The
    // cast hides the enum type, which differs from row to row, so the tests can compare the result
    // with plain indexes.
    std::function<int(const std::string&)> hash;
    // The opposite direction: casts the int to the enumeration's own type and passes it to the
    // class's get...Str function. The result is copied into a std::string, so comparing it
    // compares characters and not pointers.
    std::function<std::string(int)> text;
    // Builds a new holder on each call and reads the member's m_data and m_valid before the holder
    // goes away. Only two plain values leave the lambda, so no test state is shared through an
    // object.
    std::function<std::pair<int, bool>()> fresh;  // a fresh object's value and valid flag
    // The class's own enumerator, converted to int. It need not be the first entry nor the error
    // entry: for QoUsb's mode it is kModeFwm, value 0, while for QoSystemStatus's state it is
    // kStatePOWER_DOWN, value 3.
    int defaultValue;
    // Entries must stand in the order of their numeric values, starting at 0, with the error
    // enumerator last. The tests compare each entry's position with its value and take the final
    // position as the fallback result. For QoUsb's mode the entries are fwm 0, logging 1 and error
    // 2, so unknown text is expected to give 2.
    std::vector<std::pair<int, const char*>> values;  // enumerator and text, in table order
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the same
// namespace as EnumRow. Without it GoogleTest would print the parameter as a dump of its raw
// bytes, which says nothing about the enumeration that failed.
void PrintTo(const EnumRow& row, std::ostream* out) { *out << row.name; }

// One enumeration: its class, the text operations' tag, the member holding it, what holds
// that member fresh (the class, or a record of the class), the default and the table.
#define ENUM_ROW_OF(name, C, Tag, member, Holder, defaultEnumerator, ...)                         \
    EnumRow {                                                                                     \
        name, [](const std::string& s) { return static_cast<int>(C::hash##Tag(s)); },             \
            [](int v) { return std::string(C::get##Tag##Str(static_cast<C::member##Enum>(v))); }, \
            [] {                                                                                  \
                Holder fresh;                                                                     \
                return std::make_pair(static_cast<int>(fresh.member.m_data), fresh.member.m_valid); \
            },                                                                                    \
            C::defaultEnumerator, { __VA_ARGS__ }                                                 \
    }
// For a member held directly by its class, so C serves both as the class and as the holder. Tag
// and member differ in the case of the first letter because the functions and the enum type are
// named differently: Mode and mode yield hashMode, getModeStr and modeEnum. The entries must come
// last, as variadic arguments, because braces don't protect commas in a macro call; the
// preprocessor splits the list at each comma and __VA_ARGS__ joins it again.
#define ENUM_ROW(C, Tag, member, defaultEnumerator, ...) \
    ENUM_ROW_OF(#C "::" #member, C, Tag, member, C, defaultEnumerator, __VA_ARGS__)
// An enumeration of a record's member: the default is that of a fresh record.
#define ENUM_RECORD_ROW(C, records, Tag, member, defaultEnumerator, ...)                                \
    ENUM_ROW_OF(#C "::" #records "::" #member, C, Tag, member, C::records##Struct, defaultEnumerator, \
                __VA_ARGS__)

// Returns the shared table by reference. The short aliases are more than a saving in typing: the
// macros turn the class argument into text as it is written, so a row written with S is named
// "S::networkStatus". Renaming an alias therefore also renames its test cases, and two aliases
// must not lead to the same class and member text.
const std::vector<EnumRow>& rows() {
    using S = QoInterfaceStatus;
    using AP = QoInterfaceAPDetails;
    using IC = QoInterfaceConfig;
    using WD = QoWifiDirectConfig;
    using D = QoAPDetails;
    using NV = QoNmVumwifi;
    using NN = QoNmDbusNotifications;
    using RS = QoRemoteStatus;
    using RC = QoRgwCommand;
    // Being a function-local static, the table is built once, on the first call, so it doesn't
    // depend on the order in which other globals are initialised. To add an enumerator, insert its
    // entry at the position of its value, before the error entry. If a class gains one and the row
    // doesn't, the error enumerator moves up and the position check fails: with QoUsb's mode,
    // error would become 3 while its entry still stands at position 2.
    static const std::vector<EnumRow> table = {
        // ---------------------------------------------------------------- core, system and equipment
        ENUM_ROW(QoSystemStatus, Door, door, kDoorOpen,
                 {QoSystemStatus::kDoorOpen, "open"}, {QoSystemStatus::kDoorClose, "close"},
                 {QoSystemStatus::kDoorError, "error"}),
        ENUM_ROW(QoSystemStatus, SubState, subState, kSubStatePOWER_DOWN,
                 {QoSystemStatus::kSubStatePOWER_UP, "POWER_UP"},
                 {QoSystemStatus::kSubStateCHECK_SYSTEM_CONFIG, "CHECK_SYSTEM_CONFIG"},
                 {QoSystemStatus::kSubStateCHECK_EV_CONFIG, "CHECK_EV_CONFIG"},
                 {QoSystemStatus::kSubStateUNCONFIGURED, "UNCONFIGURED"},
                 {QoSystemStatus::kSubStateAUTO_ADDRESSING, "AUTO_ADDRESSING"},
                 {QoSystemStatus::kSubStateMANAGE_AUTO_ADDRESSING, "MANAGE_AUTO_ADDRESSING"},
                 {QoSystemStatus::kSubStateEV_SETTINGS, "EV_SETTINGS"},
                 {QoSystemStatus::kSubStateCONFIGURED, "CONFIGURED"},
                 {QoSystemStatus::kSubStateMASTER_SWAP, "MASTER_SWAP"}, {QoSystemStatus::kSubStateOFF, "OFF"},
                 {QoSystemStatus::kSubStateDELAY, "DELAY"}, {QoSystemStatus::kSubStateCOOLING, "COOLING"},
                 {QoSystemStatus::kSubStatePUMP_DOWN, "PUMP_DOWN"}, {QoSystemStatus::kSubStateDEFROST, "DEFROST"},
                 {QoSystemStatus::kSubStateDRAIN, "DRAIN"}, {QoSystemStatus::kSubStateBOX_LOAD, "BOX_LOAD"},
                 {QoSystemStatus::kSubStateSERVICE_MODE, "SERVICE_MODE"},
                 {QoSystemStatus::kSubStateTEST_MODE, "TEST_MODE"}, {QoSystemStatus::kSubStateSHUTDOWN, "SHUTDOWN"},
                 {QoSystemStatus::kSubStatePOWER_DOWN, "POWER_DOWN"}, {QoSystemStatus::kSubStateError, "error"}),
        ENUM_ROW(QoSystemStatus, IntegrationCard, integrationCard, kIntegrationCardNOTINSTALLED,
                 {QoSystemStatus::kIntegrationCardNOTINSTALLED, "NOT INSTALLED"},
                 {QoSystemStatus::kIntegrationCardINSTALLED, "INSTALLED"},
                 {QoSystemStatus::kIntegrationCardError, "error"}),
        ENUM_ROW(QoSystemStatus, State, state, kStatePOWER_DOWN,
                 {QoSystemStatus::kStatePOWER_UP, "POWER_UP"}, {QoSystemStatus::kStateCONFIGURATION, "CONFIGURATION"},
                 {QoSystemStatus::kStateOPERATION, "OPERATION"}, {QoSystemStatus::kStatePOWER_DOWN, "POWER_DOWN"},
                 {QoSystemStatus::kStateError, "error"}),
        ENUM_ROW(QoSystemStatus, ScreenLock, screenLock, kScreenLockUNLOCK,
                 {QoSystemStatus::kScreenLockUNLOCK, "UNLOCK"}, {QoSystemStatus::kScreenLockLOCK, "LOCK"},
                 {QoSystemStatus::kScreenLockError, "error"}),
        ENUM_ROW(QoSystemStatus, OperatingMode, operatingMode, kOperatingModeUndefined,
                 {QoSystemStatus::kOperatingModeOff, "Off"}, {QoSystemStatus::kOperatingModeCooling, "Cooling"},
                 {QoSystemStatus::kOperatingModePumpdown, "Pumpdown"},
                 {QoSystemStatus::kOperatingModeDefrost, "Defrost"}, {QoSystemStatus::kOperatingModeDrain, "Drain"},
                 {QoSystemStatus::kOperatingModeDelay, "Delay"}, {QoSystemStatus::kOperatingModeBoxLoad, "Box Load"},
                 {QoSystemStatus::kOperatingModeManualEXV, "Manual EXV"},
                 {QoSystemStatus::kOperatingModeContingencyActive, "Contingency Active"},
                 {QoSystemStatus::kOperatingModeFactoryRunTest, "Factory Run Test"},
                 {QoSystemStatus::kOperatingModeRefreeze, "Refreeze"},
                 {QoSystemStatus::kOperatingModeService, "Service"},
                 {QoSystemStatus::kOperatingModeUndefined, "undefined"},
                 {QoSystemStatus::kOperatingModeError, "error"}),
        ENUM_ROW(QoSystemConfig, Language, language, kLanguageEnglish,
                 {QoSystemConfig::kLanguageEnglish, "english"}, {QoSystemConfig::kLanguageFrench, "french"},
                 {QoSystemConfig::kLanguageSpanish, "spanish"}, {QoSystemConfig::kLanguageError, "error"}),
        ENUM_ROW(QoSystemConfig, TemperatureUnit, temperatureUnit, kTemperatureUnitF,
                 {QoSystemConfig::kTemperatureUnitC, "C"}, {QoSystemConfig::kTemperatureUnitF, "F"},
                 {QoSystemConfig::kTemperatureUnitError, "error"}),
        ENUM_ROW(QoSystemConfig, HumidificationMode, humidificationMode, kHumidificationModeBasic,
                 {QoSystemConfig::kHumidificationModeBasic, "basic"},
                 {QoSystemConfig::kHumidificationModePrecision, "precision"},
                 {QoSystemConfig::kHumidificationModeDewpoint, "dewpoint"},
                 {QoSystemConfig::kHumidificationModePrecisionDewpoint, "precisionDewpoint"},
                 {QoSystemConfig::kHumidificationModeError, "error"}),
        ENUM_ROW(QoSystemConfig, DehumidificationMode, dehumidificationMode, kDehumidificationModeAuto,
                 {QoSystemConfig::kDehumidificationModeAuto, "auto"}, {QoSystemConfig::kDehumidificationModeLow, "low"},
                 {QoSystemConfig::kDehumidificationModeMedium, "medium"},
                 {QoSystemConfig::kDehumidificationModeHigh, "high"},
                 {QoSystemConfig::kDehumidificationModeError, "error"}),
        ENUM_ROW(QoAddress, Country, country, kCountryUS,
                 {QoAddress::kCountryUS, "US"}, {QoAddress::kCountryCA, "CA"}, {QoAddress::kCountryError, "error"}),
        ENUM_ROW(QoSystemClock, Tz, tz, kTzNonStandard,
                 {QoSystemClock::kTzNonStandard, "Non-Standard"}, {QoSystemClock::kTzNST, "NST"},
                 {QoSystemClock::kTzAST, "AST"}, {QoSystemClock::kTzEST, "EST"}, {QoSystemClock::kTzCST, "CST"},
                 {QoSystemClock::kTzMST, "MST"}, {QoSystemClock::kTzPST, "PST"}, {QoSystemClock::kTzAKST, "AKST"},
                 {QoSystemClock::kTzHAST, "HAST"}, {QoSystemClock::kTzSST, "SST"}, {QoSystemClock::kTzChST, "ChST"},
                 {QoSystemClock::kTzWAKT, "WAKT"}, {QoSystemClock::kTzError, "error"}),
        ENUM_ROW(QoSystemClock, Format, format, kFormat12hour,
                 {QoSystemClock::kFormat12hour, "12hour"}, {QoSystemClock::kFormat24hour, "24hour"},
                 {QoSystemClock::kFormatError, "error"}),
        ENUM_ROW(QoSystemRegistration, State, state, kStateNotRegistered,
                 {QoSystemRegistration::kStateUnknown, "unknown"},
                 {QoSystemRegistration::kStateRegistering, "registering"},
                 {QoSystemRegistration::kStateRegistered, "registered"},
                 {QoSystemRegistration::kStateNotRegistered, "not registered"},
                 {QoSystemRegistration::kStateError, "error"}),
        ENUM_ROW(QoSystemRegistration, Eula, eula, kEulaAccepted,
                 {QoSystemRegistration::kEulaAccepted, "accepted"},
                 {QoSystemRegistration::kEulaNotAccepted, "not accepted"}, {QoSystemRegistration::kEulaError, "error"}),
        ENUM_ROW(QoCompatibleFeature, Feature, feature, kFeatureNone,
                 {QoCompatibleFeature::kFeatureNone, "None"},
                 {QoCompatibleFeature::kFeatureSpareIOFeature, "SpareIOFeature"},
                 {QoCompatibleFeature::kFeatureBlockWebPageFeature, "BlockWebPageFeature"},
                 {QoCompatibleFeature::kFeatureRemoteStatusFeature, "RemoteStatusFeature"},
                 {QoCompatibleFeature::kFeatureError, "error"}),
        ENUM_ROW(QoCommand, Status, status, kStatusNone,
                 {QoCommand::kStatusAccepted, "accepted"}, {QoCommand::kStatusCompleted, "completed"},
                 {QoCommand::kStatusFailed, "failed"}, {QoCommand::kStatusRejected, "rejected"},
                 {QoCommand::kStatusNone, "none"}, {QoCommand::kStatusError, "error"}),
        ENUM_ROW(QoSystemCommandRequest, Reboot_status, reboot_status, kReboot_statusNONE,
                 {QoSystemCommandRequest::kReboot_statusSHUTING_DOWN, "SHUTING_DOWN"},
                 {QoSystemCommandRequest::kReboot_statusCLEARED_FACTORY_DATA, "CLEARED_FACTORY_DATA"},
                 {QoSystemCommandRequest::kReboot_statusNONE, "NONE"},
                 {QoSystemCommandRequest::kReboot_statusError, "error"}),
        ENUM_ROW(QoSystemCommandRequest, Reboot, reboot, kRebootNONE,
                 {QoSystemCommandRequest::kRebootSHUTDOWN, "SHUTDOWN"},
                 {QoSystemCommandRequest::kRebootREBOOT, "REBOOT"},
                 {QoSystemCommandRequest::kRebootFACTORY_RESET, "FACTORY_RESET"},
                 {QoSystemCommandRequest::kRebootNONE, "NONE"}, {QoSystemCommandRequest::kRebootError, "error"}),
        ENUM_ROW(QoCenterButton, Status, status, kStatusUnknown,
                 {QoCenterButton::kStatusUnknown, "unknown"}, {QoCenterButton::kStatusSingleClick, "singleClick"},
                 {QoCenterButton::kStatusDoubleClick, "doubleClick"}, {QoCenterButton::kStatusError, "error"}),
        ENUM_ROW(QoResetVum, State, state, kStateRun,
                 {QoResetVum::kStateRun, "run"}, {QoResetVum::kStateReset, "reset"},
                 {QoResetVum::kStateFactoryreset, "factoryreset"}, {QoResetVum::kStateError, "error"}),
        ENUM_ROW(QoRelayOperationMode, OpMode, opMode, kOpModeNOT_IN_SERVICE,
                 {QoRelayOperationMode::kOpModeNOT_IN_SERVICE, "NOT_IN_SERVICE"},
                 {QoRelayOperationMode::kOpModeSERVICE, "SERVICE"},
                 {QoRelayOperationMode::kOpModeSERVICE_TEST, "SERVICE_TEST"},
                 {QoRelayOperationMode::kOpModeError, "error"}),
        ENUM_ROW(QoRelayOperationMode, Relay_exv, relay_exv, kRelay_exvCLOSED,
                 {QoRelayOperationMode::kRelay_exvCLOSED, "CLOSED"},
                 {QoRelayOperationMode::kRelay_exvIN_PROGRESS, "IN_PROGRESS"},
                 {QoRelayOperationMode::kRelay_exvOPEN, "OPEN"}, {QoRelayOperationMode::kRelay_exvError, "error"}),
        ENUM_ROW(QoDevice, DeviceType, deviceType, kDeviceTypeVUM,
                 {QoDevice::kDeviceTypeUC, "UC"}, {QoDevice::kDeviceTypeCU, "CU"}, {QoDevice::kDeviceTypeVUM, "VUM"},
                 {QoDevice::kDeviceTypeError, "error"}),
        ENUM_ROW(QoDeviceFeature, Format, format, kFormatError,
                 {QoDeviceFeature::kFormatEnum, "enum"}, {QoDeviceFeature::kFormatBool8, "bool8"},
                 {QoDeviceFeature::kFormatBool16, "bool16"}, {QoDeviceFeature::kFormatUint4, "uint4"},
                 {QoDeviceFeature::kFormatUint8, "uint8"}, {QoDeviceFeature::kFormatInt8, "int8"},
                 {QoDeviceFeature::kFormatUint16, "uint16"}, {QoDeviceFeature::kFormatInt16, "int16"},
                 {QoDeviceFeature::kFormatUint32, "uint32"}, {QoDeviceFeature::kFormatInt32, "int32"},
                 {QoDeviceFeature::kFormatNts, "nts"}, {QoDeviceFeature::kFormat16q4, "16q4"},
                 {QoDeviceFeature::kFormat16q8, "16q8"}, {QoDeviceFeature::kFormatU16q4, "u16q4"},
                 {QoDeviceFeature::kFormatU16q8, "u16q8"}, {QoDeviceFeature::kFormat32q4, "32q4"},
                 {QoDeviceFeature::kFormat32q8, "32q8"}, {QoDeviceFeature::kFormat32q16, "32q16"},
                 {QoDeviceFeature::kFormatU32q4, "u32q4"}, {QoDeviceFeature::kFormatU32q8, "u32q8"},
                 {QoDeviceFeature::kFormatU32q16, "u32q16"}, {QoDeviceFeature::kFormat0p5, "0p5"},
                 {QoDeviceFeature::kFormat0_5, "0_5"}, {QoDeviceFeature::kFormatTime, "time"},
                 {QoDeviceFeature::kFormatDate, "date"}, {QoDeviceFeature::kFormatTzone, "tzone"},
                 {QoDeviceFeature::kFormatTstamp, "tstamp"}, {QoDeviceFeature::kFormatArray, "array"},
                 {QoDeviceFeature::kFormatStr_array, "str_array"}, {QoDeviceFeature::kFormatLanguage, "language"},
                 {QoDeviceFeature::kFormat6bchar, "6bchar"}, {QoDeviceFeature::kFormat12h_ts, "12h_ts"},
                 {QoDeviceFeature::kFormatTid, "tid"}, {QoDeviceFeature::kFormatBool, "bool"},
                 {QoDeviceFeature::kFormatUint2, "uint2"}, {QoDeviceFeature::kFormatUint3, "uint3"},
                 {QoDeviceFeature::kFormatPwd, "pwd"}, {QoDeviceFeature::kFormatError, "error"}),
        ENUM_ROW(QoDeviceParameter, Format, format, kFormatError,
                 {QoDeviceParameter::kFormatEnum, "enum"}, {QoDeviceParameter::kFormatBool8, "bool8"},
                 {QoDeviceParameter::kFormatBool16, "bool16"}, {QoDeviceParameter::kFormatUint4, "uint4"},
                 {QoDeviceParameter::kFormatUint8, "uint8"}, {QoDeviceParameter::kFormatInt8, "int8"},
                 {QoDeviceParameter::kFormatUint16, "uint16"}, {QoDeviceParameter::kFormatInt16, "int16"},
                 {QoDeviceParameter::kFormatUint32, "uint32"}, {QoDeviceParameter::kFormatInt32, "int32"},
                 {QoDeviceParameter::kFormatNts, "nts"}, {QoDeviceParameter::kFormat16q4, "16q4"},
                 {QoDeviceParameter::kFormat16q8, "16q8"}, {QoDeviceParameter::kFormatU16q4, "u16q4"},
                 {QoDeviceParameter::kFormatU16q8, "u16q8"}, {QoDeviceParameter::kFormat32q4, "32q4"},
                 {QoDeviceParameter::kFormat32q8, "32q8"}, {QoDeviceParameter::kFormat32q16, "32q16"},
                 {QoDeviceParameter::kFormatU32q4, "u32q4"}, {QoDeviceParameter::kFormatU32q8, "u32q8"},
                 {QoDeviceParameter::kFormatU32q16, "u32q16"}, {QoDeviceParameter::kFormat0p5, "0p5"},
                 {QoDeviceParameter::kFormat0_5, "0_5"}, {QoDeviceParameter::kFormatTime, "time"},
                 {QoDeviceParameter::kFormatDate, "date"}, {QoDeviceParameter::kFormatTzone, "tzone"},
                 {QoDeviceParameter::kFormatTstamp, "tstamp"}, {QoDeviceParameter::kFormatArray, "array"},
                 {QoDeviceParameter::kFormatStr_array, "str_array"}, {QoDeviceParameter::kFormatLanguage, "language"},
                 {QoDeviceParameter::kFormat6bchar, "6bchar"}, {QoDeviceParameter::kFormat12h_ts, "12h_ts"},
                 {QoDeviceParameter::kFormatTid, "tid"}, {QoDeviceParameter::kFormatBool, "bool"},
                 {QoDeviceParameter::kFormatUint2, "uint2"}, {QoDeviceParameter::kFormatUint3, "uint3"},
                 {QoDeviceParameter::kFormatPwd, "pwd"}, {QoDeviceParameter::kFormatError, "error"}),
        ENUM_ROW(QoDeviceParameter, Descriptor, descriptor, kDescriptorError,
                 {QoDeviceParameter::kDescriptorUndef, "undef"}, {QoDeviceParameter::kDescriptorRange, "range"},
                 {QoDeviceParameter::kDescriptorRadio, "radio"}, {QoDeviceParameter::kDescriptorString, "string"},
                 {QoDeviceParameter::kDescriptorCheck, "check"}, {QoDeviceParameter::kDescriptorBool, "bool"},
                 {QoDeviceParameter::kDescriptorError, "error"}),
        ENUM_ROW(QoPort, State, state, kStateError,
                 {QoPort::kStateActive, "active"}, {QoPort::kStateInactive, "inactive"},
                 {QoPort::kStateDisconnected, "disconnected"}, {QoPort::kStateError, "error"}),
        ENUM_ROW(QoPort, Type, type, kTypeVUM,
                 {QoPort::kTypeUC, "UC"}, {QoPort::kTypeCU, "CU"}, {QoPort::kTypeVUM, "VUM"},
                 {QoPort::kTypeBACNET, "BACNET"}, {QoPort::kTypeError, "error"}),
        ENUM_ROW(QoSpareIO, SpareIOActiveStatus, spareIOActiveStatus, kSpareIOActiveStatusDisabled,
                 {QoSpareIO::kSpareIOActiveStatusDisabled, "disabled"},
                 {QoSpareIO::kSpareIOActiveStatusEnabled, "enabled"},
                 {QoSpareIO::kSpareIOActiveStatusDeleted, "deleted"}, {QoSpareIO::kSpareIOActiveStatusError, "error"}),
        ENUM_ROW(QoSpareIO, SpareIOPort, spareIOPort, kSpareIOPortNone,
                 {QoSpareIO::kSpareIOPortNone, "none"}, {QoSpareIO::kSpareIOPortAi7, "ai7"},
                 {QoSpareIO::kSpareIOPortAi7_Di, "ai7_Di"}, {QoSpareIO::kSpareIOPortAi8, "ai8"},
                 {QoSpareIO::kSpareIOPortAi8_Di, "ai8_Di"}, {QoSpareIO::kSpareIOPortAo3, "ao3"},
                 {QoSpareIO::kSpareIOPortDo4, "do4"}, {QoSpareIO::kSpareIOPortError, "error"}),
        ENUM_ROW(QoPrimarySpareIO, SpareIOPort, spareIOPort, kSpareIOPortNone,
                 {QoPrimarySpareIO::kSpareIOPortNone, "none"}, {QoPrimarySpareIO::kSpareIOPortAi7, "ai7"},
                 {QoPrimarySpareIO::kSpareIOPortAi7_Di, "ai7_Di"}, {QoPrimarySpareIO::kSpareIOPortAi8, "ai8"},
                 {QoPrimarySpareIO::kSpareIOPortAi8_Di, "ai8_Di"}, {QoPrimarySpareIO::kSpareIOPortAo3, "ao3"},
                 {QoPrimarySpareIO::kSpareIOPortDo4, "do4"}, {QoPrimarySpareIO::kSpareIOPortError, "error"}),
        ENUM_ROW(QoSensorFunction, Function, function, kFunctionError,
                 {QoSensorFunction::kFunctionNone, "none"},
                 {QoSensorFunction::kFunctionHumiditySensor, "humiditySensor"},
                 {QoSensorFunction::kFunctionMotionSensor, "motionSensor"},
                 {QoSensorFunction::kFunctionMotorProofs, "motorProofs"},
                 {QoSensorFunction::kFunctionAssistanceButton, "assistanceButton"},
                 {QoSensorFunction::kFunctionHeatReclaimOperation, "heatReclaimOperation"},
                 {QoSensorFunction::kFunctionAlarms, "alarms"},
                 {QoSensorFunction::kFunctionRefrigerantLeakDetection, "refrigerantLeakDetection"},
                 {QoSensorFunction::kFunctionDoorHeater, "doorHeater"},
                 {QoSensorFunction::kFunctionEevPosition, "eevPosition"},
                 {QoSensorFunction::kFunctionServiceSwitch, "serviceSwitch"},
                 {QoSensorFunction::kFunctionError, "error"}),
        ENUM_ROW(QoSensorThreshold, Status, status, kStatusDisabled,
                 {QoSensorThreshold::kStatusEnabled, "enabled"}, {QoSensorThreshold::kStatusDisabled, "disabled"},
                 {QoSensorThreshold::kStatusError, "error"}),
        ENUM_ROW(QoSensorThreshold, Units, units, kUnitsUnknown,
                 {QoSensorThreshold::kUnitsNone, "none"}, {QoSensorThreshold::kUnitsPercentage, "percentage"},
                 {QoSensorThreshold::kUnitsCentigrade, "centigrade"},
                 {QoSensorThreshold::kUnitsFahrenheit, "fahrenheit"}, {QoSensorThreshold::kUnitsUnknown, "unknown"},
                 {QoSensorThreshold::kUnitsError, "error"}),
        ENUM_ROW(QoSensorThreshold, Action, action, kActionUnknown,
                 {QoSensorThreshold::kActionGenErr1, "genErr1"}, {QoSensorThreshold::kActionGenErr2, "genErr2"},
                 {QoSensorThreshold::kActionGenErr3, "genErr3"}, {QoSensorThreshold::kActionUnknown, "unknown"},
                 {QoSensorThreshold::kActionError, "error"}),
        ENUM_ROW(QoSensorThreshold, Type, type, kTypeNone,
                 {QoSensorThreshold::kTypeNone, "none"}, {QoSensorThreshold::kTypeMin, "Min"},
                 {QoSensorThreshold::kTypeMax, "Max"}, {QoSensorThreshold::kTypeError, "error"}),
        ENUM_ROW(QoSensorDefinition, SensorType, sensorType, kSensorTypeNone,
                 {QoSensorDefinition::kSensorTypeNone, "none"},
                 {QoSensorDefinition::kSensorTypeKelvantahumiditysensor, "kelvantahumiditysensor"},
                 {QoSensorDefinition::kSensorTypeGeneric0to10, "generic0to10"},
                 {QoSensorDefinition::kSensorTypeGeneric2to10, "generic2to10"},
                 {QoSensorDefinition::kSensorTypeGeneric4to20mA, "generic4to20mA"},
                 {QoSensorDefinition::kSensorTypeNtc10kohm, "ntc10kohm"},
                 {QoSensorDefinition::kSensorTypeDryContact10mA, "dryContact10mA"},
                 {QoSensorDefinition::kSensorTypeOdc10mA, "odc10mA"}, {QoSensorDefinition::kSensorTypeError, "error"}),
        ENUM_ROW(QoPerformanceCommand, Command, command, kCommandNone,
                 {QoPerformanceCommand::kCommandRestart, "restart"}, {QoPerformanceCommand::kCommandNone, "none"},
                 {QoPerformanceCommand::kCommandError, "error"}),
        ENUM_ROW(QoPerformanceSC, StatusHumidificationMode, statusHumidificationMode, kStatusHumidificationModeError,
                 {QoPerformanceSC::kStatusHumidificationModeOff, "off"},
                 {QoPerformanceSC::kStatusHumidificationModeHumidify, "humidify"},
                 {QoPerformanceSC::kStatusHumidificationModeDehumidify, "dehumidify"},
                 {QoPerformanceSC::kStatusHumidificationModeBoth, "both"},
                 {QoPerformanceSC::kStatusHumidificationModeError, "error"}),
        ENUM_ROW(QoPerformanceZone, ModeSystem, modeSystem, kModeSystemError,
                 {QoPerformanceZone::kModeSystemOff, "off"}, {QoPerformanceZone::kModeSystemHeat, "heat"},
                 {QoPerformanceZone::kModeSystemCool, "cool"},
                 {QoPerformanceZone::kModeSystemHeatAndCool, "heat and cool"},
                 {QoPerformanceZone::kModeSystemEmergencyHeat, "emergency heat"},
                 {QoPerformanceZone::kModeSystemError, "error"}),
        ENUM_ROW(QoPerformanceZone, ModeFan, modeFan, kModeFanError,
                 {QoPerformanceZone::kModeFanAuto, "auto"}, {QoPerformanceZone::kModeFanCirculate, "circulate"},
                 {QoPerformanceZone::kModeFanOn, "on"}, {QoPerformanceZone::kModeFanAutoCirculate, "autoCirculate"},
                 {QoPerformanceZone::kModeFanError, "error"}),
        ENUM_ROW(QoRelayOperationMode, Relay_fan, relay_fan, kRelay_fanOFF,
                 {QoRelayOperationMode::kRelay_fanON, "ON"}, {QoRelayOperationMode::kRelay_fanOFF, "OFF"},
                 {QoRelayOperationMode::kRelay_fanError, "error"}),
        ENUM_ROW(QoRelayOperationMode, Relay_defrost, relay_defrost, kRelay_defrostOFF,
                 {QoRelayOperationMode::kRelay_defrostON, "ON"}, {QoRelayOperationMode::kRelay_defrostOFF, "OFF"},
                 {QoRelayOperationMode::kRelay_defrostError, "error"}),
        ENUM_ROW(QoRelayOperationMode, Relay_alarm, relay_alarm, kRelay_alarmOFF,
                 {QoRelayOperationMode::kRelay_alarmON, "ON"}, {QoRelayOperationMode::kRelay_alarmOFF, "OFF"},
                 {QoRelayOperationMode::kRelay_alarmError, "error"}),
        ENUM_ROW(QoRelayOperationMode, Relay_spare, relay_spare, kRelay_spareOFF,
                 {QoRelayOperationMode::kRelay_spareON, "ON"}, {QoRelayOperationMode::kRelay_spareOFF, "OFF"},
                 {QoRelayOperationMode::kRelay_spareError, "error"}),
        ENUM_ROW(QoRelayOperationMode, Relay_solenoid, relay_solenoid, kRelay_solenoidOFF,
                 {QoRelayOperationMode::kRelay_solenoidON, "ON"}, {QoRelayOperationMode::kRelay_solenoidOFF, "OFF"},
                 {QoRelayOperationMode::kRelay_solenoidError, "error"}),
        ENUM_ROW(QoRelayOperationMode, Relay_two_speed, relay_two_speed, kRelay_two_speedOFF,
                 {QoRelayOperationMode::kRelay_two_speedON, "ON"}, {QoRelayOperationMode::kRelay_two_speedOFF, "OFF"},
                 {QoRelayOperationMode::kRelay_two_speedError, "error"}),
        ENUM_ROW(QoRelayOperationMode, Relay_compressor, relay_compressor, kRelay_compressorOFF,
                 {QoRelayOperationMode::kRelay_compressorON, "ON"}, {QoRelayOperationMode::kRelay_compressorOFF, "OFF"},
                 {QoRelayOperationMode::kRelay_compressorError, "error"}),
        // ---------------------------------------------------------------- alerts, errors and logs
        ENUM_ROW(QoAlert, Priority, priority, kPriorityMinor,
                 {QoAlert::kPriorityMinor, "minor"}, {QoAlert::kPriorityModerate, "moderate"},
                 {QoAlert::kPriorityCritical, "critical"}, {QoAlert::kPriorityWarning, "warning"},
                 {QoAlert::kPriorityInfo, "info"}, {QoAlert::kPriorityError, "error"}),
        ENUM_ROW(QoAlert, Action, action, kActionClear,
                 {QoAlert::kActionSet, "set"}, {QoAlert::kActionClear, "clear"}, {QoAlert::kActionError, "error"}),
        ENUM_ROW(QoAlert, ClearedBy, clearedBy, kClearedByDevice,
                 {QoAlert::kClearedByActive, "active"}, {QoAlert::kClearedByHardReset, "hardReset"},
                 {QoAlert::kClearedBySoftReset, "softReset"}, {QoAlert::kClearedByUser, "user"},
                 {QoAlert::kClearedByInstaller, "installer"}, {QoAlert::kClearedByQuorvik, "quorvik"},
                 {QoAlert::kClearedBySpecial, "special"}, {QoAlert::kClearedByDevice, "device"},
                 {QoAlert::kClearedByError, "error"}),
        ENUM_ROW(QoAlert, OptionalfieldType, optionalfieldType, kOptionalfieldTypeNull,
                 {QoAlert::kOptionalfieldTypeNull, "null"}, {QoAlert::kOptionalfieldTypeEquipmentType, "equipmentType"},
                 {QoAlert::kOptionalfieldTypeVoltage, "voltage"},
                 {QoAlert::kOptionalfieldTypeTemperature, "temperature"},
                 {QoAlert::kOptionalfieldTypeHumidity, "humidity"}, {QoAlert::kOptionalfieldTypeError, "error"}),
        ENUM_ROW(QoLogs, Debugloglevel, debugloglevel, kDebugloglevelNotice,
                 {QoLogs::kDebugloglevelEmergency, "emergency"}, {QoLogs::kDebugloglevelAlert, "alert"},
                 {QoLogs::kDebugloglevelCritical, "critical"}, {QoLogs::kDebugloglevelLvlerror, "lvlerror"},
                 {QoLogs::kDebugloglevelWarning, "warning"}, {QoLogs::kDebugloglevelNotice, "notice"},
                 {QoLogs::kDebugloglevelInfo, "info"}, {QoLogs::kDebugloglevelDebug, "debug"},
                 {QoLogs::kDebugloglevelError, "error"}),
        ENUM_ROW(QoLogs, Qlinklog, qlinklog, kQlinklogDisable,
                 {QoLogs::kQlinklogEnable, "enable"}, {QoLogs::kQlinklogDisable, "disable"},
                 {QoLogs::kQlinklogError, "error"}),
        ENUM_ROW(QoLedErrorType, ErrorType, errorType, kErrorTypeNOERROR,
                 {QoLedErrorType::kErrorTypeALARM, "ALARM"}, {QoLedErrorType::kErrorTypeALERT, "ALERT"},
                 {QoLedErrorType::kErrorTypeERROR, "ERROR"}, {QoLedErrorType::kErrorTypeWIFI, "WIFI"},
                 {QoLedErrorType::kErrorTypeETHERNET, "ETHERNET"}, {QoLedErrorType::kErrorTypeJEK, "JEK"},
                 {QoLedErrorType::kErrorTypeNOERROR, "NOERROR"}, {QoLedErrorType::kErrorTypeError, "error"}),
        ENUM_ROW(QoVumLog, LogType, logType, kLogTypeUnknown,
                 {QoVumLog::kLogTypeUnknown, "unknown"}, {QoVumLog::kLogTypeTransactionLogs, "transactionLogs"},
                 {QoVumLog::kLogTypeAlarmLogs, "alarmLogs"}, {QoVumLog::kLogTypeError, "error"}),
        // ---------------------------------------------------------------- network and cloud
        ENUM_ROW(S, NetworkStatus, networkStatus, kNetworkStatusDisabled,
                 {S::kNetworkStatusEnabled, "enabled"}, {S::kNetworkStatusDisabled, "disabled"},
                 {S::kNetworkStatusError, "error"}),
        ENUM_ROW(S, IpConfig, ipConfig, kIpConfigDhcp, {S::kIpConfigNone, "none"}, {S::kIpConfigStatic, "static"},
                 {S::kIpConfigDhcp, "dhcp"}, {S::kIpConfigError, "error"}),
        ENUM_ROW(AP, Security, security, kSecurityError, {AP::kSecurityOpen, "Open"}, {AP::kSecurityWEP, "WEP"},
                 {AP::kSecurityWPAPersonal, "WPA-Personal"}, {AP::kSecurityWPAEnterprise, "WPA-Enterprise"},
                 {AP::kSecurityWPA2Personal, "WPA2-Personal"}, {AP::kSecurityWPA2Enterprise, "WPA2-Enterprise"},
                 {AP::kSecurityError, "error"}),
        ENUM_ROW(IC, Command, command, kCommandUnknown, {IC::kCommandEnable, "enable"},
                 {IC::kCommandDisable, "disable"}, {IC::kCommandAssociate, "associate"},
                 {IC::kCommandDisassociate, "disassociate"}, {IC::kCommandScan, "scan"},
                 {IC::kCommandConfigureStatic, "configureStatic"}, {IC::kCommandRefreshIpConfig, "refreshIpConfig"},
                 {IC::kCommandUnknown, "unknown"}, {IC::kCommandError, "error"}),
        ENUM_ROW(QoInterfaces, AdapterType, adapterType, kAdapterTypeUnknown,
                 {QoInterfaces::kAdapterTypeEthernet, "ethernet"}, {QoInterfaces::kAdapterTypeOpenvpn, "openvpn"},
                 {QoInterfaces::kAdapterTypeWifi, "wifi"}, {QoInterfaces::kAdapterTypeUnknown, "unknown"},
                 {QoInterfaces::kAdapterTypeError, "error"}),
        ENUM_ROW(QoInterfaceWiFiStatus, Status, status, kStatusDisassociated,
                 {QoInterfaceWiFiStatus::kStatusDisassociated, "disassociated"},
                 {QoInterfaceWiFiStatus::kStatusAssociated, "associated"}, {QoInterfaceWiFiStatus::kStatusError, "error"}),
        ENUM_ROW(WD, Command, command, kCommandUnknown, {WD::kCommandWifiDirectEnable, "wifiDirectEnable"},
                 {WD::kCommandWifiDirectDisable, "wifiDirectDisable"}, {WD::kCommandResetPinRequest, "resetPinRequest"},
                 {WD::kCommandSetSSID, "setSSID"}, {WD::kCommandBroadcastSSID, "broadcastSSID"},
                 {WD::kCommandHideSSID, "hideSSID"}, {WD::kCommandStopWifiDirect, "stopWifiDirect"},
                 {WD::kCommandUnknown, "unknown"}, {WD::kCommandError, "error"}),
        ENUM_ROW(D, Status, status, kStatusON, {D::kStatusON, "ON"}, {D::kStatusOFF, "OFF"}, {D::kStatusError, "error"}),
        ENUM_ROW(D, SsidBroadcastStatus, ssidBroadcastStatus, kSsidBroadcastStatusOn,
                 {D::kSsidBroadcastStatusOn, "on"}, {D::kSsidBroadcastStatusOff, "off"},
                 {D::kSsidBroadcastStatusError, "error"}),
        ENUM_ROW(D, PopupStatus, popupStatus, kPopupStatusHide, {D::kPopupStatusHide, "hide"},
                 {D::kPopupStatusShow, "show"}, {D::kPopupStatusError, "error"}),
        ENUM_ROW(D, P2pStatus, p2pStatus, kP2pStatusNotStarted, {D::kP2pStatusUnknown, "unknown"},
                 {D::kP2pStatusNotStarted, "notStarted"}, {D::kP2pStatusStarted, "started"},
                 {D::kP2pStatusError, "error"}),
        ENUM_ROW(QoConnectedDevice, Status, status, kStatusINACTIVE, {QoConnectedDevice::kStatusACTIVE, "ACTIVE"},
                 {QoConnectedDevice::kStatusINACTIVE, "INACTIVE"}, {QoConnectedDevice::kStatusError, "error"}),
        ENUM_ROW(QoConnectedDeviceInfo, DeviceStatus, deviceStatus, kDeviceStatusINACTIVE,
                 {QoConnectedDeviceInfo::kDeviceStatusINACTIVE, "INACTIVE"},
                 {QoConnectedDeviceInfo::kDeviceStatusIDLE, "IDLE"},
                 {QoConnectedDeviceInfo::kDeviceStatusACTIVE, "ACTIVE"},
                 {QoConnectedDeviceInfo::kDeviceStatusError, "error"}),
        ENUM_ROW(NV, State, state, kStateIdle, {NV::kStateIdle, "idle"}, {NV::kStateGroupStarted, "groupStarted"},
                 {NV::kStateConnected, "connected"}, {NV::kStateDisconnected, "disconnected"},
                 {NV::kStateError, "error"}),
        ENUM_ROW(NV, Command, command, kCommandUnknown, {NV::kCommandUnknown, "unknown"},
                 {NV::kCommandStatus, "status"}, {NV::kCommandCloseConnection, "closeConnection"},
                 {NV::kCommandEndSession, "endSession"}, {NV::kCommandRestartAvahi, "restartAvahi"},
                 {NV::kCommandDoNetworkRecovery, "doNetworkRecovery"}, {NV::kCommandError, "error"}),
        ENUM_ROW(NV, Mode, mode, kModeUnknown, {NV::kModeUnknown, "unknown"}, {NV::kModeP2pGroupOwner, "p2pGroupOwner"},
                 {NV::kModeP2pClient, "p2pClient"}, {NV::kModeError, "error"}),
        ENUM_ROW(NN, SignalType, signalType, kSignalTypeUnknown, {NN::kSignalTypeUnknown, "unknown"},
                 {NN::kSignalTypeScanDone, "scanDone"}, {NN::kSignalTypeNetworkAdded, "networkAdded"},
                 {NN::kSignalTypeNetworkRemoved, "networkRemoved"}, {NN::kSignalTypeP2pDeviceFound, "p2pDeviceFound"},
                 {NN::kSignalTypeP2pDeviceLost, "p2pDeviceLost"}, {NN::kSignalTypeP2pGroupStarted, "p2pGroupStarted"},
                 {NN::kSignalTypeP2pGroupRemoved, "p2pGroupRemoved"}, {NN::kSignalTypeP2pPeerJoined, "p2pPeerJoined"},
                 {NN::kSignalTypeP2pPeerDisconnected, "p2pPeerDisconnected"}, {NN::kSignalTypeReadRssi, "readRssi"},
                 {NN::kSignalTypeAutoConnect, "autoConnect"}, {NN::kSignalTypeError, "error"}),
        ENUM_ROW(RS, SysIdAssigned, sysIdAssigned, kSysIdAssignedInterrogation_fail,
                 {RS::kSysIdAssignedInterrogation_fail, "interrogation_fail"}, {RS::kSysIdAssignedAssigned, "assigned"},
                 {RS::kSysIdAssignedError, "error"}),
        ENUM_ROW(RS, VumService, vumService, kVumServiceUnreachable, {RS::kVumServiceReachable, "reachable"},
                 {RS::kVumServiceUnreachable, "unreachable"}, {RS::kVumServiceError, "error"}),
        ENUM_ROW(RS, EthStatus, ethStatus, kEthStatusNot_connected, {RS::kEthStatusNot_connected, "not_connected"},
                 {RS::kEthStatusConnected, "connected"}, {RS::kEthStatusError, "error"}),
        ENUM_ROW(RS, InetAvailable, inetAvailable, kInetAvailableNot_available,
                 {RS::kInetAvailableNot_available, "not_available"}, {RS::kInetAvailableAvailable, "available"},
                 {RS::kInetAvailableError, "error"}),
        ENUM_ROW(RS, RemoteWebserverType, remoteWebserverType, kRemoteWebserverTypeDev,
                 {RS::kRemoteWebserverTypeProd, "prod"}, {RS::kRemoteWebserverTypeDev, "dev"},
                 {RS::kRemoteWebserverTypeQa, "qa"}, {RS::kRemoteWebserverTypeQaAlpha, "qaAlpha"},
                 {RS::kRemoteWebserverTypeFt, "ft"}, {RS::kRemoteWebserverTypeError, "error"}),
        ENUM_ROW(RS, TunnelIpSet, tunnelIpSet, kTunnelIpSetOpenvpn_fail, {RS::kTunnelIpSetTun_ip_set, "tun_ip_set"},
                 {RS::kTunnelIpSetOpenvpn_fail, "openvpn_fail"}, {RS::kTunnelIpSetCert_exp, "cert_exp"},
                 {RS::kTunnelIpSetError, "error"}),
        ENUM_ROW(RS, IpAssigned, ipAssigned, kIpAssignedNot_assigned, {RS::kIpAssignedAssigned, "assigned"},
                 {RS::kIpAssignedNot_assigned, "not_assigned"}, {RS::kIpAssignedError, "error"}),
        ENUM_ROW(RS, SysRegistered, sysRegistered, kSysRegisteredUnregistered,
                 {RS::kSysRegisteredUnregistered, "unregistered"}, {RS::kSysRegisteredRegistered, "registered"},
                 {RS::kSysRegisteredError, "error"}),
        ENUM_ROW(RS, RmtServerOnline, rmtServerOnline, kRmtServerOnlineNo_ip_addr,
                 {RS::kRmtServerOnlineNo_ip_addr, "no_ip_addr"}, {RS::kRmtServerOnlineSrvr_online, "srvr_online"},
                 {RS::kRmtServerOnlineError, "error"}),
        ENUM_ROW(QoRgw, AapState, aapState, kAapStateUnregistered, {QoRgw::kAapStateUnregistered, "unregistered"},
                 {QoRgw::kAapStateRegistering, "registering"}, {QoRgw::kAapStateRegistered, "registered"},
                 {QoRgw::kAapStateBinding, "binding"}, {QoRgw::kAapStateBound, "bound"},
                 {QoRgw::kAapStateError, "error"}),
        ENUM_ROW(RC, Code, code, kCodeNoCmd, {RC::kCodeSubscribe, "subscribe"}, {RC::kCodePingRefresh, "pingRefresh"},
                 {RC::kCodeGetPIN, "getPIN"}, {RC::kCodeBindHVAC, "bindHVAC"}, {RC::kCodeGetTime, "getTime"},
                 {RC::kCodeGetFirmwareList, "getFirmwareList"}, {RC::kCodeGetUrls, "getUrls"},
                 {RC::kCodeNoCmd, "noCmd"}, {RC::kCodeError, "error"}),
        ENUM_ROW(QoRgwDiagnostics, AddressType, addressType, kAddressTypeError,
                 {QoRgwDiagnostics::kAddressTypeIpv4, "ipv4"}, {QoRgwDiagnostics::kAddressTypeIpv6, "ipv6"},
                 {QoRgwDiagnostics::kAddressTypeError, "error"}),
        ENUM_ROW(QoServerAssigned, ClaimStatus, claimStatus, kClaimStatusUnclaimed,
                 {QoServerAssigned::kClaimStatusUnknown, "unknown"}, {QoServerAssigned::kClaimStatusUnclaimed, "unclaimed"},
                 {QoServerAssigned::kClaimStatusClaimed, "claimed"}, {QoServerAssigned::kClaimStatusError, "error"}),
        ENUM_ROW(QoToken, Type, type, kTypePin, {QoToken::kTypeUser, "user"}, {QoToken::kTypePin, "pin"},
                 {QoToken::kTypeDevice, "device"}, {QoToken::kTypeCertificate, "certificate"},
                 {QoToken::kTypeUnknown, "unknown"}, {QoToken::kTypeError, "error"}),
        ENUM_ROW(QoSibling, IpAddressType, ipAddressType, kIpAddressTypeIpv4, {QoSibling::kIpAddressTypeIpv4, "ipv4"},
                 {QoSibling::kIpAddressTypeIpv6, "ipv6"}, {QoSibling::kIpAddressTypeError, "error"}),
        ENUM_ROW(QoSibling, LinkState, linkState, kLinkStateDown, {QoSibling::kLinkStateUp, "up"},
                 {QoSibling::kLinkStateStale, "stale"}, {QoSibling::kLinkStateDown, "down"},
                 {QoSibling::kLinkStateError, "error"}),
        // ---------------------------------------------------------------- firmware, download and USB
        ENUM_ROW(QoFwmimageSource, Source, source, kSourceUnknown,
                 {QoFwmimageSource::kSourceJEKUI, "JEKUI"}, {QoFwmimageSource::kSourceVUM, "VUM"},
                 {QoFwmimageSource::kSourceYOL, "YOL"}, {QoFwmimageSource::kSourceOTA, "OTA"},
                 {QoFwmimageSource::kSourceUSB, "USB"}, {QoFwmimageSource::kSourceUnknown, "unknown"},
                 {QoFwmimageSource::kSourceError, "error"}),
        ENUM_ROW(QoFwmFiles, DeviceType, deviceType, kDeviceTypeError,
                 {QoFwmFiles::kDeviceTypeVum, "vum"}, {QoFwmFiles::kDeviceTypeJek, "jek"},
                 {QoFwmFiles::kDeviceTypeError, "error"}),
        ENUM_ROW(QoFwmUI, Result, result, kResultError,
                 {QoFwmUI::kResultDOWNLOAD_INITIATED, "DOWNLOAD_INITIATED"},
                 {QoFwmUI::kResultFW_UPTO_DATE, "FW_UPTO_DATE"},
                 {QoFwmUI::kResultDOWNLOAD_INPROGRESS, "DOWNLOAD_INPROGRESS"},
                 {QoFwmUI::kResultVUM_UPDATE_INPROGRESS, "VUM_UPDATE_INPROGRESS"},
                 {QoFwmUI::kResultWIFI_DISABLED, "WIFI_DISABLED"}, {QoFwmUI::kResultDEMAND_ON_HOLD, "DEMAND_ON_HOLD"},
                 {QoFwmUI::kResultRESETTING_CONTROL_CENTER, "RESETTING_CONTROL_CENTER"},
                 {QoFwmUI::kResultError, "error"}),
        ENUM_RECORD_ROW(QoFwmalarminfo, alarminfo, Tstat_alarm_code, tstat_alarm_code, kTstat_alarm_codeError,
                 {QoFwmalarminfo::kTstat_alarm_codeHASH_MISMATCH, "HASH_MISMATCH"},
                 {QoFwmalarminfo::kTstat_alarm_codeFACTORY_RESET, "FACTORY_RESET"},
                 {QoFwmalarminfo::kTstat_alarm_codeFIRMWARE_UPTODATE, "FIRMWARE_UPTODATE"},
                 {QoFwmalarminfo::kTstat_alarm_codeDEPENDENCY_ERR, "DEPENDENCY_ERR"},
                 {QoFwmalarminfo::kTstat_alarm_codeFIRMWARE_UPDATE_FAILED, "FIRMWARE_UPDATE_FAILED"},
                 {QoFwmalarminfo::kTstat_alarm_codeOTHER_FAILURES, "OTHER_FAILURES"},
                 {QoFwmalarminfo::kTstat_alarm_codeCOMM_FAIL, "COMM_FAIL"},
                 {QoFwmalarminfo::kTstat_alarm_codeError, "error"}),
        ENUM_ROW(QoUsb, State, state, kStateDisconnected,
                 {QoUsb::kStateConnected, "connected"}, {QoUsb::kStateDisconnected, "disconnected"},
                 {QoUsb::kStateError, "error"}),
        ENUM_ROW(QoUsb, Mode, mode, kModeFwm,
                 {QoUsb::kModeFwm, "fwm"}, {QoUsb::kModeLogging, "logging"}, {QoUsb::kModeError, "error"}),
        ENUM_ROW(QoFwmdevupdate, Status, status, kStatusError,
                 {QoFwmdevupdate::kStatusDOWNLOADING, "DOWNLOADING"},
                 {QoFwmdevupdate::kStatusIN_PROGRESS, "IN_PROGRESS"},
                 {QoFwmdevupdate::kStatusFIRMWARE_UPDATE_COMPLETE, "FIRMWARE_UPDATE_COMPLETE"},
                 {QoFwmdevupdate::kStatusFIRMWARE_WRITE_FAILED, "FIRMWARE_WRITE_FAILED"},
                 {QoFwmdevupdate::kStatusFIRMWARE_HASH_FAIL, "FIRMWARE_HASH_FAIL"},
                 {QoFwmdevupdate::kStatusFIRMWARE_UPDATE_FAILED, "FIRMWARE_UPDATE_FAILED"},
                 {QoFwmdevupdate::kStatusError, "error"}),
        ENUM_RECORD_ROW(QoFwmdevimagesInt, binary, DeviceType, deviceType, kDeviceTypeError,
                 {QoFwmdevimagesInt::kDeviceTypeVum, "vum"}, {QoFwmdevimagesInt::kDeviceTypeJek, "jek"},
                 {QoFwmdevimagesInt::kDeviceTypeError, "error"}),
        ENUM_RECORD_ROW(QoFwmdevimagesInt, binary, Input, input, kInputError,
                 {QoFwmdevimagesInt::kInputUsb, "usb"}, {QoFwmdevimagesInt::kInputRemote, "remote"},
                 {QoFwmdevimagesInt::kInputError, "error"}),
        ENUM_ROW(QoFwmdownloadinfo, DeviceType, deviceType, kDeviceTypeError,
                 {QoFwmdownloadinfo::kDeviceTypeVum, "vum"}, {QoFwmdownloadinfo::kDeviceTypeJek, "jek"},
                 {QoFwmdownloadinfo::kDeviceTypeError, "error"}),
        ENUM_ROW(QoFwmdownloadinfo, Downloadstatus, downloadstatus, kDownloadstatusError,
                 {QoFwmdownloadinfo::kDownloadstatusDL_NULL, "DL_NULL"},
                 {QoFwmdownloadinfo::kDownloadstatusDL_INIT, "DL_INIT"},
                 {QoFwmdownloadinfo::kDownloadstatusDL_IN_PROGRESS, "DL_IN_PROGRESS"},
                 {QoFwmdownloadinfo::kDownloadstatusDL_COMPLETE, "DL_COMPLETE"},
                 {QoFwmdownloadinfo::kDownloadstatusDL_TIMEOUT, "DL_TIMEOUT"},
                 {QoFwmdownloadinfo::kDownloadstatusDL_COMMFAIL, "DL_COMMFAIL"},
                 {QoFwmdownloadinfo::kDownloadstatusDL_FAILED, "DL_FAILED"},
                 {QoFwmdownloadinfo::kDownloadstatusDL_RETRY, "DL_RETRY"},
                 {QoFwmdownloadinfo::kDownloadstatusDL_WAIT, "DL_WAIT"},
                 {QoFwmdownloadinfo::kDownloadstatusError, "error"}),
        ENUM_ROW(QoFwminternal, Fwm_state, fwm_state, kFwm_stateError,
                 {QoFwminternal::kFwm_stateFWM_IDLE, "FWM_IDLE"}, {QoFwminternal::kFwm_stateFWM_USBDNLD, "FWM_USBDNLD"},
                 {QoFwminternal::kFwm_stateFWM_INITDNLD, "FWM_INITDNLD"},
                 {QoFwminternal::kFwm_stateFWM_WAIT_DNLD, "FWM_WAIT_DNLD"},
                 {QoFwminternal::kFwm_stateFWM_HASHVERIFY, "FWM_HASHVERIFY"},
                 {QoFwminternal::kFwm_stateFWM_CHKDEP, "FWM_CHKDEP"},
                 {QoFwminternal::kFwm_stateFWM_INITUPD, "FWM_INITUPD"},
                 {QoFwminternal::kFwm_stateFWM_FWUPD_IP, "FWM_FWUPD_IP"},
                 {QoFwminternal::kFwm_stateFWM_UPDDONE, "FWM_UPDDONE"},
                 {QoFwminternal::kFwm_stateFWM_HISTORY, "FWM_HISTORY"},
                 {QoFwminternal::kFwm_stateFWM_RESET, "FWM_RESET"}, {QoFwminternal::kFwm_stateError, "error"}),
        ENUM_RECORD_ROW(QoFwmusbupdate, packagedetails, DeviceType, deviceType, kDeviceTypeError,
                 {QoFwmusbupdate::kDeviceTypeVum, "vum"}, {QoFwmusbupdate::kDeviceTypeJek, "jek"},
                 {QoFwmusbupdate::kDeviceTypeError, "error"}),
        ENUM_ROW(QoFwmversiondetails, DeviceType, deviceType, kDeviceTypeError,
                 {QoFwmversiondetails::kDeviceTypeVum, "vum"}, {QoFwmversiondetails::kDeviceTypeJek, "jek"},
                 {QoFwmversiondetails::kDeviceTypeError, "error"}),
        ENUM_ROW(QoFwmversiondetails, Input, input, kInputError,
                 {QoFwmversiondetails::kInputUsb, "usb"}, {QoFwmversiondetails::kInputRemote, "remote"},
                 {QoFwmversiondetails::kInputError, "error"}),
    };
    // The reference stays valid until the static is destroyed at program exit, so callers may keep
    // it without copying the table.
    return table;
}

// The text in upper case, in lower case, and with its first letter's case turned.
std::vector<std::string> otherCases(const std::string& text) {
    // Three independent copies, so each spelling is derived from the original text and not from an
    // already changed one. The caller's string is left alone.
    std::string upper = text, lower = text, first = text;
    // The cast to unsigned char is needed because std::toupper is undefined for negative values
    // other than EOF, and plain char may be signed. Digits, spaces, hyphens and underscores come
    // through unchanged, so "12hour" becomes "12HOUR".
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Follows the same rule for the argument's range. A text that is already in lower case comes
    // out equal to the original, which the caller has to allow for.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // first[0] is meant to be a real character; an empty text has none, so it is left as it is and
    // the three results are all empty.
    if (!first.empty()) {
        const unsigned char c = static_cast<unsigned char>(first[0]);
        // Looks at the first character only, whatever it is. For "Min" the result is "min" and for
        // "open" it is "Open", but for "12hour" the digit isn't upper case, std::toupper leaves it
        // alone and the text stays "12hour". Both functions return int, hence the cast back to
        // char.
        first[0] = static_cast<char>(std::isupper(c) ? std::tolower(c) : std::toupper(c));
    }
    // The results may equal each other or the original. "Min" gives "MIN", "min" and "min"; "0_5"
    // gives "0_5" three times. The list is thus a set of spellings to try, not a list of spellings
    // that must be rejected, and the caller looks each one up in the table before deciding what to
    // expect.
    return {upper, lower, first};
}

// The fixture has no members: everything a test needs comes from GetParam(), so the cases don't
// depend on each other or on the order in which they run.
class EnumTable : public testing::TestWithParam<EnumRow> {};

// Walks the row once and checks each entry in both directions. It also proves the layout that the
// other text test builds on: values run from 0 without gaps and the last text is "error". When
// this test fails for a row, read its result first, because the fallback value expected by the
// next test may be wrong for the same reason.
TEST_P(EnumTable, EveryEnumeratorWithItsTextAndValue) {
    const EnumRow& row = GetParam();
    // Converted to a signed int so that the loop index can be compared with the enumerator values,
    // which are stored as int, without mixing signed and unsigned types.
    const int count = static_cast<int>(row.values.size());
    for (int i = 0; i < count; ++i) {
        const auto& value = row.values[static_cast<size_t>(i)];
        // The position in the row must equal the enumerator's value. This catches entries that are
        // swapped, left out or listed twice: if "close" stood before "open" in QoSystemStatus's
        // door row, position 0 would hold value 1. EXPECT lets the loop go on, so one run reports
        // each wrong entry, and the text is added to the message because the case name identifies
        // only the row.
        EXPECT_EQ(i, value.first) << value.second;
        // Text to value. Since a text can give only one value, two entries with the same text but
        // different values could not both pass here.
        EXPECT_EQ(value.first, row.hash(value.second)) << value.second;
        // Value to text. One side is a char pointer and the other a std::string, so the comparison
        // is by content. Case and spaces count: the entry "not registered" does not match
        // "not_registered".
        EXPECT_EQ(value.second, row.text(value.first));
    }
    // Both sides are char pointers here, so EXPECT_STREQ is needed; EXPECT_EQ would compare
    // addresses. The loop above passes without checking anything when a row has no entries, but
    // back() is undefined on an empty vector, so each row must have at least its error entry.
    EXPECT_STREQ("error", row.values.back().second);
}

// Covers input outside the table, in both directions. Text without an exact match must give the
// row's last value, and a number without an entry must give "error". The altered spellings are
// made from the row's own texts, so a new entry is covered as soon as it is added to the table.
TEST_P(EnumTable, AnyOtherTextIsTheLastValueAndAnyOtherValueWritesError) {
    const EnumRow& row = GetParam();
    // The value expected for unknown text. It is taken from the size of the row and not from a
    // named enumerator, which works because values start at 0 without gaps and the error entry
    // comes last. A row of 3 entries gives 2; the 38 entries of QoDeviceFeature's format give 37.
    const int last = static_cast<int>(row.values.size()) - 1;
    // Empty text is treated like any unknown word: it gives the error value, not the default of a
    // fresh object. The two often differ, as for QoUsb's mode, where the default is 0 and the
    // error value is 2.
    EXPECT_EQ(last, row.hash(""));
    // "error" is an ordinary entry whose value is also the fallback. The result alone therefore
    // can't tell a caller whether the input said "error" or was not recognised.
    EXPECT_EQ(last, row.hash("error"));
    EXPECT_EQ(last, row.hash("no such text"));
    // Searches the row itself, without calling the class, so the expected value is independent of
    // the function under test. It compares a std::string with a char pointer, which compares the
    // characters exactly. Both return statements must yield int, because the lambda's return type
    // is deduced from them.
    auto valueOf = [&row](const std::string& text) {
        for (const auto& value : row.values)
            if (text == value.second) return value.first;
        // Marks text that the row doesn't have. It can't be confused with a real result, because
        // the entries' values start at 0.
        return -1;
    };
    // The comparison is exact: the same word in other case, or with a space, is no text of
    // the table (unless the table has that spelling too).
    for (const auto& value : row.values) {
        // The returned vector lives until the loop ends and owns its strings, so nothing refers
        // back to the temporary made from value.second.
        for (const std::string& other : otherCases(value.second)) {
            // A changed spelling can still be a valid text, either because changing the case had
            // no effect or because the row has an entry in that spelling. Looking it up first
            // keeps the test from expecting the error value in those cases.
            const int own = valueOf(other);
            // QoLedErrorType shows both branches. Its row has "ERROR" at 2 and "error" at 7. From
            // the entry "error", the spelling "ERROR" is found and must give 2, "error" must give
            // 7, and "Error" is not in the row, so it must give the last value, which is also 7. A
            // comparison that ignored case could not return both 2 and 7 for the first two.
            EXPECT_EQ(own >= 0 ? own : last, row.hash(other)) << other;
        }
        // Shows that trailing space is not trimmed before the comparison. There is no lookup here
        // as there is for the case variants, so a row must not contain two texts that differ only
        // by a space at the end.
        EXPECT_EQ(last, row.hash(std::string(value.second) + " ")) << value.second;
        // The same for leading space, again without a lookup. The std::string is built explicitly
        // because a literal and a char pointer can't be joined with +.
        EXPECT_EQ(last, row.hash(" " + std::string(value.second))) << value.second;
    }
    // The first value past the row, where an off-by-one in the range would show. For a row of 3
    // entries this asks for the text of 3.
    EXPECT_EQ("error", row.text(last + 1));
    // Just below the first entry, so a check of the upper bound alone is not enough to pass.
    EXPECT_EQ("error", row.text(-1));
    // Far past the end of each row, the longest having 38 entries. A row that grew to 100 entries
    // or more would make 99 a real value, and this number would then have to be raised.
    EXPECT_EQ("error", row.text(99));
}

// Reads a newly created holder before anything is assigned to it. The value and the flag are
// checked separately because they say different things: the member already holds a usable
// enumerator, yet it is not marked valid. Code that reads m_data without looking at m_valid would
// see the default as if it had been set.
TEST_P(EnumTable, FreshObjectHoldsTheDefaultNotValid) {
    const EnumRow& row = GetParam();
    // Called once, so that the value and the flag come from the same object.
    std::pair<int, bool> fresh = row.fresh();
    // For rows whose default is the error enumerator, such as QoPort's state, this expects the
    // error value in a fresh object. That is the intended start value of those members and doesn't
    // mean that some text failed to match.
    EXPECT_EQ(row.defaultValue, fresh.first);
    // Applies to each row, including those whose default is an ordinary value such as
    // kLanguageEnglish. A class that marked its default as valid on construction would fail here
    // even with the right value.
    EXPECT_FALSE(fresh.second);
}

// Runs the three tests once for each row, so a new row in the table needs no further registration.
// The lambda supplies the last part of each test's name in place of GoogleTest's running number,
// which keeps names stable when rows are inserted or moved and lets a filter select one
// enumeration by name.
INSTANTIATE_TEST_SUITE_P(EveryFamily, EnumTable, testing::ValuesIn(rows()),
                         [](const testing::TestParamInfo<EnumRow>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p != '\0'; ++p) {
                                 // GoogleTest accepts only ASCII letters, digits and underscores
                                 // in a parameter name, so the colons have to go; this test drops
                                 // underscores as well. "QoUsb::mode" becomes "QoUsbmode" and
                                 // "QoRelayOperationMode::relay_fan" becomes
                                 // "QoRelayOperationModerelayfan". The cast keeps std::isalnum
                                 // within its defined range, as in otherCases.
                                 if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                             }
                             // The names must be unique within the suite and must not be empty.
                             // Since separators are dropped, two members of one class whose names
                             // differ only by an underscore would end up with the same name, and
                             // GoogleTest would refuse the duplicate.
                             return name;
                         });

}  // namespace
