#!/bin/sh
# Runs the probe tool on documents of the alerts, errors and logs nodes as a user would and
# compares what it prints: the kind and name, then the document written back in key order.
# Usage: probe_test.sh PROBE
probe="$1"
fail=0

check() {
    input="$1"
    expected="$2"
    actual=$(printf '%s' "$input" | "$probe")
    if [ "$actual" != "$expected" ]; then
        printf 'input:    %s\nexpected: %s\nactual:   %s\n\n' "$input" "$expected" "$actual"
        fail=1
    fi
}

nl='
'
# A system document with the three alerts nodes, every member given out of order.
alert_in='{"count":2,"priority":"critical","code":17,"action":"set","timestampFirst":"1700000000","equipmentAddress":1}'
alert_out='{"code":17,"equipmentAddress":1,"priority":"critical","action":"set","timestampFirst":"1700000000","count":2}'
meta_in='{"szClearedAlerts":256,"numActiveAlerts":1,"numClearedAlerts":0}'
meta_out='{"numClearedAlerts":0,"numActiveAlerts":1,"szClearedAlerts":256}'
node_in="{\"history\":[{\"alert\":${alert_in},\"id\":4}],\"devices\":[{\"id\":0,\"meta\":${meta_in},\"equipmentAddress\":1}],\"meta\":${meta_in},\"alertCmd\":{\"alert\":{\"clearedBy\":\"user\"}},\"active\":[{\"alert\":${alert_in},\"id\":3}]}"
node_out="{\"active\":[{\"id\":3,\"alert\":${alert_out}}],\"alertCmd\":{\"alert\":{\"clearedBy\":\"user\"}},\"meta\":${meta_out},\"devices\":[{\"equipmentAddress\":1,\"meta\":${meta_out},\"id\":0}],\"history\":[{\"id\":4,\"alert\":${alert_out}}]}"
check "{\"system\":{\"alarms\":${node_in},\"infoalerts\":${node_in},\"errors\":${node_in}}}" \
      "76 system${nl}{\"system\":{\"errors\":${node_out},\"infoalerts\":${node_out},\"alarms\":${node_out}}}"
# Every alerts node writes its devices, even none.
check '{"system":{"errors":{"meta":{}}}}' "76 system${nl}{\"system\":{\"errors\":{\"meta\":{},\"devices\":[]}}}"
check '{"system":{"alarms":{"devices":[{"id":2},{"id":2,"equipmentAddress":7}]}}}' \
      "76 system${nl}{\"system\":{\"alarms\":{\"devices\":[{\"equipmentAddress\":7,\"id\":2}]}}}"
check '{"system":{"alarms":{"devices":[{}]}}}' \
      "76 system${nl}{\"system\":{\"alarms\":{\"devices\":[{\"equipmentAddress\":-1,\"id\":-1}]}}}"
check '{"system":{"errors":{"alertCmd":{"alert":{"priority":"Minor","optionalfieldType":"voltage"}}}}}' \
      "76 system${nl}{\"system\":{\"errors\":{\"alertCmd\":{\"alert\":{\"priority\":\"error\",\"optionalfieldType\":\"voltage\"}},\"devices\":[]}}}"

# Error recovery.
check '{"errorRecovery":{"resetProcess":{"componentId":1201},"logError":{"componentId":1200,"errorCode":0},"vumResetCount":{"maxCount":5,"count":0},"errorDetails":[{"errorCount":1,"maxErrorCount":5,"id":0,"errorCode":24,"componentId":1201,"resetProcessCount":{"maxCount":5,"count":0}}]}}' \
      "134 errorRecovery${nl}{\"errorRecovery\":{\"errorDetails\":[{\"resetProcessCount\":{\"count\":0,\"maxCount\":5},\"componentId\":1201,\"errorCode\":24,\"id\":0,\"maxErrorCount\":5,\"errorCount\":1}],\"vumResetCount\":{\"count\":0,\"maxCount\":5},\"logError\":{\"errorCode\":0,\"componentId\":1200},\"resetProcess\":{\"componentId\":1201}}}"
check '{"errorRecovery":{"resetProcess":{"componentId":1201}}}' "134 errorRecovery${nl}{\"errorRecovery\":{\"resetProcess\":{\"componentId\":1201}}}"
check '{"errorRecovery":{"errorDetails":[]}}' "134 errorRecovery${nl}{\"errorRecovery\":{\"errorDetails\":[]}}"
check '{"errorRecovery":{}}' "134 errorRecovery${nl}{\"errorRecovery\":{}}"

# Logs and the LED error type.
check '{"logs":{"qlinklog":"disable","flush":"","mapper":"","debugloglevel":"notice"}}' \
      "61 logs${nl}{\"logs\":{\"debugloglevel\":\"notice\",\"mapper\":\"\",\"qlinklog\":\"disable\",\"flush\":\"\"}}"
check '{"logs":{"debugloglevel":"Debug"}}' "61 logs${nl}{\"logs\":{\"debugloglevel\":\"error\"}}"
check '{"logs":{"debugloglevel":"lvlerror","qlinklog":"Enable"}}' "61 logs${nl}{\"logs\":{\"debugloglevel\":\"lvlerror\",\"qlinklog\":\"error\"}}"
check '{"ledErrorType":{"isError":false,"errorType":"NOERROR"}}' "128 ledErrorType${nl}{\"ledErrorType\":{\"errorType\":\"NOERROR\",\"isError\":false}}"
check '{"ledErrorType":{"errorType":"ERROR"}}' "128 ledErrorType${nl}{\"ledErrorType\":{\"errorType\":\"ERROR\"}}"
check '{"ledErrorType":{"errorType":"Error"}}' "128 ledErrorType${nl}{\"ledErrorType\":{\"errorType\":\"error\"}}"

# The controller log node.
check '{"vumLog":{"transactionLogs":{"oldValue":"0","newValue":"1","paramId":"ssid","chSrc":"eKD"},"logType":"transactionLogs"}}' \
      "91 vumLog${nl}{\"vumLog\":{\"logType\":\"transactionLogs\",\"transactionLogs\":{\"chSrc\":\"eKD\",\"paramId\":\"ssid\",\"newValue\":\"1\",\"oldValue\":\"0\"}}}"
check '{"vumLog":{"logType":"TransactionLogs"}}' "91 vumLog${nl}{\"vumLog\":{\"logType\":\"error\"}}"
check '{"vumLog":{"alarmLogs":{"alarmEVAddress":"3","chSrc":"x"},"deviceAddress":"2"}}' \
      "91 vumLog${nl}{\"vumLog\":{\"deviceAddress\":\"2\",\"alarmLogs\":{\"chSrc\":\"x\"}}}"

# The root's error list, in a document of two top-level nodes.
check '{"error":[{"id":2,"code":28,"message":"full"},{}],"logs":{"flush":"1"}}' \
      "129 ${nl}{\"logs\":{\"flush\":\"1\"},\"error\":[{\"message\":\"full\",\"code\":28,\"id\":2},{}]}"
exit $fail
