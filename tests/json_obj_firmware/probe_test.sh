#!/bin/sh
# Runs the probe tool on fwm, dlm and usb documents as a user would and compares what it prints.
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
# dlm
check '{"dlm":{}}' "130 dlm${nl}{\"dlm\":{}}"
check '{"dlm":{"dlmFw":{"init_dl":true}}}' "130 dlm${nl}{\"dlm\":{\"dlmFw\":{\"init_dl\":true}}}"
check '{"dlm":{"dlmFw":{"dl_done":true,"stop_dl":false}}}' "130 dlm${nl}{\"dlm\":{\"dlmFw\":{\"stop_dl\":false,\"dl_done\":true}}}"

# usb
check '{"usb":{"mounted":true}}' "67 usb${nl}{\"usb\":{\"mounted\":true}}"
check '{"usb":{"mounted":false}}' "67 usb${nl}{\"usb\":{\"mounted\":false}}"
check '{"usb":{"mode":"logging","state":"connected"}}' "67 usb${nl}{\"usb\":{\"state\":\"connected\",\"mode\":\"logging\"}}"
check '{"usb":{"state":"CONNECTED"}}' "67 usb${nl}{\"usb\":{\"state\":\"error\"}}"

# fwm: every child, given in reverse order, comes back in key order.
all_in='{"fwm":{"fwmAutoOn":{"auto_on":true},"fwmdevimages":{"binary":[{"path":"/vum/fw/a.bin","id":0,"deviceAddress":"250","source":{"source":"USB"},"size":4096}]},"fwmFiles":[{"size":10,"minor":2,"id":1,"path":"/p","build":7,"deviceType":"jek","deviceModel":"M","description":"d","major":1}],"fwmalarminfo":{"alarminfo":[{"id":1,"tstat_alarm_code":"COMM_FAIL","tstat_alarm_msg":"x"}]},"fwmUI":{"usb_updatereq":false,"check_fw":true,"result":"FW_UPTO_DATE","flashLED":true},"fwminternal":{"fwm_state":"FWM_IDLE","devPend":0,"stop_dl":false},"fwmusbupdate":{"fw_USB_authorized":true,"packagedetails":[{"size":5,"minor":0,"id":0,"deviceAddress":"1","path":"/q","build":3,"deviceType":"vum","deviceModel":"m","description":"e","major":2}],"fw_USB_available":true,"source":{"source":"VUM"}},"fwmversiondetails":[{"size":9,"minor":1,"id":0,"input":"usb","build":2,"deviceType":"vum","deviceModel":"m","description":"v","timeOfUpdate":100,"major":3}],"fwmdevupdate":{"id":1,"upgradeSwRevision":"1.2.3","deviceAddress":"2","progress":40,"path":"/r","deviceName":"jek","status":"IN_PROGRESS"},"fwmdownloadinfo":[{"id":2,"downloadstatus":"DL_COMPLETE","totalbytes":100,"deviceType":"jek","percentagedownload":100,"dst":"/vum/fw/x","Qid":3,"src":"http://s/x","currentbytes":100}],"fwmUsbDlInfo":{"percentagedownload":50},"fwmdevimagesInt":{"binary":[{"size":1,"minor":1,"id":1,"input":"remote","path":"/s","build":1,"deviceType":"jek","deviceModel":"m","description":"i","major":1}]}}}'
all_out='{"fwm":{"fwmdevimagesInt":{"binary":[{"major":1,"description":"i","deviceModel":"m","deviceType":"jek","build":1,"path":"/s","input":"remote","id":1,"minor":1,"size":1}]},"fwmUsbDlInfo":{"percentagedownload":50},"fwmdownloadinfo":[{"currentbytes":100,"src":"http://s/x","Qid":3,"dst":"/vum/fw/x","percentagedownload":100,"deviceType":"jek","totalbytes":100,"downloadstatus":"DL_COMPLETE","id":2}],"fwmdevupdate":{"status":"IN_PROGRESS","deviceName":"jek","path":"/r","progress":40,"deviceAddress":"2","upgradeSwRevision":"1.2.3","id":1},"fwmversiondetails":[{"major":3,"timeOfUpdate":100,"description":"v","deviceModel":"m","deviceType":"vum","build":2,"input":"usb","id":0,"minor":1,"size":9}],"fwmusbupdate":{"source":{"source":"VUM"},"fw_USB_available":true,"packagedetails":[{"major":2,"description":"e","deviceModel":"m","deviceType":"vum","build":3,"path":"/q","deviceAddress":"1","id":0,"minor":0,"size":5}],"fw_USB_authorized":true},"fwminternal":{"stop_dl":false,"devPend":0,"fwm_state":"FWM_IDLE"},"fwmUI":{"flashLED":true,"result":"FW_UPTO_DATE","check_fw":true,"usb_updatereq":false},"fwmalarminfo":{"alarminfo":[{"tstat_alarm_msg":"x","tstat_alarm_code":"COMM_FAIL","id":1}]},"fwmFiles":[{"major":1,"description":"d","deviceModel":"M","deviceType":"jek","build":7,"path":"/p","id":1,"minor":2,"size":10}],"fwmdevimages":{"binary":[{"size":4096,"source":{"source":"USB"},"deviceAddress":"250","id":0,"path":"/vum/fw/a.bin"}]},"fwmAutoOn":{"auto_on":true}}}'
check "$all_in" "25 fwm${nl}${all_out}"

check '{"fwm":{}}' "25 fwm${nl}{\"fwm\":{}}"
check '{"fwm":{"fwmUI":{"flashLED":true}}}' "25 fwm${nl}{\"fwm\":{\"fwmUI\":{\"flashLED\":true}}}"
check '{"fwm":{"fwmUI":{"result":"vum_update_inprogress"}}}' "25 fwm${nl}{\"fwm\":{\"fwmUI\":{\"result\":\"error\"}}}"
check '{"fwm":{"fwmdevimages":{"binary":[{"deviceAddress":"3"}]}}}' "25 fwm${nl}{\"fwm\":{\"fwmdevimages\":{\"binary\":[{\"size\":-1,\"deviceAddress\":\"3\",\"id\":-1}]}}}"
check '{"fwm":{"fwmdevimagesInt":{"binary":[{"id":3,"size":4096}]}}}' "25 fwm${nl}{\"fwm\":{\"fwmdevimagesInt\":{\"binary\":[{\"major\":-1,\"build\":-1,\"id\":3,\"minor\":-1,\"size\":4096}]}}}"
check '{"fwm":{"fwmdevimagesInt":{"binary":{}}}}' "25 fwm${nl}{\"fwm\":{\"fwmdevimagesInt\":{\"binary\":[]}}}"
check '{"fwm":{"fwmdownloadinfo":[{"id":2,"downloadstatus":"DL_COMPLETE","currentbytes":10240}]}}' "25 fwm${nl}{\"fwm\":{\"fwmdownloadinfo\":[{\"currentbytes\":10240,\"downloadstatus\":\"DL_COMPLETE\",\"id\":2}]}}"
check '{"fwm":{"fwmdownloadinfo":[{"downloadstatus":"dl_complete"}]}}' "25 fwm${nl}{\"fwm\":{\"fwmdownloadinfo\":[{\"downloadstatus\":\"error\"}]}}"
check '{"fwm":{"fwminternal":{"fwm_state":"FWM_DEVUPD"}}}' "25 fwm${nl}{\"fwm\":{\"fwminternal\":{\"fwm_state\":\"error\"}}}"
check '{"fwm":{"fwmusbupdate":{"source":{"source":"USB"}}}}' "25 fwm${nl}{\"fwm\":{\"fwmusbupdate\":{\"source\":{\"source\":\"USB\"},\"packagedetails\":[]}}}"
check '{"fwm":{"fwmversiondetails":[{"input":"USB"},{"input":"usb"}]}}' "25 fwm${nl}{\"fwm\":{\"fwmversiondetails\":[{\"input\":\"error\"},{\"input\":\"usb\"}]}}"
check '{"fwm":{"fwmFiles":[]}}' "25 fwm${nl}{\"fwm\":{\"fwmFiles\":[]}}"
check '{"fwm":{"fwmUsbDlInfo":{"percentagedownload":150}}}' "25 fwm${nl}{\"fwm\":{\"fwmUsbDlInfo\":{\"percentagedownload\":150}}}"
check '{"fwm":{"fwmdevupdate":{"status":"In_Progress","progress":250}}}' "25 fwm${nl}{\"fwm\":{\"fwmdevupdate\":{\"status\":\"error\",\"progress\":250}}}"

# Beside other nodes the three come back through the root, in its key order.
check '{"fwm":{"fwmAutoOn":{"auto_on":true}},"usb":{"mounted":true},"dlm":{}}' "129 ${nl}{\"usb\":{\"mounted\":true},\"dlm\":{},\"fwm\":{\"fwmAutoOn\":{\"auto_on\":true}}}"
# A key in the wrong case is no node the factory knows.
check '{"FWM":{}}' '140 @error'
exit $fail
