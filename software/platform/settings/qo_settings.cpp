#include "qo_settings.h"

#include "qo_syslog.h"

#include <syslog.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

namespace qo {
namespace {

std::mutex settingsLock;
// Each reading of the environment is a Settings of its own, never changed nor freed once
// published: a thread that took the settings before a reload (tests reload them while a
// program's threads run) goes on reading the old values, never a half-written copy. Never
// destroyed either: threads that are never joined read them until the process has ended.
auto* const generations = new std::vector<std::unique_ptr<const Settings>>;  // guarded by settingsLock
const Settings* current = nullptr;                                            // guarded by settingsLock

std::string envText(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// A positive number from the environment, or the fallback when absent or malformed.
long envCount(const char* name, long fallback) {
    const char* value = std::getenv(name);
    if (!value || !*value) return fallback;
    errno = 0;
    char* end = nullptr;
    long n = std::strtol(value, &end, 10);
    if (errno != 0 || *end != '\0' || n < 1) return fallback;
    return n;
}

// A positive byte count from the environment, or 0 when absent or malformed.
long long envBytes(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return 0;
    errno = 0;
    char* end = nullptr;
    const long long n = std::strtoll(value, &end, 10);
    if (errno != 0 || *end != '\0' || n < 1) return 0;
    return n;
}

// A syslog level by name or number; LOG_DEBUG (every level) when absent or unknown.
int envLogLevel(const char* name) {
    static const char* const kLevels[] = {"emerg", "alert", "crit", "err", "warning", "notice", "info", "debug"};
    const std::string value = envText(name);
    for (int level = 0; level < 8; ++level)
        if (value == kLevels[level] || value == std::to_string(level)) return level;
    return LOG_DEBUG;
}

// A comma-separated list, blanks around each item dropped.
std::vector<std::string> splitList(const std::string& text) {
    std::vector<std::string> items;
    if (text.empty()) return items;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const size_t first = item.find_first_not_of(' ');
        item = first == std::string::npos ? "" : item.substr(first, item.find_last_not_of(' ') - first + 1);
        items.push_back(item);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return items;
}

void readEnvironment() {
    Settings s;
    s.root = envText("QO_ROOT");
    while (s.root.size() > 1 && s.root.back() == '/') s.root.pop_back();
    if (s.root == "/") s.root.clear();
    s.ipcPrefix = envText("QO_IPC_PREFIX");
    s.mqMaxMsg = envCount("QO_MQ_MAXMSG", s.mqMaxMsg);
    s.mqMsgSize = envCount("QO_MQ_MSGSIZE", s.mqMsgSize);
    s.sendBacklogBytes = envCount("QO_SEND_BACKLOG_BYTES", s.sendBacklogBytes);
    s.logToStderr = envText("QO_LOG_STDERR") == "1";
    s.runnerDir = envText("QO_RUNNER_DIR");
    s.timeScale = envCount("QO_TIME_SCALE", s.timeScale);
    // The key is four 32-bit words: any other length keeps the boards' own key.
    const std::string key = envText("QO_BOARD_TEA_KEY");
    if (key.size() == 16) s.boardTeaKey = key;
    s.logLevel = envLogLevel("QO_LOG_LEVEL");
    s.logLevelGiven = !envText("QO_LOG_LEVEL").empty();
    s.clockFile = envText("QO_CLOCK_FILE");
    const std::string pin = envText("QO_WFD_DEFAULT_PIN");
    if (!pin.empty()) s.wifiDirectPin = pin;
    // Exactly two servers of address characters only, since they go into a configuration file.
    const std::vector<std::string> dns = splitList(envText("QO_WFD_DNS"));
    if (dns.size() == 2 &&
        std::all_of(dns.begin(), dns.end(), [](const std::string& server) {
            return !server.empty() && server.size() <= 39 &&
                   server.find_first_not_of("0123456789abcdefABCDEF.:") == std::string::npos;
        }))
        s.wifiDirectDns = dns;
    s.caFile = envText("QO_CA_FILE");
    // A key of any other form is no key: every signature check then fails.
    const std::string pub = envText("QO_FW_PUBKEY");
    if (pub.size() == 64 && pub.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos)
        s.fwPubKeyHex = pub;
    const std::string fsTypes = envText("QO_FW_BOOT_FSTYPES");
    if (!fsTypes.empty()) s.fwBootFsTypes = fsTypes;
    const std::string aesKey = envText("QO_FW_AES_KEY");
    if (aesKey.size() == 32) s.fwAesKey = aesKey;
    const std::string aesIv = envText("QO_FW_AES_IV");
    if (aesIv.size() == 16) s.fwAesIv = aesIv;
    const long long unpackMax = envBytes("QO_FW_UNPACK_MAX");
    if (unpackMax > 0) s.fwUnpackMax = unpackMax;
    // openssl reads the phrase as one line of its standard input.
    const std::string dumpPhrase = envText("QO_USB_DUMP_PASSPHRASE");
    if (!dumpPhrase.empty() && dumpPhrase.find_first_of("\r\n") == std::string::npos)
        s.usbDumpPassphrase = dumpPhrase;
    const std::string inetHost = envText("QO_INET_TEST_HOST");
    if (!inetHost.empty()) s.inetTestHost = inetHost;
    const std::string serviceHost = envText("QO_SERVICE_HOST");
    if (!serviceHost.empty()) s.serviceHost = serviceHost;
    // Five names or none: a partial list would shift the types.
    const std::vector<std::string> servers = splitList(envText("QO_VPN_SERVERS"));
    if (servers.size() == s.vpnServers.size()) s.vpnServers = servers;
    // The boards keep six characters of a passcode: anything else keeps the default.
    const std::string basicPin = envText("QO_DEFAULT_BASIC_PIN");
    if (!basicPin.empty() && basicPin.size() <= 6) s.defaultBasicPin = basicPin;
    const std::string expertPin = envText("QO_DEFAULT_EXPERT_PIN");
    if (!expertPin.empty() && expertPin.size() <= 6) s.defaultExpertPin = expertPin;
    s.httpTimeoutSeconds = envCount("QO_HTTP_TIMEOUT_S", s.httpTimeoutSeconds);
    s.httpPerAddress = envCount("QO_HTTP_PER_ADDRESS", s.httpPerAddress);
    s.httpConnections = envCount("QO_HTTP_CONNECTIONS", s.httpConnections);
    // More threads than that only contend for the gateway's one lock.
    s.httpThreads = std::min(envCount("QO_HTTP_THREADS", s.httpThreads), 16L);
    s.httpRequestSeconds = envCount("QO_HTTP_REQUEST_S", s.httpRequestSeconds);
    s.httpUploadSeconds = envCount("QO_HTTP_UPLOAD_S", s.httpUploadSeconds);
    s.httpReplySeconds = envCount("QO_HTTP_REPLY_S", s.httpReplySeconds);
    s.httpHosts = splitList(envText("QO_HTTP_HOSTS"));
    // "0" turns the bound off (benchmarks of the gateway's own speed).
    if (envText("QO_HTTP_CLIENT_RATE") == "0") s.httpClientRate = 0;
    else s.httpClientRate = envCount("QO_HTTP_CLIENT_RATE", s.httpClientRate);
    const long long debugMax = envBytes("QO_DEBUG_LOG_MAX_BYTES");
    if (debugMax > 0) s.debugLogMaxBytes = debugMax;
    generations->push_back(std::make_unique<const Settings>(std::move(s)));
    current = generations->back().get();
}

}  // namespace

const Settings& settings() {
    std::lock_guard<std::mutex> guard(settingsLock);
    if (!current) readEnvironment();
    return *current;
}

void reloadSettings() {
    std::lock_guard<std::mutex> guard(settingsLock);
    readEnvironment();
}

std::string path(const std::string& fixedPath) {
    const std::string& root = settings().root;
    if (root.empty()) return fixedPath;
    if (!fixedPath.empty() && fixedPath[0] == '/') return root + fixedPath;
    return root + "/" + fixedPath;
}

std::string rooted(const std::string& treePath) {
    const std::string& root = settings().root;
    if (root.empty() || treePath.empty() || treePath[0] != '/') return treePath;
    if (treePath.compare(0, root.size(), root) == 0 && (treePath.size() == root.size() || treePath[root.size()] == '/'))
        return treePath;
    return path(treePath);
}

std::string ipcName(const std::string& name) {
    std::string bare = (!name.empty() && name[0] == '/') ? name.substr(1) : name;
    return "/" + settings().ipcPrefix + bare;
}

long scaled(long ms) {
    if (ms <= 0) return ms;
    const long result = ms / settings().timeScale;
    return result < 1 ? 1 : result;
}

std::chrono::nanoseconds scaled(std::chrono::nanoseconds duration) { return duration / settings().timeScale; }

void openLog(const char* ident, int option, int facility) {
    syslogLinked();
    if (settings().logToStderr) option |= LOG_PERROR;
    openlog(ident, option, facility);
    setlogmask(LOG_UPTO(settings().logLevel));
}

bool logWanted(int level) { return (setlogmask(0) & LOG_MASK(level)) != 0; }

void followLogLevel(int level) {
    if (settings().logLevelGiven) return;
    setlogmask(LOG_UPTO(level < LOG_EMERG || level > LOG_DEBUG ? LOG_DEBUG : level));
}

}  // namespace qo
