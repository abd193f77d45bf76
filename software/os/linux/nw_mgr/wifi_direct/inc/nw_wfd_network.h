// The Wi-Fi Direct group's network: its address plan, the DHCP server's configuration file
// <root>/etc/udhcpd.conf and the server, IP forwarding, the NAT rule towards eth0, and the
// lease table. Every outside program runs from an argument vector; the group interface name
// is accepted only as [A-Za-z0-9._-] of at most 15 characters.
#pragma once

#include <map>
#include <string>

// Whether the text may be used as an interface name.
bool validInterfaceName(const std::string& name);

// The twelve lines of the configuration file for the interface; alternate: the 192.168.0.0/16
// plan, else the 172.16.0.0/12 plan. The name servers are QO_WFD_DNS.
std::string udhcpdConfText(const std::string& interfaceName, bool alternate);
// Write <root>/etc/udhcpd.conf whole for the group interface (FindInterface): the default
// and the alternate plan. A file that cannot be written stays as it was.
void createUDHCPDFile();
void createUDHCPDDynamicFile();

// The address plan, DHCP server and NAT of a started group: the NAT command's status (0 or
// more is success; a refused interface name gives -1 and runs nothing). groupAddress gets the
// owner's address. Pauses (about 9 s, divided by QO_TIME_SCALE) as the sequence always had.
int vumWiFi_assign_ip(const std::string& interfaceName, const std::string& wiredGateway, std::string& groupAddress);

// The lease table (MAC text to IP text) of "dumpleases -f /var/lib/misc/udhcpd.leases".
std::map<std::string, std::string> getDumpLease();
// The same from output already read: the heading dropped, the first line of a MAC wins.
std::map<std::string, std::string> leaseTableFrom(const std::string& dumpleasesOutput);
