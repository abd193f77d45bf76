// The gateway object: construction, the command line, flags, counters and shared settings.
#include "RemoteGateway.h"

#include "RelayClientLoop.h"
#include "RelayHost.h"
#include "RgwPause.h"
#include "WebConnection.h"
#include "qo_backtrace.h"
#include "qo_json_obj_all.h"
#include "qo_runner.h"
#include "qo_settings.h"

#include <getopt.h>
#include <signal.h>
#include <syslog.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

bool rgwLogEnabled = false;

namespace {

constexpr long kConstructPauseMs = 2000;

// Indexed by RGW_COUNTERS. The last two start at a full thread life, the value
// ResetWatchdogCounters() loads again.
const int kStartCounters[RGW_CNT_MAX] = {0, 0, RemoteGateway::kThreadLifeSeconds,
                                         RemoteGateway::kThreadLifeSeconds};

}  // namespace

void SetConnParamsDefaultsUtility(CONN_PARAM_S& params) {
    params.host.clear();
    params.secondText.clear();
    params.port = 0;
    params.connectTimeout = 5000;
    params.respTimeout = 24000;
    params.backOffTime = 60000;
    params.connectRetryPeriod = 5000;
    // No built-in value in the gateway: these come with the first configuration.
    params.maxConnectAttempts = 0;
}

// Brings the gateway to a known state before RGInit() and RGExecute(): empty queues, start
// counters, default connection settings and no leftover web server. The caller's stop flag is only
// pointed to, so it must outlive the gateway.
RemoteGateway::RemoteGateway(std::shared_ptr<RgwWorkers> given, const std::atomic<bool>* signalled)
    : workers(std::move(given)), stopSignal(signalled) {
    errorRecoveryTable.reset(new QoErrorRecovery("errorRecovery"));
    syslog(LOG_INFO, "***REMOTE-GATEWAY STARTS***");

    InitMsgQueueParams(&controlQueue);
    InitMsgQueueParams(&dataQueue);
    flags = 0;
    pauseMs(kConstructPauseMs);

    // Registrations left by an earlier run: made anew and taken back, so none remains.
    if (CreateMsgQueandRegister("_CQ", QO_CMPID_REMOTE_GATEWAY_CM, &controlQueue) == 0)
        ClosMsgQueandDeRegister(&controlQueue);
    if (CreateMsgQueandRegister("_DQ", QO_CMPID_REMOTE_GATEWAY_DM, &dataQueue) == 0) {
        // The data queue can carry two component ids: the DM one kept in its id field and the RM
        // one. Closing takes back only the first, so the RM one goes here, while the queue's api
        // object still exists.
        ComponentDeRegister(&dataQueue);
        ClosMsgQueandDeRegister(&dataQueue);
    }

    for (int c = 0; c < RGW_CNT_MAX; ++c) counters[c] = kStartCounters[c];
    SetConnParamsDefaultsUtility(connParams);

    KillRemoteWebServer();
}

// RGTerminate() returns at once if it has already run, so an explicit call before destruction does
// no harm.
RemoteGateway::~RemoteGateway() { RGTerminate(); }

void RemoteGateway::KillRemoteWebServer() {
    // The stale remote instance: found among the processes pgrep lists, never killed by name.
    const qo::RunResult listed = qo::run({"pgrep", "-a", "qo_webserver"});
    // Without a usable list there is nothing to search. A run that merely matched nothing goes on
    // and finds no lines.
    if (listed.status == -1 || listed.status == 127) return;
    std::istringstream lines(listed.output);
    std::string line;
    while (std::getline(lines, line)) {
        // "Remote" therefore counts only within the first 128 characters of a line.
        if (line.size() > 128) line.resize(128);
        if (line.find("Remote") == std::string::npos) continue;
        // pgrep -a puts the pid first: "1234 qo_webserver Remote" has its blank at 4, which gives
        // "1234" and so pid 1234.
        const size_t blank = line.find(' ');
        const std::string first = line.substr(0, blank);
        // Nine digits at most, so the largest value, 999999999, still fits a 32-bit pid.
        if (first.empty() || first.size() > 9) continue;
        bool digits = true;
        for (char c : first) digits = digits && std::isdigit((unsigned char)c);
        if (!digits) continue;
        const pid_t pid = (pid_t)std::strtol(first.c_str(), nullptr, 10);
        // Signalling pid 0 would hit the gateway's own process group, and pid 1 is init.
        if (pid <= 1 || pid == getpid()) continue;
        kill(pid, SIGKILL);
    }
    syslog(LOG_ERR, "\nOld WebServer Process killed \n");
}

// Takes one getopt result. True lets RGInit() go on with the next option, false ends the start. An
// empty value leaves the setting as it was and is no error.
bool RemoteGateway::applyOption(int option, const char* argument) {
    const std::string value = argument != nullptr ? argument : "";
    switch (option) {
        case 'e':
            if (!value.empty()) SetSysId(value);
            return true;
        case 's':
            if (value.empty()) return true;
            if (!RelayHostValid(value)) {
                syslog(LOG_ERR, "Relay Server address refused: not a host name or address");
                // A refused host is logged but does not end parsing: the previous host stays and
                // the remaining options are still read.
                return true;
            }
            {
                std::lock_guard<std::mutex> guard(settingsLock);
                connParams.host = value;
                cmdLineUrlsGiven = true;
            }
            return true;
        case 'p':
            if (value.empty()) return true;
            {
                std::lock_guard<std::mutex> guard(settingsLock);
                connParams.port = (int)std::strtol(value.c_str(), nullptr, 10);
                cmdLineUrlsGiven = true;
            }
            return true;
        case 'n':
        case 'f':
        case 'u':
            if (value.empty()) return true;
            {
                std::lock_guard<std::mutex> guard(settingsLock);
                (option == 'n' ? notificationUrl : option == 'f' ? firmwareDownloadUrl : dataUploadUrl) = value;
                cmdLineUrlsGiven = true;
            }
            return true;
        case 'w':
            if (!value.empty()) {
                std::lock_guard<std::mutex> guard(settingsLock);
                weatherServer = value;
            }
            return true;
        case 'l': rgwLogEnabled = true; return true;
        // Accepted without effect, so a command line that carries them still parses.
        case 'r':
        case 'v':
        case 'm':
        case 'd':
        case 'y': return true;
        default: break;
    }
    const char* what = nullptr;
    // getopt returns '?' both for a missing argument and for an unknown letter, and leaves the
    // letter in optopt. A letter named in this table is therefore reported as lacking its
    // argument.
    switch (optopt) {
        case 'e': what = "endpoint id/serial number"; break;
        case 'f': what = "Firmware Server URL"; break;
        case 'n': what = "Notification Server URL"; break;
        case 'p': what = "Relay Server port number"; break;
        case 's': what = "Relay Server address"; break;
        case 'u': what = "log Upload Server URL"; break;
        case 'w': what = "weather Server address"; break;
        default: break;
    }
    if (what != nullptr)
        syslog(LOG_INFO, "Option -%c requires an argument (%s).", optopt, what);
    else if (std::isprint(optopt))
        syslog(LOG_INFO, "Unknown option `-%c'.\n", optopt);
    else
        syslog(LOG_INFO, "Unknown option character `\\x%x'.\n", (unsigned)optopt);
    return false;
}

// Returns 1 when the command line was read to its end and 0 at the first option applyOption()
// turns down; options before that one have already taken effect.
int RemoteGateway::RGInit(int argc, char** argv) {
    // Both signal lists end with -1.
    static const int traceSignals[] = {SIGSEGV, -1};
    static const int callbackSignals[] = {SIGSEGV, SIGABRT, SIGILL, -1};
    // SIGTERM is taken by the signal thread of the program, not by a handler.
    qo_bt_install(argc > 0 ? argv[0] : "qo_remote_gateway", traceSignals, callbackSignals, qo_bt_default_callback);

    rgwLogEnabled = false;
    // Silences getopt's own messages on stderr; applyOption() writes them to syslog instead.
    opterr = 0;
    int option;
    // A colon marks an option that takes an argument. 'v' and 'l' have none, which is why
    // applyOption() copes with a null argument.
    while ((option = getopt(argc, argv, "ve:s:p:m:d:y:r:n:f:w:u:l")) != -1) {
        if (!applyOption(option, optarg)) return 0;
    }
    return 1;
}

void RemoteGateway::SetFlag(unsigned int bits) {
    std::lock_guard<std::mutex> guard(flagsLock);
    flags |= bits;
}

void RemoteGateway::ClearFlag(unsigned int bits) {
    std::lock_guard<std::mutex> guard(flagsLock);
    flags &= ~bits;
}

// True when at least one of the given bits is set, not only when all are: a test for two flags
// together passes with just one of them up.
bool RemoteGateway::CheckFlag(unsigned int bits) const {
    std::lock_guard<std::mutex> guard(flagsLock);
    return (flags & bits) != 0;
}

// The counter number is used as an array index, so one out of range is ignored here and in
// IncrementCounter(), and reads as 0 in GetCounterValue().
void RemoteGateway::LoadCounter(RGW_COUNTERS c, int value) {
    if (c < 0 || c >= RGW_CNT_MAX) return;
    counters[c] = value;
}

void RemoteGateway::IncrementCounter(RGW_COUNTERS c, int delta) {
    if (c < 0 || c >= RGW_CNT_MAX) return;
    counters[c] += delta;
}

int RemoteGateway::GetCounterValue(RGW_COUNTERS c) const {
    if (c < 0 || c >= RGW_CNT_MAX) return 0;
    return counters[c];
}

// controlLoop() passes on any text that begins with "IamOkay", but only these two exact words
// refill a counter; others change nothing.
void RemoteGateway::ResetWatchdogCounters(const std::string& word) {
    if (word == "IamOkay-PublishThread") {
        LoadCounter(RGW_CNT_PUBLISH_THREAD, kThreadLifeSeconds);
        syslog(LOG_DEBUG, "RGW publish thread okay");
    } else if (word == "IamOkay-PingThread") {
        LoadCounter(RGW_CNT_PING_THREAD, kThreadLifeSeconds);
        syslog(LOG_DEBUG, "RGW Ping thread okay");
    }
}

std::string RemoteGateway::GetSysId() const {
    std::lock_guard<std::mutex> guard(settingsLock);
    return sysId;
}

void RemoteGateway::SetSysId(const std::string& id) {
    std::lock_guard<std::mutex> guard(settingsLock);
    sysId = id;
}

// Returns a copy made under the lock, so the caller sees host, port and timeouts from one moment
// and may use them without locking.
CONN_PARAM_S RemoteGateway::GetConnParams() const {
    std::lock_guard<std::mutex> guard(settingsLock);
    return connParams;
}

void RemoteGateway::SetConnParams(const CONN_PARAM_S& params) {
    {
        std::lock_guard<std::mutex> guard(settingsLock);
        connParams = params;
    }
    // settingsLock is already released, so the connection may call getters that take it. Before
    // the relay connection exists nothing is lost: it is later built from GetConnParams().
    if (relayConnection) relayConnection->UpdateConnectionParams(params);
}

std::string RemoteGateway::GetControlWord() const {
    std::lock_guard<std::mutex> guard(settingsLock);
    return controlWord;
}

// The word "exit" ends the control loop, but only once it has handled a JSON object: the loop
// reads the word after such a message and is not woken by this call.
void RemoteGateway::SetControlWord(const std::string& word) {
    std::lock_guard<std::mutex> guard(settingsLock);
    controlWord = word;
}

RgwPingSettings RemoteGateway::GetPingSettings() const {
    std::lock_guard<std::mutex> guard(settingsLock);
    return pingSettings;
}

void RemoteGateway::SetPingSettings(const RgwPingSettings& ping) {
    std::lock_guard<std::mutex> guard(settingsLock);
    pingSettings = ping;
}

RgwServerUrls RemoteGateway::GetServerUrls() const {
    std::lock_guard<std::mutex> guard(settingsLock);
    // The three are copied under one lock, so they belong together. The order must match the
    // fields of RgwServerUrls.
    return RgwServerUrls{notificationUrl, firmwareDownloadUrl, dataUploadUrl};
}

void RemoteGateway::SetNotificationUrl(const std::string& url) {
    std::lock_guard<std::mutex> guard(settingsLock);
    notificationUrl = url;
}

bool RemoteGateway::UrlsConfigured() const {
    std::lock_guard<std::mutex> guard(settingsLock);
    return urlsConfigured;
}

void RemoteGateway::SetUrlsConfigured(bool configured) {
    std::lock_guard<std::mutex> guard(settingsLock);
    urlsConfigured = configured;
}
