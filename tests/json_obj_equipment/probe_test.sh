#!/bin/sh
# Runs the probe tool on equipment documents as a user would and compares what it prints.
# Usage: probe_test.sh PROBE
. "$(dirname "$0")/../json_obj/probe_check.sh"
check '{"devices":[{"id":2},{"id":1,"device":{"deviceName":"A"}}]}' "23 devices${nl}{\"devices\":[{\"id\":2},{\"device\":{\"deviceName\":\"A\"},\"id\":1}]}"
check '{"devices":[]}' "23 devices${nl}{\"devices\":[]}"
check '{"devices":[{"id":1},{"id":1}]}' "23 devices${nl}{\"devices\":[{\"id\":1},{\"id\":1}]}"
check '{"devices":[{"device":{"deviceType":"vum","szFeatures":-1}}]}' "23 devices${nl}{\"devices\":[{\"device\":{\"deviceType\":\"error\",\"szFeatures\":-1}}]}"
check '{"devices":[{"device":{"relayOperationMode":{"relay_exv":"IN_PROGRESS","opMode":"SERVICE_TEST","relay_fan":"on"}}}]}' "23 devices${nl}{\"devices\":[{\"device\":{\"relayOperationMode\":{\"relay_fan\":\"error\",\"opMode\":\"SERVICE_TEST\",\"relay_exv\":\"IN_PROGRESS\"}}}]}"
check '{"devices":[{"device":{"features":[{"feature":{"values":[{"id":0,"value":"a"},{"value":"b"},{"id":0,"value":"c"}]},"id":3}]}}]}' "23 devices${nl}{\"devices\":[{\"device\":{\"features\":[{\"id\":3,\"feature\":{\"values\":[{\"id\":0,\"value\":\"c\"},{\"id\":-1,\"value\":\"b\"}]}}]}}]}"
check '{"system":{"parameters":[{"id":1,"parameter":{"radio":{},"pid":65536}}]}}' "76 system${nl}{\"system\":{\"parameters\":[{\"parameter\":{\"pid\":65536,\"radio\":{\"texts\":[]}},\"id\":1}]}}"
check '{"system":{"ports":[{"port":{"valid":false,"type":"bacnet"},"id":0}]}}' "76 system${nl}{\"system\":{\"ports\":[{\"id\":0,\"port\":{\"type\":\"error\",\"valid\":false}}]}}"
check '{"system":{"primarySpareIOWrite":[{"spareIOPort":"ai8","id":1,"deviceAddress":"2","sensorFunction":{"function":"motionSensor"}}]}}' "76 system${nl}{\"system\":{\"primarySpareIOWrite\":[{\"sensorFunction\":{\"function\":\"motionSensor\"},\"deviceAddress\":\"2\",\"id\":1,\"spareIOPort\":\"ai8\"}]}}"
check '{"performance":{"perfSystem":{"humidityOutdoor":40}}}' "114 ${nl}{}"
check '{"perfSystem":{"humidityOutdoorStatus":false,"humidityOutdoor":55}}' "109 perfSystem${nl}{\"perfSystem\":{\"humidityOutdoor\":55,\"humidityOutdoorStatus\":false}}"
check '{"perfSC":{"statusHumidificationMode":"Both"}}' "110 perfSC${nl}{\"perfSC\":{\"statusHumidificationMode\":\"error\"}}"
check '{"perfDCM":{"statusAlarm":3}}' "113 perfDCM${nl}{\"perfDCM\":{\"statusAlarm\":3}}"
check '{"perfIU":{"demandAirHandler":1,"demandAirhandler":2}}' "112 perfIU${nl}{\"perfIU\":{\"demandAirhandler\":2}}"
check '{"perfOU":{"demandCooling":2,"powerFan":150}}' "111 perfOU${nl}{\"perfOU\":{\"powerFan\":150.0,\"demandCooling\":2}}"
check '{"perfZones":[{"id":1,"perfZone":{"modeFan":"Auto"}},{"id":2}]}' "108 perfZones${nl}{\"perfZones\":[{\"perfZone\":{\"modeFan\":\"error\"},\"id\":1},{\"id\":2}]}"
check '{"perfCommand":{"command":"restart"}}' '140 @error'
exit $fail
