// Small functions through which the network manager's managers read the state of the
// network: routes, addresses, name servers, interfaces, carriers and processes. They hold no
// state between calls and return their results by value, so the main thread, the eth0
// monitor and the group timer may call them at the same time. Problems reach the log only.
#pragma once

#include <string>
#include <vector>

// The gateway of the last IPv4 default route of the main table, or "" (also when the route
// dump does not fit in 8192 bytes). The interface name is not consulted.
std::string nw_ioctl_get_gateway(const std::string& interfaceName);
// The interface's IPv4 address, "0.0.0.0" when it has none or does not exist.
std::string nw_ioctl_get_ip(const std::string& interfaceName);
// The interface's netmask, "" when it has no IPv4 address or does not exist.
std::string nw_ioctl_get_ipMask(const std::string& interfaceName);

struct NameServers {
    std::string first;
    std::string second;
};
// The first two name servers of <root>/etc/resolv.conf (each at most 24 characters, at most
// ten read); the interface name is not consulted.
NameServers nw_ioctl_get_dns(const std::string& interfaceName);

// The 2.4 GHz channel of a frequency in MHz, 0 for any other.
int mapFrequencyToChannel(int frequencyMHz);

// The Wi-Fi Direct group interface ("p2p-wlan...") named in the output of "iw dev", or "".
std::string FindInterface();
// The same, from output already read (one "iw dev" listing).
std::string findGroupInterfaceIn(const std::string& iwDevOutput);

// 1 when a line of "ip link" contains the name, else 0.
int CheckForInterface(const std::string& interfaceName);

// 1 when /sys/class/net/<name>/carrier starts with "1", else 0.
int nw_sysfs_isInterfaceConnected(const std::string& interfaceName);

// 1 when "pidof -s <name>" names a process; the name is then replaced by its pid line.
int checkIfProcessRunning(std::string& processName);

// The pids "pidof" reports for the name (none when it reports nothing).
std::vector<int> pidsOf(const std::string& processName);

// Ends every process of that name: its pids from pidof, each sent SIGTERM.
void killProcess(const std::string& processName);

// Ends avahi-publish processes: rule 0 those whose service name carries the serial piece
// (SIGKILL), any other rule those that do not (SIGTERM); one per pidof line.
void removePublish(int rule);
// The name piece of an avahi-publish command line (NUL-separated, as /proc shows it) that
// removePublish compares with the serial piece; `pid` stands in when the name has none.
std::string publishNamePiece(const std::string& commandLine, const std::string& pid);

// The packet loss in percent of ping's summary line ("... 7 received, 30% packet loss"); 100
// when the output holds no summary (name not resolved, no route).
int packetLossOf(const std::string& pingOutput);
// Pings the host `count` times and gives the packet loss; ping's one-second interval and its
// ten-second wait for the last reply are divided by QO_TIME_SCALE. An empty host is 100.
int pingPacketLoss(const std::string& host, int count);
