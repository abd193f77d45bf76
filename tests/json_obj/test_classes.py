# Classes that exist only in the tests, to exercise what no class of the library uses yet:
# objects held by value in records, every int of a record starting valid, and hand-written
# operations. They take the two kinds that belong to no class of the library.

CLASSES = [
    {
        "class": "QoTestRecords",
        "kind": "kLogObj",
        "name": "testRecords",
        "path": ["system", ""],
        "custom": ["toJson", "searchParse"],
        "extra_decls": ["int recordCount() const;"],
        "members": [
            {"key": "label", "type": "string"},
            {"key": "devices", "type": "structs", "start_valid": "ints", "members": [
                {"key": "equipmentAddress", "type": "int"},
                {"key": "meta", "type": "object", "class": "QoPasscode"},
                {"key": "mode", "type": "enum", "init": "kModeAuto", "values": [
                    ("kModeOff", "off"),
                    ("kModeAuto", "auto"),
                    ("kModeError", "error"),
                ]},
                {"key": "id", "type": "int"},
            ]},
        ],
    },
    {
        "class": "QoTestList",
        "kind": "kLogsWrapperObj",
        "name": "testList",
        "path": ["system", "", "lists[]"],
        "wrapper": {"element": "QoCompatibleFeatures", "literal": "entry", "member": "entries"},
    },
]
