// Documents read through the factory and written back, and the limit warnings of every
// limited field: the text cases of the classes' tables.
#include <algorithm>
#include <functional>

#include "qo_json_obj_all.h"
#include "qo_json_obj_visit.h"
#include "test_util.h"

namespace {

// Pins down what the data objects do with text and with out-of-range values. Documents rows go
// through the factory and back to text, and the result must match exactly. Limits rows call one
// setter while the log is captured, then compare the log with the expected warning. The last test
// parses, copies and writes out-of-range values and expects a silent log. Together they fix one
// rule: a limit leads to a warning from a setter that is not told to suppress it, and the value is
// stored either way.
struct RoundTrip {
    const char* in;
    const char* out;
};

// Shows the input document as the parameter in failure messages; GoogleTest finds it through the
// namespace of RoundTrip.
void PrintTo(const RoundTrip& row, std::ostream* out) { *out << row.in; }

// Holds no state. The body below is shared by all the instantiations, whose prefixes (System,
// Status and so on) keep their test names apart.
class Documents : public testing::TestWithParam<RoundTrip> {};

TEST_P(Documents, ReadAndWrittenBack) {
    // The factory is a temporary that is gone after this statement; the returned shared_ptr keeps
    // the object alive for the rest of the test.
    std::shared_ptr<qoJsonObj> object = QoJsonObjFactory().makeObj(GetParam().in);
    ASSERT_TRUE(object);
    std::string text;
    // toJson is called on the concrete class through the generic lambda. The text starts empty and
    // is compared only if the visit reports success.
    ASSERT_TRUE(qo_json_obj_visit(*object, [&text](auto& o) { o.toJson(text); }));
    // An exact string comparison, so key order, number format and the absence of spaces are all
    // part of the expectation.
    EXPECT_EQ(GetParam().out, text);
}

// Reading does not clamp: szParameters stays -5 although its setter warns below 0. An empty errors
// or alarms object gains an empty devices array when written, so these two do not come back as
// they were read. An empty array that was present is still written, and array entries with equal
// ids are both kept, in their order.
INSTANTIATE_TEST_SUITE_P(
    System, Documents,
    testing::Values(
        // Members in key order whatever their order in the text; unknown keys are dropped.
        RoundTrip{R"({"system":{"szParameters":3,"parameters":[{"id":1}],"errors":{},"szCompatibleFeatures":2,"x":1}})",
                  R"({"system":{"errors":{"devices":[]},"szCompatibleFeatures":2,"parameters":[{"id":1}],"szParameters":3}})"},
        RoundTrip{R"({"system":{"szParameters":-5}})", R"({"system":{"szParameters":-5}})"},
        RoundTrip{R"({"system":{"alarms":{},"errors":{}}})", R"({"system":{"errors":{"devices":[]},"alarms":{"devices":[]}}})"},
        RoundTrip{R"({"system":{"compatibleFeatures":[]}})", R"({"system":{"compatibleFeatures":[]}})"},
        RoundTrip{R"({"system":{"primarySpareIORead":[{"id":2},{"id":2}],"primarySpareIOWrite":[]}})",
                  R"({"system":{"primarySpareIOWrite":[],"primarySpareIORead":[{"id":2},{"id":2}]}})"}));

// A text outside a field's fixed set is written as "error", and matching is exact in case and
// punctuation: "NOT INSTALLED" is kept, "NOT_INSTALLED" is not. Each field has its own set, so
// operatingMode accepts "Off" and rejects "OFF", while subState does the reverse. Temperatures are
// floating-point fields, so 77 comes back as 77.0, but numberOfDevices stays an integer and keeps
// 0 although its setter's minimum is 1.
INSTANTIATE_TEST_SUITE_P(
    Status, Documents,
    testing::Values(
        RoundTrip{R"({"system":{"status":{"integrationCard":"NOT INSTALLED"}}})",
                  R"({"system":{"status":{"integrationCard":"NOT INSTALLED"}}})"},
        RoundTrip{R"({"system":{"status":{"integrationCard":"NOT_INSTALLED"}}})",
                  R"({"system":{"status":{"integrationCard":"error"}}})"},
        RoundTrip{R"({"system":{"status":{"integrationCard":"NOTINSTALLED"}}})",
                  R"({"system":{"status":{"integrationCard":"error"}}})"},
        RoundTrip{R"({"system":{"status":{"operatingMode":"Undefined"}}})",
                  R"({"system":{"status":{"operatingMode":"error"}}})"},
        RoundTrip{R"({"system":{"status":{"operatingMode":"undefined"}}})",
                  R"({"system":{"status":{"operatingMode":"undefined"}}})"},
        RoundTrip{R"({"system":{"status":{"operatingMode":"Off","subState":"Off"}}})",
                  R"({"system":{"status":{"subState":"error","operatingMode":"Off"}}})"},
        RoundTrip{R"({"system":{"status":{"operatingMode":"OFF","subState":"OFF"}}})",
                  R"({"system":{"status":{"subState":"OFF","operatingMode":"error"}}})"},
        RoundTrip{R"({"system":{"status":{"operatingMode":"Box Load","state":"POWER_UP","door":"close"}}})",
                  R"({"system":{"status":{"door":"close","state":"POWER_UP","operatingMode":"Box Load"}}})"},
        RoundTrip{R"({"system":{"status":{"systemTemperature":77,"systemTemperatureC":25,"numberOfDevices":0}}})",
                  R"({"system":{"status":{"numberOfDevices":0,"systemTemperatureC":25.0,"systemTemperature":77.0}}})"},
        RoundTrip{R"({"system":{"status":{"screenLock":"LOCK","subState":"MANAGE_AUTO_ADDRESSING"}}})",
                  R"({"system":{"status":{"subState":"MANAGE_AUTO_ADDRESSING","screenLock":"LOCK"}}})"}));

// Both numbers in the first row lie above their setters' limits, 45 for circulateTime and 999 for
// moqGroupId, and are still kept. circulateTime gains a decimal point because it is a
// floating-point field; moqGroupId does not. "English" and "c" are not in the sets of their fields
// and turn into "error", while name is free text and is kept as it is.
INSTANTIATE_TEST_SUITE_P(
    Config, Documents,
    testing::Values(
        RoundTrip{R"({"system":{"config":{"circulateTime":60,"moqGroupId":5000}}})",
                  R"({"system":{"config":{"circulateTime":60.0,"moqGroupId":5000}}})"},
        RoundTrip{R"({"system":{"config":{"language":"English","temperatureUnit":"c"}}})",
                  R"({"system":{"config":{"language":"error","temperatureUnit":"error"}}})"},
        RoundTrip{R"({"system":{"config":{"humidificationMode":"precisionDewpoint","centralMode":true}}})",
                  R"({"system":{"config":{"centralMode":true,"humidificationMode":"precisionDewpoint"}}})"},
        RoundTrip{R"({"system":{"config":{"dehumidificationMode":"high","filterBoost":false,"name":"Cold room"}}})",
                  R"({"system":{"config":{"name":"Cold room","filterBoost":false,"dehumidificationMode":"high"}}})"}));

// A longitude of 500 is kept although the setter's maximum is 180. The state of an address is a
// number here, unlike the state in status or registration, which is a text from a fixed set. The
// third row gives info its members in reverse, and both levels, info and address, are put back in
// key order.
INSTANTIATE_TEST_SUITE_P(
    InfoAndAddress, Documents,
    testing::Values(
        RoundTrip{R"({"system":{"info":{"address":{"longitude":500}}}})",
                  R"({"system":{"info":{"address":{"longitude":500.0}}}})"},
        RoundTrip{R"({"system":{"info":{"address":{"country":"us"}}}})",
                  R"({"system":{"info":{"address":{"country":"error"}}}})"},
        RoundTrip{R"({"system":{"info":{"address":{"state":3,"city":"Lund"},"name":"C1","storename":"S"}}})",
                  R"({"system":{"info":{"storename":"S","name":"C1","address":{"city":"Lund","state":3}}}})"},
        RoundTrip{R"({"system":{"info":{"address":{"country":"CA","zip":"K1A"}}}})",
                  R"({"system":{"info":{"address":{"zip":"K1A","country":"CA"}}}})"}));

// Time zone names are matched with their case, so "ChST" is kept and "CHST" becomes "error". The
// dstOffset of 7200 is twice the setter's maximum of 3600 and is still kept. currentTime is a text
// field: its digits keep their quotes, while sysUpTime is written as a number.
INSTANTIATE_TEST_SUITE_P(
    ClockAndTime, Documents,
    testing::Values(
        RoundTrip{R"({"system":{"clock":{"dstOffset":7200,"tz":"ChST"}}})",
                  R"({"system":{"clock":{"tz":"ChST","dstOffset":7200}}})"},
        RoundTrip{R"({"system":{"clock":{"tz":"CHST","format":"24Hour"}}})",
                  R"({"system":{"clock":{"tz":"error","format":"error"}}})"},
        RoundTrip{R"({"system":{"clock":{"tz":"Non-Standard","offset":-3600,"enableDst":true}}})",
                  R"({"system":{"clock":{"tz":"Non-Standard","enableDst":true,"offset":-3600}}})"},
        RoundTrip{R"({"system":{"time":{"currentTime":"1700000000","sysUpTime":12}}})",
                  R"({"system":{"time":{"sysUpTime":12,"currentTime":"1700000000"}}})"}));

// Fixed texts are compared without normalising spaces: "not registered" is kept, but the same
// words with two spaces between them become "error". statusMsg beside it is free text and is not
// affected by the failed match.
INSTANTIATE_TEST_SUITE_P(
    Registration, Documents,
    testing::Values(
        RoundTrip{R"({"system":{"registration":{"state":"not registered","eula":"not accepted"}}})",
                  R"({"system":{"registration":{"state":"not registered","eula":"not accepted"}}})"},
        RoundTrip{R"({"system":{"registration":{"state":"registered"}}})",
                  R"({"system":{"registration":{"state":"registered"}}})"},
        RoundTrip{R"({"system":{"registration":{"state":"not  registered","statusMsg":"x"}}})",
                  R"({"system":{"registration":{"state":"error","statusMsg":"x"}}})"},
        RoundTrip{R"({"system":{"remoteConnection":{"remoteIP":"","ethernetMAC":"00:11"}}})",
                  R"({"system":{"remoteConnection":{"ethernetMAC":"00:11","remoteIP":""}}})"}));

// Entries keep their order and their repeated ids; they are not merged. Inside an entry,
// compatibleFeature is written before id whatever the input order. An unmatched feature name
// becomes "error" within its entry and leaves the other entries as they were.
INSTANTIATE_TEST_SUITE_P(
    CompatibleFeatures, Documents,
    testing::Values(
        RoundTrip{R"({"system":{"compatibleFeatures":[{"id":0,"compatibleFeature":{"feature":"SpareIOFeature","enabled":true}}]}})",
                  R"({"system":{"compatibleFeatures":[{"compatibleFeature":{"enabled":true,"feature":"SpareIOFeature"},"id":0}]}})"},
        RoundTrip{R"({"system":{"compatibleFeatures":[{"compatibleFeature":{"feature":"spareIOFeature"}},{"id":0},{"id":0}]}})",
                  R"({"system":{"compatibleFeatures":[{"compatibleFeature":{"feature":"error"}},{"id":0},{"id":0}]}})"}));

// A status of "error" in the input comes back as "error", so the written text alone cannot tell it
// from a value that was not recognised. pid 65536 and et -1 lie just outside the ranges 0 to 65535
// and 0 to 511, and both are kept. In userAccess an empty passcode object is still written because
// it was present in the input.
INSTANTIATE_TEST_SUITE_P(
    TopLevel, Documents,
    testing::Values(
        RoundTrip{R"({"centerButton":{"status":"doubleClick"}})", R"({"centerButton":{"status":"doubleClick"}})"},
        RoundTrip{R"({"centerButton":{"status":"DoubleClick"}})", R"({"centerButton":{"status":"error"}})"},
        RoundTrip{R"({"resetVum":{"state":"factoryreset"}})", R"({"resetVum":{"state":"factoryreset"}})"},
        RoundTrip{R"({"resetVum":{"state":"factoryReset"}})", R"({"resetVum":{"state":"error"}})"},
        RoundTrip{R"({"systemCommandRequest":{"reboot_status":"SHUTTING_DOWN"}})",
                  R"({"systemCommandRequest":{"reboot_status":"error"}})"},
        RoundTrip{R"({"systemCommandRequest":{"reboot":"REBOOT","reboot_status":"NONE","date":"d"}})",
                  R"({"systemCommandRequest":{"date":"d","reboot_status":"NONE","reboot":"REBOOT"}})"},
        RoundTrip{R"({"command":{"request":"r","deviceAddress":"3","cmdID":7,"status":"rejected"}})",
                  R"({"command":{"status":"rejected","cmdID":7,"deviceAddress":"3","request":"r"}})"},
        RoundTrip{R"({"command":{"status":"error"}})", R"({"command":{"status":"error"}})"},
        RoundTrip{R"({"parameterUpdate":{"pid":65536,"et":-1}})", R"({"parameterUpdate":{"et":-1,"pid":65536}})"},
        RoundTrip{R"({"parameterReset":{"resetAll":true}})", R"({"parameterReset":{"resetAll":true}})"},
        RoundTrip{R"({"privateNode":{"expert":{"pin":"2"},"basic":{"pin":"1"}}})",
                  R"({"privateNode":{"basic":{"pin":"1"},"expert":{"pin":"2"}}})"},
        RoundTrip{R"({"userAccess":{"changeExpertPin":{"pin":"9"},"passcode":{}}})",
                  R"({"userAccess":{"passcode":{},"changeExpertPin":{"pin":"9"}}})"},
        RoundTrip{R"({"version":{"schemaVersion":""}})", R"({"version":{"schemaVersion":""}})"}));

// ---------------------------------------------------------------- limit warnings

struct LimitCase {
    // Shown as the parameter in failure messages; the LIMIT macro builds it from the call it
    // stands for, such as QoSystem::setSzParameters(-5, false).
    const char* what;
    // Must do all its work when called, including making the object, because only what is logged
    // during that call is captured.
    std::function<void()> action;
    // The text that follows the common prefix "JSON_OBJ: Warning: "; the test adds that prefix
    // itself.
    const char* expected;  // "" when nothing is logged
};

void PrintTo(const LimitCase& row, std::ostream* out) { *out << row.what; }

class Limits : public testing::TestWithParam<LimitCase> {};

TEST_P(Limits, WarnsExactlyAsSpecified) {
    // The action's own expectations on the stored value also run inside this call.
    std::string log = logOf(GetParam().action);
    if (*GetParam().expected == '\0') {
        EXPECT_EQ("", log);
    } else {
        // A substring search, so the log line may carry other text before the prefix or after the
        // message.
        EXPECT_NE(std::string::npos, log.find(std::string("JSON_OBJ: Warning: ") + GetParam().expected)) << log;
        // One newline means one logged line. Without this check, a second warning from the same
        // call would go unnoticed.
        EXPECT_EQ(1u, std::count(log.begin(), log.end(), '\n')) << log;
    }
}

// Builds the action of a row. T is deduced from the setter, both values and the getter, and all of
// them must agree exactly: a setter that takes a double needs 15.0, since a plain 15 would deduce
// int and fail to compile. expectStored is separate from value so that a row could expect a
// different stored result.
template <class C, class T>
std::function<void()> set(void (C::*setter)(T, bool), T value, bool suppress, T expectStored,
                          bool (C::*getter)(T*) const) {
    // Captures by copy because the action runs long after this function has returned; references
    // to its parameters would dangle.
    return [=] {
        // A new object for each run, so no earlier setter call can affect the result.
        C object;
        (object.*setter)(value, suppress);
        T stored{};
        // The getter reports through its return value whether the field is set and gives the value
        // through the pointer. An out-of-range value must count as set, too.
        EXPECT_TRUE((object.*getter)(&stored));
        EXPECT_EQ(expectStored, stored);
    };
}

// Pastes F into the names of the setter and the getter, so F needs the spelling used after "set",
// such as SzParameters and not the JSON key szParameters. The value is passed twice, once to set
// and once as the expected stored value, which states that a limit never changes what is stored.
#define LIMIT(C, F, value, suppress, expected) \
    LimitCase { #C "::set" #F "(" #value ", " #suppress ")", set(&C::set##F, value, suppress, value, &C::get##F), expected }

// Limits are inclusive: circulateTime is silent at 15.0 and 45.0 and warns at 10.0 and 50.0;
// moqGroupId is silent at 999 and warns at 1000. Integers appear plainly in the message and
// floating-point values with six decimals, so the expected texts must follow the field's type.
// Rows with true as the third argument use an out-of-range value and expect silence. The last row
// is written by hand: it calls setEt with one argument and checks only the log, showing that et in
// QoParameterReset has no lower limit at 0, unlike et in QoParameterUpdate.
INSTANTIATE_TEST_SUITE_P(
    Table, Limits,
    testing::Values(
        LIMIT(QoSystem, SzParameters, -5, false,
              "minimum value for QoSystem::SzParameters violated, minimum (0), set value (-5)"),
        LIMIT(QoSystem, SzParameters, 0, false, ""),
        LIMIT(QoSystem, SzCompatibleFeatures, -1, false,
              "minimum value for QoSystem::SzCompatibleFeatures violated, minimum (0), set value (-1)"),
        LIMIT(QoSystem, SzCompatibleFeatures, -1, true, ""),
        LIMIT(QoSystemStatus, NumberOfDevices, 0, false,
              "minimum value for QoSystemStatus::NumberOfDevices violated, minimum (1), set value (0)"),
        LIMIT(QoSystemStatus, NumberOfDevices, 1, false, ""),
        LIMIT(QoSystemStatus, NumberOfDevices, 0, true, ""),
        LIMIT(QoSystemConfig, CirculateTime, 15.0, false, ""),
        LIMIT(QoSystemConfig, CirculateTime, 45.0, false, ""),
        LIMIT(QoSystemConfig, CirculateTime, 10.0, false,
              "minimum value for QoSystemConfig::CirculateTime violated, minimum (15.000000), set value (10.000000)"),
        LIMIT(QoSystemConfig, CirculateTime, 50.0, false,
              "maximum value for QoSystemConfig::CirculateTime violated, maximum (45.000000), set value (50.000000)"),
        LIMIT(QoSystemConfig, CirculateTime, 50.0, true, ""),
        LIMIT(QoSystemConfig, MoqGroupId, 1000, false,
              "maximum value for QoSystemConfig::MoqGroupId violated, maximum (999), set value (1000)"),
        LIMIT(QoSystemConfig, MoqGroupId, -1, false,
              "minimum value for QoSystemConfig::MoqGroupId violated, minimum (0), set value (-1)"),
        LIMIT(QoSystemConfig, MoqGroupId, 0, false, ""),
        LIMIT(QoSystemConfig, MoqGroupId, 999, false, ""),
        LIMIT(QoAddress, Longitude, 180.0, false, ""),
        LIMIT(QoAddress, Longitude, 200.0, false,
              "maximum value for QoAddress::Longitude violated, maximum (180.000000), set value (200.000000)"),
        LIMIT(QoAddress, Longitude, -180.5, false,
              "minimum value for QoAddress::Longitude violated, minimum (-180.000000), set value (-180.500000)"),
        LIMIT(QoAddress, Latitude, -90.0, false, ""),
        LIMIT(QoAddress, Latitude, -91.5, true, ""),
        LIMIT(QoAddress, Latitude, 90.5, false,
              "maximum value for QoAddress::Latitude violated, maximum (90.000000), set value (90.500000)"),
        LIMIT(QoAddress, Latitude, -91.5, false,
              "minimum value for QoAddress::Latitude violated, minimum (-90.000000), set value (-91.500000)"),
        LIMIT(QoSystemClock, DstOffset, 3600, false, ""),
        LIMIT(QoSystemClock, DstOffset, 3601, false,
              "maximum value for QoSystemClock::DstOffset violated, maximum (3600), set value (3601)"),
        LIMIT(QoSystemClock, DstOffset, -60, false,
              "minimum value for QoSystemClock::DstOffset violated, minimum (0), set value (-60)"),
        LIMIT(QoSystemClock, Offset, -86400, false, ""),
        LIMIT(QoSystemClock, Offset, 86401, true, ""),
        LIMIT(QoSystemClock, Offset, 86401, false,
              "maximum value for QoSystemClock::Offset violated, maximum (86400), set value (86401)"),
        LIMIT(QoSystemClock, Offset, -86401, false,
              "minimum value for QoSystemClock::Offset violated, minimum (-86400), set value (-86401)"),
        LIMIT(QoParameterUpdate, Pid, 65536, false,
              "maximum value for QoParameterUpdate::Pid violated, maximum (65535), set value (65536)"),
        LIMIT(QoParameterUpdate, Pid, 65536, true, ""),
        LIMIT(QoParameterUpdate, Pid, 65535, false, ""),
        LIMIT(QoParameterUpdate, Pid, -1, false,
              "minimum value for QoParameterUpdate::Pid violated, minimum (0), set value (-1)"),
        LIMIT(QoParameterUpdate, Et, -3, false,
              "minimum value for QoParameterUpdate::Et violated, minimum (0), set value (-3)"),
        LIMIT(QoParameterUpdate, Et, 511, false, ""),
        LIMIT(QoParameterUpdate, Et, 512, false,
              "maximum value for QoParameterUpdate::Et violated, maximum (511), set value (512)"),
        LIMIT(QoDeviceFeature, Fid, 65536, false,
              "maximum value for QoDeviceFeature::Fid violated, maximum (65535), set value (65536)"),
        LimitCase{"QoParameterReset::setEt(-3)", [] { QoParameterReset().setEt(-3); }, ""}));

// Feeds values that the setters would warn about, such as circulateTime 1 against a minimum of 15
// and offset 999999 against a maximum of 86400, and expects that reading a document stays silent.
TEST(LimitsWhileParsing, NothingIsLoggedForAnyLimitedField) {
    std::string log = logOf([] {
        // Declared outside the loop, so one factory reads both texts in turn.
        QoJsonObjFactory factory;
        for (const char* text :
             {R"({"system":{"szParameters":-5,"szCompatibleFeatures":-1,"status":{"numberOfDevices":0},
                  "config":{"circulateTime":1,"moqGroupId":-4},"clock":{"dstOffset":-1,"offset":999999},
                  "info":{"address":{"longitude":500,"latitude":-500}}}})",
              R"({"parameterUpdate":{"pid":65536,"et":999}})"}) {
            std::shared_ptr<qoJsonObj> object = factory.makeObj(text);
            // Inside a lambda a failed ASSERT only leaves the lambda. The test then goes on to the
            // log comparison, but the failure is already recorded.
            ASSERT_TRUE(object);
            std::string written;
            qo_json_obj_visit(*object, [&written](auto& o) {
                // decltype(o) is a reference type here, and the reference has to be removed before
                // an object of the concrete class can be declared.
                std::remove_reference_t<decltype(o)> copy;
                // Both copy methods run on the same pair of objects, because copying out-of-range
                // values has to be as silent as parsing them.
                o.copyAll(copy);
                o.copyValid(copy);
                copy.toJson(written);
            });
            // Shows that the lambda really ran, as the result of the visit is not checked;
            // otherwise an empty log would prove nothing.
            EXPECT_FALSE(written.empty());
        }
    });
    // The log covers parsing, copying and writing of both texts, so a warning from any of these
    // steps fails here and is shown in the message.
    EXPECT_EQ("", log);
}

}  // namespace
