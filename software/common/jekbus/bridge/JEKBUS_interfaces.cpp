// The network interfaces as the boards need them: entry 0's address and subnet mask (sent when
// they differ from the system copy's web-server parameters) and its MAC, entry 1's VPN
// address. In the configuration state entry 0's settings go to the quick setup.
#include <syslog.h>

#include <cstdlib>

#include "JEKBUS.h"
#include "qo_interface_info.h"
#include "qo_interface_status.h"
#include "qo_interface_wi_fi_status.h"
#include "qo_interfaces_wrapper.h"
#include "qo_remote_connection.h"

namespace {

constexpr int kAddressPid = 1038, kSubnetMaskPid = 1039;
constexpr uint8_t kAddressFieldOffset = 8, kSubnetMaskFieldOffset = 10;
constexpr uint8_t kStatusKindVpnAddress = 3, kStatusKindMac = 4;
constexpr uint8_t kDhcp = 2;

// a.b.c.d as the bytes d, c, b, a; an empty text is 0.0.0.0. False for more than four parts
// or a part that is no decimal byte: such a text says nothing the boards could use.
bool addressBytes(const std::string& text, uint8_t out[4]) {
    out[0] = out[1] = out[2] = out[3] = 0;
    if (text.empty()) return true;
    uint8_t parts[4] = {};
    int count = 0;
    size_t start = 0;
    for (;;) {
        const size_t dot = text.find('.', start);
        const std::string part = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        // The count is tested before the part is parsed, which keeps a fifth part from being
        // written past the array.
        if (count == 4 || !jekbus_parse_address(part, &parts[count])) return false;
        ++count;
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    // The last part goes to the first byte, the parts before it after it.
    for (int i = 0; i < count; ++i) out[i] = parts[count - 1 - i];
    return true;
}

// Up to six hexadecimal bytes separated by ":"; a byte that does not read stays 0. False for
// more than six.
bool macBytes(const std::string& text, uint8_t out[6]) {
    for (int i = 0; i < 6; ++i) out[i] = 0;
    int count = 0;
    size_t start = 0;
    for (;;) {
        const size_t colon = text.find(':', start);
        const std::string part = text.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        // Tested before the byte is stored, so a seventh part cannot be written past the six
        // bytes.
        if (count == 6) return false;
        char* end = nullptr;
        const unsigned long value = std::strtoul(part.c_str(), &end, 16);
        // Unlike the address, the MAC keeps its order. "00:1A:zz" gives 0, 26 and then zeros: a
        // part that is empty, longer than two characters or not wholly hexadecimal still takes up
        // its place.
        if (!part.empty() && part.size() <= 2 && end && *end == '\0') out[count] = (uint8_t)value;
        ++count;
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return true;
}

void logRefused(const char* what, const std::string& text) {
    syslog(LOG_ERR, "pdo_InterfacesObj: %s \"%s\" is no address: not sent", what, text.c_str());
}

}  // namespace

void JEKBUS::pdo_InterfacesObj(QoInterfacesWrapper* document) {
    if (!document) return;
    QoSystemStatus* held = nullptr;
    QoSystemStatus::stateEnum state = QoSystemStatus::kStateError;
    // The flag set here is served by applyWhatWaited, which asks for /interfaces once the state
    // can be read.
    if (system.getStatus(&held) && held && !held->getState(&state)) {
        // Asked again once the state is there: asked at once, the answer would come back here.
        interfacesDeferred = true;
        askSystemAgain();
        return;
    }
    syslog(LOG_DEBUG, "entered pdo_InterfacesObj\n");
    QoInterfaces wired, vpn;
    const bool haveWired = document->searchQoInterfacesById(0, wired) >= 0;
    // Entry 1 is looked for only when entry 0 is missing, so a document with both updates the
    // wired side alone.
    const bool haveVpn = !haveWired && document->searchQoInterfacesById(1, vpn) >= 0;
    if (!haveWired && !haveVpn) {
        syslog(LOG_DEBUG, "Both interface not present status = %d", -1);
        return;
    }
    const bool configuring = getSystemState(&state) && state == QoSystemStatus::kStateCONFIGURATION;
    if (configuring) {
        syslog(LOG_DEBUG, "pdo_InterfacesObj: state: kStateCONFIGURATION\n");
        QoInterfaceInfo* info = nullptr;
        if (!haveWired || !wired.getInfo(&info) || !info) return;
        QoInterfaceStatus* status = nullptr;
        const bool hasStatus = info->getStatus(&status) && status;
        // A field the document lacks is cleared rather than kept from an earlier one, so the quick
        // setup gets the four values of this document and no mixture.
        if (!hasStatus || !status->getIp(&addressing.ip)) addressing.ip.clear();
        if (!hasStatus || !status->getSubnetMask(&addressing.mask)) addressing.mask.clear();
        if (!hasStatus || !status->getRouter(&addressing.router)) addressing.router.clear();
        if (!hasStatus || !status->getDns(&addressing.dns)) addressing.dns.clear();
        syslog(LOG_DEBUG, "pdo_InterfacesObj::sending ip: %s / %s :%s :%s\n", addressing.ip.c_str(),
               addressing.mask.c_str(), addressing.router.c_str(), addressing.dns.c_str());
        quickSetup->quickSetup_send_IP(addressing.ip, addressing.mask, addressing.router, addressing.dns);
        return;
    }

    if (haveWired) {
        QoInterfaceInfo* info = nullptr;
        QoInterfaceStatus* status = nullptr;
        const bool hasInfo = wired.getInfo(&info) && info;
        const bool hasStatus = hasInfo && info->getStatus(&status) && status;
        std::string mac;
        // The MAC is handled before the Wi-Fi test below, so it reaches the boards even when the
        // address and mask are not sent.
        if (hasStatus && status->getMacAddr(&mac) && mac != ethernetMac) {
            uint8_t bytes[6];
            if (!macBytes(mac, bytes)) {
                syslog(LOG_ERR, "pdo_InterfacesObj: MAC \"%s\" has more than six bytes: not sent", mac.c_str());
            } else {
                FormSystemStatusPacket(bytes, 6, kStatusKindMac);
                // Remembered only once the packet has been formed. A refused MAC is therefore
                // tried and logged again with the next document.
                ethernetMac = mac;
                QoRemoteConnection connection;
                connection.setEthernetMAC(mac);
                QoSystem fragment;
                fragment.setRemoteConnection(connection);
                std::string text;
                fragment.toJson(text);
                broker->publish(text);
            }
        }
        QoInterfaceWiFiStatus* wifi = nullptr;
        QoInterfaceWiFiStatus::statusEnum association = QoInterfaceWiFiStatus::kStatusError;
        if (wired.getWifiStatus(&wifi) && wifi) {
            syslog(LOG_DEBUG, "Got Ethernet interface");
            if (wifi->getStatus(&association)) {
                // An entry with a readable Wi-Fi status goes on only when it is associated and the
                // addressing mode is DHCP. One without such a status goes on with the association
                // at error, which counts as not associated below.
                if (association != QoInterfaceWiFiStatus::kStatusAssociated || addressing.mode != kDhcp) return;
            } else {
                association = QoInterfaceWiFiStatus::kStatusError;
            }
        }
        if (!hasInfo || !hasStatus) return;
        const bool associated = association == QoInterfaceWiFiStatus::kStatusAssociated;
        QoDeviceParametersWrapper* parameters = nullptr;
        system.getParameters(&parameters);

        // Each stored parameter of the pid that differs gets the frame and the new text.
        auto sendIfChanged = [&](int pid, const std::string& text, uint8_t fieldOffset, const char* format) {
            // Without stored parameters there is nothing to compare with, so nothing is sent.
            if (!parameters) return;
            uint8_t bytes[4];
            bool refused = false;
            for (const std::shared_ptr<QoDeviceParameters>& entry : parameters->deviceParameters) {
                QoDeviceParameter* parameter = nullptr;
                int entryPid = 0;
                std::string stored;
                if (!entry || !entry->getParameter(&parameter) || !parameter || !parameter->getPid(&entryPid) ||
                    entryPid != pid)
                    continue;
                // A parameter that has no stored value counts as different and gets the frame.
                if (parameter->getValue(&stored) && stored == text) continue;
                if (refused || !addressBytes(text, bytes)) {
                    if (!refused) logRefused(pid == kAddressPid ? "address" : "subnet mask", text);
                    // Several entries may carry the same pid; the flag keeps an unusable text from
                    // being parsed and logged once for each of them.
                    refused = true;
                    continue;
                }
                syslog(LOG_DEBUG, format, text.c_str());
                CFG_RECORD record;
                record.length = 7;
                record.fieldOffset = fieldOffset;
                for (int i = 0; i < 4; ++i) record.data[i] = bytes[i];
                FormConfigurationTransactionPacket(record, 0);
                // This changes the held system copy itself, so the same address in the next
                // document compares equal and sends no second frame. A refused text is not stored.
                parameter->setValue(text);
            }
        };
        std::string ip;
        if (status->getIp(&ip) && !((ip.empty() || ip == "0.0.0.0") && associated))
            sendIfChanged(kAddressPid, ip, kAddressFieldOffset, "FormConfigurationTransactionPacket ip %s");
        std::string mask;
        // The mask has no such exception: it is compared and sent even when the address was passed
        // over.
        if (status->getSubnetMask(&mask))
            sendIfChanged(kSubnetMaskPid, mask, kSubnetMaskFieldOffset, "FormConfigurationTransactionPacket submask %s");
        return;
    }

    QoInterfaceWiFiStatus* wifi = nullptr;
    QoInterfaceWiFiStatus::statusEnum association = QoInterfaceWiFiStatus::kStatusError;
    QoInterfaceInfo* info = nullptr;
    if (!vpn.getWifiStatus(&wifi) || !wifi) return;
    syslog(LOG_DEBUG, "Got openvpn interface");
    // The Wi-Fi status must be readable for the VPN entry to count, but its value is not looked at
    // afterwards.
    if (!wifi->getStatus(&association) || !vpn.getInfo(&info) || !info) return;
    QoInterfaceStatus* status = nullptr;
    std::string ip;
    // A missing address is treated as empty. If one was sent before, the boards are told once with
    // zero bytes that it is gone.
    if (!info->getStatus(&status) || !status || !status->getIp(&ip)) ip.clear();
    if (ip == tunnelIp) return;
    // The address fills the first four bytes; the packet carries six, so the last two stay 0.
    uint8_t bytes[6] = {};
    if (!addressBytes(ip, bytes)) {
        logRefused("VPN address", ip);
        return;
    }
    syslog(LOG_DEBUG, "IP Address ip %s %d %d %d %d ", ip.c_str(), bytes[0], bytes[1], bytes[2], bytes[3]);
    FormSystemStatusPacket(bytes, 6, kStatusKindVpnAddress);
    // Set only after the address was accepted and the packet formed, so a refused text leaves the
    // earlier address as the one to compare with.
    tunnelIp = ip;
    QoRemoteConnection connection;
    connection.setRemoteIP(ip);
    QoSystem fragment;
    fragment.setRemoteConnection(connection);
    std::string text;
    fragment.toJson(text);
    broker->publish(text);
}
