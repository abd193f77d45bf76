// From a published station "associate" to the wpa_supplicant stand-in's SelectNetwork record,
// through the broker and qo_nw_mgr, next to its floor in the same run: a subscriber's
// publish-to-notification latency through the same broker, plus the same wpa_cli run and the
// two D-Bus calls (AddNetwork with the same dictionary, SelectNetwork) from a minimal libdbus
// client, ending at the same record. Rounds alternate; medians are compared. Ends with the
// ratio program / floor; the goal is 1.5 at most.
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_ratio.h"
#include "broker_test_support.h"
#include "nw_dbus_dict.h"
#include "nw_supplicant_bus.h"
#include "qo_net_rig.h"
#include "qo_runner.h"
#include "qo_runner_folder.h"
#include "qo_settings.h"
#include "qo_test_support.h"

namespace {

using brokertest::BrokerProcess;
using brokertest::Component;
using brokertest::kPatienceMs;

const char* const kPath = "/fi/w1/wpa_supplicant1/Interfaces/0";

// The steady clock does not jump when the system time is set, and the fractional milliseconds keep
// short rounds comparable.
double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Takes its own copy, so the caller's values stay in round order for the per-round printout. With
// 9 values it returns index 4, the middle one; with an even number, the upper of the two middle
// ones (index 4 of 8). The list must not be empty.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

bool selected(nwtest::SupplicantBus& bus, size_t count) {
    return qotest::waitUntil([&] { return bus.callsOf("SelectNetwork").size() >= count; }, kPatienceMs,
                             std::chrono::microseconds(200));
}

// Takes over the caller's reference to `message`, which must not be used afterwards. A failed call
// or an error reply both come back as null, with the error text dropped; any other reply belongs
// to the caller, who must unref it. The timeout of -1 means libdbus's default.
DBusMessage* callOf(DBusConnection* connection, DBusMessage* message) {
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(connection, message, -1, &error);
    dbus_message_unref(message);
    dbus_error_free(&error);
    return reply;
}

// What the manager's request comes down to: wpa_cli, AddNetwork, SelectNetwork.
bool minimalAssociate(DBusConnection* connection, const std::string& ssid) {
    // Run for its share of the time; its outcome is not looked at.
    qo::run({"wpa_cli", "-iwlan0", "disconnect"});
    DBusMessage* add = dbus_message_new_method_call("fi.w1.wpa_supplicant1", kPath, "fi.w1.wpa_supplicant1.Interface",
                                                    "AddNetwork");
    DBusMessageIter iter, dict;
    dbus_message_iter_init_append(add, &iter);
    // The dictionary is a container opened inside `iter`: it must be closed with the same pair of
    // iterators before the message is sent.
    dbus_dict_open_write(&iter, &dict);
    dbus_dict_append_string(&dict, "ssid", ssid.c_str());
    dbus_dict_append_string(&dict, "psk", "secret-pass");
    dbus_dict_append_string(&dict, "key_mgmt", "WPA-PSK");
    dbus_dict_append_string(&dict, "auth_alg", "OPEN");
    dbus_dict_append_int32(&dict, "scan_ssid", 1);
    dbus_dict_close_write(&iter, &dict);
    DBusMessage* reply = callOf(connection, add);
    if (!reply) return false;
    const char* network = nullptr;
    std::string path;
    // `network` points into the reply's own memory, so the path is copied before the unref below.
    if (dbus_message_get_args(reply, nullptr, DBUS_TYPE_OBJECT_PATH, &network, DBUS_TYPE_INVALID)) path = network;
    dbus_message_unref(reply);
    if (path.empty()) return false;
    DBusMessage* select = dbus_message_new_method_call("fi.w1.wpa_supplicant1", kPath,
                                                       "fi.w1.wpa_supplicant1.Interface", "SelectNetwork");
    // libdbus wants the address of a pointer to the text, hence the named variable.
    const char* argument = path.c_str();
    dbus_message_append_args(select, DBUS_TYPE_OBJECT_PATH, &argument, DBUS_TYPE_INVALID);
    reply = callOf(connection, select);
    if (reply) dbus_message_unref(reply);
    // The reply is already released here; only whether there was one still counts.
    return reply != nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 9;
    // Text that is not a number reads as 0 and is raised to 1, so the medians always have a value
    // to pick.
    for (int k = 1; k < argc; ++k)
        if (std::strncmp(argv[k], "--rounds=", 9) == 0) rounds = std::max(1, std::atoi(argv[k] + 9));
    // Small queues, as in the tests: the user's queue memory is shared.
    setenv("QO_MQ_MAXMSG", "8", 0);
    // The last argument of 0 keeps a value already set in the environment.
    setenv("QO_MQ_MSGSIZE", "8192", 0);
    // In the rig as a user of its own, as the network manager's tests: busybox applets and
    // shells give root up when the real and effective user ids differ.
    qotest::enterOwnIpcNamespace("nwsb", false);
    if (!qotest::enterNetworkRigAsOwnUser()) {
        std::fprintf(stderr, "cannot set up the network rig (run as root)\n");
        return 1;
    }
    qo::openLog("nw_station_bench", LOG_ODELAY, LOG_USER);
    setlogmask(LOG_UPTO(LOG_WARNING));

    qotest::TempDir root;
    nwtest::SupplicantBus bus(root.path());
    if (!bus.ready()) {
        std::fprintf(stderr, "the bus and its stand-in did not start\n");
        return 1;
    }
    BrokerProcess broker;
    Component publisher(QO_CMPID_DEBUG_LOGGER, "/stationBenchPub", 2, 8192);
    Component subscriber(QO_CMP_ID_USBMGR, "/stationBenchSub", 4, 8192);
    // Subscribed and settled before any round, since the floor's timed publish has to come back
    // through this subscription.
    subscriber.request("subscribe", "/nmDbusNotifications");
    subscriber.settle();
    qotest::RunnerFolder runner({"ip"});
    runner.useHere();
    std::map<std::string, std::string> environment = bus.environment();
    environment["QO_RUNNER_DIR"] = runner.path();
    environment["QO_TIME_SCALE"] = "10";
    qotest::ProgramProcess program("nw_mgr", root.path(), {NW_MGR_PROGRAM}, environment);
    // Only the first text is waited for; the WiFi one is looked up once, so it must be in the log
    // by then.
    if (!program.waitForLog("waiting for message...", kPatienceMs) ||
        program.log().find("Initializing WiFi successful") == std::string::npos) {
        std::fprintf(stderr, "the program did not start\n%s", program.log().c_str());
        return 1;
    }
    DBusConnection* connection = bus.testConnection();

    std::vector<double> ours, floor;
    // SelectNetwork calls made during start-up are the starting point. Each round then adds two,
    // one from the program and one from the minimal client: from 1, round 0 waits for 2 and then
    // 3.
    size_t selects = bus.callsOf("SelectNetwork").size();
    for (int round = 0; round < rounds; ++round) {
        // A new name each round (Shop0, Shop1, ...) lets the floor tell its own notification from
        // an earlier one.
        const std::string ssid = "Shop" + std::to_string(round);
        auto start = std::chrono::steady_clock::now();
        publisher.request("publish", R"({"interfaces":[{"id":2,"adapterType":"wifi","config":{"command":"associate",)"
                                     R"("apDetails":{"ssid":")" + ssid +
                                         R"(","password":"secret-pass","security":"WPA2-Personal"}}}]})");
        if (!selected(bus, ++selects)) {
            std::fprintf(stderr, "no SelectNetwork for the associate\n%s", program.log().c_str());
            return 1;
        }
        ours.push_back(msSince(start));

        start = std::chrono::steady_clock::now();
        // Notifications still queued from before would be taken by next() below in place of this
        // round's. The clock is already running, so the draining counts towards the floor.
        subscriber.drain(0);
        publisher.request("publish", R"({"nmDbusNotifications":{"signalType":"scanDone","objPath":")" + ssid + "\"}}");
        // The operands run left to right and stop at the first failure, so the floor is the sum of
        // the three steps in sequence, and `selects` is raised only after the minimal client's
        // calls succeeded.
        if (subscriber.next().find(ssid) == std::string::npos || !minimalAssociate(connection, ssid) ||
            !selected(bus, ++selects)) {
            std::fprintf(stderr, "the minimal client's round failed\n");
            return 1;
        }
        floor.push_back(msSince(start));
    }
    program.stop();

    for (int round = 0; round < rounds; ++round)
        std::printf("round %d: program %.1f ms, floor %.1f ms\n", round, ours[round], floor[round]);
    const double ourMedian = median(ours), floorMedian = median(floor);
    std::printf("associate to SelectNetwork, %d rounds: program median %.1f ms; notification + wpa_cli + "
                "AddNetwork + SelectNetwork median %.1f ms\n",
                rounds, ourMedian, floorMedian);
    const char* label = "associate ratio to notification + wpa_cli + two D-Bus calls";
    // For example, medians of 12 ms and 10 ms give 1.20, within the goal of 1.5.
    std::printf("%s: %.2f\n", label, ourMedian / floorMedian);
    qobench::goal(label, ourMedian / floorMedian, qobench::Bound::AtMost, 1.5);
    return qobench::exitStatus();
}
