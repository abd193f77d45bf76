#!/bin/sh
# Runs the probe tool on network and cloud documents as a user would and compares what it
# prints: the kind and name of the object the factory makes, then the document it writes.
# The full documents hold every key of their classes in a shuffled order; they come back in
# key order.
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

# ---- full documents

check '{"interfaces":[{"adapterType":"wifi","zz":1,"config":{"staticConfig":{"ipConfig":"static","ip":"192.168.1.50","subnetMask":"255.255.255.0","router":"192.168.1.1","dns":"192.168.1.1","dns2":"8.8.8.8","networkStatus":"enabled"},"command":"configureStatic","apDetails":{"ssid":"Store-5","security":"WPA2-Personal","password":"s3cret pass","bssid":"aa:bb:cc:dd:ee:ff","rssi":-40}},"id":0,"scannedList":[{"id":0,"apDetails":{"bssid":"aa:bb:cc:dd:ee:ff","ssid":"Store-5","rssi":-40,"security":"WPA2-Personal"}},{"apDetails":{"ssid":"Guest","security":"Open","rssi":-71,"bssid":"11:22:33:44:55:66"},"id":1}],"wifiStatus":{"status":"associated"},"backupDetails":{"networkStatus":{"ipConfig":"dhcp","networkStatus":"enabled"},"apDetails":{"password":"s3cret pass","ssid":"Store-5","security":"WPA2-Personal","bssid":"aa:bb:cc:dd:ee:ff"}},"info":{"diagnostics":{"rxPacketCount":900,"ip4addr":"192.168.1.50","txByteCount":1000,"ssid":"Store-5","rxByteCount":2000,"bssid":"aa:bb:cc:dd:ee:ff","txPacketCount":800},"status":{"speed":"72","ipConfig":"dhcp","bitRate":72,"router":"192.168.1.1","ip":"192.168.1.50","dns":"192.168.1.1","channel":6,"networkStatus":"enabled","subnetMask":"255.255.255.0","rssi":-40,"dns2":"8.8.8.8","ssid":"Store-5","macAddr":"00:11:22:33:44:55"},"apDetails":{"bssid":"aa:bb:cc:dd:ee:ff","ssid":"Store-5","password":"s3cret pass","security":"WPA2-Personal","rssi":-40}}},{"wifiStatus":{"status":"associated"},"id":1,"info":{"status":{"ip":"10.8.0.6","networkStatus":"enabled"}},"adapterType":"openvpn"}]}' \
    "52 interfaces${nl}"'{"interfaces":[{"info":{"status":{"macAddr":"00:11:22:33:44:55","ssid":"Store-5","dns2":"8.8.8.8","rssi":-40,"subnetMask":"255.255.255.0","networkStatus":"enabled","channel":6,"dns":"192.168.1.1","ip":"192.168.1.50","router":"192.168.1.1","bitRate":72,"speed":"72","ipConfig":"dhcp"},"apDetails":{"rssi":-40,"security":"WPA2-Personal","password":"s3cret pass","ssid":"Store-5","bssid":"aa:bb:cc:dd:ee:ff"},"diagnostics":{"ssid":"Store-5","bssid":"aa:bb:cc:dd:ee:ff","txByteCount":1000,"rxByteCount":2000,"ip4addr":"192.168.1.50","txPacketCount":800,"rxPacketCount":900}},"wifiStatus":{"status":"associated"},"backupDetails":{"apDetails":{"security":"WPA2-Personal","password":"s3cret pass","ssid":"Store-5","bssid":"aa:bb:cc:dd:ee:ff"},"networkStatus":{"networkStatus":"enabled","ipConfig":"dhcp"}},"scannedList":[{"apDetails":{"rssi":-40,"security":"WPA2-Personal","ssid":"Store-5","bssid":"aa:bb:cc:dd:ee:ff"},"id":0},{"apDetails":{"rssi":-71,"security":"Open","ssid":"Guest","bssid":"11:22:33:44:55:66"},"id":1}],"config":{"command":"configureStatic","apDetails":{"rssi":-40,"security":"WPA2-Personal","password":"s3cret pass","ssid":"Store-5","bssid":"aa:bb:cc:dd:ee:ff"},"staticConfig":{"dns2":"8.8.8.8","subnetMask":"255.255.255.0","networkStatus":"enabled","dns":"192.168.1.1","ip":"192.168.1.50","router":"192.168.1.1","ipConfig":"static"}},"id":0,"adapterType":"wifi"},{"info":{"status":{"networkStatus":"enabled","ip":"10.8.0.6"}},"wifiStatus":{"status":"associated"},"id":1,"adapterType":"openvpn"}]}'

check '{"system":{"wifiDirect":{"wifiDirectConfig":{"value":"Cooler-7","command":"setSSID"},"APDetails":{"p2pStatus":"started","mode":1,"p2pIp":"192.168.49.1","mac":"02:00:00:00:01:00","popupStatus":"show","connectedDevices":[{"id":0,"connectedDevice":{"disconnectReq":false,"deviceInfo":"phone","numberOfSessions":1,"mac":"aa:00:00:00:00:01","status":"ACTIVE"}},{"connectedDevice":{"status":"INACTIVE","mac":""},"id":1}],"p2pSubnetMask":"255.255.255.0","ssidBroadcastStatus":"off","ssid":"DIRECT-Cooler-7","numberOfConnections":1,"status":"ON"}}}}' \
    "76 system${nl}"'{"system":{"wifiDirect":{"APDetails":{"status":"ON","numberOfConnections":1,"ssid":"DIRECT-Cooler-7","ssidBroadcastStatus":"off","p2pSubnetMask":"255.255.255.0","connectedDevices":[{"connectedDevice":{"status":"ACTIVE","mac":"aa:00:00:00:00:01","numberOfSessions":1,"deviceInfo":"phone","disconnectReq":false},"id":0},{"connectedDevice":{"status":"INACTIVE","mac":""},"id":1}],"popupStatus":"show","mac":"02:00:00:00:01:00","p2pIp":"192.168.49.1","mode":1,"p2pStatus":"started"},"wifiDirectConfig":{"command":"setSSID","value":"Cooler-7"}}}}'

check '{"connectionManagement":[{"id":0,"connectedDeviceInfo":{"numberOfSessions":2,"deviceStatus":"IDLE","priorityNumber":1,"deviceTimeoutCount":3,"deviceMac":"aa:00:00:00:00:01","deviceIp":"192.168.49.10"}}]}' \
    "95 connectionManagement${nl}"'{"connectionManagement":[{"connectedDeviceInfo":{"deviceIp":"192.168.49.10","deviceMac":"aa:00:00:00:00:01","deviceTimeoutCount":3,"priorityNumber":1,"deviceStatus":"IDLE","numberOfSessions":2},"id":0}]}'

check '{"remoteStatus":{"rmtServerOnline":"srvr_online","sysRegistered":"registered","ipAssigned":"assigned","tunnelIpSet":"tun_ip_set","remoteWebserverType":"qaAlpha","inetAvailable":"available","ethStatus":"connected","vumService":"reachable","sysIdAssigned":"assigned"}}' \
    "127 remoteStatus${nl}"'{"remoteStatus":{"sysIdAssigned":"assigned","vumService":"reachable","ethStatus":"connected","inetAvailable":"available","remoteWebserverType":"qaAlpha","tunnelIpSet":"tun_ip_set","ipAssigned":"assigned","sysRegistered":"registered","rmtServerOnline":"srvr_online"}}'

check '{"rgw":{"configSec":{"connectRetryPeriod":5000,"urlsConfigured":true,"relayServerUrl":"relay.example.net","maxConnectAttempts":5,"pingInterval":60000,"pingUrl":"ping.example.net","backOffTime":30000,"relayServerPort":443,"shortPollPeriod":2000,"respTimeout":10000,"weatherEpId":"wx-1","shortPollRemUser":500,"longPollTime":30000,"pingDuration":120000,"connectTimeout":15000},"diagnostics":[{"attemptFails":0,"id":0,"activeOpens":1,"localAddress":"10.0.0.2","remoteAddress":"203.0.113.5","connName":"relay","localPort":50000,"addressType":"ipv4","remotePort":443}],"aapState":"registered","command":{"payload":"","code":"getTime"},"regPin":{"pin":"482913"},"status":{"rgwUp":true,"pingInProgress":false,"internetStatus":true,"relayServerConnected":true}}}' \
    "116 rgw${nl}"'{"rgw":{"status":{"relayServerConnected":true,"internetStatus":true,"pingInProgress":false,"rgwUp":true},"regPin":{"pin":"482913"},"command":{"code":"getTime","payload":""},"aapState":"registered","diagnostics":[{"remotePort":443,"addressType":"ipv4","localPort":50000,"connName":"relay","remoteAddress":"203.0.113.5","localAddress":"10.0.0.2","activeOpens":1,"id":0,"attemptFails":0}],"configSec":{"connectTimeout":15000,"pingDuration":120000,"longPollTime":30000,"shortPollRemUser":500,"weatherEpId":"wx-1","respTimeout":10000,"shortPollPeriod":2000,"relayServerPort":443,"backOffTime":30000,"pingUrl":"ping.example.net","pingInterval":60000,"maxConnectAttempts":5,"relayServerUrl":"relay.example.net","urlsConfigured":true,"connectRetryPeriod":5000}}}'

check '{"serverAssigned":{"security":{"moqToken":{"encoded":"eyJtb3EiOjF9","expiryTime":"2025-01-01T00:00:00Z","issueTime":"2024-01-01T00:00:00Z","type":"device"},"certificateToken":{"type":"certificate","encoded":"cert-token"},"userToken":{"type":"user","encoded":"user-token"}},"identities":{"pin":{"type":"pin","encoded":"pin-token"},"sysId":"A1B2C3D4"},"urlsSec":{"notification":"https://notify.example.net","firmwareDownload":"https://fw.example.net","dataUpload":"https://upload.example.net"},"claimStatus":"claimed"}}' \
    "124 serverAssigned${nl}"'{"serverAssigned":{"claimStatus":"claimed","urlsSec":{"dataUpload":"https://upload.example.net","firmwareDownload":"https://fw.example.net","notification":"https://notify.example.net"},"identities":{"sysId":"A1B2C3D4","pin":{"type":"pin","encoded":"pin-token"}},"security":{"userToken":{"type":"user","encoded":"user-token"},"certificateToken":{"type":"certificate","encoded":"cert-token"},"moqToken":{"type":"device","issueTime":"2024-01-01T00:00:00Z","expiryTime":"2025-01-01T00:00:00Z","encoded":"eyJtb3EiOjF9"}}}}'

# Siblings travel only inside the root: a document of two top-level keys.
check '{"siblings":[{"id":0,"selfIdentifier":"ctrl-1","sibling":{"ipAddress":"192.168.1.60","groupCountTracker":true,"portNumber":8443,"nodePresent":true,"systemName":"Freezer 2","linkUpCount":4,"linkState":"up","identifier":"ctrl-2","timeAdded":"1700000000","ipAddressType":"ipv4"}}],"remoteStatus":{"ethStatus":"connected"}}' \
    "129 ${nl}"'{"remoteStatus":{"ethStatus":"connected"},"siblings":[{"sibling":{"ipAddressType":"ipv4","timeAdded":"1700000000","identifier":"ctrl-2","linkState":"up","linkUpCount":4,"systemName":"Freezer 2","nodePresent":true,"portNumber":8443,"groupCountTracker":true,"ipAddress":"192.168.1.60"},"selfIdentifier":"ctrl-1","id":0}]}'

check '{"nmVumwifi":{"subnetMask":"255.255.255.0","p2pGroupOwnerIp":"192.168.49.1","portNumber":8080,"mode":"p2pGroupOwner","command":"endSession","state":"connected","localHostName":"cooler","serialNumber":"SN1","p2pClientIp":"192.168.49.20","serviceType":"_http._tcp"}}' \
    "64 nmVumwifi${nl}"'{"nmVumwifi":{"serviceType":"_http._tcp","p2pClientIp":"192.168.49.20","serialNumber":"SN1","localHostName":"cooler","state":"connected","command":"endSession","mode":"p2pGroupOwner","portNumber":8080,"p2pGroupOwnerIp":"192.168.49.1","subnetMask":"255.255.255.0"}}'

check '{"nmDbusNotifications":{"signalType":"networkAdded","objPath":"/fi/w1/wpa_supplicant1/Interfaces/0","status":true}}' \
    "63 nmDbusNotifications${nl}"'{"nmDbusNotifications":{"status":true,"objPath":"/fi/w1/wpa_supplicant1/Interfaces/0","signalType":"networkAdded"}}'

# ---- edge cases

# interfaces
check '{"interfaces":[{"id":1}]}' "52 interfaces${nl}"'{"interfaces":[{"id":1}]}'
check '{"interfaces":[{"adapterType":"WIFI","wifiStatus":{"status":"Associated"}}]}' \
    "52 interfaces${nl}"'{"interfaces":[{"wifiStatus":{"status":"error"},"adapterType":"error"}]}'
check '{"interfaces":[{"info":{"status":{"ipConfig":"DHCP","networkStatus":"ENABLED","rssi":-1}}}]}' \
    "52 interfaces${nl}"'{"interfaces":[{"info":{"status":{"rssi":-1,"networkStatus":"error","ipConfig":"error"}}}]}'
check '{"interfaces":[{"config":{"command":"reboot"},"info":{"apDetails":{"security":"none"}}}]}' \
    "52 interfaces${nl}"'{"interfaces":[{"info":{"apDetails":{"security":"error"}},"config":{"command":"error"}}]}'
check '{"interfaces":[{"config":{"command":"scan"},"scannedList":[]}]}' \
    "52 interfaces${nl}"'{"interfaces":[{"scannedList":[],"config":{"command":"scan"}}]}'
check '{"interfaces":[{"scannedList":[{"id":3,"apDetails":{"ssid":"x"}},{"id":4}]}]}' \
    "52 interfaces${nl}"'{"interfaces":[{"scannedList":[{"apDetails":{"ssid":"x"},"id":3},{"id":4}]}]}'
check '{"interfaces":[{"backupDetails":{"apDetails":{"ssid":"Store"}}}]}' \
    "52 interfaces${nl}"'{"interfaces":[{"backupDetails":{"apDetails":{"ssid":"Store"}}}]}'

# Wi-Fi Direct
check '{"system":{"wifiDirect":{"APDetails":{"ssidBroadcastStatus":"ON","status":"on"}}}}' \
    "76 system${nl}"'{"system":{"wifiDirect":{"APDetails":{"status":"error","ssidBroadcastStatus":"error"}}}}'
check '{"system":{"wifiDirect":{"wifiDirectConfig":{"command":"SetSSID"}}}}' \
    "76 system${nl}"'{"system":{"wifiDirect":{"wifiDirectConfig":{"command":"error"}}}}'
check '{"system":{"wifiDirect":{"wifiDirectConfig":{"command":"unknown"}}}}' \
    "76 system${nl}"'{"system":{"wifiDirect":{"wifiDirectConfig":{"command":"unknown"}}}}'
check '{"system":{"wifiDirect":{"APDetails":{}}}}' "76 system${nl}"'{"system":{"wifiDirect":{"APDetails":{}}}}'
check '{"system":{"wifiDirect":{"APDetails":{"connectedDevices":[{"connectedDevice":{"status":"active"}},{"id":3}]}}}}' \
    "76 system${nl}"'{"system":{"wifiDirect":{"APDetails":{"connectedDevices":[{"connectedDevice":{"status":"error"}},{"id":3}]}}}}'

# connection management
check '{"connectionManagement":[{"connectedDeviceInfo":{"deviceStatus":"idle"},"id":3},{"id":4}]}' \
    "95 connectionManagement${nl}"'{"connectionManagement":[{"connectedDeviceInfo":{"deviceStatus":"error"},"id":3},{"id":4}]}'
check '{"connectionManagement":[]}' "95 connectionManagement${nl}"'{"connectionManagement":[]}'

# network-manager nodes
check '{"nmVumwifi":{"command":"doNetworkRecovery"}}' "64 nmVumwifi${nl}"'{"nmVumwifi":{"command":"doNetworkRecovery"}}'
check '{"nmVumwifi":{"mode":"P2pClient","command":"reboot"}}' "64 nmVumwifi${nl}"'{"nmVumwifi":{"command":"error","mode":"error"}}'
check '{"nmDbusNotifications":{"signalType":"scanDone","status":false}}' \
    "63 nmDbusNotifications${nl}"'{"nmDbusNotifications":{"status":false,"signalType":"scanDone"}}'

# remote status
check '{"remoteStatus":{"rmtServerOnline":"srvr_online","tunnelIpSet":"cert_exp"}}' \
    "127 remoteStatus${nl}"'{"remoteStatus":{"tunnelIpSet":"cert_exp","rmtServerOnline":"srvr_online"}}'
check '{"remoteStatus":{"remoteWebserverType":"QA"}}' "127 remoteStatus${nl}"'{"remoteStatus":{"remoteWebserverType":"error"}}'
check '{"remoteStatus":{}}' "127 remoteStatus${nl}"'{"remoteStatus":{}}'

# remote gateway node
check '{"rgw":{"command":{"code":"getPIN"}}}' "116 rgw${nl}"'{"rgw":{"command":{"code":"getPIN"}}}'
check '{"rgw":{"aapState":"bound"}}' "116 rgw${nl}"'{"rgw":{"aapState":"bound"}}'
check '{"rgw":{"aapState":"Bound"}}' "116 rgw${nl}"'{"rgw":{"aapState":"error"}}'
check '{"rgw":{"aapState":3}}' "116 rgw${nl}"'{"rgw":{"aapState":"error"}}'
check '{"rgw":{"command":{"code":"ping"}}}' "116 rgw${nl}"'{"rgw":{"command":{"code":"error"}}}'
check '{"rgw":{"command":{"code":"getUrls"}}}' "116 rgw${nl}"'{"rgw":{"command":{"code":"getUrls"}}}'
check '{"rgw":{"diagnostics":[]}}' "116 rgw${nl}"'{"rgw":{"diagnostics":[]}}'
check '{"rgw":{}}' "116 rgw${nl}"'{"rgw":{}}'
# The rows whose class looks for another name than the document's key find nothing there.
check '{"rgwConfig":{"pingUrl":"p"}}' "118 configSec${nl}"'{"configSec":{}}'
check '{"rgwCommand":{"code":"getPIN"}}' "117 command${nl}"'{"command":{}}'
check '{"rgwDiagnostics":{"id":1}}' "119 diagnostics${nl}"'{"diagnostics":{}}'
check '{"rgwStatus":{"rgwUp":true}}' "121 status${nl}"'{"status":{}}'
check '{"urls":{"dataUpload":"u"}}' "126 urlsSec${nl}"'{"urlsSec":{}}'

# server-assigned node
check '{"serverAssigned":{"claimStatus":"Claimed"}}' "124 serverAssigned${nl}"'{"serverAssigned":{"claimStatus":"error"}}'
check '{"serverAssigned":{"claimStatus":2}}' "124 serverAssigned${nl}"'{"serverAssigned":{"claimStatus":"error"}}'
check '{"serverAssigned":{"claimStatus":"unknown"}}' "124 serverAssigned${nl}"'{"serverAssigned":{"claimStatus":"unknown"}}'
check '{"serverAssigned":{"urlsSec":{"firmwareDownload":"https://fw.example.net"}}}' \
    "124 serverAssigned${nl}"'{"serverAssigned":{"urlsSec":{"firmwareDownload":"https://fw.example.net"}}}'
check '{"serverAssigned":{"identities":{"pin":{"encoded":"t"}}}}' \
    "124 serverAssigned${nl}"'{"serverAssigned":{"identities":{"pin":{"encoded":"t"}}}}'
check '{"identities":{"pin":{"encoded":"t"},"sysId":"A1"}}' "122 identities${nl}"'{"identities":{"sysId":"A1","pin":{"encoded":"t"}}}'
check '{"token":{"encoded":"t","issueTime":"1"}}' "125 token${nl}"'{"serverAssigned":{"":{"token":{"issueTime":"1","encoded":"t"}}}}'

# siblings: the factory has no key of its own for them
check '{"siblings":[{"id":3}]}' '140 @error'
check '{"siblings":[{"id":3},{"sibling":{"linkState":"Up","ipAddressType":"IPV6"}}],"x":1}' \
    "129 ${nl}"'{"siblings":[{"id":3},{"sibling":{"ipAddressType":"error","linkState":"error"}}]}'
check '{"siblings":[{"sibling":{"linkState":"stale","ipAddressType":"ipv6"}}],"x":1}' \
    "129 ${nl}"'{"siblings":[{"sibling":{"ipAddressType":"ipv6","linkState":"stale"}}]}'

exit $fail
