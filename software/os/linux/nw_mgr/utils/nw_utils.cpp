/*
 * Answers questions about the network from four kinds of source: a netlink route dump, socket
 * ioctls, files under /etc, /sys and /proc, and the output of tools such as iw, ip, pidof and
 * ping. The parsing of longer output is kept apart from the fetching, as in findGroupInterfaceIn,
 * publishNamePiece and packetLossOf, so it can be run on plain text. Failures turn into a neutral
 * result such as an empty string, 0 or 100 percent loss. The functions that end processes take
 * their pids from pidof and pass them through leadingPid before any signal is sent.
 */
#include "nw_utils.h"

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "qo_kx4_eeprom.h"
#include "qo_runner.h"
#include "qo_settings.h"

namespace {

constexpr size_t kRouteBufferSize = 8192;
constexpr size_t kNameServerLength = 24;
constexpr int kMaxNameServers = 10;
// Cuts pidof lines and the command lines read from /proc.
constexpr size_t kShortRead = 99;

// Closes a socket once.
class SocketOwner {
public:
    explicit SocketOwner(int fd) : fd_(fd) {}
    ~SocketOwner() {
        // A failed socket call leaves -1 here, so an owner can be built first and tested
        // afterwards.
        if (fd_ >= 0) close(fd_);
    }
    // A copy would close the same number twice, and by then another thread may have been given
    // that number for its own file.
    SocketOwner(const SocketOwner&) = delete;
    SocketOwner& operator=(const SocketOwner&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// The address is four bytes in network order. The buffer starts zeroed, so a failed conversion
// gives "".
std::string dotted(const void* address) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, address, text, sizeof text);
    return text;
}

std::string firstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

// Reads the whole route dump into buffer; false when it fails or does not fit.
bool readRouteDump(int fd, char* buffer, size_t& length) {
    length = 0;
    for (;;) {
        const size_t room = kRouteBufferSize - length;
        // The buffer has no space left and the end of the dump has not been seen, so the result
        // would be incomplete.
        if (room == 0) {
            fprintf(stderr, "Error in recieved packet\n");
            return false;
        }
        const ssize_t n = recv(fd, buffer + length, room, 0);
        if (n < 0) {
            fprintf(stderr, "SOCK READ: %s\n", strerror(errno));
            return false;
        }
        const struct nlmsghdr* header = reinterpret_cast<const struct nlmsghdr*>(buffer + length);
        // The header's fields count only once n covers a whole header, hence the order of the
        // three tests.
        if ((size_t)n < sizeof(struct nlmsghdr) || header->nlmsg_len > (size_t)n || header->nlmsg_type == NLMSG_ERROR) {
            fprintf(stderr, "Error in recieved packet\n");
            return false;
        }
        length += (size_t)n;
        // The kernel sends the dump in several parts. The first header of a part decides:
        // NLMSG_DONE ends the dump, and so does a message without the multi-part flag.
        if (header->nlmsg_type == NLMSG_DONE) return true;
        if ((header->nlmsg_flags & NLM_F_MULTI) == 0) return true;
    }
}

// NLMSG_OK compares the header's unsigned length with the signed count the kernel's macros
// keep (signed, so that NLMSG_NEXT past the end leaves it below zero, not huge).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
std::string lastDefaultGateway(const char* buffer, size_t length) {
    std::string gateway;
    int remaining = (int)length;
    for (const struct nlmsghdr* header = reinterpret_cast<const struct nlmsghdr*>(buffer);
         NLMSG_OK(header, remaining); header = NLMSG_NEXT(header, remaining)) {
        if (header->nlmsg_type != RTM_NEWROUTE) continue;
        const struct rtmsg* route = static_cast<const struct rtmsg*>(NLMSG_DATA(header));
        // The dump covers other address families and the local table as well; those routes are
        // passed over.
        if (route->rtm_family != AF_INET || route->rtm_table != RT_TABLE_MAIN) continue;
        // Both start at zero for each route. A default route carries no destination attribute, so
        // a destination still zero after the loop marks it.
        struct in_addr destination {}, via {};
        int attributesLength = (int)RTM_PAYLOAD(header);
        for (const struct rtattr* attribute = RTM_RTA(route); RTA_OK(attribute, attributesLength);
             attribute = RTA_NEXT(attribute, attributesLength)) {
            // A shorter attribute would make the four-byte copies below read past its end.
            if (RTA_PAYLOAD(attribute) < sizeof(struct in_addr)) continue;
            if (attribute->rta_type == RTA_DST) std::memcpy(&destination, RTA_DATA(attribute), sizeof destination);
            if (attribute->rta_type == RTA_GATEWAY) {
                std::memcpy(&via, RTA_DATA(attribute), sizeof via);
            }
        }
        if (destination.s_addr == 0) gateway = dotted(&via);
    }
    return gateway;
}
#pragma GCC diagnostic pop

}  // namespace

std::string nw_ioctl_get_gateway(const std::string& /*interfaceName*/) {
    SocketOwner sock(socket(PF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (sock.get() < 0) {
        fprintf(stderr, "Socket Creation: %s\n", strerror(errno));
        return "";
    }
    // One buffer serves for the request and then for the reply; it is zeroed in between.
    char buffer[kRouteBufferSize];
    std::memset(buffer, 0, sizeof buffer);
    struct nlmsghdr* request = reinterpret_cast<struct nlmsghdr*>(buffer);
    // The length covers the netlink header and the rtmsg after it. That rtmsg stays zero, so the
    // request names no address family and the filtering is left to lastDefaultGateway.
    request->nlmsg_len = NLMSG_LENGTH(sizeof(struct rtmsg));
    request->nlmsg_type = RTM_GETROUTE;
    request->nlmsg_flags = NLM_F_DUMP | NLM_F_REQUEST;
    request->nlmsg_seq = 0;
    request->nlmsg_pid = (unsigned)getpid();
    if (send(sock.get(), request, request->nlmsg_len, 0) < 0) {
        printf("Write To Socket Failed...\n");
        return "";
    }
    std::memset(buffer, 0, sizeof buffer);
    size_t length = 0;
    if (!readRouteDump(sock.get(), buffer, length)) {
        printf("Read From Socket Failed...\n");
        return "";
    }
    return lastDefaultGateway(buffer, length);
}

std::string nw_ioctl_get_ip(const std::string& interfaceName) {
    SocketOwner sock(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    struct ifreq request {};
    request.ifr_addr.sa_family = AF_INET;
    // The structure is zeroed and one byte is left over, so the name is terminated; longer names
    // are cut to 15 characters.
    std::strncpy(request.ifr_name, interfaceName.c_str(), IFNAMSIZ - 1);
    if (sock.get() < 0 || ioctl(sock.get(), SIOCGIFADDR, &request) != 0) return "0.0.0.0";
    return dotted(&reinterpret_cast<struct sockaddr_in*>(&request.ifr_addr)->sin_addr);
}

std::string nw_ioctl_get_ipMask(const std::string& interfaceName) {
    SocketOwner sock(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (sock.get() < 1) return "";
    struct ifreq entries[10];
    std::memset(entries, 0, sizeof entries);
    struct ifconf list {};
    list.ifc_len = sizeof entries;
    list.ifc_req = entries;
    // The kernel lists interfaces that have an address, so a name without one finds no entry and
    // the mask stays empty. ifc_len goes in as the room in bytes and comes back as the bytes used.
    if (ioctl(sock.get(), SIOCGIFCONF, &list) != 0) return "";
    std::string mask;
    const int count = list.ifc_len / (int)sizeof(struct ifreq);
    for (int i = 0; i < count; ++i) {
        if (entries[i].ifr_addr.sa_family != AF_INET || interfaceName != entries[i].ifr_name) continue;
        // The ioctl writes the mask over the address in the structure it is given, so it works on
        // a copy and the list stays intact.
        struct ifreq request = entries[i];
        if (ioctl(sock.get(), SIOCGIFNETMASK, &request) != 0) continue;
        const unsigned char* b =
            reinterpret_cast<const unsigned char*>(&reinterpret_cast<struct sockaddr_in*>(&request.ifr_netmask)->sin_addr);
        char text[20];
        // The bytes are in network order, so b[0] is the leftmost number, as in 255.255.255.0. The
        // longest text is 15 characters and fits.
        snprintf(text, sizeof text, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
        mask = text;
    }
    return mask;
}

NameServers nw_ioctl_get_dns(const std::string& /*interfaceName*/) {
    NameServers servers;
    const std::string file = qo::path("/etc/resolv.conf");
    std::ifstream in(file);
    if (!in) {
        syslog(LOG_ERR, "Failed opening /etc/resolv.conf file");
        return servers;
    }
    std::vector<std::string> kept;
    std::string line;
    while (std::getline(in, line) && (int)kept.size() < kMaxNameServers) {
        if (line.size() > 199) line.resize(199);
        if (line.empty() || line[0] == '#' || line.rfind("nameserver", 0) != 0) continue;
        std::istringstream words(line);
        std::string keyword, address;
        words >> keyword >> address;
        // The prefix test above also lets a word such as "nameservers" through; the whole word is
        // compared here.
        if (keyword != "nameserver") continue;
        // A CRLF file would leave a carriage return at the end of the address.
        if (!address.empty() && address.back() == '\r') address.pop_back();
        kept.push_back(address.substr(0, kNameServerLength));
    }
    if (kept.size() > 0) servers.first = kept[0];
    if (kept.size() > 1) servers.second = kept[1];
    return servers;
}

int mapFrequencyToChannel(int frequencyMHz) {
    // Channel 14 lies off the 5 MHz grid of the others and needs its own case.
    if (frequencyMHz == 2484) return 14;
    // Channels 1 to 13 are 5 MHz apart from 2412: 2437 gives 25 / 5 + 1 = 6, while 2438 is on no
    // channel and gives 0.
    if (frequencyMHz >= 2412 && frequencyMHz <= 2472 && (frequencyMHz - 2412) % 5 == 0)
        return (frequencyMHz - 2412) / 5 + 1;
    return 0;
}

std::string findGroupInterfaceIn(const std::string& iwDevOutput) {
    std::istringstream lines(iwDevOutput);
    std::string line, name;
    while (std::getline(lines, line)) {
        if (line.size() > 254) line.resize(254);
        const size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos) continue;
        line.erase(0, start);
        const size_t at = line.find("p2p-wlan");
        // The line must start with "Interface" once its indent is gone. From "Interface
        // p2p-wlan0-0" the name is cut at the match, giving "p2p-wlan0-0"; the first such line
        // wins.
        if (line.rfind("Interface", 0) != 0 || at == std::string::npos) continue;
        syslog(LOG_DEBUG, "FindInterface length %d start pos %d", (int)line.size(), (int)at);
        name = line.substr(at);
        while (!name.empty() && (name.back() == '\r' || name.back() == ' ')) name.pop_back();
        break;
    }
    syslog(LOG_DEBUG, "FindInterface %s ", name.c_str());
    return name;
}

std::string FindInterface() {
    return findGroupInterfaceIn(qo::run({"iw", "dev"}).output);
}

int CheckForInterface(const std::string& interfaceName) {
    std::istringstream lines(qo::run({"ip", "link"}).output);
    std::string line;
    int found = 0;
    while (std::getline(lines, line)) {
        // This is a substring match over the whole line, so a longer name that contains this one
        // counts too, and an empty name matches the first line.
        const size_t at = line.find(interfaceName);
        if (at == std::string::npos) continue;
        syslog(LOG_DEBUG, "tun0 FindInterface length %d start pos %d", (int)line.size(), (int)at);
        found = 1;
        break;
    }
    syslog(LOG_DEBUG, "tun0 FindInterface %s ", interfaceName.c_str());
    return found;
}

int nw_sysfs_isInterfaceConnected(const std::string& interfaceName) {
    if (interfaceName.empty()) {
        syslog(LOG_ERR, "Interface name is empty. Should be wlan0/eth0");
        return 0;
    }
    // The kernel's view, as the namespace shows it: never under QO_ROOT.
    const std::string file = "/sys/class/net/" + interfaceName + "/carrier";
    std::ifstream in(file);
    if (!in) {
        syslog(LOG_ERR, "Failed opening %s file", file.c_str());
        return 0;
    }
    // Reading carrier fails while the interface is administratively down; first then stays 0 and
    // the interface counts as not connected.
    char first = 0;
    in.get(first);
    return first == '1' ? 1 : 0;
}

namespace {

// A decimal pid other than 0 at the start of the text, or 0.
int leadingPid(const std::string& text) {
    char* end = nullptr;
    const long pid = std::strtol(text.c_str(), &end, 10);
    // To kill, 0 means the caller's process group and a negative number a group or every process,
    // so neither may pass as a pid. The upper limit keeps the cast to int exact.
    if (end == text.c_str() || pid <= 0 || pid > 0x7fffffff) return 0;
    return (int)pid;
}

}  // namespace

// The parameter is both input and output: after a hit it holds the pid text, so a caller that
// needs the name again must keep a copy. Without a hit it is unchanged.
int checkIfProcessRunning(std::string& processName) {
    syslog(LOG_DEBUG, "checkIfProcessRunning temp_buf");
    std::string line = firstLine(qo::run({"pidof", "-s", processName}).output).substr(0, kShortRead);
    int running = 0;
    if (leadingPid(line) != 0) {
        syslog(LOG_DEBUG, "%s Running %s %s", processName.c_str(), line.c_str(), processName.c_str());
        processName = line;
        running = 1;
    }
    syslog(LOG_NOTICE, "checkIfProcessRunning %s status %d ", processName.c_str(), running);
    return running;
}

std::vector<int> pidsOf(const std::string& processName) {
    std::vector<int> pids;
    std::istringstream words(qo::run({"pidof", processName}).output);
    std::string word;
    while (words >> word)
        if (int pid = leadingPid(word)) pids.push_back(pid);
    return pids;
}

void killProcess(const std::string& processName) {
    // A failed signal is logged and the remaining pids still get theirs. The function does not
    // wait for the processes to end.
    for (int pid : pidsOf(processName)) {
        if (kill(pid, SIGTERM) != 0)
            syslog(LOG_ERR, "pkill failed %s", processName.c_str());
        else
            syslog(LOG_DEBUG, "pkill passed %s %d", processName.c_str(), pid);
    }
}

std::string publishNamePiece(const std::string& commandLine, const std::string& pid) {
    // "avahi-publish", NUL, "-s", NUL: the service name follows.
    const size_t start = 17;
    if (commandLine.size() <= start) return "";
    std::string name = commandLine.substr(start);
    name = name.substr(0, name.find('\0'));
    const size_t dot = name.find('.');
    size_t from = 0;
    // The piece is up to four characters after the last underscore, looked for before the first
    // dot if there is one: "abc_1234.local" and "abc_1234" both give "1234". Without an underscore
    // it is the start of the name.
    if (dot == std::string::npos) {
        const size_t underscore = name.rfind('_');
        if (underscore != std::string::npos) from = underscore + 1;
    } else if (dot > 0) {
        const size_t underscore = name.rfind('_', dot - 1);
        if (underscore != std::string::npos) {
            // Nothing stands between the underscore and the dot, as in "abc_.local".
            if (underscore == dot - 1) return pid;
            from = underscore + 1;
        }
    }
    return name.substr(from, 4);
}

void removePublish(int rule) {
    const char* serial = qo_kx4_eeprom_Read_SerialNumber();
    // The serial number is read for at most 16 characters, so it needs no terminator within them;
    // the first four are compared.
    const std::string serialPiece = std::string(serial, strnlen(serial, 16)).substr(0, 4);
    syslog(LOG_DEBUG, "removePublish %d ", rule);
    std::istringstream lines(qo::run({"pidof", "avahi-publish"}).output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream ids(line.substr(0, kShortRead));
        std::string id;
        while (ids >> id) {
            const int pid = leadingPid(id);
            if (pid == 0) continue;
            // The process's own command line, read as a file: no shell, no cat.
            std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
            char raw[kShortRead] = {};
            cmdline.read(raw, sizeof raw);
            // The count of bytes read sets the length, because the command line holds NULs that
            // publishNamePiece splits at, and raw has no terminator when it is full.
            const std::string commandLine(raw, (size_t)cmdline.gcount());
            syslog(LOG_DEBUG, "removePublish WiFi %s ", id.c_str());
            const std::string piece = publishNamePiece(commandLine, id);
            syslog(LOG_DEBUG, "sub WiFi %s serNoSub %s ", piece.c_str(), serialPiece.c_str());
            int result = 0;
            if (rule == 0) {
                // Goes on to the next pid of the same line; the line is left only after a signal
                // has been tried.
                if (piece != serialPiece) continue;
                syslog(LOG_DEBUG, "removePublish UQA %s %s ", piece.c_str(), id.c_str());
                result = kill(pid, SIGKILL);
            } else {
                if (piece == serialPiece) continue;
                syslog(LOG_DEBUG, "removePublish WiFi %s %s ", piece.c_str(), id.c_str());
                result = kill(pid, SIGTERM);
            }
            if (result < 0) syslog(LOG_WARNING, "removePublish failed %d", result);
            break;  // the rest of this line is left
        }
    }
}

int packetLossOf(const std::string& pingOutput) {
    std::istringstream lines(pingOutput);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t at = line.find("% packet loss");
        if (at == std::string::npos) continue;
        size_t start = at;
        while (start > 0 && ((line[start - 1] >= '0' && line[start - 1] <= '9') || line[start - 1] == '.')) --start;
        if (start == at) return 100;
        syslog(LOG_DEBUG, "PingStatus: packet loss %s", line.substr(start, at - start).c_str());
        // The fraction is dropped: 33.3333 gives 33.
        return (int)std::strtod(line.substr(start, at - start).c_str(), nullptr);
    }
    return 100;
}

int pingPacketLoss(const std::string& host, int count) {
    if (host.empty()) return 100;
    // At least 1, so the divisions below never meet zero.
    const long scale = std::max(1L, qo::settings().timeScale);
    char interval[32];
    // Scale 1 gives "1.000" and scale 20 gives "0.050"; from scale 100 on it stays at "0.010".
    snprintf(interval, sizeof interval, "%.3f", std::max(0.01, 1.0 / (double)scale));
    // Whole seconds and at least one: scale 20 would give 10 / 20 = 0 and is raised to 1.
    const long wait = std::max(1L, 10 / scale);
    // The host stands after the options, so it can never be read as one.
    return packetLossOf(
        qo::run({"ping", "-c", std::to_string(count), "-i", interval, "-W", std::to_string(wait), "--", host}).output);
}
