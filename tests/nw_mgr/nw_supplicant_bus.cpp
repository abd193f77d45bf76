/*
 * Runs a dbus-daemon and a Python service on it for the life of one object, and lets a test steer
 * that service. The constructor must go in order: configuration, daemon, first successful
 * connection, service, then the wait for its bus name. Commands travel as blocking D-Bus calls
 * over one private connection, while the record of calls comes back through a log file in the
 * folder. The destructor closes the connection, then ends the service before the daemon.
 */
#include "nw_supplicant_bus.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "qo_net_rig.h"
#include "qo_test_support.h"

namespace nwtest {

namespace {

constexpr int kPatienceMs = 15000;

// The constructor replaces @ADDRESS@. The policy is this open because dbus-daemon refuses what no
// rule allows, and the service must own its name and receive the test's calls.
const char* const kBusConfig =
    "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
    " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
    "<busconfig>\n"
    "  <type>system</type>\n"
    "  <listen>@ADDRESS@</listen>\n"
    "  <auth>EXTERNAL</auth>\n"
    "  <policy context=\"default\">\n"
    "    <allow user=\"*\"/>\n"
    "    <allow own=\"*\"/>\n"
    "    <allow send_type=\"method_call\"/>\n"
    "    <allow send_type=\"signal\"/>\n"
    "    <allow send_type=\"method_return\"/>\n"
    "    <allow send_type=\"error\"/>\n"
    "    <allow receive_type=\"method_call\"/>\n"
    "    <allow receive_type=\"signal\"/>\n"
    "    <allow receive_type=\"method_return\"/>\n"
    "    <allow receive_type=\"error\"/>\n"
    "  </policy>\n"
    "</busconfig>\n";

// Returns the child's pid, or -1 when fork fails; a failed exec shows only as exit status 127.
// execv does not search PATH, so argv[0] must be a full path.
pid_t startProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    // The bus and its stand-in make no queues and run as root itself, whatever budget or user
    // the test took: dbus-daemon refuses a real user id without a password entry.
    setresuid(0, 0, 0);
    // Has to follow setresuid, since Linux clears the parent-death signal when the effective user
    // id changes. It kills the child if the test dies without reaching the destructor.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    for (const auto& variable : environment) setenv(variable.first.c_str(), variable.second.c_str(), 1);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
}

void endProcess(pid_t pid) {
    // -1 marks a process that was not started; kill would take -1 as every process it may signal
    // and 0 as the caller's own group.
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    // Polls 300 times at 10 ms, so a process gets about 3 seconds to leave before SIGKILL.
    for (int i = 0; i < 300; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

std::string serviceScript() { return std::string(QO_TEST_STANDINS) + "/dbus/wpa_supplicant1.py"; }

}  // namespace

SupplicantBus::SupplicantBus(const std::string& folder) : folder_(folder) {
    static std::atomic<int> counter{0};
    // The pid and the counter keep buses apart: process 4321 gets addresses ending in 4321_0, then
    // 4321_1.
    address_ = "unix:abstract=/qo/test_bus_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
    config_ = folder_ + "/bus.conf";
    std::string config = kBusConfig;
    config.replace(config.find("@ADDRESS@"), 9, address_);
    qotest::writeFile(config_, config);
    daemon_ = startProcess({"/usr/bin/dbus-daemon", "--nofork", "--nopidfile", "--config-file=" + config_}, {});
    // libdbus takes the system bus address from this variable, so it must be set before the code
    // under test first connects.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
    // The daemon listens once a connection succeeds.
    if (!qotest::waitUntil([this] { return testConnection() != nullptr || waitpid(daemon_, nullptr, WNOHANG) != 0; },
                           kPatienceMs, std::chrono::milliseconds(20)) ||
        !connection_)
        return;
    // Started only once the daemon answers, because the service claims its name there. After the
    // early return above, service_ stays -1 and ready_ false.
    service_ = startProcess({"/usr/bin/python3", serviceScript()}, environment());
    ready_ = qotest::waitUntil([this] { return !ownerName().empty(); }, kPatienceMs, std::chrono::milliseconds(20));
}

SupplicantBus::~SupplicantBus() {
    if (groupInterface_) qotest::runRealProgram({"ip", "link", "del", "p2p-wlan0-0"});
    if (connection_) {
        // libdbus requires a private connection to be closed before its last reference is dropped.
        dbus_connection_close(connection_);
        dbus_connection_unref(connection_);
    }
    endProcess(service_);
    endProcess(daemon_);
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

std::map<std::string, std::string> SupplicantBus::environment() const {
    return {{"DBUS_SYSTEM_BUS_ADDRESS", address_},
            {"QO_WPA_CALLS", folder_ + "/wpa_calls.log"},
            {"QO_WPA_GROUP_FLAG", folder_ + "/p2p-group"}};
}

std::vector<std::string> SupplicantBus::calls() const {
    std::vector<std::string> lines;
    std::istringstream in(qotest::readFile(folder_ + "/wpa_calls.log"));
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// The space after the method name belongs to the match, so asking for "Get" does not return a line
// starting with "GetAll ".
std::vector<std::string> SupplicantBus::callsOf(const std::string& method) const {
    std::vector<std::string> found;
    for (const std::string& line : calls())
        if (line.compare(0, method.size() + 1, method + " ") == 0) found.push_back(line);
    return found;
}

void SupplicantBus::clearCalls() const { qotest::writeFile(folder_ + "/wpa_calls.log", ""); }

// Opens the connection on first use and keeps it. A failure leaves connection_ null so the next
// call tries again, which the constructor's polling relies on. The object owns the connection;
// callers must not close it.
DBusConnection* SupplicantBus::testConnection() {
    if (connection_) return connection_;
    DBusError error;
    dbus_error_init(&error);
    connection_ = dbus_connection_open_private(address_.c_str(), &error);
    if (connection_ && !dbus_bus_register(connection_, &error)) {
        dbus_connection_close(connection_);
        dbus_connection_unref(connection_);
        connection_ = nullptr;
    }
    dbus_error_free(&error);
    // Keeps libdbus from ending the whole test process when the daemon goes away.
    if (connection_) dbus_connection_set_exit_on_disconnect(connection_, FALSE);
    return connection_;
}

// While nobody owns the name the bus answers with an error, which arrives here as a null reply and
// gives the empty string.
std::string SupplicantBus::ownerName() {
    DBusConnection* connection = testConnection();
    if (!connection) return "";
    DBusMessage* message = dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS,
                                                        "GetNameOwner");
    const char* name = "fi.w1.wpa_supplicant1";
    dbus_message_append_args(message, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(connection, message, 2000, &error);
    dbus_message_unref(message);
    std::string owner;
    if (reply) {
        const char* unique = nullptr;
        // unique points into the reply, so it is copied before the reply is released.
        if (dbus_message_get_args(reply, &error, DBUS_TYPE_STRING, &unique, DBUS_TYPE_INVALID)) owner = unique;
        dbus_message_unref(reply);
    }
    dbus_error_free(&error);
    return owner;
}

// Appends the strings in order, then the int32 if asked: emit sends two strings and a number,
// setState one string. An error reply or 10 seconds without an answer gives false; the content of
// a good reply is dropped.
bool SupplicantBus::call(const char* method, const std::vector<std::string>& strings, int number, bool withNumber) {
    DBusConnection* connection = testConnection();
    if (!connection) return false;
    DBusMessage* message = dbus_message_new_method_call("fi.w1.wpa_supplicant1", "/fi/w1/wpa_supplicant1/Interfaces/0",
                                                        "fi.w1.wpa_supplicant1.Test", method);
    DBusMessageIter iter;
    dbus_message_iter_init_append(message, &iter);
    for (const std::string& text : strings) {
        const char* value = text.c_str();
        dbus_message_iter_append_basic(&iter, DBUS_TYPE_STRING, &value);
    }
    if (withNumber) {
        const dbus_int32_t value = number;
        dbus_message_iter_append_basic(&iter, DBUS_TYPE_INT32, &value);
    }
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(connection, message, 10000, &error);
    dbus_message_unref(message);
    dbus_error_free(&error);
    if (!reply) return false;
    dbus_message_unref(reply);
    return true;
}

bool SupplicantBus::emit(const std::string& member, const std::string& mac, int count) {
    return call("Emit", {member, mac}, count, true);
}

bool SupplicantBus::noReply(const std::string& method) { return call("NoReply", {method}, 0, false); }

bool SupplicantBus::setState(const std::string& state) { return call("SetState", {state}, 0, false); }

bool SupplicantBus::makeGroupInterface(const std::string& phoneMac) {
    // Made from inside "phone": its holder's parent is the process whose network namespace
    // the test shares, so the group end lands here.
    const int status = qotest::runInPeer(
        "phone", {"/bin/sh", "-p", "-c",
                  "ip link add phone0 address " + phoneMac +
                      " type veth peer name p2p-wlan0-0 netns $(cut -d' ' -f4 /proc/$PPID/stat)"});
    // The destructor deletes the link only when this is set; deleting one veth end removes phone0
    // too.
    groupInterface_ = status == 0;
    return groupInterface_;
}

}  // namespace nwtest
