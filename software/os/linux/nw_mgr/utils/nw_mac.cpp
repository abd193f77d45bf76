/*
 * Reads MAC addresses from text files and, for serial numbers of one range, rebuilds an eth0
 * address whose six bytes are really the characters of six hexadecimal digits.
 * productionMacIssueWorkaround drives the repair: it reads the address, checks the serial number,
 * parses the bytes, joins them to a fixed first half, writes the result and reads it back. Each
 * check that fails ends the repair with the address untouched. A second run changes nothing,
 * because the repaired address starts with byte 02, which is no digit character.
 */
#include "nw_mac.h"

#include <strings.h>
#include <syslog.h>

#include <cctype>
#include <cstring>
#include <fstream>

#include "qo_kx4_eeprom.h"
#include "qo_runner.h"
#include "qo_settings.h"

namespace {

// Clears mac before anything can fail, so a caller that ignores the result never sees an older
// address. The two texts are the log messages for a file that does not open and for an empty first
// line.
int readAddressFile(std::string& mac, const std::string& file, const char* unreadable, const char* empty) {
    std::ifstream in(file);
    mac.clear();
    if (!in.good()) {
        syslog(LOG_DEBUG, "%s", unreadable);
        return 0;
    }
    std::getline(in, mac);
    if (mac.empty()) {
        syslog(LOG_NOTICE, "%s", empty);
        return 0;
    }
    return 1;
}

std::string withColons(const std::string& digits) {
    std::string text;
    for (size_t i = 0; i < digits.size(); ++i) {
        // The colon goes in before a new pair, never after the last: "A1B2C3" becomes "A1:B2:C3".
        if (i > 0 && i % 2 == 0) text += ':';
        text += digits[i];
    }
    return text;
}

}  // namespace

int getEth0MacAddress(std::string& mac) {
    return readAddressFile(mac, "/sys/class/net/eth0/address", "MAC :: eth0File.good failed ",
                           "MAC :: MAC address read from eth0/address is empty ");
}

int getInterfaceMacAddress(std::string& mac, const std::string& interfaceName) {
    return readAddressFile(mac, "/sys/class/net/" + interfaceName + "/address", "MAC :: p2pFile.good failed ",
                           "MAC :: MAC address read from p2p/address is empty ");
}

void getMacAddress(std::string& mac) {
    mac.clear();
    std::ifstream in(qo::path("/vum/data/snum_mac.txt"));
    std::string line;
    if (!in || !std::getline(in, line)) return;
    // A carriage return left by a CRLF file would otherwise count as a character and get a colon
    // of its own.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    mac = line.size() <= 2 ? line : withColons(line);
}

int verifySerialNumber() {
    char buffer[17] = {};
    // At most 16 characters go into 17 zeroed bytes, so the text is terminated even when the
    // serial number is longer.
    std::strncpy(buffer, qo_kx4_eeprom_Read_SerialNumber(), 16);
    const std::string serial(buffer);
    syslog(LOG_DEBUG, "MAC validity check::get_SerialNumber %s %s ", buffer, serial.c_str());
    syslog(LOG_DEBUG, "MAC validity check::Serial number read %s ", serial.c_str());
    bool inRange = serial.size() >= 6;
    // The digit check must come before the range check, which compares text: "18:000" would sort
    // between the two limits.
    for (size_t i = 0; inRange && i < 6; ++i) inRange = std::isdigit((unsigned char)serial[i]) != 0;
    if (inRange) {
        const std::string head = serial.substr(0, 6);
        // Six digits on both sides sort as text just as they do as numbers: "190125" is inside,
        // "190126" outside.
        inRange = head >= "180615" && head < "190126";
    }
    syslog(LOG_DEBUG, "MAC validity check::status %d ", inRange ? 1 : 0);
    return inRange ? 1 : 0;
}

int parseEth0MacAddress(const std::string& mac, uint8_t bytes[6]) {
    syslog(LOG_DEBUG, "MAC validity check:: Before Parsing = %s", mac.c_str());
    size_t start = 0;
    int count = 0;
    for (;;) {
        const size_t end = mac.find(':', start);
        // The buffer holds six bytes: a seventh field is no address of the kernel's.
        if (count == 6) return 0;
        const std::string field = mac.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const uint8_t byte = (uint8_t)std::strtoul(field.c_str(), nullptr, 16);
        // Byte 0x36 is the character '6' and passes; 0x02 is no digit character and ends the
        // parse. An empty field converts to 0 and fails as well. The bytes stored before a failure
        // stay in the array.
        if (!std::isxdigit(byte)) return 0;
        bytes[count++] = byte;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return count == 6 ? 1 : 0;
}

void writeMACAddress(const std::string& mac) {
    syslog(LOG_DEBUG, "MAC validity check::mac_address to write %s ", mac.c_str());
    const int status = qo::run({"ifconfig", "eth0", "hw", "ether", mac}).status;
    if (status < 0)
        syslog(LOG_NOTICE, "MAC validity check::Write MAC Address Failed");
    else
        syslog(LOG_NOTICE, "MAC validity check::Write MAC Address Success %s ", mac.c_str());
}

int productionMacIssueWorkaround() {
    std::string mac;
    const int read = getEth0MacAddress(mac);
    syslog(LOG_NOTICE, "MAC validity check::MAC address read from register %s ", mac.c_str());
    if (!verifySerialNumber()) {
        syslog(LOG_NOTICE, "MAC validity check::Serial number not in MAC issue range");
        return 1;
    }
    if (!read) {
        syslog(LOG_NOTICE, "MAC validity check::MAC address read from address register Failed ");
        return 1;
    }
    uint8_t b[6] = {};
    if (parseEth0MacAddress(mac, b) != 1) {
        syslog(LOG_NOTICE, "MAC validity check:: Not a valid MAC address - Not in valid character range ");
        return 1;
    }
    // The six characters must start with 60, 61 or 62, a narrower test than the parser's.
    if (b[0] != '6' || b[1] < '0' || b[1] > '2') {
        syslog(LOG_DEBUG, "MAC validity check:: MAC address read not in ascii range ");
        return 1;
    }
    // The bytes are used as text: 36:31:41:42:43:44 reads "61ABCD" and gives 02:A7:C5:61:AB:CD.
    // The length is passed because the array has no terminator.
    const std::string combined = "02A7C5" + std::string(reinterpret_cast<const char*>(b), 6);
    syslog(LOG_DEBUG, "MAC validity check:: MAC after combining MSB and LSB %s ", combined.c_str());
    const std::string derived = withColons(combined);
    syslog(LOG_DEBUG, "MAC validity check:: MAC after : insertion %s ", derived.c_str());
    writeMACAddress(derived);
    std::string after;
    getEth0MacAddress(after);
    // The kernel prints lower-case digits and the derived address has capitals, so case is
    // ignored. The outcome is only logged.
    if (strcasecmp(after.c_str(), derived.c_str()) == 0)
        syslog(LOG_DEBUG, "MAC validity check:: MAC address read and derived matched");
    else
        syslog(LOG_NOTICE, "MAC validity check::MAC address read and derived did not match");
    return 1;
}
