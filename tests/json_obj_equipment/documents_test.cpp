// Equipment documents read through the factory and written back: members in key order
// whatever their order in the text, unknown keys dropped, enumeration texts outside their
// tables written as "error".
#include "../json_obj/class_table.h"

namespace {

using qotest::RoundTrip;

// Declares the suite that the groups below fill, so it must come before them. In each RoundTrip
// the first text is what is read and the second is what must be written back.
QO_DOCUMENTS_TESTS(EquipmentDocuments);

// Enumeration texts match by exact case: "ON" is kept while "on" becomes "error", and one bad text
// leaves its neighbours alone. The two coil temperatures are separate members, so 77 and 25 are
// both kept, written as 77.0 and 25.0 because they are floating-point. szParameters is a plain
// number not checked against any list, so -4 comes back. Empty "status" and "spareIOWrite" are
// written again because they were present. Two devices without an id both stay in the list.
INSTANTIATE_TEST_SUITE_P(
    Devices, EquipmentDocuments,
    testing::Values(
        RoundTrip{R"({"devices":[{"device":{"deviceType":"vum"}},{"device":{"deviceType":"CU"}}]})",
                  R"({"devices":[{"device":{"deviceType":"error"}},{"device":{"deviceType":"CU"}}]})"},
        RoundTrip{R"({"devices":[{"id":1,"device":{"szParameters":-4,"spareIOWrite":[],"status":{}}}]})",
                  R"({"devices":[{"device":{"status":{},"szParameters":-4,"spareIOWrite":[]},"id":1}]})"},
        RoundTrip{R"({"devices":[{"device":{"status":{"humidityValue":55.5,"lengthLastDefrost":14}}}]})",
                  R"({"devices":[{"device":{"status":{"lengthLastDefrost":14,"humidityValue":55.5}}}]})"},
        RoundTrip{R"({"devices":[{"device":{"status":{"coilTemperature":77,"coilTemperatureC":25}}}]})",
                  R"({"devices":[{"device":{"status":{"coilTemperatureC":25.0,"coilTemperature":77.0}}}]})"},
        RoundTrip{R"({"devices":[{"device":{"relayOperationMode":{"relay_fan":"on","relay_defrost":"ON"}}}]})",
                  R"({"devices":[{"device":{"relayOperationMode":{"relay_fan":"error","relay_defrost":"ON"}}}]})"},
        RoundTrip{R"({"devices":[{"device":{"relayOperationMode":{"relay_exv":"IN_PROGRESS","opMode":"SERVICE_TEST"}}}]})",
                  R"({"devices":[{"device":{"relayOperationMode":{"opMode":"SERVICE_TEST","relay_exv":"IN_PROGRESS"}}}]})"},
        RoundTrip{R"({"devices":[{"device":{"relayOperationMode":{"opMode":"service","relay_exv":"open"}}}]})",
                  R"({"devices":[{"device":{"relayOperationMode":{"opMode":"error","relay_exv":"error"}}}]})"}));

// A feature writes its "values" array even when the text had none, so a feature with nothing but a
// format comes back with "values":[]. Missing ids are not filled in, and the two entries without
// one are both kept. An entry here writes "id" before "feature", whereas a device entry writes
// "id" last. The second case has its members out of order on three levels and gets each level
// sorted.
INSTANTIATE_TEST_SUITE_P(
    Features, EquipmentDocuments,
    testing::Values(
        RoundTrip{R"({"devices":[{"device":{"features":[{"feature":{"format":"Enum"},"id":1},{"feature":{"format":"BOOL"}},{"feature":{"format":"uint64"}}]}}]})",
                  R"({"devices":[{"device":{"features":[{"id":1,"feature":{"format":"error","values":[]}},{"feature":{"format":"error","values":[]}},{"feature":{"format":"error","values":[]}}]}}]})"},
        RoundTrip{R"({"devices":[{"device":{"features":[{"feature":{"unit":"V","fid":11,"values":[{"value":"2.1","id":0}],"szValues":1,"format":"0_5","name":"fw"},"id":0}]}}]})",
                  R"({"devices":[{"device":{"features":[{"id":0,"feature":{"name":"fw","format":"0_5","szValues":1,"values":[{"id":0,"value":"2.1"}],"fid":11,"unit":"V"}}]}}]})"}));

// The radio texts are keyed by id. With ids 1, 2, 1 the third text replaces the first in its
// place, giving "c" then "b". Texts without an id count as -1, so "y" replaces "x" and the -1 is
// written out. An object where the "texts" array belongs is read as an empty list, and a radio
// writes that list even when the text had none. The pid 65536 is one more than 16 bits can hold
// and must come back whole. A false "enabled" is a value, not an absence, so it is written.
INSTANTIATE_TEST_SUITE_P(
    Parameters, EquipmentDocuments,
    testing::Values(
        RoundTrip{R"({"system":{"parameters":[{"id":1,"parameter":{"descriptor":"check","format":"U16Q8","value":"5","pid":65536}}]}})",
                  R"({"system":{"parameters":[{"parameter":{"format":"error","pid":65536,"value":"5","descriptor":"check"},"id":1}]}})"},
        RoundTrip{R"({"system":{"parameters":[{"parameter":{"string":{"max":"8"},"radio":{},"format":"u16q8"}}]}})",
                  R"({"system":{"parameters":[{"parameter":{"format":"u16q8","radio":{"texts":[]},"string":{"max":"8"}}}]}})"},
        RoundTrip{R"({"system":{"parameters":[{"parameter":{"radio":{"texts":[{"id":1,"text":"a"},{"id":2,"text":"b"},{"id":1,"text":"c"}]}}}]}})",
                  R"({"system":{"parameters":[{"parameter":{"radio":{"texts":[{"text":"c","id":1},{"text":"b","id":2}]}}}]}})"},
        RoundTrip{R"({"system":{"parameters":[{"parameter":{"radio":{"max":"2","texts":[{"text":"x"},{"text":"y"}]}}}]}})",
                  R"({"system":{"parameters":[{"parameter":{"radio":{"max":"2","texts":[{"text":"y","id":-1}]}}}]}})"},
        RoundTrip{R"({"system":{"parameters":[{"parameter":{"radio":{"texts":{"id":1}}}},{"parameter":{"radio":{"texts":[]}}}]}})",
                  R"({"system":{"parameters":[{"parameter":{"radio":{"texts":[]}}},{"parameter":{"radio":{"texts":[]}}}]}})"},
        RoundTrip{R"({"system":{"parameters":[{"parameter":{"range":{"inc":"1","min":"0","max":"10"},"enabled":false}}]}})",
                  R"({"system":{"parameters":[{"parameter":{"enabled":false,"range":{"max":"10","min":"0","inc":"1"}}}]}})"}));

// An entry with an id but no port keeps just its id. Case decides again: "BACNET" and "ao3" are
// known, "bacnet", "Active" and "DO4" are not. In the last case three texts turn into "error" at
// two depths, in the sensor function and in the threshold, while the values around them come
// through. The primary list is written under "primarySpareIORead", the key it was read from,
// although the class's default name is "primarySpareIO".
INSTANTIATE_TEST_SUITE_P(
    PortsAndSpareIO, EquipmentDocuments,
    testing::Values(
        RoundTrip{R"({"system":{"ports":[{"port":{"state":"active","name":"eth0"},"id":0},{"id":1}]}})",
                  R"({"system":{"ports":[{"id":0,"port":{"name":"eth0","state":"active"}},{"id":1}]}})"},
        RoundTrip{R"({"system":{"ports":[{"port":{"valid":false,"type":"bacnet","address":"10.0.0.2"}},{"port":{"type":"BACNET","state":"Active"}}]}})",
                  R"({"system":{"ports":[{"port":{"address":"10.0.0.2","type":"error","valid":false}},{"port":{"state":"error","type":"BACNET"}}]}})"},
        RoundTrip{R"({"system":{"primarySpareIORead":[{"spareIOPort":"DO4","id":0,"deviceAddress":"3","sensorFunction":{"function":"humiditySensor"}}]}})",
                  R"({"system":{"primarySpareIORead":[{"sensorFunction":{"function":"humiditySensor"},"deviceAddress":"3","id":0,"spareIOPort":"error"}]}})"},
        RoundTrip{R"({"devices":[{"device":{"spareIORead":[{"spareIOPort":"ao3","id":3,"spareIOActiveStatus":"enabled","sensorDefinition":{"sensorCalibration":"0.5","sensorThreshold":[{"type":"min","id":1,"status":"enabled","units":"Percentage","action":"genErr2","value":"38"}],"sensorType":"odc10mA","sensorFunction":{"function":"MotionSensor"}}}]}}]})",
                  R"({"devices":[{"device":{"spareIORead":[{"sensorDefinition":{"sensorType":"odc10mA","sensorFunction":{"function":"error"},"sensorThreshold":[{"status":"enabled","value":"38","units":"error","action":"genErr2","type":"error","id":1}],"sensorCalibration":"0.5"},"id":3,"spareIOActiveStatus":"enabled","spareIOPort":"ao3"}]}}]})"}));

// Keys match by exact case as well: perfIU knows "demandAirhandler", so the spelling with a
// capital H is dropped as unknown. perfZone uses that other spelling for its own member, so the
// two must not be brought into line. The type of a member decides how a number is written:
// powerFan 150 becomes 150.0, while demandCooling 2 and humidityOutdoor 55 stay whole. Zero and
// false count as set and are written. A zone with just an id is kept, two zones without ids are
// not merged, and an empty zone list stays an empty array.
INSTANTIATE_TEST_SUITE_P(
    Performance, EquipmentDocuments,
    testing::Values(
        RoundTrip{R"({"perfSystem":{"temperatureOutdoorStatus":true,"humidityOutdoor":55}})",
                  R"({"perfSystem":{"humidityOutdoor":55,"temperatureOutdoorStatus":true}})"},
        RoundTrip{R"({"perfIU":{"demandAirHandler":4,"speedFan":2}})", R"({"perfIU":{"speedFan":2}})"},
        RoundTrip{R"({"perfIU":{"demandAirhandler":4}})", R"({"perfIU":{"demandAirhandler":4}})"},
        RoundTrip{R"({"perfSC":{"statusHumidificationMode":"Both","statusFeelsLike":false}})",
                  R"({"perfSC":{"statusHumidificationMode":"error","statusFeelsLike":false}})"},
        RoundTrip{R"({"perfSC":{"statusHumidificationMode":"dehumidify","demandFanCFM":800}})",
                  R"({"perfSC":{"statusHumidificationMode":"dehumidify","demandFanCFM":800}})"},
        RoundTrip{R"({"perfDCM":{"statusFreeze":true,"statusAlarm":0,"temperatureDischargeAirF":55.5}})",
                  R"({"perfDCM":{"temperatureDischargeAirF":55.5,"statusAlarm":0,"statusFreeze":true}})"},
        RoundTrip{R"({"perfOU":{"statusHeatpumpReversingValve":false,"frequencyCompressor":58.5}})",
                  R"({"perfOU":{"statusHeatpumpReversingValve":false,"frequencyCompressor":58.5}})"},
        RoundTrip{R"({"perfOU":{"demandCooling":2,"statusHeatpumpDefrost":true,"powerFan":150}})",
                  R"({"perfOU":{"powerFan":150.0,"statusHeatpumpDefrost":true,"demandCooling":2}})"},
        RoundTrip{R"({"perfZones":[{"id":1,"perfZone":{"setpointHeatingF":68.0,"modeSystem":"heat and cool"}},{"id":2}]})",
                  R"({"perfZones":[{"perfZone":{"setpointHeatingF":68.0,"modeSystem":"heat and cool"},"id":1},{"id":2}]})"},
        RoundTrip{R"({"perfZones":[{"perfZone":{"modeFan":"Auto","modeSystem":"emergency heat"}},{"perfZone":{"modeFan":"autoCirculate"}}]})",
                  R"({"perfZones":[{"perfZone":{"modeSystem":"emergency heat","modeFan":"error"}},{"perfZone":{"modeFan":"autoCirculate"}}]})"},
        RoundTrip{R"({"perfZones":[]})", R"({"perfZones":[]})"}));

}  // namespace
