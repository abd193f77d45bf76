# Data objects: alerts, errors and logs. The alert record and command, the alert lists, the
# three alerts nodes of the system node, the root's error list, error recovery, the logs
# settings, the LED error type and the controller log node. Format: README.md beside this
# folder.
#
# Several of these classes write documents that look odd but are what their readers expect:
# an empty key where the alerts node's own name would stand (the alert, the command, the
# lists and the meta all write under "system" then "", the alert even under "errors"
# whatever node it belongs to), while the alerts node itself writes at the top.

CLASSES = [
    # ---------------------------------------------------------------- alert record and command
    {
        "class": "QoAlert",
        "kind": "kAlertObj",
        "name": "alert",
        # Always under "errors", whichever alerts node the record belongs to.
        "path": ["system", "errors", ""],
        "members": [
            {"key": "userMessageID", "type": "int"},
            {"key": "timestampClear", "type": "string"},
            {"key": "code", "type": "int"},
            {"key": "notifyDealer", "type": "bool"},
            {"key": "userMessage", "type": "string"},
            {"key": "isStillActive", "type": "bool"},
            {"key": "equipmentAddress", "type": "int"},
            {"key": "equipmentId", "type": "int"},
            {"key": "timestampLast", "type": "string"},
            {"key": "clearableByDealer", "type": "bool"},
            {"key": "update", "type": "bool"},
            {"key": "priority", "type": "enum", "init": "kPriorityMinor", "values": [
                ("kPriorityMinor", "minor"),
                ("kPriorityModerate", "moderate"),
                ("kPriorityCritical", "critical"),
                ("kPriorityWarning", "warning"),
                ("kPriorityInfo", "info"),
                ("kPriorityError", "error"),
            ]},
            {"key": "action", "type": "enum", "init": "kActionClear", "values": [
                ("kActionSet", "set"),
                ("kActionClear", "clear"),
                ("kActionError", "error"),
            ]},
            {"key": "clearedBy", "type": "enum", "init": "kClearedByDevice", "values": [
                ("kClearedByActive", "active"),
                ("kClearedByHardReset", "hardReset"),
                ("kClearedBySoftReset", "softReset"),
                ("kClearedByUser", "user"),
                ("kClearedByInstaller", "installer"),
                ("kClearedByQuorvik", "quorvik"),
                ("kClearedBySpecial", "special"),
                ("kClearedByDevice", "device"),
                ("kClearedByError", "error"),
            ]},
            {"key": "timestampFirst", "type": "string"},
            {"key": "count", "type": "int"},
            {"key": "optionalfieldType", "type": "enum", "init": "kOptionalfieldTypeNull",
             "values": [
                 ("kOptionalfieldTypeNull", "null"),
                 ("kOptionalfieldTypeEquipmentType", "equipmentType"),
                 ("kOptionalfieldTypeVoltage", "voltage"),
                 ("kOptionalfieldTypeTemperature", "temperature"),
                 ("kOptionalfieldTypeHumidity", "humidity"),
                 ("kOptionalfieldTypeError", "error"),
             ]},
            {"key": "notifyUser", "type": "bool"},
            {"key": "optionalfieldData", "type": "string"},
            {"key": "clearableByUser", "type": "bool"},
            {"key": "equipmentType", "type": "int"},
        ],
    },
    {
        "class": "QoAlertCmd",
        "kind": "kAlertCmdObj",
        "name": "alertCmd",
        "path": ["system", ""],
        "members": [
            {"key": "alert", "type": "child", "class": "QoAlert"},
        ],
    },

    # ---------------------------------------------------------------- alert lists
    {
        "class": "QoAlertsActiveWrapper",
        "kind": "kAlertsActiveWrapperObj",
        "name": "active",
        "path": ["system", ""],
        "wrapper": {"element": "QoAlertsActive", "literal": "active", "count_ctor": True},
    },
    {
        "class": "QoAlertsActive",
        "kind": "kAlertsActiveObj",
        "name": "active",
        "path": ["system", ""],
        "self_node": True,
        "members": [
            {"key": "id", "type": "int"},
            {"key": "alert", "type": "child", "class": "QoAlert"},
        ],
    },
    {
        "class": "QoAlertsHistoryWrapper",
        "kind": "kAlertsHistoryWrapperObj",
        "name": "history",
        "path": ["system", ""],
        "wrapper": {"element": "QoAlertsHistory", "literal": "history", "count_ctor": True},
    },
    {
        "class": "QoAlertsHistory",
        "kind": "kAlertsHistoryObj",
        "name": "history",
        "path": ["system", ""],
        "self_node": True,
        "members": [
            {"key": "id", "type": "int"},
            {"key": "alert", "type": "child", "class": "QoAlert"},
        ],
    },
    # No node of the tree holds a "cleared" list; the library offers it beside the other two.
    {
        "class": "QoAlertsClearedWrapper",
        "kind": "kAlertsClearedWrapperObj",
        "name": "cleared",
        "path": ["system", ""],
        "wrapper": {"element": "QoAlertsCleared", "literal": "cleared", "count_ctor": True},
    },
    {
        "class": "QoAlertsCleared",
        "kind": "kAlertsClearedObj",
        "name": "cleared",
        "path": ["system", ""],
        "self_node": True,
        "members": [
            {"key": "id", "type": "int"},
            {"key": "alert", "type": "child", "class": "QoAlert"},
        ],
    },

    # ---------------------------------------------------------------- alerts node
    {
        "class": "QoAlerts",
        "kind": "kAlertsObj",
        "name": "alerts",
        # At the top of the document, not under "system".
        "path": [],
        "members": [
            {"key": "active", "type": "child", "class": "QoAlertsActiveWrapper"},
            {"key": "alertCmd", "type": "child", "class": "QoAlertCmd"},
            {"key": "meta", "type": "child", "class": "QoAlertsMeta"},
            # One entry per unit board, always written; a parsed entry starts with both ints
            # at -1 and valid, so an entry without "equipmentAddress" reads as address -1.
            {"key": "devices", "type": "structs", "start_valid": "ints", "members": [
                {"key": "equipmentAddress", "type": "int"},
                {"key": "meta", "type": "object", "class": "QoAlertsMeta"},
                {"key": "id", "type": "int"},
            ]},
            {"key": "history", "type": "child", "class": "QoAlertsHistoryWrapper"},
        ],
    },
    {
        "class": "QoAlertsMeta",
        "kind": "kAlertsMetaObj",
        "name": "meta",
        "path": ["system", ""],
        "members": [
            {"key": "numClearedAlerts", "type": "int"},
            {"key": "numActiveAlerts", "type": "int"},
            {"key": "lastClearedAlertId", "type": "int"},
            {"key": "szClearedAlerts", "type": "int"},
            {"key": "firstClearedAlertId", "type": "int"},
            {"key": "numAlertsInActiveArray", "type": "int"},
        ],
    },

    # ---------------------------------------------------------------- error list of the root
    {
        "class": "QoErrorWrapper",
        "kind": "kErrorWrapperObj",
        "name": "error",
        "path": [],
        "wrapper": {"element": "QoError", "literal": "error", "count_ctor": True},
    },
    {
        "class": "QoError",
        "kind": "kErrorObj",
        "name": "error",
        "path": "bare",
        "self_node": True,
        "members": [
            {"key": "message", "type": "string"},
            {"key": "code", "type": "int"},
            {"key": "id", "type": "int"},
        ],
    },

    # ---------------------------------------------------------------- error recovery
    {
        "class": "QoErrorRecovery",
        "kind": "kErrorRecoveryObj",
        "name": "errorRecovery",
        "path": [],
        "members": [
            {"key": "errorDetails", "type": "child", "class": "QoErrorDetailsWrapper"},
            {"key": "vumResetCount", "type": "child", "class": "QoReset"},
            {"key": "logError", "type": "child", "class": "QoLogError"},
            {"key": "resetProcess", "type": "child", "class": "QoResetProcess"},
        ],
    },
    {
        "class": "QoErrorDetailsWrapper",
        "kind": "kErrorDetailsWrapperObj",
        "name": "errorDetails",
        "path": [],
        "wrapper": {"element": "QoErrorDetails", "literal": "errorDetails", "count_ctor": True},
    },
    {
        "class": "QoErrorDetails",
        "kind": "kErrorDetailsObj",
        "name": "errorDetails",
        "path": "bare",
        "self_node": True,
        "members": [
            {"key": "resetProcessCount", "type": "child", "class": "QoReset"},
            {"key": "componentId", "type": "int"},
            {"key": "errorCode", "type": "int"},
            {"key": "id", "type": "int"},
            {"key": "maxErrorCount", "type": "int"},
            {"key": "errorCount", "type": "int"},
        ],
    },
    # "vumResetCount" under "errorRecovery", "resetProcessCount" in each errorDetails entry.
    {
        "class": "QoReset",
        "kind": "kResetObj",
        "name": "vumResetCount",
        "path": [],
        "members": [
            {"key": "count", "type": "int"},
            {"key": "maxCount", "type": "int"},
        ],
    },
    {
        "class": "QoLogError",
        "kind": "kLogErrorObj",
        "name": "logError",
        "path": [],
        "members": [
            {"key": "errorCode", "type": "int"},
            {"key": "componentId", "type": "int"},
        ],
    },
    {
        "class": "QoResetProcess",
        "kind": "kResetProcessObj",
        "name": "resetProcess",
        "path": [],
        "members": [
            {"key": "componentId", "type": "int"},
        ],
    },

    # ---------------------------------------------------------------- logs and LED error type
    {
        "class": "QoLogs",
        "kind": "kLogsObj",
        "name": "logs",
        "path": [],
        "members": [
            # The system log's priorities, emergency to debug; the error level is "lvlerror".
            {"key": "debugloglevel", "type": "enum", "init": "kDebugloglevelNotice", "values": [
                ("kDebugloglevelEmergency", "emergency"),
                ("kDebugloglevelAlert", "alert"),
                ("kDebugloglevelCritical", "critical"),
                ("kDebugloglevelLvlerror", "lvlerror"),
                ("kDebugloglevelWarning", "warning"),
                ("kDebugloglevelNotice", "notice"),
                ("kDebugloglevelInfo", "info"),
                ("kDebugloglevelDebug", "debug"),
                ("kDebugloglevelError", "error"),
            ]},
            {"key": "mapper", "type": "string"},
            {"key": "qlinklog", "type": "enum", "init": "kQlinklogDisable", "values": [
                ("kQlinklogEnable", "enable"),
                ("kQlinklogDisable", "disable"),
                ("kQlinklogError", "error"),
            ]},
            # Valid, even empty, asks for a flush.
            {"key": "flush", "type": "string"},
        ],
    },
    {
        "class": "QoLedErrorType",
        "kind": "kLedErrorTypeObj",
        "name": "ledErrorType",
        "path": [],
        "members": [
            # "ERROR" is a kind of error; "error" is the value of a text outside the table.
            {"key": "errorType", "type": "enum", "init": "kErrorTypeNOERROR", "values": [
                ("kErrorTypeALARM", "ALARM"),
                ("kErrorTypeALERT", "ALERT"),
                ("kErrorTypeERROR", "ERROR"),
                ("kErrorTypeWIFI", "WIFI"),
                ("kErrorTypeETHERNET", "ETHERNET"),
                ("kErrorTypeJEK", "JEK"),
                ("kErrorTypeNOERROR", "NOERROR"),
                ("kErrorTypeError", "error"),
            ]},
            {"key": "isError", "type": "bool"},
        ],
    },

    # ---------------------------------------------------------------- controller log node
    {
        "class": "QoVumLog",
        "kind": "kVumLogObj",
        "name": "vumLog",
        "path": [],
        "members": [
            {"key": "logType", "type": "enum", "init": "kLogTypeUnknown", "values": [
                ("kLogTypeUnknown", "unknown"),
                ("kLogTypeTransactionLogs", "transactionLogs"),
                ("kLogTypeAlarmLogs", "alarmLogs"),
                ("kLogTypeError", "error"),
            ]},
            {"key": "deviceAddress", "type": "string"},
            {"key": "transactionLogs", "type": "child", "class": "QoTransactionLogs"},
            {"key": "alarmLogs", "type": "child", "class": "QoAlarmLogs"},
        ],
    },
    {
        "class": "QoTransactionLogs",
        "kind": "kTransactionLogsObj",
        "name": "transactionLogs",
        "path": [],
        "members": [
            {"key": "chSrc", "type": "string"},
            {"key": "paramId", "type": "string"},
            {"key": "newValue", "type": "string"},
            {"key": "oldValue", "type": "string"},
        ],
    },
    {
        "class": "QoAlarmLogs",
        "kind": "kAlarmLogsObj",
        "name": "alarmLogs",
        "path": [],
        "members": [
            {"key": "chSrc", "type": "string"},
            {"key": "paramId", "type": "string"},
            # Spelled so by the publishers; the default tree's "alarmEVAddress" is not read.
            {"key": "alarmEVAddreess", "type": "string"},
            {"key": "alarmStatusChangeTime", "type": "string"},
            {"key": "alarmStatus", "type": "string"},
        ],
    },
]
