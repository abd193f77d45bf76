// Run-time settings shared by every program, read once from the environment at first use.
//
//   QO_ROOT        folder that prefixes every fixed path (/vum/..., /etc/..., /dev/...); default none
//   QO_IPC_PREFIX  text put in front of every message-queue and semaphore name; default none
//   QO_MQ_MAXMSG   messages per queue; default 64
//   QO_MQ_MSGSIZE  bytes per queue message; default 262144
//   QO_LOG_STDERR  "1" copies every log line to stderr (LOG_PERROR), one write a line; the syslog
//                  socket is <QO_ROOT>/dev/log either way (qo_syslog.h); default off
//   QO_RUNNER_DIR  folder of stand-in programs that the command runner uses instead of the real ones
//   QO_TIME_SCALE  divisor of every fixed pause, period and time-out (see scaled()); default 1
//   QO_BOARD_TEA_KEY  the 16-character key the boards share for the protected system data
//   QO_LOG_LEVEL   the least important syslog level written: a name (emerg, alert, crit, err,
//                  warning, notice, info, debug) or its number 0-7; when not set, the data tree's
//                  logs.debugloglevel once the program has it (followLogLevel), every level before
//   QO_WFD_DEFAULT_PIN the Wi-Fi Direct group's default passphrase (never logged); default the
//                  controller's own
//   QO_WFD_DNS     the two name servers the Wi-Fi Direct group's DHCP server hands out, separated
//                  by a comma; default 9.9.9.9,1.1.1.1
//   QO_INET_TEST_HOST the host the network manager pings to tell whether the internet is
//                  reachable; default online.vum.invalid
//   QO_VPN_SERVERS the VPN server host names of the types prod, dev, qa, qaAlpha and ft, in that
//                  order, separated by commas; defaults under .invalid
//   QO_SERVICE_HOST the host of the service that issues the server URLs; a notification URL given
//                  in plain HTTP on it is made https; default services.vum-cloud.invalid
//   QO_CLOCK_FILE  file holding a signed offset in seconds added to the real-time clock (qo_clock.h);
//                  default none
//   QO_CA_FILE     PEM file of the certificate authorities that TLS servers are verified
//                  against (HTTP client); default none: the system's certificate store
//   QO_FW_PUBKEY   Ed25519 public key of firmware signatures, 64 hexadecimal digits; default none
//                  (every signature fails until a deployment sets it)
//   QO_FW_BOOT_FSTYPES  file-system types of the boot partition, comma-separated; default "vfat"
//   QO_FW_AES_KEY  the 32-character AES-256 key of enciphered controller images
//   QO_FW_AES_IV   the 16-character initialisation vector of enciphered controller images
//   QO_FW_UNPACK_MAX  the most bytes a firmware package may unpack to; default 268435456
//                  (256 MiB: a controller image, a compressed root file system, with room)
//   QO_USB_DUMP_PASSPHRASE  the pass phrase of the data dump written to a USB stick (never
//                  logged, never on a command line); default the controller's own
//   QO_DEFAULT_BASIC_PIN, QO_DEFAULT_EXPERT_PIN  the access passcodes of unconfigured boards and
//                  of a restored default (never logged); default the controller's own
//   QO_HTTP_TIMEOUT_S  seconds a web server connection may stay idle before it is closed (divided
//                  by QO_TIME_SCALE, at least 1); default 30
//   QO_HTTP_PER_ADDRESS  connections a web server keeps open at once from one client address;
//                  default 64
//   QO_HTTP_CONNECTIONS  connections a web server keeps open at once in all; default 256, and
//                  never above a quarter of the descriptor limit
//   QO_HTTP_THREADS  polling threads of a web server; default 1
//   QO_HTTP_REQUEST_S  seconds within which a request, head and body, must arrive whole
//                  (divided by QO_TIME_SCALE); default 10
//   QO_HTTP_UPLOAD_S  seconds within which an accepted firmware upload must arrive whole
//                  (divided by QO_TIME_SCALE); default 600
//   QO_HTTP_REPLY_S  seconds within which a client must take a reply whole once it is sent
//                  (divided by QO_TIME_SCALE); default 120
//   QO_DEBUG_LOG_MAX_BYTES  size at which the debug logger turns the system log file over
//                  before its hour is up; default 4194304 (4 MiB)
//   QO_SEND_BACKLOG_BYTES  bytes the broker keeps, per component, of messages that its full queue
//                  has not taken yet; past it they are dropped and the component asks again;
//                  default 262144 (256 KiB)
//   QO_HTTP_CLIENT_RATE  requests a second one web session may send past its burst (its
//                  client address somewhat more); faster ones wait their turn. Multiplied by
//                  QO_TIME_SCALE; 0 bounds nothing; default 16
//   QO_HTTP_HOSTS  host names, comma-separated, that the web server answers besides address
//                  literals and localhost; default none
//
// The defaults are the controller's own values, so a production start without any of
// these variables behaves exactly as the system is specified.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace qo {

struct Settings {
    std::string root;
    std::string ipcPrefix;
    long mqMaxMsg = 64;
    long mqMsgSize = 262144;
    bool logToStderr = false;
    std::string runnerDir;
    long timeScale = 1;
    std::string boardTeaKey = "Rw9#kPq2Tv7!mZc4";
    int logLevel = 7;  // LOG_DEBUG
    bool logLevelGiven = false;  // QO_LOG_LEVEL was set: it wins over the data tree's level
    std::string clockFile;
    std::string wifiDirectPin = "6280417355";
    std::vector<std::string> wifiDirectDns = {"9.9.9.9", "1.1.1.1"};
    std::string caFile;
    std::string fwPubKeyHex;  // empty, or exactly 64 hexadecimal digits
    std::string fwBootFsTypes = "vfat";
    std::string fwAesKey = "Vb8nTq3-KxR5wLz0JfYc6HdM2pUe7AsN";
    std::string fwAesIv = "Gh4_tLmq9WcZr2Bs";
    long long fwUnpackMax = 268435456;
    std::string usbDumpPassphrase = "VarnikOp5173";
    std::string inetTestHost = "online.vum.invalid";
    std::string serviceHost = "services.vum-cloud.invalid";
    std::string defaultBasicPin = "582904";
    std::string defaultExpertPin = "736158";
    long httpTimeoutSeconds = 30;
    long httpPerAddress = 64;
    long httpConnections = 256;
    long httpThreads = 1;
    long httpRequestSeconds = 10;
    long httpUploadSeconds = 600;
    long httpReplySeconds = 120;
    std::vector<std::string> httpHosts;
    long httpClientRate = 16;
    long long debugLogMaxBytes = 4194304;
    long sendBacklogBytes = 262144;
    // Indexed by the server type: prod, dev, qa, qaAlpha, ft.
    std::vector<std::string> vpnServers = {"prod.vpn.vum.invalid", "dev.vpn.vum.invalid", "qa.vpn.vum.invalid",
                                           "qaalpha.vpn.vum.invalid", "ft.vpn.vum.invalid"};
};

// The settings of this process; read from the environment on the first call.
const Settings& settings();

// Re-reads the environment (tests change it between cases).
void reloadSettings();

// A fixed path ("/vum/data/saved_tree.json") under the root folder.
std::string path(const std::string& fixedPath);

// The same for a path another program wrote into the tree: on a test root it may carry the
// root already and is then taken as it is. Relative paths stay as they are.
std::string rooted(const std::string& treePath);

// A queue or semaphore name ("/pushpull") with the prefix: "/" + prefix + name without its slash.
std::string ipcName(const std::string& name);

// A fixed pause, period or time-out divided by QO_TIME_SCALE, so tests can run the
// programs' timing faster. A period of at least 1 ms stays at least 1 ms: a zero period
// would disarm a timer instead of shortening it.
long scaled(long ms);
std::chrono::nanoseconds scaled(std::chrono::nanoseconds duration);

// openlog with LOG_PERROR added when log lines are to be copied to stderr, and the log mask
// set from QO_LOG_LEVEL.
void openLog(const char* ident, int option, int facility);

// Whether a line of that level gets past the log mask (setlogmask(0)): a line that would be
// dropped is not worth formatting.
bool logWanted(int level);

// Lets lines up to that syslog level through from now on, unless QO_LOG_LEVEL names the
// level: what the system log keeps (the data tree's logs.debugloglevel) is all a program
// needs to format.
void followLogLevel(int level);

}  // namespace qo
