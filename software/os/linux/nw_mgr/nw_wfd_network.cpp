/*
 * Gives a Wi-Fi Direct group its address, its DHCP service and a way out through eth0.
 * vumWiFi_assign_ip chooses one of two private ranges from the wired gateway, has the matching
 * udhcpd configuration written, sets the address, starts udhcpd and makes sure of the masquerade
 * rule, in that order and with pauses between. getDumpLease reads which clients hold a lease.
 * Commands run with separate arguments, and interface names pass validInterfaceName before they
 * are used.
 */
#include "nw_wfd_network.h"

#include <syslog.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "nw_utils.h"
#include "qo_durable_file.h"
#include "qo_runner.h"
#include "qo_settings.h"

namespace {

void pauseMs(long ms) { std::this_thread::sleep_for(std::chrono::milliseconds(qo::scaled(ms))); }

// A wired gateway at this address means the wired side already uses the group's usual range, so
// the group moves to 192.168.0.x.
const char* const kAlternateGateway = "172.16.0.1";

void writeConf(bool alternate, const char* logText) {
    std::string interfaceName = FindInterface();
    syslog(LOG_DEBUG, logText, interfaceName.c_str());
    // A rejected name becomes empty, so no space or line break from it can add settings to the
    // file; the file is still written.
    if (!validInterfaceName(interfaceName)) interfaceName.clear();
    // A half-written file never replaces the old one.
    const std::string path = qo::path("/etc/udhcpd.conf");
    if (!qo::replaceFile(path, udhcpdConfText(interfaceName, alternate)))
        syslog(LOG_ERR, "cannot write %s: %s", path.c_str(), std::strerror(errno));
}

}  // namespace

bool validInterfaceName(const std::string& name) {
    // Linux keeps an interface name in 16 bytes including the terminating NUL, which leaves 15
    // characters.
    if (name.empty() || name.size() > 15) return false;
    for (const char c : name) {
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                             c == '_' || c == '-';
        if (!allowed) return false;
    }
    return true;
}

std::string udhcpdConfText(const std::string& interfaceName, bool alternate) {
    const std::vector<std::string>& dns = qo::settings().wifiDirectDns;
    const std::string net = alternate ? "192.168.0." : "172.16.0.";
    std::string text;
    text += "# Sample udhcpd configuration file (/etc/udhcpd.conf) \n";
    text += "# The start and end of the IP lease block \n";
    text += "start \t\t" + net + "20\t#default: 192.168.0.20 \n";
    text += "end\t\t" + net + "39\t#default: 192.168.0.254 \n";
    text += "# The interface that udhcpd will use \n";
    text += "interface   " + interfaceName + "\t\t#default: eth0 \n";
    text += "#Examples \n";
    // The settings must supply at least two DNS servers, as entries 0 and 1 are both read.
    text += "opt\tdns\t" + dns[0] + "  " + dns[1] + " # public DNS servers\n";
    // These masks are the /16 and /12 that vumWiFi_assign_ip gives the interface.
    text += std::string("option\tsubnet\t") + (alternate ? "255.255.0.0" : "255.240.0.0") + " \n";
    text += "opt\trouter\t" + net + "1 \n";
    text += "option\tlease\t864000\t\t# 10 days of \n";
    text += "auto_time 1 #lease update time to leases file \n";
    return text;
}

void createUDHCPDFile() { writeConf(false, "createUDHCPDFile %s"); }
void createUDHCPDDynamicFile() { writeConf(true, "createUDHCPDDynamicFile %s"); }

int vumWiFi_assign_ip(const std::string& interfaceName, const std::string& wiredGateway, std::string& groupAddress) {
    if (!validInterfaceName(interfaceName)) {
        syslog(LOG_ERR, "Setting ip address failed");
        return -1;
    }
    pauseMs(1000);
    {
        // Written directly: no shell for a fixed text.
        std::ofstream forward("/proc/sys/net/ipv4/ip_forward");
        // The enclosing block closes the stream, which flushes the value before the next step.
        forward << "1\n";
    }
    pauseMs(1000);
    const bool alternate = wiredGateway == kAlternateGateway;
    std::string address;
    if (alternate) {
        createUDHCPDDynamicFile();
        address = "192.168.0.1/16";
        groupAddress = "192.168.0.1";
    } else {
        createUDHCPDFile();
        address = "172.16.0.1/12";
        groupAddress = "172.16.0.1";
    }
    if (qo::run({"ip", "addr", "add", address, "dev", interfaceName}).status < 0)
        syslog(LOG_ERR, "Setting ip address failed");
    pauseMs(1000);
    if (qo::run({"udhcpd", qo::path("/etc/udhcpd.conf")}).status < 0) syslog(LOG_ERR, "udhcpd failed");
    pauseMs(5000);
    // One rule, however often the group starts: added only when the check finds none.
    int status = qo::run({"iptables", "-t", "nat", "-C", "POSTROUTING", "-o", "eth0", "-j", "MASQUERADE"}).status;
    if (status != 0) {
        status = qo::run({"iptables", "-t", "nat", "-A", "POSTROUTING", "-o", "eth0", "-j", "MASQUERADE"}).status;
        // Any exit but 0 is a failed rule.
        if (status > 0) status = -status;
    }
    if (status < 0) syslog(LOG_ERR, "iptables failed");
    pauseMs(1000);
    // 0 means the rule is in place. Failures of ip or udhcpd are logged but do not change this
    // result.
    return status;
}

// Maps the first word of each row to the second and skips the heading row. A row of two words is
// logged but not stored.
std::map<std::string, std::string> leaseTableFrom(const std::string& output) {
    std::map<std::string, std::string> table;
    std::istringstream lines(output);
    std::string line;
    bool heading = true;
    try {
        while (std::getline(lines, line)) {
            if (line.size() > 255) line.resize(255);
            if (heading) {
                heading = false;
                continue;
            }
            std::istringstream words(line);
            std::vector<std::string> parts;
            std::string word;
            while (words >> word) parts.push_back(word);
            if (parts.size() < 2) continue;
            syslog(LOG_DEBUG, "WiFi::D %s %s ", parts[0].c_str(), parts[1].c_str());
            // insert keeps the first entry, so a repeated key does not replace it.
            if (parts.size() >= 3) table.insert({parts[0], parts[1]});
        }
    } catch (const std::exception&) {
        syslog(LOG_DEBUG, "map insert exception");
    }
    return table;
}

std::map<std::string, std::string> getDumpLease() {
    return leaseTableFrom(qo::run({"dumpleases", "-f", "/var/lib/misc/udhcpd.leases"}).output);
}
