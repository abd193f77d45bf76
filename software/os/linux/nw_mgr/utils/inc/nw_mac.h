// The controller's Ethernet MAC address: readers of the kernel's address files and of
// /vum/data/snum_mac.txt, and the start-up repair of the addresses that one production
// period wrote as the ASCII codes of their low six hexadecimal digits.
#pragma once

#include <cstdint>
#include <string>

// The first line of /sys/class/net/eth0/address into mac: 1, or 0 (mac empty) when the file
// cannot be read or the line is empty.
int getEth0MacAddress(std::string& mac);
// The same for /sys/class/net/<interface>/address.
int getInterfaceMacAddress(std::string& mac, const std::string& interfaceName);
// The first line of <root>/vum/data/snum_mac.txt with ":" after every two characters; "" when
// the file is missing.
void getMacAddress(std::string& mac);

// 1 when the manufacturing serial number's first six characters are digits from "180615" up
// to, not including, "190126".
int verifySerialNumber();

// Splits "aa:bb:..." at ":" into at most six bytes (the low 8 bits of each field): 1 when
// there are exactly six fields and each byte is the ASCII code of a hexadecimal digit, else 0.
int parseEth0MacAddress(const std::string& mac, uint8_t bytes[6]);

// Sets eth0's address with "ifconfig eth0 hw ether <mac>".
void writeMACAddress(const std::string& mac);

// The repair of a defective address, once per start; always 1.
int productionMacIssueWorkaround();
