# Data objects: alerts, errors and logs. Format: README.md beside this folder.
#
# Classes marked "stand-in" hold only what the root, the system node and the factory need of
# them (name, kind, default name, path, list and element); their members join later.

CLASSES = [
    {"class": "QoAlerts", "kind": "kAlertsObj", "name": "alerts", "path": [],
     "comment": "stand-in", "members": []},
    {"class": "QoLogs", "kind": "kLogsObj", "name": "logs", "path": [],
     "comment": "stand-in", "members": []},
    {"class": "QoLedErrorType", "kind": "kLedErrorTypeObj", "name": "ledErrorType", "path": [],
     "comment": "stand-in", "members": []},
    {"class": "QoErrorRecovery", "kind": "kErrorRecoveryObj", "name": "errorRecovery",
     "path": [], "comment": "stand-in", "members": []},
    {"class": "QoVumLog", "kind": "kVumLogObj", "name": "vumLog", "path": [],
     "comment": "stand-in", "members": []},
    {"class": "QoErrorWrapper", "kind": "kErrorWrapperObj", "name": "error", "path": [],
     "comment": "stand-in",
     "wrapper": {"element": "QoError", "literal": "error"}},
    {"class": "QoError", "kind": "kErrorObj", "name": "error", "path": "bare",
     "self_node": True, "comment": "stand-in",
     "members": [
         {"key": "id", "type": "int"},
     ]},
]
