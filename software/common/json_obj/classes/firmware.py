# Data objects: firmware, download and USB. The fwm node with its twelve children, the dlm node
# and the usb node. Format: README.md beside this folder.
#
# Only QoFwm, QoDlm and QoUsb write the documents that programs publish. The children of fwm
# and dlm write theirs inside their node ({"fwm": {"fwmUI": {...}}}), so that what they write
# alone is a document the broker would take too; the elements of the lists write themselves bare.
#
# Entry arrays of this family start every int member of a parsed entry at -1 and valid
# ("start_valid": "ints"), so an element without "size" is written back with "size": -1.

CLASSES = [
    # ---------------------------------------------------------------- fwm node
    {
        "class": "QoFwm",
        "kind": "kFwmObj",
        "name": "fwm",
        "path": [],
        "members": [
            {"key": "fwmdevimagesInt", "type": "child", "class": "QoFwmdevimagesInt"},
            {"key": "fwmUsbDlInfo", "type": "child", "class": "QoFwmUsbDlInfo"},
            {"key": "fwmdownloadinfo", "type": "child", "class": "QoFwmdownloadinfoWrapper"},
            {"key": "fwmdevupdate", "type": "child", "class": "QoFwmdevupdate"},
            {"key": "fwmversiondetails", "type": "child", "class": "QoFwmversiondetailsWrapper"},
            {"key": "fwmusbupdate", "type": "child", "class": "QoFwmusbupdate"},
            {"key": "fwminternal", "type": "child", "class": "QoFwminternal"},
            {"key": "fwmUI", "type": "child", "class": "QoFwmUI"},
            {"key": "fwmalarminfo", "type": "child", "class": "QoFwmalarminfo"},
            {"key": "fwmFiles", "type": "child", "class": "QoFwmFilesWrapper"},
            {"key": "fwmdevimages", "type": "child", "class": "QoFwmdevimages"},
            {"key": "fwmAutoOn", "type": "child", "class": "QoFwmAutoOn"},
        ],
    },

    # ---------------------------------------------------------------- device images and their source
    {
        "class": "QoFwmimageSource",
        "kind": "kFwmimageSourceObj",
        "name": "source",
        "path": [],
        "comment": "Where an image came from: embedded in every fwmdevimages entry and the child\n"
                   "\"source\" of fwmusbupdate.",
        "members": [
            {"key": "source", "type": "enum", "init": "kSourceUnknown", "values": [
                ("kSourceJEKUI", "JEKUI"),
                ("kSourceVUM", "VUM"),
                ("kSourceYOL", "YOL"),
                ("kSourceOTA", "OTA"),
                ("kSourceUSB", "USB"),
                ("kSourceUnknown", "unknown"),
                ("kSourceError", "error"),
            ]},
        ],
    },
    {
        "class": "QoFwmdevimages",
        "kind": "kFwmdevimagesObj",
        "name": "fwmdevimages",
        "path": ["fwm"],
        "members": [
            {"key": "binary", "type": "structs", "start_valid": "ints", "members": [
                {"key": "size", "type": "int"},
                {"key": "source", "type": "object", "class": "QoFwmimageSource"},
                {"key": "deviceAddress", "type": "string"},
                {"key": "id", "type": "int"},
                {"key": "path", "type": "string"},
            ]},
        ],
    },

    # ---------------------------------------------------------------- firmware file list
    {
        "class": "QoFwmFilesWrapper",
        "kind": "kFwmFilesWrapperObj",
        "name": "fwmFiles",
        "path": ["fwm"],
        "wrapper": {"element": "QoFwmFiles", "literal": "fwmFiles"},
    },
    {
        "class": "QoFwmFiles",
        "kind": "kFwmFilesObj",
        "name": "fwmFiles",
        "path": "bare",
        "self_node": True,
        "members": [
            {"key": "major", "type": "int"},
            {"key": "description", "type": "string"},
            {"key": "deviceModel", "type": "string"},
            {"key": "deviceType", "type": "enum", "init": "kDeviceTypeError", "values": [
                ("kDeviceTypeVum", "vum"),
                ("kDeviceTypeJek", "jek"),
                ("kDeviceTypeError", "error"),
            ]},
            {"key": "build", "type": "int"},
            {"key": "path", "type": "string"},
            {"key": "id", "type": "int"},
            {"key": "minor", "type": "int"},
            {"key": "size", "type": "int"},
        ],
    },

    # ---------------------------------------------------------------- UI, auto-on, USB progress, alarms
    {
        "class": "QoFwmUI",
        "kind": "kFwmUIObj",
        "name": "fwmUI",
        "path": ["fwm"],
        "members": [
            {"key": "flashLED", "type": "bool"},
            {"key": "result", "type": "enum", "init": "kResultError", "values": [
                ("kResultDOWNLOAD_INITIATED", "DOWNLOAD_INITIATED"),
                ("kResultFW_UPTO_DATE", "FW_UPTO_DATE"),
                ("kResultDOWNLOAD_INPROGRESS", "DOWNLOAD_INPROGRESS"),
                ("kResultVUM_UPDATE_INPROGRESS", "VUM_UPDATE_INPROGRESS"),
                ("kResultWIFI_DISABLED", "WIFI_DISABLED"),
                ("kResultDEMAND_ON_HOLD", "DEMAND_ON_HOLD"),
                ("kResultRESETTING_CONTROL_CENTER", "RESETTING_CONTROL_CENTER"),
                ("kResultError", "error"),
            ]},
            {"key": "check_fw", "type": "bool"},
            {"key": "usb_updatereq", "type": "bool"},
        ],
    },
    {
        "class": "QoFwmAutoOn",
        "kind": "kFwmAutoOnObj",
        "name": "fwmAutoOn",
        "path": ["fwm"],
        "members": [
            {"key": "auto_on", "type": "bool"},
        ],
    },
    {
        "class": "QoFwmUsbDlInfo",
        "kind": "kFwmUsbDlInfoObj",
        "name": "fwmUsbDlInfo",
        "path": ["fwm"],
        "members": [
            {"key": "percentagedownload", "type": "int"},
        ],
    },
    {
        "class": "QoFwmalarminfo",
        "kind": "kFwmalarminfoObj",
        "name": "fwmalarminfo",
        "path": ["fwm"],
        "members": [
            {"key": "alarminfo", "type": "structs", "start_valid": "ints", "members": [
                {"key": "tstat_alarm_msg", "type": "string"},
                {"key": "tstat_alarm_code", "type": "enum", "init": "kTstat_alarm_codeError", "values": [
                        ("kTstat_alarm_codeHASH_MISMATCH", "HASH_MISMATCH"),
                        ("kTstat_alarm_codeFACTORY_RESET", "FACTORY_RESET"),
                        ("kTstat_alarm_codeFIRMWARE_UPTODATE", "FIRMWARE_UPTODATE"),
                        ("kTstat_alarm_codeDEPENDENCY_ERR", "DEPENDENCY_ERR"),
                        ("kTstat_alarm_codeFIRMWARE_UPDATE_FAILED", "FIRMWARE_UPDATE_FAILED"),
                        ("kTstat_alarm_codeOTHER_FAILURES", "OTHER_FAILURES"),
                        ("kTstat_alarm_codeCOMM_FAIL", "COMM_FAIL"),
                        ("kTstat_alarm_codeError", "error"),
                    ]},
                {"key": "id", "type": "int"},
            ]},
        ],
    },

    # ---------------------------------------------------------------- dlm node
    {
        "class": "QoDlm",
        "kind": "kDlmObj",
        "name": "dlm",
        "path": [],
        "members": [
            {"key": "dlmFw", "type": "child", "class": "QoDlmFw"},
        ],
    },
    {
        "class": "QoDlmFw",
        "kind": "kDlmFwObj",
        "name": "dlmFw",
        "path": ["dlm"],
        "members": [
            {"key": "stop_dl", "type": "bool"},
            {"key": "init_dl", "type": "bool"},
            {"key": "dl_done", "type": "bool"},
        ],
    },

    # ---------------------------------------------------------------- usb node
    {
        "class": "QoUsb",
        "kind": "kUsbObj",
        "name": "usb",
        "path": [],
        "members": [
            {"key": "state", "type": "enum", "init": "kStateDisconnected", "values": [
                ("kStateConnected", "connected"),
                ("kStateDisconnected", "disconnected"),
                ("kStateError", "error"),
            ]},
            {"key": "mounted", "type": "bool"},
            {"key": "mode", "type": "enum", "init": "kModeFwm", "values": [
                ("kModeFwm", "fwm"),
                ("kModeLogging", "logging"),
                ("kModeError", "error"),
            ]},
            {"key": "unmounted", "type": "bool"},
        ],
    },

    # ---------------------------------------------------------------- device update
    {
        "class": "QoFwmdevupdate",
        "kind": "kFwmdevupdateObj",
        "name": "fwmdevupdate",
        "path": ["fwm"],
        "members": [
            {"key": "status", "type": "enum", "init": "kStatusError", "values": [
                ("kStatusDOWNLOADING", "DOWNLOADING"),
                ("kStatusIN_PROGRESS", "IN_PROGRESS"),
                ("kStatusFIRMWARE_UPDATE_COMPLETE", "FIRMWARE_UPDATE_COMPLETE"),
                ("kStatusFIRMWARE_WRITE_FAILED", "FIRMWARE_WRITE_FAILED"),
                ("kStatusFIRMWARE_HASH_FAIL", "FIRMWARE_HASH_FAIL"),
                ("kStatusFIRMWARE_UPDATE_FAILED", "FIRMWARE_UPDATE_FAILED"),
                ("kStatusError", "error"),
            ]},
            {"key": "deviceName", "type": "string"},
            {"key": "path", "type": "string"},
            {"key": "progress", "type": "int"},
            {"key": "deviceAddress", "type": "string"},
            {"key": "upgradeSwRevision", "type": "string"},
            {"key": "id", "type": "int"},
        ],
    },

    # ---------------------------------------------------------------- internal device images
    {
        "class": "QoFwmdevimagesInt",
        "kind": "kFwmdevimagesIntObj",
        "name": "fwmdevimagesInt",
        "path": ["fwm"],
        "members": [
            {"key": "binary", "type": "structs", "start_valid": "ints", "members": [
                {"key": "major", "type": "int"},
                {"key": "description", "type": "string"},
                {"key": "deviceModel", "type": "string"},
                {"key": "deviceType", "type": "enum", "init": "kDeviceTypeError", "values": [
                    ("kDeviceTypeVum", "vum"),
                    ("kDeviceTypeJek", "jek"),
                    ("kDeviceTypeError", "error"),
                ]},
                {"key": "build", "type": "int"},
                {"key": "path", "type": "string"},
                {"key": "input", "type": "enum", "init": "kInputError", "values": [
                    ("kInputUsb", "usb"),
                    ("kInputRemote", "remote"),
                    ("kInputError", "error"),
                ]},
                {"key": "id", "type": "int"},
                {"key": "minor", "type": "int"},
                {"key": "size", "type": "int"},
            ]},
        ],
    },

    # ---------------------------------------------------------------- download information
    {
        "class": "QoFwmdownloadinfoWrapper",
        "kind": "kFwmdownloadinfoWrapperObj",
        "name": "fwmdownloadinfo",
        "path": ["fwm"],
        "wrapper": {"element": "QoFwmdownloadinfo", "literal": "fwmdownloadinfo"},
    },
    {
        "class": "QoFwmdownloadinfo",
        "kind": "kFwmdownloadinfoObj",
        "name": "fwmdownloadinfo",
        "path": "bare",
        "self_node": True,
        "members": [
            {"key": "currentbytes", "type": "int"},
            {"key": "src", "type": "string"},
            {"key": "Qid", "type": "int"},
            {"key": "dst", "type": "string"},
            {"key": "percentagedownload", "type": "int"},
            {"key": "deviceType", "type": "enum", "init": "kDeviceTypeError", "values": [
                ("kDeviceTypeVum", "vum"),
                ("kDeviceTypeJek", "jek"),
                ("kDeviceTypeError", "error"),
            ]},
            {"key": "totalbytes", "type": "int"},
            {"key": "downloadstatus", "type": "enum", "init": "kDownloadstatusError", "values": [
                ("kDownloadstatusDL_NULL", "DL_NULL"),
                ("kDownloadstatusDL_INIT", "DL_INIT"),
                ("kDownloadstatusDL_IN_PROGRESS", "DL_IN_PROGRESS"),
                ("kDownloadstatusDL_COMPLETE", "DL_COMPLETE"),
                ("kDownloadstatusDL_TIMEOUT", "DL_TIMEOUT"),
                ("kDownloadstatusDL_COMMFAIL", "DL_COMMFAIL"),
                ("kDownloadstatusDL_FAILED", "DL_FAILED"),
                ("kDownloadstatusDL_RETRY", "DL_RETRY"),
                ("kDownloadstatusDL_WAIT", "DL_WAIT"),
                ("kDownloadstatusError", "error"),
            ]},
            {"key": "id", "type": "int"},
        ],
    },

    # ---------------------------------------------------------------- internal state
    {
        "class": "QoFwminternal",
        "kind": "kFwminternalObj",
        "name": "fwminternal",
        "path": ["fwm"],
        "members": [
            {"key": "stop_dl", "type": "bool"},
            {"key": "devPend", "type": "int"},
            {"key": "fwm_state", "type": "enum", "init": "kFwm_stateError", "values": [
                ("kFwm_stateFWM_IDLE", "FWM_IDLE"),
                ("kFwm_stateFWM_USBDNLD", "FWM_USBDNLD"),
                ("kFwm_stateFWM_INITDNLD", "FWM_INITDNLD"),
                ("kFwm_stateFWM_WAIT_DNLD", "FWM_WAIT_DNLD"),
                ("kFwm_stateFWM_HASHVERIFY", "FWM_HASHVERIFY"),
                ("kFwm_stateFWM_CHKDEP", "FWM_CHKDEP"),
                ("kFwm_stateFWM_INITUPD", "FWM_INITUPD"),
                ("kFwm_stateFWM_FWUPD_IP", "FWM_FWUPD_IP"),
                ("kFwm_stateFWM_UPDDONE", "FWM_UPDDONE"),
                ("kFwm_stateFWM_HISTORY", "FWM_HISTORY"),
                ("kFwm_stateFWM_RESET", "FWM_RESET"),
                ("kFwm_stateError", "error"),
            ]},
        ],
    },

    # ---------------------------------------------------------------- USB update
    {
        "class": "QoFwmusbupdate",
        "kind": "kFwmusbupdateObj",
        "name": "fwmusbupdate",
        "path": ["fwm"],
        "members": [
            {"key": "source", "type": "child", "class": "QoFwmimageSource"},
            {"key": "fw_USB_available", "type": "bool"},
            {"key": "packagedetails", "type": "structs", "start_valid": "ints", "members": [
                {"key": "major", "type": "int"},
                {"key": "description", "type": "string"},
                {"key": "deviceModel", "type": "string"},
                {"key": "deviceType", "type": "enum", "init": "kDeviceTypeError", "values": [
                    ("kDeviceTypeVum", "vum"),
                    ("kDeviceTypeJek", "jek"),
                    ("kDeviceTypeError", "error"),
                ]},
                {"key": "build", "type": "int"},
                {"key": "path", "type": "string"},
                {"key": "deviceAddress", "type": "string"},
                {"key": "id", "type": "int"},
                {"key": "minor", "type": "int"},
                {"key": "size", "type": "int"},
            ]},
            {"key": "fw_USB_authorized", "type": "bool"},
        ],
    },

    # ---------------------------------------------------------------- version details
    {
        "class": "QoFwmversiondetailsWrapper",
        "kind": "kFwmversiondetailsWrapperObj",
        "name": "fwmversiondetails",
        "path": ["fwm"],
        "wrapper": {"element": "QoFwmversiondetails", "literal": "fwmversiondetails"},
    },
    {
        "class": "QoFwmversiondetails",
        "kind": "kFwmversiondetailsObj",
        "name": "fwmversiondetails",
        "path": "bare",
        "self_node": True,
        "members": [
            {"key": "major", "type": "int"},
            {"key": "timeOfUpdate", "type": "int"},
            {"key": "description", "type": "string"},
            {"key": "deviceModel", "type": "string"},
            {"key": "deviceType", "type": "enum", "init": "kDeviceTypeError", "values": [
                ("kDeviceTypeVum", "vum"),
                ("kDeviceTypeJek", "jek"),
                ("kDeviceTypeError", "error"),
            ]},
            {"key": "build", "type": "int"},
            {"key": "input", "type": "enum", "init": "kInputError", "values": [
                ("kInputUsb", "usb"),
                ("kInputRemote", "remote"),
                ("kInputError", "error"),
            ]},
            {"key": "id", "type": "int"},
            {"key": "minor", "type": "int"},
            {"key": "size", "type": "int"},
        ],
    },
]
