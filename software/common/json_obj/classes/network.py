# Data objects: network and cloud. The interfaces array and its entries' nodes, Wi-Fi Direct
# with its connected devices, connection management, the network manager's Wi-Fi nodes, remote
# status, the remote gateway node, the server-assigned node and siblings.
# Format: README.md beside this folder.
#
# Some nodes carry secrets: "password" of an access point, the token texts ("encoded") and the
# registration PIN ("regPin"). They are text fields, which have no limits, so no setter logs
# them; the data tree carries them as the programs exchange them.

CLASSES = [
    # ---------------------------------------------------------------- interface status and diagnostics
    {
        "class": "QoInterfaceStatus",
        "kind": "kInterfaceStatusObj",
        "name": "status",
        # One class for three nodes of an entry ("status", "networkStatus", "staticConfig"):
        # the document is the same wherever the object stands.
        "path": ["interfaces[]", ""],
        "comment": "Address configuration and link state of one interface. Its parent names it:\n"
                   "\"status\" in info, \"networkStatus\" in backupDetails, \"staticConfig\" in config.",
        "members": [
            {"key": "macAddr", "type": "string"},
            {"key": "ssid", "type": "string"},
            {"key": "dns2", "type": "string"},
            {"key": "rssi", "type": "int"},
            {"key": "subnetMask", "type": "string"},
            {"key": "networkStatus", "type": "enum", "init": "kNetworkStatusDisabled", "values": [
                ("kNetworkStatusEnabled", "enabled"),
                ("kNetworkStatusDisabled", "disabled"),
                ("kNetworkStatusError", "error"),
            ]},
            {"key": "channel", "type": "int"},
            {"key": "dns", "type": "string"},
            {"key": "ip", "type": "string"},
            {"key": "router", "type": "string"},
            {"key": "bitRate", "type": "int"},
            {"key": "speed", "type": "string"},
            {"key": "ipConfig", "type": "enum", "init": "kIpConfigDhcp", "values": [
                ("kIpConfigNone", "none"),
                ("kIpConfigStatic", "static"),
                ("kIpConfigDhcp", "dhcp"),
                ("kIpConfigError", "error"),
            ]},
        ],
    },
    {
        "class": "QoInterfaceDiagnostics",
        "kind": "kInterfaceDiagnosticsObj",
        "name": "diagnostics",
        "path": ["interfaces[]", ""],
        "members": [
            {"key": "ssid", "type": "string"},
            {"key": "bssid", "type": "string"},
            {"key": "txByteCount", "type": "int"},
            {"key": "rxByteCount", "type": "int"},
            {"key": "ip4addr", "type": "string"},
            {"key": "txPacketCount", "type": "int"},
            {"key": "rxPacketCount", "type": "int"},
        ],
    },

    # ---------------------------------------------------------------- access point, scan list, backup, config
    {
        "class": "QoInterfaceAPDetails",
        "kind": "kInterfaceAPDetailsObj",
        "name": "apDetails",
        "path": ["interfaces[]", ""],
        "comment": "One access point. \"password\" is the network's pass phrase, which the network\n"
                   "manager needs to join it again.",
        "members": [
            {"key": "rssi", "type": "int"},
            {"key": "security", "type": "enum", "init": "kSecurityError", "values": [
                ("kSecurityOpen", "Open"),
                ("kSecurityWEP", "WEP"),
                ("kSecurityWPAPersonal", "WPA-Personal"),
                ("kSecurityWPAEnterprise", "WPA-Enterprise"),
                ("kSecurityWPA2Personal", "WPA2-Personal"),
                ("kSecurityWPA2Enterprise", "WPA2-Enterprise"),
                ("kSecurityError", "error"),
            ]},
            {"key": "password", "type": "string"},
            {"key": "ssid", "type": "string"},
            {"key": "bssid", "type": "string"},
        ],
    },
    {
        "class": "QoInterfaceScannedList",
        "kind": "kInterfaceScannedListObj",
        "name": "scannedList",
        "path": ["interfaces[]"],
        "self_node": True,
        "members": [
            {"key": "apDetails", "type": "child", "class": "QoInterfaceAPDetails"},
            {"key": "id", "type": "int"},
        ],
    },
    {
        "class": "QoInterfaceScannedListWrapper",
        "kind": "kInterfaceScannedListWrapperObj",
        "name": "scannedList",
        "path": ["interfaces[]"],
        "wrapper": {"element": "QoInterfaceScannedList", "literal": "scannedList", "count_ctor": True},
    },
    {
        "class": "QoInterfaceBackupDetails",
        "kind": "kInterfaceBackupDetailsObj",
        "name": "backupDetails",
        "path": ["interfaces[]"],
        "members": [
            {"key": "apDetails", "type": "child", "class": "QoInterfaceAPDetails"},
            {"key": "networkStatus", "type": "child", "class": "QoInterfaceStatus"},
        ],
    },
    {
        "class": "QoInterfaceConfig",
        "kind": "kInterfaceConfigObj",
        "name": "config",
        "path": ["interfaces[]"],
        "members": [
            {"key": "command", "type": "enum", "init": "kCommandUnknown", "values": [
                ("kCommandEnable", "enable"),
                ("kCommandDisable", "disable"),
                ("kCommandAssociate", "associate"),
                ("kCommandDisassociate", "disassociate"),
                ("kCommandScan", "scan"),
                ("kCommandConfigureStatic", "configureStatic"),
                ("kCommandRefreshIpConfig", "refreshIpConfig"),
                ("kCommandUnknown", "unknown"),
                ("kCommandError", "error"),
            ]},
            {"key": "apDetails", "type": "child", "class": "QoInterfaceAPDetails"},
            {"key": "staticConfig", "type": "child", "class": "QoInterfaceStatus"},
        ],
    },

    # ---------------------------------------------------------------- interfaces array
    {
        "class": "QoInterfacesWrapper",
        "kind": "kInterfacesWrapperObj",
        "name": "interfaces",
        "path": [],
        "comment": "The root's \"interfaces\": entry 0 the wired or station interface, entry 1 the VPN.",
        "wrapper": {"element": "QoInterfaces", "literal": "interfaces", "count_ctor": True},
    },
    {
        "class": "QoInterfaces",
        "kind": "kInterfacesObj",
        "name": "interfaces",
        "path": "bare",
        "self_node": True,
        "members": [
            {"key": "info", "type": "child", "class": "QoInterfaceInfo"},
            {"key": "wifiStatus", "type": "child", "class": "QoInterfaceWiFiStatus"},
            {"key": "backupDetails", "type": "child", "class": "QoInterfaceBackupDetails"},
            {"key": "scannedList", "type": "child", "class": "QoInterfaceScannedListWrapper"},
            {"key": "config", "type": "child", "class": "QoInterfaceConfig"},
            {"key": "id", "type": "int"},
            {"key": "adapterType", "type": "enum", "init": "kAdapterTypeUnknown", "values": [
                ("kAdapterTypeEthernet", "ethernet"),
                ("kAdapterTypeOpenvpn", "openvpn"),
                ("kAdapterTypeWifi", "wifi"),
                ("kAdapterTypeUnknown", "unknown"),
                ("kAdapterTypeError", "error"),
            ]},
        ],
    },
    {
        "class": "QoInterfaceInfo",
        "kind": "kInterfaceInfoObj",
        "name": "info",
        "path": ["interfaces[]"],
        "members": [
            {"key": "status", "type": "child", "class": "QoInterfaceStatus"},
            {"key": "apDetails", "type": "child", "class": "QoInterfaceAPDetails"},
            {"key": "diagnostics", "type": "child", "class": "QoInterfaceDiagnostics"},
        ],
    },
    {
        "class": "QoInterfaceWiFiStatus",
        "kind": "kInterfaceWiFiStatusObj",
        "name": "wifiStatus",
        "path": ["interfaces[]"],
        "members": [
            {"key": "status", "type": "enum", "init": "kStatusDisassociated", "values": [
                ("kStatusDisassociated", "disassociated"),
                ("kStatusAssociated", "associated"),
                ("kStatusError", "error"),
            ]},
        ],
    },

    # ---------------------------------------------------------------- Wi-Fi Direct
    {
        "class": "QoWifiDirect",
        "kind": "kWifiDirectObj",
        "name": "wifiDirect",
        "path": [],
        "comment": "The system node's \"wifiDirect\". Programs publish it inside the system node's document.",
        "members": [
            {"key": "APDetails", "type": "child", "class": "QoAPDetails"},
            {"key": "wifiDirectConfig", "type": "child", "class": "QoWifiDirectConfig"},
        ],
    },
    {
        "class": "QoWifiDirectConfig",
        "kind": "kWifiDirectConfigObj",
        "name": "wifiDirectConfig",
        "path": ["system", ""],
        "members": [
            {"key": "command", "type": "enum", "init": "kCommandUnknown", "values": [
                ("kCommandWifiDirectEnable", "wifiDirectEnable"),
                ("kCommandWifiDirectDisable", "wifiDirectDisable"),
                ("kCommandResetPinRequest", "resetPinRequest"),
                ("kCommandSetSSID", "setSSID"),
                ("kCommandBroadcastSSID", "broadcastSSID"),
                ("kCommandHideSSID", "hideSSID"),
                ("kCommandStopWifiDirect", "stopWifiDirect"),
                ("kCommandUnknown", "unknown"),
                ("kCommandError", "error"),
            ]},
            {"key": "value", "type": "string"},
        ],
    },
    {
        "class": "QoAPDetails",
        "kind": "kAPDetailsObj",
        "name": "APDetails",
        "path": ["system", ""],
        "members": [
            {"key": "status", "type": "enum", "init": "kStatusON", "values": [
                ("kStatusON", "ON"),
                ("kStatusOFF", "OFF"),
                ("kStatusError", "error"),
            ]},
            {"key": "numberOfConnections", "type": "int"},
            {"key": "ssid", "type": "string"},
            {"key": "ssidBroadcastStatus", "type": "enum", "init": "kSsidBroadcastStatusOn", "values": [
                ("kSsidBroadcastStatusOn", "on"),
                ("kSsidBroadcastStatusOff", "off"),
                ("kSsidBroadcastStatusError", "error"),
            ]},
            {"key": "p2pSubnetMask", "type": "string"},
            {"key": "connectedDevices", "type": "child", "class": "QoConnectedDevicesWrapper"},
            {"key": "popupStatus", "type": "enum", "init": "kPopupStatusHide", "values": [
                ("kPopupStatusHide", "hide"),
                ("kPopupStatusShow", "show"),
                ("kPopupStatusError", "error"),
            ]},
            {"key": "mac", "type": "string"},
            {"key": "p2pIp", "type": "string"},
            {"key": "mode", "type": "int"},
            {"key": "p2pStatus", "type": "enum", "init": "kP2pStatusNotStarted", "values": [
                ("kP2pStatusUnknown", "unknown"),
                ("kP2pStatusNotStarted", "notStarted"),
                ("kP2pStatusStarted", "started"),
                ("kP2pStatusError", "error"),
            ]},
        ],
    },

    # ---------------------------------------------------------------- Wi-Fi Direct connected devices
    {
        "class": "QoConnectedDevice",
        "kind": "kConnectedDeviceObj",
        "name": "connectedDevice",
        "path": ["system", "wifiDirect", "APDetails", "connectedDevices[]"],
        "members": [
            # "ACTIVE" and "INACTIVE" are numbered otherwise than in connection management.
            {"key": "status", "type": "enum", "init": "kStatusINACTIVE", "values": [
                ("kStatusACTIVE", "ACTIVE"),
                ("kStatusINACTIVE", "INACTIVE"),
                ("kStatusError", "error"),
            ]},
            {"key": "mac", "type": "string"},
            {"key": "numberOfSessions", "type": "int"},
            {"key": "deviceInfo", "type": "string"},
            {"key": "disconnectReq", "type": "bool"},
        ],
    },
    {
        "class": "QoConnectedDevices",
        "kind": "kConnectedDevicesObj",
        "name": "connectedDevices",
        # The empty key stands for "APDetails".
        "path": ["system", "wifiDirect", ""],
        "self_node": True,
        "members": [
            {"key": "connectedDevice", "type": "child", "class": "QoConnectedDevice"},
            {"key": "id", "type": "int"},
        ],
    },
    {
        "class": "QoConnectedDevicesWrapper",
        "kind": "kConnectedDevicesWrapperObj",
        "name": "connectedDevices",
        "path": ["system", "wifiDirect", ""],
        "wrapper": {"element": "QoConnectedDevices", "literal": "connectedDevices", "count_ctor": True},
    },

    # ---------------------------------------------------------------- connection management
    {
        "class": "QoConnectedDeviceInfo",
        "kind": "kConnectedDeviceInfoObj",
        "name": "connectedDeviceInfo",
        "path": ["connectionManagement[]"],
        "members": [
            {"key": "deviceIp", "type": "string"},
            {"key": "deviceMac", "type": "string"},
            {"key": "deviceTimeoutCount", "type": "int"},
            {"key": "priorityNumber", "type": "int"},
            {"key": "deviceStatus", "type": "enum", "init": "kDeviceStatusINACTIVE", "values": [
                ("kDeviceStatusINACTIVE", "INACTIVE"),
                ("kDeviceStatusIDLE", "IDLE"),
                ("kDeviceStatusACTIVE", "ACTIVE"),
                ("kDeviceStatusError", "error"),
            ]},
            {"key": "numberOfSessions", "type": "int"},
        ],
    },
    {
        "class": "QoConnectionManagement",
        "kind": "kConnectionManagementObj",
        "name": "connectionManagement",
        "path": "bare",
        "self_node": True,
        "members": [
            {"key": "connectedDeviceInfo", "type": "child", "class": "QoConnectedDeviceInfo"},
            {"key": "id", "type": "int"},
        ],
    },
    {
        "class": "QoConnectionManagementWrapper",
        "kind": "kConnectionManagementWrapperObj",
        "name": "connectionManagement",
        "path": [],
        "wrapper": {"element": "QoConnectionManagement", "literal": "connectionManagement", "count_ctor": True},
    },

    # ---------------------------------------------------------------- network-manager Wi-Fi nodes
    {
        "class": "QoNmVumwifi",
        "kind": "kNmVumwifiObj",
        "name": "nmVumwifi",
        "path": [],
        "members": [
            {"key": "serviceType", "type": "string"},
            {"key": "p2pClientIp", "type": "string"},
            {"key": "serialNumber", "type": "string"},
            {"key": "localHostName", "type": "string"},
            {"key": "state", "type": "enum", "init": "kStateIdle", "values": [
                ("kStateIdle", "idle"),
                ("kStateGroupStarted", "groupStarted"),
                ("kStateConnected", "connected"),
                ("kStateDisconnected", "disconnected"),
                ("kStateError", "error"),
            ]},
            {"key": "command", "type": "enum", "init": "kCommandUnknown", "values": [
                ("kCommandUnknown", "unknown"),
                ("kCommandStatus", "status"),
                ("kCommandCloseConnection", "closeConnection"),
                ("kCommandEndSession", "endSession"),
                ("kCommandRestartAvahi", "restartAvahi"),
                ("kCommandDoNetworkRecovery", "doNetworkRecovery"),
                ("kCommandError", "error"),
            ]},
            {"key": "mode", "type": "enum", "init": "kModeUnknown", "values": [
                ("kModeUnknown", "unknown"),
                ("kModeP2pGroupOwner", "p2pGroupOwner"),
                ("kModeP2pClient", "p2pClient"),
                ("kModeError", "error"),
            ]},
            {"key": "portNumber", "type": "int"},
            {"key": "p2pGroupOwnerIp", "type": "string"},
            {"key": "subnetMask", "type": "string"},
        ],
    },
    {
        "class": "QoNmDbusNotifications",
        "kind": "kNmDbusNotificationsObj",
        "name": "nmDbusNotifications",
        "path": [],
        "comment": "One Wi-Fi event, which the network manager posts to its own queue.",
        "members": [
            {"key": "status", "type": "bool"},
            {"key": "objPath", "type": "string"},
            {"key": "signalType", "type": "enum", "init": "kSignalTypeUnknown", "values": [
                ("kSignalTypeUnknown", "unknown"),
                ("kSignalTypeScanDone", "scanDone"),
                ("kSignalTypeNetworkAdded", "networkAdded"),
                ("kSignalTypeNetworkRemoved", "networkRemoved"),
                ("kSignalTypeP2pDeviceFound", "p2pDeviceFound"),
                ("kSignalTypeP2pDeviceLost", "p2pDeviceLost"),
                ("kSignalTypeP2pGroupStarted", "p2pGroupStarted"),
                ("kSignalTypeP2pGroupRemoved", "p2pGroupRemoved"),
                ("kSignalTypeP2pPeerJoined", "p2pPeerJoined"),
                ("kSignalTypeP2pPeerDisconnected", "p2pPeerDisconnected"),
                ("kSignalTypeReadRssi", "readRssi"),
                ("kSignalTypeAutoConnect", "autoConnect"),
                ("kSignalTypeError", "error"),
            ]},
        ],
    },

    # ---------------------------------------------------------------- remote status
    {
        "class": "QoRemoteStatus",
        "kind": "kRemoteStatusObj",
        "name": "remoteStatus",
        "path": [],
        "members": [
            {"key": "sysIdAssigned", "type": "enum", "init": "kSysIdAssignedInterrogation_fail", "values": [
                ("kSysIdAssignedInterrogation_fail", "interrogation_fail"),
                ("kSysIdAssignedAssigned", "assigned"),
                ("kSysIdAssignedError", "error"),
            ]},
            {"key": "vumService", "type": "enum", "init": "kVumServiceUnreachable", "values": [
                ("kVumServiceReachable", "reachable"),
                ("kVumServiceUnreachable", "unreachable"),
                ("kVumServiceError", "error"),
            ]},
            {"key": "ethStatus", "type": "enum", "init": "kEthStatusNot_connected", "values": [
                ("kEthStatusNot_connected", "not_connected"),
                ("kEthStatusConnected", "connected"),
                ("kEthStatusError", "error"),
            ]},
            {"key": "inetAvailable", "type": "enum", "init": "kInetAvailableNot_available", "values": [
                ("kInetAvailableNot_available", "not_available"),
                ("kInetAvailableAvailable", "available"),
                ("kInetAvailableError", "error"),
            ]},
            {"key": "remoteWebserverType", "type": "enum", "init": "kRemoteWebserverTypeDev", "values": [
                ("kRemoteWebserverTypeProd", "prod"),
                ("kRemoteWebserverTypeDev", "dev"),
                ("kRemoteWebserverTypeQa", "qa"),
                ("kRemoteWebserverTypeQaAlpha", "qaAlpha"),
                ("kRemoteWebserverTypeFt", "ft"),
                ("kRemoteWebserverTypeError", "error"),
            ]},
            {"key": "tunnelIpSet", "type": "enum", "init": "kTunnelIpSetOpenvpn_fail", "values": [
                ("kTunnelIpSetTun_ip_set", "tun_ip_set"),
                ("kTunnelIpSetOpenvpn_fail", "openvpn_fail"),
                ("kTunnelIpSetCert_exp", "cert_exp"),
                ("kTunnelIpSetError", "error"),
            ]},
            # "assigned" is 0 here but 1 in "sysIdAssigned".
            {"key": "ipAssigned", "type": "enum", "init": "kIpAssignedNot_assigned", "values": [
                ("kIpAssignedAssigned", "assigned"),
                ("kIpAssignedNot_assigned", "not_assigned"),
                ("kIpAssignedError", "error"),
            ]},
            {"key": "sysRegistered", "type": "enum", "init": "kSysRegisteredUnregistered", "values": [
                ("kSysRegisteredUnregistered", "unregistered"),
                ("kSysRegisteredRegistered", "registered"),
                ("kSysRegisteredError", "error"),
            ]},
            {"key": "rmtServerOnline", "type": "enum", "init": "kRmtServerOnlineNo_ip_addr", "values": [
                ("kRmtServerOnlineNo_ip_addr", "no_ip_addr"),
                ("kRmtServerOnlineSrvr_online", "srvr_online"),
                ("kRmtServerOnlineError", "error"),
            ]},
        ],
    },

    # ---------------------------------------------------------------- remote gateway node
    # No class of the node writes an ancestor: a program publishes a part of it through QoRgw.
    {
        "class": "QoRgw",
        "kind": "kRgwObj",
        "name": "rgw",
        "path": [],
        "members": [
            {"key": "status", "type": "child", "class": "QoRgwStatus"},
            # The registration PIN, in its "pin".
            {"key": "regPin", "type": "child", "class": "QoPasscode"},
            {"key": "command", "type": "child", "class": "QoRgwCommand"},
            {"key": "aapState", "type": "enum", "init": "kAapStateUnregistered", "values": [
                ("kAapStateUnregistered", "unregistered"),
                ("kAapStateRegistering", "registering"),
                ("kAapStateRegistered", "registered"),
                ("kAapStateBinding", "binding"),
                ("kAapStateBound", "bound"),
                ("kAapStateError", "error"),
            ]},
            {"key": "diagnostics", "type": "child", "class": "QoRgwDiagnosticsWrapper"},
            {"key": "configSec", "type": "child", "class": "QoRgwConfigSec"},
        ],
    },
    {
        "class": "QoRgwStatus",
        "kind": "kRgwStatusObj",
        "name": "status",
        "path": [],
        "members": [
            {"key": "relayServerConnected", "type": "bool"},
            {"key": "internetStatus", "type": "bool"},
            {"key": "pingInProgress", "type": "bool"},
            {"key": "rgwUp", "type": "bool"},
        ],
    },
    {
        "class": "QoRgwCommand",
        "kind": "kRgwCommandObj",
        "name": "command",
        "path": [],
        "members": [
            {"key": "code", "type": "enum", "init": "kCodeNoCmd", "values": [
                ("kCodeSubscribe", "subscribe"),
                ("kCodePingRefresh", "pingRefresh"),
                ("kCodeGetPIN", "getPIN"),
                ("kCodeBindHVAC", "bindHVAC"),
                ("kCodeGetTime", "getTime"),
                ("kCodeGetFirmwareList", "getFirmwareList"),
                ("kCodeGetUrls", "getUrls"),
                ("kCodeNoCmd", "noCmd"),
                ("kCodeError", "error"),
            ]},
            {"key": "payload", "type": "string"},
        ],
    },
    {
        "class": "QoRgwConfigSec",
        "kind": "kRgwConfigSecObj",
        "name": "configSec",
        "path": [],
        "comment": "Settings of the relay client; times in milliseconds.",
        "members": [
            {"key": "connectTimeout", "type": "int"},
            {"key": "pingDuration", "type": "int"},
            {"key": "longPollTime", "type": "int"},
            {"key": "shortPollRemUser", "type": "int"},
            {"key": "weatherEpId", "type": "string"},
            {"key": "respTimeout", "type": "int"},
            {"key": "shortPollPeriod", "type": "int"},
            {"key": "relayServerPort", "type": "int"},
            {"key": "backOffTime", "type": "int"},
            {"key": "pingUrl", "type": "string"},
            {"key": "pingInterval", "type": "int"},
            {"key": "maxConnectAttempts", "type": "int"},
            {"key": "relayServerUrl", "type": "string"},
            {"key": "urlsConfigured", "type": "bool"},
            {"key": "connectRetryPeriod", "type": "int"},
        ],
    },
    {
        "class": "QoRgwDiagnostics",
        "kind": "kRgwDiagnosticsObj",
        "name": "diagnostics",
        # An entry reads the array member it is given, yet writes itself under its name.
        "path": [],
        "self_node": True,
        "members": [
            {"key": "remotePort", "type": "int"},
            {"key": "addressType", "type": "enum", "init": "kAddressTypeError", "values": [
                ("kAddressTypeIpv4", "ipv4"),
                ("kAddressTypeIpv6", "ipv6"),
                ("kAddressTypeError", "error"),
            ]},
            {"key": "localPort", "type": "int"},
            {"key": "connName", "type": "string"},
            {"key": "remoteAddress", "type": "string"},
            {"key": "localAddress", "type": "string"},
            {"key": "activeOpens", "type": "int"},
            {"key": "id", "type": "int"},
            {"key": "attemptFails", "type": "int"},
        ],
    },
    {
        "class": "QoRgwDiagnosticsWrapper",
        "kind": "kRgwDiagnosticsWrapperObj",
        "name": "diagnostics",
        "path": [],
        "wrapper": {"element": "QoRgwDiagnostics", "literal": "diagnostics", "count_ctor": True},
    },

    # ---------------------------------------------------------------- server-assigned node
    {
        "class": "QoServerAssigned",
        "kind": "kServerAssignedObj",
        "name": "serverAssigned",
        "path": [],
        "members": [
            {"key": "claimStatus", "type": "enum", "init": "kClaimStatusUnclaimed", "values": [
                ("kClaimStatusUnknown", "unknown"),
                ("kClaimStatusUnclaimed", "unclaimed"),
                ("kClaimStatusClaimed", "claimed"),
                ("kClaimStatusError", "error"),
            ]},
            {"key": "urlsSec", "type": "child", "class": "QoUrlsSec"},
            {"key": "identities", "type": "child", "class": "QoIdentities"},
            {"key": "security", "type": "child", "class": "QoSecurity"},
        ],
    },
    {
        "class": "QoUrlsSec",
        "kind": "kUrlsSecObj",
        "name": "urlsSec",
        "path": [],
        "members": [
            {"key": "dataUpload", "type": "string"},
            {"key": "firmwareDownload", "type": "string"},
            {"key": "notification", "type": "string"},
        ],
    },
    {
        "class": "QoIdentities",
        "kind": "kIdentitiesObj",
        "name": "identities",
        "path": [],
        "members": [
            {"key": "sysId", "type": "string"},
            {"key": "pin", "type": "child", "class": "QoToken"},
        ],
    },
    {
        "class": "QoSecurity",
        "kind": "kSecurityObj",
        "name": "security",
        "path": [],
        "members": [
            {"key": "userToken", "type": "child", "class": "QoToken"},
            {"key": "certificateToken", "type": "child", "class": "QoToken"},
            {"key": "moqToken", "type": "child", "class": "QoToken"},
        ],
    },
    {
        "class": "QoToken",
        "kind": "kTokenObj",
        "name": "token",
        # The empty key stands for the token's parent node.
        "path": ["serverAssigned", ""],
        "comment": "One token. \"encoded\" is the token exactly as it was issued; the library neither\n"
                   "decodes nor logs it.",
        "members": [
            {"key": "type", "type": "enum", "init": "kTypePin", "values": [
                ("kTypeUser", "user"),
                ("kTypePin", "pin"),
                ("kTypeDevice", "device"),
                ("kTypeCertificate", "certificate"),
                ("kTypeUnknown", "unknown"),
                ("kTypeError", "error"),
            ]},
            {"key": "issueTime", "type": "string"},
            {"key": "expiryTime", "type": "string"},
            {"key": "encoded", "type": "string"},
        ],
    },

    # ---------------------------------------------------------------- siblings
    {
        "class": "QoSibling",
        "kind": "kSiblingObj",
        "name": "sibling",
        "path": ["siblings[]"],
        "members": [
            {"key": "ipAddressType", "type": "enum", "init": "kIpAddressTypeIpv4", "values": [
                ("kIpAddressTypeIpv4", "ipv4"),
                ("kIpAddressTypeIpv6", "ipv6"),
                ("kIpAddressTypeError", "error"),
            ]},
            {"key": "timeAdded", "type": "string"},
            {"key": "identifier", "type": "string"},
            {"key": "linkState", "type": "enum", "init": "kLinkStateDown", "values": [
                ("kLinkStateUp", "up"),
                ("kLinkStateStale", "stale"),
                ("kLinkStateDown", "down"),
                ("kLinkStateError", "error"),
            ]},
            {"key": "linkUpCount", "type": "int"},
            {"key": "systemName", "type": "string"},
            {"key": "nodePresent", "type": "bool"},
            {"key": "portNumber", "type": "int"},
            {"key": "groupCountTracker", "type": "bool"},
            {"key": "ipAddress", "type": "string"},
        ],
    },
    {
        "class": "QoSiblings",
        "kind": "kSiblingsObj",
        "name": "siblings",
        "path": "bare",
        "self_node": True,
        "members": [
            {"key": "sibling", "type": "child", "class": "QoSibling"},
            {"key": "selfIdentifier", "type": "string"},
            {"key": "id", "type": "int"},
        ],
    },
    {
        "class": "QoSiblingsWrapper",
        "kind": "kSiblingsWrapperObj",
        "name": "siblings",
        "path": [],
        "wrapper": {"element": "QoSiblings", "literal": "siblings", "count_ctor": True},
    },
]
