/*
 * Runs the openvpn client as a child process and judges the tunnel by whether tun0 exists, not by
 * the process. Starting and stopping both end in UpdateStatus, which reads the interface and its
 * address, refreshes the attributes and publishes them. The certificate check only chooses which
 * failure is reported while the tunnel is down; it does not prevent a start. clientPid ties spawn,
 * signal and reaping together and is positive only while a started child has not been collected.
 */
#include "OpenvpnMgr.h"

#include <signal.h>
#include <sys/wait.h>
#include <syslog.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "nw_utils.h"
#include "qo_json_obj_all.h"
#include "qo_pushpull_api.h"
#include "qo_runner.h"
#include "qo_settings.h"

namespace {

const char* const kCertificateFile = "/vum/oci/client.crt";
// Server types are indexes into the vpnServers setting, so a sixth entry there would have index 5
// and read as this error.
constexpr int kServerTypeError = 5;

// Runs of blanks count as one separator here, so a padded day as in "Jun  5" still gives two
// words. remoteHostOf splits differently.
std::vector<std::string> wordsOf(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    std::string word;
    while (in >> word) words.push_back(word);
    return words;
}

// The date of a certificate line after its label; false (date unset) when it is malformed.
bool parseCertificateDate(const std::string& text, dateStruct::Date& date) {
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::vector<std::string> words = wordsOf(text);
    // The words are month, day, time and year: "Jun  5 12:00:00 2030 GMT" gives "Jun", "5",
    // "12:00:00", "2030". The time and anything after the year are ignored.
    if (words.size() < 4) return false;
    int month = 0;
    for (int i = 0; i < 12; ++i)
        if (words[0] == kMonths[i]) month = i + 1;
    char* end = nullptr;
    const long day = std::strtol(words[1].c_str(), &end, 10);
    // The whole word must be a number, so "5th" fails. This is evaluated before the next strtol
    // because that call overwrites end.
    const bool dayNumber = !words[1].empty() && *end == '\0';
    const long year = std::strtol(words[3].c_str(), &end, 10);
    const bool yearNumber = !words[3].empty() && *end == '\0';
    if (!dayNumber || !yearNumber) {
        syslog(LOG_DEBUG, "Invalid date for certificate expiry");
        return false;
    }
    // A month that matched no name is still 0 and is refused here. The length test also refuses a
    // padded year such as "02030", which strtol would read as 2030.
    if (day < 1 || day > 31 || month == 0 || year <= 2016 || words[3].size() > 4) {
        syslog(LOG_NOTICE, "Date not in expected format");
        return false;
    }
    date.day = (int32_t)day;
    date.month = month;
    date.year = (int32_t)year;
    return true;
}

}  // namespace

// Defined here rather than in the header, where QoPushpullApi is only forward-declared and the
// unique_ptr to it could not be destroyed.
OpenvpnMgr::OpenvpnMgr() = default;

// Ends the publishing client before the members go away. The openvpn child is not signalled here;
// that is the job of StopOpenVpn.
OpenvpnMgr::~OpenvpnMgr() {
    if (pushpull) pushpull->terminate();
}

void OpenvpnMgr::setPushpull(std::unique_ptr<QoPushpullApi> client) { pushpull = std::move(client); }

// Forgets clientPid once the child is collected, or when waitpid reports an error because there is
// nothing left to collect. With waitForIt it looks up to 300 times, 10 ms apart, so about 3 s at
// most; without it, once and without sleeping. A child still alive afterwards keeps its pid, and a
// later call tries again.
void OpenvpnMgr::reapClient(bool waitForIt) {
    if (clientPid <= 0) return;
    // A client that was told to stop gets a few seconds to take its tunnel down.
    for (int tries = waitForIt ? 300 : 1; tries > 0; --tries) {
        int status = 0;
        // WNOHANG makes waitpid return 0 at once for a child that still runs, which keeps the time
        // limit in this loop's hands.
        const pid_t done = waitpid(clientPid, &status, WNOHANG);
        if (done == clientPid || done < 0) {
            clientPid = -1;
            return;
        }
        if (tries > 1) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Does nothing while an openvpn is alive, whether it was started here or elsewhere. The reaping
// comes first because an ended but uncollected child would still hold clientPid and block every
// new start.
void OpenvpnMgr::StartOpenVpn() {
    syslog(LOG_DEBUG, "StartOpenVpn");
    syslog(LOG_DEBUG, "openvpn_running %d", openvpn_running);
    reapClient(false);
    // The client started before may not show in pidof yet.
    if (clientPid > 0) return;
    std::string name = "openvpn";
    if (checkIfProcessRunning(name)) return;
    const std::string config = qo::path(configFile);
    syslog(LOG_DEBUG, "cmd openvpn %s %s %s", (command + " " + config).c_str(), command.c_str(), config.c_str());
    // In the background whatever the client file says, so the loop never waits for it.
    clientPid = qo::spawn({command, config});
    if (clientPid < 0) syslog(LOG_ERR, "Open VPN failed");
    // Stays set until UpdateStatus sees the interface, because the tunnel comes up some time after
    // the spawn.
    startPending = 1;
    tunnelIpSet = CheckForCertificateExpiry() ? QoRemoteStatus::kTunnelIpSetCert_exp
                                              : QoRemoteStatus::kTunnelIpSetOpenvpn_fail;
    UpdateStatus();
    PublishStatustoPushpull(compId, false);
}

// Signals by name and by pid, then waits, so that the status read afterwards is normally that of a
// tunnel already taken down.
void OpenvpnMgr::StopOpenVpn() {
    syslog(LOG_DEBUG, "StopOpenVpn");
    killProcess("openvpn");
    // The client started here gets the signal by its pid as well: just after the start it may
    // not show in pidof under its name yet, and the stop would miss it and leave it running.
    if (clientPid > 0) kill(clientPid, SIGTERM);
    reapClient(true);
    if (!CheckForInterface(interfaceName)) openvpnAttributes.networkStatus = QoInterfaceStatus::kNetworkStatusDisabled;
    UpdateStatus();
    // Has to come after UpdateStatus, which sets the flag to 1 again if the interface is still
    // there.
    openvpn_running = 0;
}

// Reads the state afresh and publishes it on every call, changed or not. Collecting an ended child
// here means that repeated status updates leave no zombie behind.
void OpenvpnMgr::UpdateStatus() {
    reapClient(false);
    if (CheckForInterface(interfaceName)) {
        openvpnAttributes.networkStatus = QoInterfaceStatus::kNetworkStatusEnabled;
        openvpnAttributes.linkUp = 1;
        tunnelIpSet = QoRemoteStatus::kTunnelIpSetTun_ip_set;
        openvpn_running = 1;
        startPending = 0;
        refreshCount = 0;
    } else {
        openvpnAttributes.linkUp = 0;
        openvpnAttributes.networkStatus = QoInterfaceStatus::kNetworkStatusDisabled;
        tunnelIpSet = CheckForCertificateExpiry() ? QoRemoteStatus::kTunnelIpSetCert_exp
                                                  : QoRemoteStatus::kTunnelIpSetOpenvpn_fail;
    }
    syslog(LOG_INFO, "Updating status for %s", interfaceName.c_str());
    std::string ip = nw_ioctl_get_ip(interfaceName);
    // An interface without an address counts as a failed tunnel even though linkUp stays 1. An
    // expired certificate is kept as the more specific reason.
    if (ip == "0.0.0.0") {
        ip.clear();
        if (tunnelIpSet != QoRemoteStatus::kTunnelIpSetCert_exp) tunnelIpSet = QoRemoteStatus::kTunnelIpSetOpenvpn_fail;
    }
    if (ip != openvpnAttributes.ip) {
        openvpnAttributes.ip = ip;
        // If no pushpull client is set yet, the flag survives the publish below, so a later
        // unforced publish still sends the change.
        statusChanged = 1;
        syslog(LOG_INFO, "%s - ip", ip.c_str());
    }
    PublishStatustoPushpull(compId, true);
}

// Sends two documents under the same id: the interface element, then the remote status. Without
// force it sends only when the address has changed since the last publish. The reserved id is
// replaced by the manager's own.
void OpenvpnMgr::PublishStatustoPushpull(eQO_CMP_IDs_ id, bool force) {
    if (!pushpull) {
        syslog(LOG_ERR, "pushpull pointer is NULL");
        return;
    }
    if (id == QO_CMPID_RESERVED) {
        syslog(LOG_ERR, "QO_CMPID_RESERVED");
        id = compId;
    }
    syslog(LOG_DEBUG, "openvpn GetStatusNode %d %d %d", force, statusChanged, openvpnAttributes.networkStatus);
    if (!force && !statusChanged) return;
    QoInterfacesWrapper interfaces(1, "interfaces");
    QoInterfaces& element = *interfaces.interfaces[0];
    // The wrapper has a single slot, so the tunnel sits at index 0 but carries id 1.
    element.setId(1);
    element.setAdapterType(QoInterfaces::kAdapterTypeOpenvpn);
    QoInterfaceStatus status;
    status.setNetworkStatus(openvpnAttributes.networkStatus);
    status.setIp(openvpnAttributes.ip);
    status.setMacAddr(openvpnAttributes.macAddr);
    QoInterfaceInfo info;
    info.setStatus(status);
    element.setInfo(info);
    QoInterfaceWiFiStatus wifiStatus;
    // The tunnel has no Wi-Fi; this field carries linkUp, as associated or disassociated.
    wifiStatus.setStatus(openvpnAttributes.linkUp ? QoInterfaceWiFiStatus::kStatusAssociated
                                                  : QoInterfaceWiFiStatus::kStatusDisassociated);
    element.setWifiStatus(wifiStatus);
    statusChanged = 0;
    syslog(LOG_DEBUG, "openvpn network status %d", openvpnAttributes.networkStatus);
    QoRemoteStatus remote;
    remote.setTunnelIpSet(tunnelIpSet);
    // The server is reported online only with an addressed tunnel. Otherwise the field is left
    // unset rather than reported as offline.
    if (tunnelIpSet == QoRemoteStatus::kTunnelIpSetTun_ip_set)
        remote.setRmtServerOnline(QoRemoteStatus::kRmtServerOnlineSrvr_online);
    std::string document;
    interfaces.toJson(document);
    syslog(LOG_DEBUG, "Publishing the status for pushpull openvpn\n %s", document.c_str());
    pushpull->publish(id, document);
    remote.toJson(document);
    syslog(LOG_DEBUG, "Publishing the status for pushpull remoteStatus %s", document.c_str());
    pushpull->publish(id, document);
}

// Takes the first line holding each label. A missing or malformed date leaves its output
// untouched, so a fresh Date stays at 0: a zero start lies before any day, and a zero end makes
// the certificate count as expired.
void OpenvpnMgr::readCertificateDates(std::istream& in, dateStruct::Date& start, dateStruct::Date& end) {
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    const struct {
        const char* label;
        dateStruct::Date* date;
    } labels[] = {{"Not Before:", &start}, {"Not After :", &end}};
    // The second label is looked for after the first one's line, or from the top when the
    // first is missing: a certificate without "Not Before:" still has its end date.
    size_t from = 0;
    for (const auto& label : labels) {
        for (size_t i = from; i < lines.size(); ++i) {
            const size_t at = lines[i].find(label.label);
            if (at == std::string::npos) continue;
            dateStruct::Date date;
            if (parseCertificateDate(lines[i].substr(at + std::string(label.label).size()), date)) *label.date = date;
            from = i + 1;
            break;
        }
    }
}

// Compares whole days, both ends included. A date becomes year * 10000 + month * 100 + day, so 5
// June 2030 is 20300605 and numeric order is calendar order.
bool OpenvpnMgr::isDateInRange(const dateStruct* dates) {
    syslog(LOG_DEBUG, "startDate %d %d %d ", dates->start.year, dates->start.month, dates->start.day);
    syslog(LOG_DEBUG, "endDate %d %d %d ", dates->end.year, dates->end.month, dates->end.day);
    syslog(LOG_DEBUG, "entryDate %d %d %d ", dates->entry.year, dates->entry.month, dates->entry.day);
    const long start = dates->start.number(), end = dates->end.number(), entry = dates->entry.number();
    syslog(LOG_DEBUG, "startDate %lu endDate %lu entryDate %lu ", start, end, entry);
    return start <= entry && entry <= end;
}

// True means today's local date lies outside the certificate's dates, so one that is not valid yet
// is reported as expired too.
bool OpenvpnMgr::CheckForCertificateExpiry() {
    dateStruct dates;
    const time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    dates.entry.day = local.tm_mday;
    // struct tm counts months from 0 and years from 1900, while the certificate dates use calendar
    // numbers.
    dates.entry.month = local.tm_mon + 1;
    dates.entry.year = local.tm_year + 1900;
    std::ifstream in(qo::path(kCertificateFile));
    if (!in) {
        syslog(LOG_ERR, "openvpn certificate file open failed ");
        // The end stays 0, which is before today, so an unreadable certificate counts as expired.
        dates.start = dates.entry;
    } else {
        readCertificateDates(in, dates.start, dates.end);
    }
    return !isDateInRange(&dates);
}

bool OpenvpnMgr::isHostName(const std::string& host) {
    if (host.empty() || host.size() > 253) return false;
    for (char c : host) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                             c == '-';
        if (!allowed) return false;
    }
    // A leading '-' would make ping read the host as an option.
    return host[0] != '-';
}

// Returns the word after the first whole word "remote", wherever it stands in a line: "remote
// a.example 1194" gives "a.example", while "remote-cert-tls" does not match. With two blanks after
// "remote" the next word is empty, so the result is "" with found true.
std::string OpenvpnMgr::remoteHostOf(std::istream& in, bool& found) {
    found = false;
    std::string line;
    while (std::getline(in, line)) {
        // Without this, a host at the end of a CRLF line would keep the '\r' and match no known
        // server.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Split at every blank: two blanks in a row give an empty word.
        std::vector<std::string> words;
        size_t start = 0;
        for (;;) {
            const size_t blank = line.find(' ', start);
            words.push_back(line.substr(start, blank == std::string::npos ? std::string::npos : blank - start));
            if (blank == std::string::npos) break;
            start = blank + 1;
        }
        for (size_t i = 0; i < words.size(); ++i) {
            if (words[i] != "remote") continue;
            found = true;
            // A "remote" at the end of its line names no host.
            return i + 1 < words.size() ? words[i + 1] : "";
        }
    }
    return "";
}

// The type is the position of the configured host in vpnServers. The error type comes back for an
// unreadable file, a missing or refused host and an unknown one; found tells whether a "remote"
// line was there. host is written only in that case, and is empty when the name was refused.
int OpenvpnMgr::GetServerType(int& found, std::string& host) {
    std::ifstream in(qo::path(configFile));
    if (!in) {
        syslog(LOG_ERR, "ociClient Files not opened ");
        found = 0;
        return kServerTypeError;
    }
    bool remoteLine = false;
    std::string server = remoteHostOf(in, remoteLine);
    if (!server.empty() && !isHostName(server)) {
        // The host goes to ping as an argument: anything but host-name characters is refused.
        syslog(LOG_ERR, "server_type: the remote host is not a host name");
        server.clear();
    }
    syslog(LOG_DEBUG, "server_type ip:%s ", server.c_str());
    int type = kServerTypeError;
    const std::vector<std::string>& known = qo::settings().vpnServers;
    // The check for an empty server keeps a missing host from matching an empty entry in the
    // settings.
    for (size_t i = 0; i < known.size() && !server.empty(); ++i) {
        if (server != known[i]) continue;
        type = (int)i;
        syslog(LOG_DEBUG, "server_type ip:%s type: %d ", server.c_str(), type);
        break;
    }
    found = remoteLine ? 1 : 0;
    if (remoteLine) host = server;
    return type;
}
