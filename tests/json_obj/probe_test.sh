#!/bin/sh
# Runs the probe tool on documents as a user would and compares what it prints.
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
check '{"command":{},"system":{}}' "129 ${nl}{\"system\":{},\"command\":{}}"
check '{}' 'null'
check '{"System":{}}' '140 @error'
check 'not json' '140 @error'
check '' '140 @error'
check '{"centerButton":{"status":"singleClick"}}' "57 centerButton${nl}{\"centerButton\":{\"status\":\"singleClick\"}}"
check '{"command":{}}' "10 command${nl}{\"command\":{}}"
check '{"centerButton":{},"command":{}}' "129 ${nl}{\"centerButton\":{},\"command\":{}}"
check '{"command":{"cmdID":7},"nothing":1}' "129 ${nl}{\"command\":{\"cmdID\":7}}"
check '{"system":{"status":{"state":"OPERATION"},"unknown":1}}' "76 system${nl}{\"system\":{\"status\":{\"state\":\"OPERATION\"}}}"
check '{"parameterUpdate":{"value":"5","pid":12}}' "72 parameterUpdate${nl}{\"parameterUpdate\":{\"pid\":12,\"value\":\"5\"}}"
check '{"systemCommandRequest":{"reboot_status":"SHUTTING_DOWN"}}' "132 systemCommandRequest${nl}{\"systemCommandRequest\":{\"reboot_status\":\"error\"}}"
check '{"resetVum":{"state":"factoryreset"}}' "66 resetVum${nl}{\"resetVum\":{\"state\":\"factoryreset\"}}"
check '{"privateNode":{"wifi":{"pin":"1234"}}}' "69 privateNode${nl}{\"privateNode\":{\"wifi\":{\"pin\":\"1234\"}}}"
check '{"userAccess":{"changeExpertPin":{"pin":""}}}' "105 userAccess${nl}{\"userAccess\":{\"changeExpertPin\":{\"pin\":\"\"}}}"
check '{"version":{"schemaVersion":"1.2"}}' "68 version${nl}{\"version\":{\"schemaVersion\":\"1.2\"}}"
check '{"parameterReset":{"resetAll":true,"et":1}}' "71 parameterReset${nl}{\"parameterReset\":{\"et\":1,\"resetAll\":true}}"
exit $fail
