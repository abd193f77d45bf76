# Data objects: equipment. Devices, parameters, ports, spare I/O, sensors and the
# performance family. Format: README.md beside this folder.
#
# Classes marked "stand-in" hold only what the root, the system node and the factory need of
# them (name, kind, default name, path, list and element); their members join later.

CLASSES = [
    # ---------------------------------------------------------------- devices (stand-ins)
    {"class": "QoDevicesWrapper", "kind": "kDevicesWrapperObj", "name": "devices", "path": [],
     "comment": "stand-in",
     "wrapper": {"element": "QoDevices", "literal": "devices"}},
    {"class": "QoDevices", "kind": "kDevicesObj", "name": "devices", "path": "bare",
     "self_node": True, "comment": "stand-in",
     "members": [
         {"key": "id", "type": "int"},
     ]},

    # ---------------------------------------------------------------- device features
    {
        "class": "QoDeviceFeature",
        "kind": "kDeviceFeatureObj",
        "name": "feature",
        "path": ["devices[]", "device", "features[]"],
        "members": [
            {"key": "name", "type": "string"},
            {"key": "format", "type": "enum", "init": "kFormatError", "values": [
                ("kFormatEnum", "enum"),
                ("kFormatBool8", "bool8"),
                ("kFormatBool16", "bool16"),
                ("kFormatUint4", "uint4"),
                ("kFormatUint8", "uint8"),
                ("kFormatInt8", "int8"),
                ("kFormatUint16", "uint16"),
                ("kFormatInt16", "int16"),
                ("kFormatUint32", "uint32"),
                ("kFormatInt32", "int32"),
                ("kFormatNts", "nts"),
                ("kFormat16q4", "16q4"),
                ("kFormat16q8", "16q8"),
                ("kFormatU16q4", "u16q4"),
                ("kFormatU16q8", "u16q8"),
                ("kFormat32q4", "32q4"),
                ("kFormat32q8", "32q8"),
                ("kFormat32q16", "32q16"),
                ("kFormatU32q4", "u32q4"),
                ("kFormatU32q8", "u32q8"),
                ("kFormatU32q16", "u32q16"),
                ("kFormat0p5", "0p5"),
                ("kFormat0_5", "0_5"),
                ("kFormatTime", "time"),
                ("kFormatDate", "date"),
                ("kFormatTzone", "tzone"),
                ("kFormatTstamp", "tstamp"),
                ("kFormatArray", "array"),
                ("kFormatStr_array", "str_array"),
                ("kFormatLanguage", "language"),
                ("kFormat6bchar", "6bchar"),
                ("kFormat12h_ts", "12h_ts"),
                ("kFormatTid", "tid"),
                ("kFormatBool", "bool"),
                ("kFormatUint2", "uint2"),
                ("kFormatUint3", "uint3"),
                ("kFormatPwd", "pwd"),
                ("kFormatError", "error"),
            ]},
            # A count the sender states; nothing ties it to the records of "values".
            {"key": "szValues", "type": "int", "min": 1, "max": 4095},
            {"key": "values", "type": "structs", "members": [
                {"key": "id", "type": "int"},
                {"key": "value", "type": "string"},
            ]},
            {"key": "fid", "type": "int", "min": 0, "max": 65535},
            {"key": "unit", "type": "string"},
        ],
    },

    # ---------------------------------------------------------------- parameters (stand-ins)
    {"class": "QoDeviceParametersWrapper", "kind": "kDeviceParametersWrapperObj",
     "name": "parameters", "path": [], "comment": "stand-in",
     "wrapper": {"element": "QoDeviceParameters", "literal": "parameters"}},
    {"class": "QoDeviceParameters", "kind": "kDeviceParametersObj", "name": "parameters",
     "path": "bare", "self_node": True, "comment": "stand-in",
     "members": [
         {"key": "id", "type": "int"},
     ]},

    # ---------------------------------------------------------------- ports (stand-ins)
    {"class": "QoPortsWrapper", "kind": "kPortsWrapperObj", "name": "ports", "path": [],
     "comment": "stand-in",
     "wrapper": {"element": "QoPorts", "literal": "ports"}},
    {"class": "QoPorts", "kind": "kPortsObj", "name": "ports", "path": "bare",
     "self_node": True, "comment": "stand-in",
     "members": [
         {"key": "id", "type": "int"},
     ]},

    # ---------------------------------------------------------------- primary spare I/O (stand-ins)
    {"class": "QoPrimarySpareIOWrapper", "kind": "kPrimarySpareIOWrapperObj",
     "name": "primarySpareIO", "path": [], "comment": "stand-in",
     "wrapper": {"element": "QoPrimarySpareIO", "literal": "primarySpareIO"}},
    {"class": "QoPrimarySpareIO", "kind": "kPrimarySpareIOObj", "name": "primarySpareIO",
     "path": "bare", "self_node": True, "comment": "stand-in",
     "members": [
         {"key": "id", "type": "int"},
     ]},

    # ---------------------------------------------------------------- performance (stand-ins)
    {"class": "QoPerformance", "kind": "kPerformanceObj", "name": "performance", "path": "bare",
     "self_node": True, "comment": "stand-in", "members": []},
    {"class": "QoPerformanceSystem", "kind": "kPerformanceSystemObj", "name": "perfSystem",
     "path": [], "comment": "stand-in", "members": []},
    {"class": "QoPerformanceSC", "kind": "kPerformanceSCObj", "name": "perfSC",
     "path": [], "comment": "stand-in", "members": []},
    {"class": "QoPerformanceDCM", "kind": "kPerformanceDCMObj", "name": "perfDCM",
     "path": [], "comment": "stand-in", "members": []},
    {"class": "QoPerformanceIU", "kind": "kPerformanceIUObj", "name": "perfIU",
     "path": [], "comment": "stand-in", "members": []},
    {"class": "QoPerformanceOU", "kind": "kPerformanceOUObj", "name": "perfOU",
     "path": [], "comment": "stand-in", "members": []},
    {"class": "QoPerformanceZonesWrapper", "kind": "kPerformanceZonesWrapperObj",
     "name": "perfZones", "path": [], "comment": "stand-in",
     "wrapper": {"element": "QoPerformanceZones", "literal": "perfZones"}},
    {"class": "QoPerformanceZones", "kind": "kPerformanceZonesObj", "name": "perfZones",
     "path": "bare", "self_node": True, "comment": "stand-in",
     "members": [
         {"key": "id", "type": "int"},
     ]},
]
