/*
 * Keeps the wanted addressing of one interface beside the observed one and runs outside programs
 * to bring the second in line with the first. UpdateCommandNode changes the wish, ExecuteCommand
 * applies it, and UpdateStatus reads back what the system now has. The link events set
 * isConnected, without which ExecuteCommand stops before any address is configured. Each side has
 * its own changed flag, which GetStatusNode and GetBackupNode use to report only news and then
 * clear.
 */
#include "InterfaceStaticConfig.h"

#include <arpa/inet.h>
#include <signal.h>
#include <syslog.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "nw_mac.h"
#include "nw_utils.h"
#include "qo_json_obj_all.h"
#include "qo_runner.h"
#include "qo_settings.h"

namespace {

const char* const kResolvconf = "/sbin/resolvconf";
// The same resolvconf record is added and deleted whichever interface the object serves, so the
// objects share it.
const char* const kResolvEntry = "eth0.udhcpc";

bool noAddress(const std::string& ip) { return ip.empty() || ip == "0.0.0.0"; }

// For log lines only; the programs get the vector itself, so a word holding a blank stays one
// argument.
std::string joined(const std::vector<std::string>& argv) {
    std::string text;
    for (const std::string& word : argv) text += (text.empty() ? "" : " ") + word;
    return text;
}

}  // namespace

InterfaceStaticConfig::InterfaceStaticConfig(const std::string& name) : interfaceName(name) {}

// inet_pton wants exactly four decimal parts and nothing after them. Empty text fails too, so
// callers that allow an empty field test for it first.
bool InterfaceStaticConfig::isIpv4(const std::string& text) {
    struct in_addr address {};
    return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

bool InterfaceStaticConfig::isIpv4Mask(const std::string& text) {
    struct in_addr address {};
    if (inet_pton(AF_INET, text.c_str(), &address) != 1) return false;
    // The bit test needs the mask as a number in host order, since it depends on which bits are
    // the low ones.
    const uint32_t mask = ntohl(address.s_addr);
    // Contiguous: the ones, inverted, form a run of low bits.
    const uint32_t inverted = ~mask;
    return (inverted & (inverted + 1)) == 0;
}

bool InterfaceStaticConfig::addressesAcceptable(const QoInterfaceStatus& statusObject) {
    std::string text;
    for (auto get : {&QoInterfaceStatus::getIp, &QoInterfaceStatus::getRouter, &QoInterfaceStatus::getDns,
                     &QoInterfaceStatus::getDns2}) {
        // A field whose getter returns false is skipped, just as an empty one is.
        if ((statusObject.*get)(&text) && !text.empty() && !isIpv4(text)) return false;
    }
    if (statusObject.getSubnetMask(&text) && !text.empty() && !isIpv4Mask(text)) return false;
    return true;
}

// Marks the command changed only on a real transition, so repeated calls do not make GetBackupNode
// produce a new backup. CommandDisable works the same way.
void InterfaceStaticConfig::CommandEnable() {
    if (command.networkStatus == QoInterfaceStatus::kNetworkStatusEnabled) return;
    command.networkStatus = QoInterfaceStatus::kNetworkStatusEnabled;
    command.changed = 1;
}

void InterfaceStaticConfig::CommandDisable() {
    if (command.networkStatus == QoInterfaceStatus::kNetworkStatusDisabled) return;
    command.networkStatus = QoInterfaceStatus::kNetworkStatusDisabled;
    command.changed = 1;
}

bool InterfaceStaticConfig::UpdateCommandNode(const QoInterfaceStatus& statusObject) {
    syslog(LOG_INFO, "UpdateCommandNode Entering state=%d, config=%d, ip=%s, subnet=%s", command.networkStatus,
           command.ipConfig, command.ip.c_str(), command.subnetMask.c_str());
    // Checked before the first assignment, so a refused object leaves the previous command whole
    // rather than half replaced.
    if (!addressesAcceptable(statusObject)) {
        syslog(LOG_ERR, "%s: static configuration refused, an address is not IPv4", interfaceName.c_str());
        return false;
    }
    QoInterfaceStatus::networkStatusEnum networkStatus;
    if (statusObject.getNetworkStatus(&networkStatus) && networkStatus != command.networkStatus) {
        command.networkStatus = networkStatus;
        command.changed = 1;
    }
    QoInterfaceStatus::ipConfigEnum ipConfig;
    if (statusObject.getIpConfig(&ipConfig) && ipConfig != command.ipConfig) {
        command.ipConfig = ipConfig;
        command.changed = 1;
    }
    // Tests the mode just taken over, or the earlier one when the object carried none; a partial
    // object can thus change a single address of an existing static setup.
    if (command.ipConfig == QoInterfaceStatus::kIpConfigStatic) {
        const struct {
            bool (QoInterfaceStatus::*get)(std::string*) const;
            std::string* field;
        } texts[] = {{&QoInterfaceStatus::getIp, &command.ip},
                     {&QoInterfaceStatus::getSubnetMask, &command.subnetMask},
                     {&QoInterfaceStatus::getRouter, &command.router},
                     {&QoInterfaceStatus::getDns, &command.dns},
                     {&QoInterfaceStatus::getDns2, &command.dns2}};
        for (const auto& text : texts) {
            std::string value;
            // A getter that returns false keeps the old value, whereas an empty string that is
            // delivered clears the field.
            if ((statusObject.*text.get)(&value) && value != *text.field) {
                *text.field = value;
                command.changed = 1;
            }
        }
    } else {
        // Outside static mode the addresses come from the DHCP client, so those in the object are
        // not copied and old static ones are forgotten. This path sets changed each time, even if
        // nothing differed.
        command.ip.clear();
        command.subnetMask.clear();
        command.router.clear();
        command.dns.clear();
        command.dns2.clear();
        command.changed = 1;
    }
    syslog(LOG_INFO, "Command state=%d, config=%d, ip=%s, subnet=%s", command.networkStatus, command.ipConfig,
           command.ip.c_str(), command.subnetMask.c_str());
    return true;
}

// Sets the flag ExecuteCommand needs before it will configure addresses; it does not start the
// configuration itself.
void InterfaceStaticConfig::InterfaceConnected() {
    isConnected = 1;
    syslog(LOG_INFO, "%s is connected. Hurray!", interfaceName.c_str());
}

// Clears both flags, so ExecuteCommand stops short of addressing until InterfaceConnected is
// called again.
void InterfaceStaticConfig::InterfaceDisconnected() {
    isConnected = 0;
    syslog(LOG_INFO, "%s is disconnected. IP will be flushed", interfaceName.c_str());
    FlushIPConfig();
    isAssociated = 0;
    syslog(LOG_INFO, "%s is not Associated. IP will be flushed", interfaceName.c_str());
    FlushIPConfig();
}

void InterfaceStaticConfig::InterfaceAssociated() {
    if (!isConnected || status.ip == "0.0.0.0") return;
    isAssociated = 1;
    syslog(LOG_INFO, "%s is Associated. Hurray!", interfaceName.c_str());
}

// Leaves isConnected as it is: association can be lost while the interface still counts as
// connected.
void InterfaceStaticConfig::InterfaceDissociated() {
    isAssociated = 0;
    syslog(LOG_INFO, "%s is not Associated. IP will be flushed", interfaceName.c_str());
    FlushIPConfig();
}

// The input text is not logged, only the argument vector. exitStatus is overwritten on each run,
// so callers can reuse one variable.
bool InterfaceStaticConfig::runLogged(const std::vector<std::string>& argv, int& exitStatus, const std::string& input) {
    syslog(LOG_INFO, "Executing command - %s", joined(argv).c_str());
    qo::RunOptions options;
    options.input = input;
    exitStatus = qo::run(argv, options).status;
    return exitStatus == 0;
}

// The status takes the new state only if the command worked. After a failed "up" it stays as it
// was, and the next ExecuteCommand tries again.
bool InterfaceStaticConfig::setLink(const char* state, QoInterfaceStatus::networkStatusEnum networkStatus) {
    int result = 0;
    if (runLogged({"ip", "link", "set", interfaceName, state}, result)) {
        status.networkStatus = networkStatus;
        syslog(LOG_INFO, "%s %s set success", interfaceName.c_str(), state);
        return true;
    }
    syslog(LOG_ERR, "%s %s set failed %d", interfaceName.c_str(), state, result);
    return false;
}

// Old addresses go first, so the link does not come up with leftovers from an earlier
// configuration.
bool InterfaceStaticConfig::IpLinkUp() {
    FlushIPConfig();
    return setLink("up", QoInterfaceStatus::kNetworkStatusEnabled);
}

bool InterfaceStaticConfig::IpLinkDown() { return setLink("down", QoInterfaceStatus::kNetworkStatusDisabled); }

void InterfaceStaticConfig::flushAddresses() {
    int result = 0;
    if (runLogged({"ip", "addr", "flush", "dev", interfaceName}, result)) {
        syslog(LOG_INFO, "%s ip address flushed", interfaceName.c_str());
        // Forgetting the address makes ConfigureStatic see a difference and add it again. After a
        // failed flush the old values stay, as the interface may still hold them.
        status.ip.clear();
        status.subnetMask.clear();
    } else {
        syslog(LOG_ERR, "%s ip address flush failed. error %d", interfaceName.c_str(), result);
    }
}

// Removes the addresses of this interface, then the default route and DNS record, which belong to
// the whole system. Failures are only logged; the result is true on every path.
bool InterfaceStaticConfig::FlushIPConfig() {
    flushAddresses();
    int result = 0;
    // Must follow flushAddresses, or this interface's own address would count as use. If eth0 is
    // flushed while wlan0 still has an address, route and DNS stay for wlan0.
    if (nw_ioctl_get_ip("wlan0") != "0.0.0.0" || nw_ioctl_get_ip("eth0") != "0.0.0.0") {
        syslog(LOG_INFO, "Shall not delete default gateway and DNS, since already some interface using it");
        return true;
    }
    if (runLogged({"ip", "route", "del", "default"}, result)) {
        syslog(LOG_INFO, "Default route removed successfully");
        status.router.clear();
    } else {
        syslog(LOG_INFO, "Default route could not be removed. error %d", result);
    }
    const std::vector<std::string> flushDns = {kResolvconf, "-d", kResolvEntry};
    syslog(LOG_NOTICE, "Executing command for flushing DNS - %s", joined(flushDns).c_str());
    if (runLogged(flushDns, result))
        syslog(LOG_INFO, "successfully deleted dns_resolv to /var/run/resolvconf/interfaces/eth0.udhcpc");
    else
        syslog(LOG_ERR, "could not delete dns_resolv to /var/run/resolvconf/interfaces/eth0.udhcpc");
    // Cleared whether or not resolvconf succeeded, unlike the router above, which is kept when its
    // removal fails.
    status.dns.clear();
    status.dns2.clear();
    return true;
}

void InterfaceStaticConfig::killAllExistingUdhcpcInstances() {
    const std::vector<int> pids = pidsOf("udhcpc");
    if (pids.empty()) return;
    // One process per call, whichever interface it serves, as "pidof -s" names it.
    const int pid = pids.front();
    syslog(LOG_DEBUG, "udhcpc Running %d", pid);
    if (kill(pid, SIGTERM) != 0)
        syslog(LOG_ERR, "udhcpc kill failed");
    else
        syslog(LOG_DEBUG, "udhcpc killed %d", pid);
    // Blocks the calling thread to give the client time to act on SIGTERM before the caller sets
    // addresses or starts another one. With no udhcpc running, the early return skips the wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(qo::scaled(1000)));
}

// Returns false only when the command itself is unusable; a failing ip or resolvconf run is logged
// and still gives true. The new values are not written to the status here: UpdateStatus reads them
// back from the system.
bool InterfaceStaticConfig::ConfigureStatic() {
    if (noAddress(command.ip) || noAddress(command.subnetMask)) {
        syslog(LOG_INFO, "Cannot execute configureStatic since ip or subnet is empty");
        return false;
    }
    if (!isIpv4(command.ip) || !isIpv4Mask(command.subnetMask) || (!command.router.empty() && !isIpv4(command.router)) ||
        (!command.dns.empty() && !isIpv4(command.dns))) {
        syslog(LOG_ERR, "Cannot execute configureStatic since an address is not IPv4");
        return false;
    }
    // A DHCP client left running could put its leased address on the interface beside or in place
    // of the static one.
    killAllExistingUdhcpcInstances();
    syslog(LOG_INFO, "Executing the command ConfigureStatic for %s", interfaceName.c_str());
    int result = 0;
    if (command.ip == status.ip && command.subnetMask == status.subnetMask) {
        syslog(LOG_INFO, "Need not add ip,command ip = status ip = %s", status.ip.c_str());
    } else {
        // "ip a add" adds an address without replacing the present one, so the old one has to be
        // removed first.
        if (!status.ip.empty()) flushAddresses();
        if (runLogged({"ip", "a", "add", command.ip + "/" + command.subnetMask, "dev", interfaceName}, result))
            syslog(LOG_INFO, "%s ip/subnet config success", interfaceName.c_str());
        else
            syslog(LOG_ERR, "%s ip/subnet config failed %d", interfaceName.c_str(), result);
    }
    if (command.router == status.router || noAddress(command.router)) {
        syslog(LOG_INFO, "Need not configure gateway,command gw = status gw = %s", status.router.c_str());
    } else {
        // "ip route add" fails when the same default route exists, hence the removal. Its failure
        // is tolerated, since there may have been no default route.
        if (runLogged({"ip", "route", "del", "default"}, result)) {
            syslog(LOG_INFO, "Default route removed successfully");
            status.router.clear();
        } else {
            syslog(LOG_INFO, "Default route could not be removed. error %d", result);
        }
        // Comes after the address step because the kernel refuses a gateway it cannot reach
        // through the interface.
        if (runLogged({"ip", "route", "add", "default", "via", command.router, "dev", interfaceName}, result))
            syslog(LOG_INFO, "successfully added default gateway");
        else
            syslog(LOG_ERR, "could not add default gateway router");
    }
    if (command.dns == status.dns || noAddress(command.dns)) {
        syslog(LOG_INFO, "Need not configure dns, command dns = status dns = %s", status.dns.c_str());
    } else {
        syslog(LOG_NOTICE, "dns_resolv %s ", command.dns.c_str());
        // resolvconf -a reads the record from its standard input, so the nameserver line goes
        // there and not into the arguments.
        if (runLogged({kResolvconf, "-a", kResolvEntry}, result, "nameserver " + command.dns))
            syslog(LOG_INFO, "successfully added dns_resolv to /var/run/resolvconf/interfaces/eth0.udhcpc");
        else
            syslog(LOG_ERR, "could not add dns_resolv to /var/run/resolvconf/interfaces/eth0.udhcpc");
    }
    return true;
}

bool InterfaceStaticConfig::ConfiureDHCPC() {
    syslog(LOG_INFO, "Executing the command ConfiureDHCPC for %s", interfaceName.c_str());
    // Addresses starting with "169." count as none, because self-assigned link-local ones begin
    // that way; udhcpc then still runs. Any other address is kept, which relies on ExecuteCommand
    // having flushed a static one when the mode changed.
    if (!noAddress(status.ip) && status.ip.rfind("169.", 0) != 0) {
        syslog(LOG_INFO, "Did not run udhcpc since ip already assigned");
        return true;
    }
    // With -n udhcpc exits with an error when it gets no lease instead of trying on, so the run
    // ends and the failure can be seen.
    const std::vector<std::string> argv = {"udhcpc", "-i", interfaceName, "-n"};
    syslog(LOG_INFO, "%s", joined(argv).c_str());
    killAllExistingUdhcpcInstances();
    int result = 0;
    if (runLogged(argv, result)) {
        syslog(LOG_INFO, "%s udhcpc success", interfaceName.c_str());
        return true;
    }
    syslog(LOG_ERR, "%s udhcpc failed %d", interfaceName.c_str(), result);
    return false;
}

// Works in steps: disable and stop, bring the link up, flush on a change of mode, then configure
// addresses if connected. It compares against the status, so that should be current when this is
// called.
void InterfaceStaticConfig::ExecuteCommand() {
    syslog(LOG_INFO, "Executing the command for %s isConnected %d command.networkStatus %d status.networkStatus %d",
           interfaceName.c_str(), isAssociated, command.networkStatus, status.networkStatus);
    if (command.networkStatus == QoInterfaceStatus::kNetworkStatusDisabled) {
        if (status.networkStatus == QoInterfaceStatus::kNetworkStatusDisabled) return;
        syslog(LOG_INFO, "Executing the command IpLinkDownEthernet for %s", interfaceName.c_str());
        // Disabling removes the addressing and records the state; IpLinkDown is not called on this
        // path.
        FlushIPConfig();
        status.networkStatus = QoInterfaceStatus::kNetworkStatusDisabled;
        status.changed = 1;
        return;
    }
    if (command.networkStatus == QoInterfaceStatus::kNetworkStatusEnabled &&
        status.networkStatus != QoInterfaceStatus::kNetworkStatusEnabled) {
        syslog(LOG_INFO, "Executing the command IpLinkUpEthernet for %s", interfaceName.c_str());
        // If this fails, the status is not marked enabled, so a later call tries again; the steps
        // below still run.
        if (IpLinkUp()) {
            status.networkStatus = QoInterfaceStatus::kNetworkStatusEnabled;
            status.changed = 1;
        }
    }
    syslog(LOG_INFO, "Executing the command kNetworkStatusEnabled for %s", interfaceName.c_str());
    // status.ipConfig keeps the old mode until the end of this method. A return for lack of
    // connection leaves it so, and the next call sees the change of mode again.
    if (command.ipConfig != status.ipConfig) {
        FlushIPConfig();
        status.changed = 1;
    }
    if (!isConnected) {
        syslog(LOG_ERR, "%s is not connected. IP config cannot be applied.", interfaceName.c_str());
        return;
    }
    if (command.ipConfig == QoInterfaceStatus::kIpConfigStatic) {
        if (!ConfigureStatic()) syslog(LOG_ERR, "Static Config error - ip or subnet is wrong");
    } else if (ConfiureDHCPC()) {
        status.changed = 1;
    }
    // Set even if the configuration failed, so a retry in the same mode does not flush again.
    // GetStatusNode also chooses its source of addresses by this field.
    status.ipConfig = command.ipConfig;
}

// Reads the live values and raises changed only where one differs, so polling an unchanged
// interface causes no new report.
void InterfaceStaticConfig::UpdateStatus() {
    syslog(LOG_INFO, "Updating status for %s", interfaceName.c_str());
    std::string ip = nw_ioctl_get_ip(interfaceName);
    syslog(LOG_DEBUG, "UpdateStatus %s - ip", ip.c_str());
    if (ip == "0.0.0.0") {
        ip.clear();
        status.networkStatus = QoInterfaceStatus::kNetworkStatusEnabled;
    }
    if (ip != status.ip) {
        status.ip = ip;
        status.changed = 1;
        syslog(LOG_INFO, "%s - ip", ip.c_str());
    }
    std::string mask = nw_ioctl_get_ipMask(interfaceName);
    // A mask means nothing without an address; clearing it also keeps the status equal to what
    // flushAddresses leaves behind.
    if (status.ip.empty()) mask.clear();
    if (mask != status.subnetMask) {
        status.subnetMask = mask;
        status.changed = 1;
        syslog(LOG_INFO, "%s - subnetMask", mask.c_str());
    }
    const std::string gateway = nw_ioctl_get_gateway(interfaceName);
    if (gateway != status.router) {
        status.router = gateway;
        status.changed = 1;
        syslog(LOG_INFO, "%s - default gateway", gateway.c_str());
    }
    const NameServers servers = nw_ioctl_get_dns(interfaceName);
    if (servers.first != status.dns || servers.second != status.dns2) {
        status.dns = servers.first;
        status.dns2 = servers.second;
        status.changed = 1;
        syslog(LOG_INFO, "%s - dns", status.dns.c_str());
        syslog(LOG_INFO, "%s - dns2", status.dns2.c_str());
    }
    syslog(LOG_DEBUG, "eth0Address %s ", interfaceName.c_str());
    std::string mac;
    // The query names no interface, so only the object for eth0 keeps its answer.
    if (getEth0MacAddress(mac) && interfaceName == "eth0") {
        if (mac != status.macAddr) {
            status.macAddr = mac;
            status.changed = 1;
        }
        syslog(LOG_INFO, "EthernetMAC %s ", status.macAddr.c_str());
    }
}

// Fills info and returns true when something changed or force is set; otherwise info is left
// untouched. A forced report clears changed as well.
bool InterfaceStaticConfig::GetStatusNode(QoInterfaceInfo& info, bool force) {
    if (!force && !status.changed) return false;
    QoInterfaceStatus node;
    node.setNetworkStatus(status.networkStatus);
    node.setIpConfig(status.ipConfig);
    // Under DHCP the addresses reported are the observed ones; in static mode they are the wanted
    // ones from the command.
    if (status.ipConfig == QoInterfaceStatus::kIpConfigDhcp) {
        node.setIp(status.ip);
        node.setRouter(status.router);
        node.setSubnetMask(status.subnetMask);
        node.setDns(status.dns);
    } else {
        // After a change, even an empty value is sent so that it replaces an older one at the
        // receiver. In a forced report without a change, empty fields are left out.
        if (!command.ip.empty() || status.changed) node.setIp(command.ip);
        if (!command.subnetMask.empty() || status.changed) node.setSubnetMask(command.subnetMask);
        if (!command.router.empty() || status.changed) node.setRouter(command.router);
        if (!command.dns.empty() || status.changed) node.setDns(command.dns);
    }
    node.setBitRate(status.bitRate);
    node.setMacAddr(status.macAddr);
    node.setDns2(status.dns2);
    info.setStatus(node);
    status.changed = 0;
    return true;
}

// Hands out the wanted settings, not the observed ones, in a form UpdateCommandNode can take back.
// Clearing changed means the caller must store the node, as the next unforced call returns false.
bool InterfaceStaticConfig::GetBackupNode(QoInterfaceBackupDetails& backupDetails, bool force) {
    if (!force && !command.changed) return false;
    command.changed = 0;
    QoInterfaceStatus node("networkStatus");
    node.setNetworkStatus(command.networkStatus);
    node.setIp(command.ip);
    node.setRouter(command.router);
    node.setSubnetMask(command.subnetMask);
    node.setIpConfig(command.ipConfig);
    node.setDns(command.dns);
    node.setDns2(command.dns2);
    backupDetails.setNetworkStatus(node);
    return true;
}

// Reduces the state to two values: whatever is not enabled is stored as disabled.
QoInterfaceStatus::networkStatusEnum InterfaceStaticConfig::mapToBackupEnum(
    QoInterfaceStatus::networkStatusEnum networkStatus) {
    return networkStatus == QoInterfaceStatus::kNetworkStatusEnabled ? QoInterfaceStatus::kNetworkStatusEnabled
                                                                      : QoInterfaceStatus::kNetworkStatusDisabled;
}
