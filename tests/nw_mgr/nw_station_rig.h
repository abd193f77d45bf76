// The station manager in process, inside the network rig: the real broker with the program's
// id and a probe, a real bus with the wpa_supplicant stand-in, the real ip and udhcpc beside
// the recording stand-ins, wlan0's peer ap0 in "ap" (with a real udhcpd on demand), the queue
// the manager posts its notifications to, and the loop's timers, run on the test's thread as
// the program's loop runs them.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <memory>
#include <sstream>
#include <string>

#include "NwDbusConnections.h"
#include "WiFiMgr.h"
#include "broker_test_support.h"
#include "nw_dbus.h"
#include "nw_supplicant_bus.h"
#include "nw_test_support.h"
#include "nw_utils.h"
#include "qo_json_obj_all.h"
#include "qo_loop_timers.h"
#include "qo_net_rig.h"
#include "qo_runner_folder.h"
#include "qo_test_support.h"

namespace nwtest {

inline bool linkUp(const std::string& name) {
    const std::string flags = qotest::readFile("/sys/class/net/" + name + "/flags");
    return (std::strtol(flags.c_str(), nullptr, 16) & 1) != 0;
}

// Element 0 of an /interfaces text, or null.
inline std::shared_ptr<qoJsonObj> parse(const std::string& text) {
    QoJsonObjFactory factory;
    std::shared_ptr<qoJsonObj> object = factory.makeObj(text);
    if (!object || object->objType != kInterfacesWrapperObj) return nullptr;
    return object;
}

inline QoInterfaces* elementOf(const std::shared_ptr<qoJsonObj>& object, int id) {
    if (!object) return nullptr;
    for (const auto& element : static_cast<QoInterfacesWrapper&>(*object).interfaces) {
        int found = -1;
        if (element && element->getId(&found) && found == id) return element.get();
    }
    return nullptr;
}

class StationRig : public ::testing::Test {
protected:
    StationRig()
        : main_(QO_CMP_ID_NETWORK_MANAGER, "/stationMain", 1, 1024),
          probe_(QO_CMPID_DEBUG_LOGGER, "/stationProbe", 2, 8192),
          rootEnv_("QO_ROOT", root_.path()),
          scale_("QO_TIME_SCALE", "100"),
          runner_({"ip", "udhcpc"}),
          loop_("/stationLoop", 8, 1024) {
        runner_.useHere();
    }

    void SetUp() override {
        bus_.reset(new SupplicantBus(root_.path()));
        ASSERT_TRUE(bus_->ready());
        qotest::writeFile(root_.path() + "/standins.log", "");
        ASSERT_TRUE(start());
        bus_->clearCalls();
    }

    void TearDown() override {
        wifi_.reset();
        nw_dbus_shutdown(dbus_);
        if (udhcpd_ > 0) qotest::stopPeer("ap", udhcpd_);
        std::istringstream pids(realOutput({qotest::realProgram("pidof"), "udhcpc"}));
        for (int pid = 0; pids >> pid;) kill(pid, SIGKILL);
        qotest::runInPeer("ap", {"ip", "addr", "flush", "dev", "ap0"});
        runReal({"ip", "addr", "flush", "dev", "wlan0"});
        runReal({"ip", "link", "set", "wlan0", "down"});
        runReal({"ip", "route", "flush", "table", "main"});
        bus_.reset();
    }

    // A manager initialised on the bus: true when it found wlan0 there.
    bool start() {
        wifi_.reset(new WiFiMgr(&api_, "", dbus_, timers_));
        wifi_->setMainQueue(loop_.get());
        return wifi_->Initialize("");
    }

    // Hands an interfaces element to the manager as the loop does.
    void request(const std::string& element) {
        std::shared_ptr<qoJsonObj> object = parse("{\"interfaces\":[" + element + "]}");
        ASSERT_TRUE(object) << element;
        for (const auto& entry : static_cast<QoInterfacesWrapper&>(*object).interfaces)
            wifi_->ProcessWifiInterfaceObject(*entry, &api_);
    }
    void command(const std::string& name, const std::string& more = "") {
        request(R"({"id":2,"adapterType":"wifi","config":{"command":")" + name + "\"" + more + "}}");
    }
    void associate(const std::string& ssid, const std::string& password) {
        command("associate", R"(,"apDetails":{"ssid":")" + ssid + R"(","password":")" + password +
                                 R"(","security":"WPA2-Personal"})");
    }

    // Runs the manager's due timers on this thread, as the program's loop does, until the
    // condition holds; the texts the manager posts to its queue (the autoConnect
    // notifications) are counted. The condition is asked after each run, and a run takes a
    // periodic timer once however late it is, so a loaded machine does not run past it.
    bool pump(const std::function<bool()>& condition, int ms = brokertest::kPatienceMs) {
        return qotest::waitUntil(
            [&] {
                std::string text;
                while (receive(text)) notifications_.push_back(text);
                if (condition()) return true;
                timers_.runDue();
                while (receive(text)) notifications_.push_back(text);
                return condition();
            },
            ms, std::chrono::milliseconds(2));
    }
    bool receive(std::string& text) {
        unsigned priority = 0;
        if (!loop_.receive(text, priority, 0)) return false;
        text = text.c_str();
        return true;
    }

    // The broker's /interfaces now; kept until the next call, so elements of it stay valid.
    const std::shared_ptr<qoJsonObj>& tree() {
        probe_.drain(0);
        probe_.request("get", "/interfaces");
        tree_ = parse(probe_.next());
        return tree_;
    }
    std::string wifiStatusInTree() {
        QoInterfaces* element = elementOf(tree(), 0);
        QoInterfaceWiFiStatus* status = nullptr;
        QoInterfaceWiFiStatus::statusEnum value = QoInterfaceWiFiStatus::kStatusError;
        if (!element || !element->getWifiStatus(&status) || !status || !status->getStatus(&value)) return "";
        return value == QoInterfaceWiFiStatus::kStatusAssociated ? "associated" : "disassociated";
    }

    std::string standins() const { return qotest::readFile(root_.path() + "/standins.log"); }

    // ap0 at 10.2.0.1/24 with a real udhcpd leasing 10.2.0.100-150.
    void startAccessPoint() {
        ASSERT_EQ(qotest::runInPeer("ap", {"ip", "addr", "add", "10.2.0.1/24", "dev", "ap0"}), 0);
        ASSERT_EQ(qotest::runInPeer("ap", {"ip", "link", "set", "ap0", "up"}), 0);
        const std::string folder = root_.path();
        qotest::writeFile(folder + "/ap.leases", "");
        qotest::writeFile(folder + "/ap.conf", "start 10.2.0.100\nend 10.2.0.150\ninterface ap0\nlease_file " +
                                                   folder + "/ap.leases\npidfile " + folder +
                                                   "/ap.pid\noption subnet 255.255.255.0\noption router 10.2.0.1\n");
        udhcpd_ = qotest::startPeer("ap", {qotest::realProgram("udhcpd"), "-f", folder + "/ap.conf"});
        ASSERT_GT(udhcpd_, 0);
    }

    brokertest::BrokerProcess broker_;
    brokertest::Component main_;
    brokertest::Component probe_;
    qotest::TempDir root_;
    ScopedEnv rootEnv_;
    ScopedEnv scale_;
    qotest::RunnerFolder runner_;
    qotest::RawQueue loop_;
    QoPushpullApi api_;
    std::unique_ptr<SupplicantBus> bus_;
    NwDbusConnections dbus_;  // before the manager, which uses it
    QoLoopTimers timers_;     // the program loop's, run by pump
    std::unique_ptr<WiFiMgr> wifi_;
    std::vector<std::string> notifications_;
    std::shared_ptr<qoJsonObj> tree_;
    pid_t udhcpd_ = -1;
};

}  // namespace nwtest
