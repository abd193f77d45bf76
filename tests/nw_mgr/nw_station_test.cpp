// The station Wi-Fi manager in process (nw_station_rig.h): its requests, the retry and the
// recovery, the association from wpa_supplicant's interface state with a real lease from
// "ap", the start without wpa_supplicant, and the link report and rate readers.
#include <errno.h>
#include <mqueue.h>
#include <sys/stat.h>
#include <time.h>

#include <functional>
#include <future>
#include <thread>

#include "nw_station_rig.h"
#include "nw_wifi_link.h"

namespace {

using nwtest::elementOf;
using nwtest::linkUp;
using nwtest::ScopedEnv;
using nwtest::StationRig;

const char* const kShop = R"({"ssid":"Shop","password":"secret-pass","security":"WPA2-Personal"})";

// Follows element, backupDetails and apDetails down to the network name. A null element or a
// missing level gives "", so callers can pass the result of elementOf unchecked.
std::string backupSsid(QoInterfaces* element) {
    QoInterfaceBackupDetails* backup = nullptr;
    QoInterfaceAPDetails* ap = nullptr;
    std::string ssid;
    if (element && element->getBackupDetails(&backup) && backup && backup->getApDetails(&ap) && ap) ap->getSsid(&ssid);
    return ssid;
}

// Gives "" when the element, its info or its status is missing, and "error" when a status is there
// but is neither enabled nor disabled. A failed comparison thus tells an unpublished status from a
// wrong one.
std::string infoNetworkStatus(QoInterfaces* element) {
    QoInterfaceInfo* info = nullptr;
    QoInterfaceStatus* status = nullptr;
    QoInterfaceStatus::networkStatusEnum value = QoInterfaceStatus::kNetworkStatusError;
    if (!element || !element->getInfo(&info) || !info || !info->getStatus(&status) || !status ||
        !status->getNetworkStatus(&value))
        return "";
    return value == QoInterfaceStatus::kNetworkStatusEnabled    ? "enabled"
           : value == QoInterfaceStatus::kNetworkStatusDisabled ? "disabled"
                                                                : "error";
}

// A null element gives kAdapterTypeError, which differs from the kAdapterTypeUnknown that element
// 0 has before anything is published.
QoInterfaces::adapterTypeEnum adapterType(QoInterfaces* element) {
    QoInterfaces::adapterTypeEnum type = QoInterfaces::kAdapterTypeError;
    if (element) element->getAdapterType(&type);
    return type;
}

// ---------------------------------------------------------------- requests

struct RequestCase {
    // Becomes part of the generated test name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    // Takes the base class because StationRequests, which needs this type as its parameter, is
    // declared only below.
    std::function<void(StationRig&)> run;
};
// Lets GoogleTest show a case by its name in messages instead of dumping the bytes of the struct.
void PrintTo(const RequestCase& c, std::ostream* out) { *out << c.name; }

// The cases are lambdas outside the class and cannot reach the protected members of StationRig, so
// the using lines make the needed ones public. A case that uses another member needs another line
// here.
class StationRequests : public StationRig, public ::testing::WithParamInterface<RequestCase> {
public:
    using StationRig::associate;
    using StationRig::bus_;
    using StationRig::command;
    using StationRig::pump;
    using StationRig::request;
    using StationRig::standins;
    using StationRig::tree;
    using StationRig::wifi_;
};

// Each table entry runs as a test of its own with a newly built rig, so no state passes from one
// case to the next.
TEST_P(StationRequests, Case) { GetParam().run(*this); }

// Each entry casts the rig back to StationRequests. That holds because the only caller, the Case
// test, passes itself. A failed ASSERT leaves the lambda, which is the whole body of the test.
const RequestCase kRequests[] = {
    {"AssociateAddsAndSelectsTheNetworkAndBacksItUp",
     [](StationRig& rig) {
         auto& r = static_cast<StationRequests&>(rig);
         r.associate("Shop", "secret-pass");
         // The disconnect goes through wpa_cli and shows in the tools' log, while adding and
         // selecting the network go over the bus and show in its recorded calls.
         EXPECT_NE(r.standins().find("wpa_cli -iwlan0 disconnect\n"), std::string::npos) << r.standins();
         const auto added = r.bus_->callsOf("AddNetwork");
         ASSERT_EQ(added.size(), 1u) << r.bus_->calls().size();
         EXPECT_NE(added[0].find("ssid:s=Shop psk:s=secret-pass key_mgmt:s=WPA-PSK"), std::string::npos) << added[0];
         ASSERT_EQ(r.bus_->callsOf("SelectNetwork").size(), 1u);
         // The network is selected by its object path on the bus, not by its name.
         EXPECT_NE(r.bus_->callsOf("SelectNetwork")[0].find("/Networks/"), std::string::npos);
         // The backup is in the tree right after the request, although no state change has
         // reported a connection yet.
         EXPECT_EQ(backupSsid(elementOf(r.tree(), 0)), "Shop");
         // The status element carries no pass phrase; the backup does.
         std::string info = r.wifi_->GetInterfaceInfo();
         EXPECT_EQ(info.find("secret-pass"), std::string::npos) << info;
         EXPECT_NE(r.wifi_->getBackup().find("secret-pass"), std::string::npos);
     }},
    {"EnableWithoutAStoredNetworkBringsTheLinkUpAndAsksNothing",
     [](StationRig& rig) {
         auto& r = static_cast<StationRequests&>(rig);
         // The rig must begin with the link down, or the check after the command would prove
         // nothing.
         ASSERT_FALSE(linkUp("wlan0"));
         r.command("enable");
         EXPECT_TRUE(linkUp("wlan0"));
         // The message after << is evaluated only when the check fails, so calls()[0] is not
         // reached on an empty list.
         EXPECT_TRUE(r.bus_->calls().empty()) << r.bus_->calls()[0];
         EXPECT_NE(r.standins().find("iw wlan0 set power_save off\n"), std::string::npos);
         EXPECT_NE(r.standins().find("wpa_supplicant -B -u -iwlan0 -c"), std::string::npos);
         QoInterfaces* element = elementOf(r.tree(), 0);
         EXPECT_EQ(infoNetworkStatus(element), "enabled");
         QoInterfaceWiFiStatus* status = nullptr;
         EXPECT_TRUE(element && element->getWifiStatus(&status) && status);
     }},
    {"DisableTakesTheLinkDown",
     [](StationRig& rig) {
         auto& r = static_cast<StationRequests&>(rig);
         r.command("enable");
         ASSERT_TRUE(linkUp("wlan0"));
         r.command("disable");
         EXPECT_FALSE(linkUp("wlan0"));
         EXPECT_EQ(infoNetworkStatus(elementOf(r.tree(), 0)), "disabled");
     }},
    {"ScanAsksOnceUntilItTimesOut",
     [](StationRig& rig) {
         auto& r = static_cast<StationRequests&>(rig);
         r.command("scan");
         r.command("scan");
         // The second request is dropped while the first scan is pending, which scanState 1 stands
         // for.
         ASSERT_EQ(r.bus_->callsOf("Scan").size(), 1u);
         EXPECT_NE(r.bus_->callsOf("Scan")[0].find("Type:s=passive"), std::string::npos);
         EXPECT_EQ(r.wifi_->lastAp().scanState, 1);
         // No ScanDone: 30 s on, the scan counts as timed out and may be asked again.
         ASSERT_TRUE(r.pump([&] { return r.wifi_->lastAp().scanState == 3; }));
         r.command("scan");
         EXPECT_EQ(r.bus_->callsOf("Scan").size(), 2u);
     }},
    {"ConfigureStaticWhileNotAssociatedStoresAndAppliesNothing",
     [](StationRig& rig) {
         auto& r = static_cast<StationRequests&>(rig);
         r.command("enable");
         r.command("configureStatic",
                   R"(,"staticConfig":{"networkStatus":"enabled","ipConfig":"static","ip":"10.2.0.7","subnetMask":"255.255.255.0"})");
         // The address is kept with the command's attributes, while the interface itself still
         // reports 0.0.0.0. The link is up here, so it is the missing association that holds the
         // setting back.
         EXPECT_EQ(r.wifi_->wlan0().commandAttributes().ip, "10.2.0.7");
         EXPECT_EQ(nw_ioctl_get_ip("wlan0"), "0.0.0.0");
     }},
    {"ElementsWithOnlyInfoOrOnlyAScanListDoNothing",
     [](StationRig& rig) {
         auto& r = static_cast<StationRequests&>(rig);
         // Starting the manager may already have written to the log, so the check is for an
         // unchanged log and not for an empty one.
         const std::string before = r.standins();
         r.request(R"({"id":2,"adapterType":"wifi","info":{"apDetails":{"ssid":"Other"}}})");
         r.request(R"({"id":2,"adapterType":"wifi","scannedList":[{"id":1,"apDetails":{"ssid":"Other"}}]})");
         EXPECT_TRUE(r.bus_->calls().empty());
         EXPECT_EQ(r.standins(), before);
         EXPECT_EQ(r.wifi_->lastAp().ssid, std::string());
         // Element 0 as the tree starts: nothing published.
         EXPECT_EQ(adapterType(elementOf(r.tree(), 0)), QoInterfaces::kAdapterTypeUnknown);
     }},
    {"AWholeStoredEntryReconnectsToItsBackedUpNetwork",
     [](StationRig& rig) {
         auto& r = static_cast<StationRequests&>(rig);
         // An entry with info, config, scannedList and backupDetails together is treated as a
         // stored one. The network joined is Depot from the backup, not Old from the info, and the
         // link comes up without an enable command.
         r.request(R"({"id":2,"adapterType":"wifi","info":{"apDetails":{"ssid":"Old"}},"config":{"command":"unknown"},)"
                   R"("scannedList":[],"backupDetails":{"apDetails":{"ssid":"Depot","password":"depot-pass",)"
                   R"("security":"WPA2-Personal"},"networkStatus":{"networkStatus":"enabled","ipConfig":"dhcp"}}})");
         const auto added = r.bus_->callsOf("AddNetwork");
         ASSERT_EQ(added.size(), 1u);
         EXPECT_NE(added[0].find("ssid:s=Depot psk:s=depot-pass"), std::string::npos) << added[0];
         EXPECT_EQ(r.bus_->callsOf("SelectNetwork").size(), 1u);
         EXPECT_TRUE(linkUp("wlan0"));
         EXPECT_EQ(backupSsid(elementOf(r.tree(), 0)), "Depot");
     }},
    {"ABackupOfNetworkStatusErrorPublishesDisabled",
     [](StationRig& rig) {
         auto& r = static_cast<StationRequests&>(rig);
         // The stored details name a network but carry no network status of their own.
         QoInterfaceBackupDetails stored("backupDetails");
         QoInterfaceAPDetails ap("apDetails");
         ap.setSsid("Depot");
         stored.setApDetails(ap);
         // Called directly, without a request. Afterwards the requested network status is 2, the
         // backup text says "disabled", and the bus has been asked nothing.
         r.wifi_->AttemptToConnectLastAP(stored, 2, true);
         EXPECT_EQ(r.wifi_->requestedAp().networkStatus, 2);
         const std::string backup = r.wifi_->getBackup();
         EXPECT_NE(backup.find(R"("networkStatus":{"networkStatus":"disabled")"), std::string::npos) << backup;
         EXPECT_TRUE(r.bus_->calls().empty());
     }},
};

INSTANTIATE_TEST_SUITE_P(Station, StationRequests, ::testing::ValuesIn(kRequests),
                         [](const ::testing::TestParamInfo<RequestCase>& info) { return info.param.name; });

// ---------------------------------------------------------------- retry and recovery

TEST_F(StationRig, RetryThenRecoveryTakesTheLinkDownAndUpAgain) {
    // With a count of 2, expiries one to three leave the link alone and the fourth starts the
    // recovery. No state change is reported in this test, so the retry keeps running.
    wifi_->setRecoverEnableCount(2);
    wifi_->setenableWaitTime(10);
    wifi_->setenableWaitTime(0);  // keeps 10
    EXPECT_EQ(wifi_->enableWaitTime(), 10);
    command("enable");
    associate("Shop", "secret-pass");
    ASSERT_TRUE(linkUp("wlan0"));
    // Three expiries keep the link; the fourth takes it down.
    ASSERT_TRUE(pump([&] { return wifi_->autoConnectCountValue() == 3; }));
    EXPECT_TRUE(linkUp("wlan0"));
    EXPECT_EQ(wifi_->lastAp().state, 3);
    ASSERT_TRUE(pump([&] { return wifi_->recoveryInProgress(); }));
    const auto down = std::chrono::steady_clock::now();
    EXPECT_FALSE(linkUp("wlan0"));
    // One notification for each expiry. pump empties the queue again after running the timers and
    // before asking its condition, so the fourth is already counted here.
    EXPECT_EQ(notifications_.size(), 4u);
    EXPECT_NE(notifications_[0].find(R"("signalType":"autoConnect")"), std::string::npos) << notifications_[0];
    EXPECT_FALSE(wifi_->retryArmed());
    // Up again 10 s (scaled) later, the retry armed and the count starting again.
    ASSERT_TRUE(pump([&] { return !wifi_->recoveryInProgress(); }));
    // 10 s at scale 100 are 100 ms. The clock is read slightly after the link went down, so the
    // lower bound is 90 ms.
    EXPECT_GE(qotest::msSince(down), 90);
    EXPECT_TRUE(linkUp("wlan0"));
    EXPECT_TRUE(wifi_->retryArmed());
    EXPECT_EQ(notifications_.size(), 5u);
    // The count reaching 1 shows that the recovery cleared the earlier expiries; without that it
    // would have gone on from four.
    ASSERT_TRUE(pump([&] { return wifi_->autoConnectCountValue() == 1; }));
    EXPECT_FALSE(wifi_->recoveryInProgress());
}

// The retry's notification is sent by the main thread, the queue's only reader: on a full
// queue it is lost rather than waited for, which would wait for ever.
TEST_F(StationRig, RetryExpiryOnAFullQueueDoesNotWaitForRoom) {
    command("enable");
    associate("Shop", "secret-pass");
    // A deadline at the epoch has long passed, so mq_timedsend on a full queue fails at once with
    // ETIMEDOUT where a plain send would block.
    const struct timespec past {};
    const std::string filler = "filler";
    while (mq_timedsend(loop_.get(), filler.c_str(), filler.size() + 1, 1, &past) == 0) {
    }
    // Shows that the filling stopped because the queue was full and not because of some other send
    // error.
    ASSERT_EQ(errno, ETIMEDOUT);

    // The loop's turns: the due timers run until the retry has.
    std::future<bool> handled = std::async(std::launch::async, [&] {
        return qotest::waitUntil(
            [&] {
                timers_.runDue();
                return wifi_->autoConnectCountValue() == 1;
            },
            brokertest::kPatienceMs, std::chrono::milliseconds(2));
    });
    // The inner wait gives up after kPatienceMs and returns false. Waiting twice as long here
    // means that a future still not ready is a blocked send and not merely a slow retry.
    const bool returned = handled.wait_for(std::chrono::milliseconds(2 * brokertest::kPatienceMs)) ==
                          std::future_status::ready;
    // A manager stuck in its send is let go before the test ends.
    for (std::string text; handled.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready;)
        receive(text);
    // Checked only after the draining loop has seen the future ready: the destructor of a
    // std::async future waits for its thread, so leaving earlier with a blocked send would hang
    // the test.
    ASSERT_TRUE(returned) << "the retry waited for room on its own queue";
    EXPECT_TRUE(handled.get());
    // The expiry was counted and the state moved on although its notification found no room.
    EXPECT_EQ(wifi_->autoConnectCountValue(), 1);
    EXPECT_EQ(wifi_->lastAp().state, 3);
}

// Retry periods that pass while the loop is busy run once when it turns again: run once per
// period, they would count retries at once that were never a period apart.
TEST_F(StationRig, RetryPeriodsBehindABusyLoopRunOnce) {
    // No state change follows the two commands, so the retry stays armed.
    command("enable");
    associate("Shop", "secret-pass");
    // Four retry periods (0.3 s at this scale) without a turn of the loop.
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    // 1300 ms cover four periods of 300 ms, which end at 1200 ms. This single run still counts one
    // retry and posts one notification.
    timers_.runDue();
    EXPECT_EQ(wifi_->autoConnectCountValue(), 1);
    int notices = 0;
    for (std::string text; receive(text);)
        if (text.find(R"("signalType":"autoConnect")") != std::string::npos) ++notices;
    EXPECT_EQ(notices, 1);
}

// Needs no rig: the manager is not initialised, so a null api and an unconnected bus object are
// enough for the setters. Zero is ignored by both, which leaves 180 for the wait time and 60 for
// the recovery count.
TEST(StationWaitTime, ZeroKeepsTheDefault) {
    NwDbusConnections dbus;
    QoLoopTimers timers;
    WiFiMgr wifi(nullptr, "", dbus, timers);
    wifi.setenableWaitTime(0);
    EXPECT_EQ(wifi.enableWaitTime(), 180);
    wifi.setRecoverEnableCount(0);
    EXPECT_EQ(wifi.recoverEnableCount(), 60);
}

// ---------------------------------------------------------------- association

TEST_F(StationRig, CompletedStateAssociatesAndLeasesFromTheAccessPoint) {
    // The address server has to be running before "completed" is reported, because the lease is
    // taken as part of the association.
    ASSERT_NO_FATAL_FAILURE(startAccessPoint());
    command("enable");
    associate("Shop", "secret-pass");
    // Selecting a network is not enough: the tree says "associated" only after the bus has
    // reported "completed".
    EXPECT_EQ(wifiStatusInTree(), "disassociated");
    ASSERT_TRUE(bus_->setState("completed"));
    ASSERT_TRUE(pump([&] { return wifi_->lastAp().connectedState == 1; }));
    EXPECT_EQ(wifi_->lastAp().lastState, 2);
    // A retry left armed would keep counting towards the recovery, which takes the link down.
    EXPECT_FALSE(wifi_->retryArmed());
    const std::string leased = nw_ioctl_get_ip("wlan0");
    EXPECT_EQ(leased.rfind("10.2.0.1", 0), 0u) << leased;
    EXPECT_EQ(wifiStatusInTree(), "associated");
    // tree() keeps the parsed document until its next call, and wifiStatusInTree calls it too. The
    // element and the nodes below it are therefore fetched after that call and used before the
    // next one.
    QoInterfaces* element = elementOf(tree(), 0);
    QoInterfaceInfo* info = nullptr;
    QoInterfaceStatus* status = nullptr;
    std::string ip, ssid;
    ASSERT_TRUE(element && element->getInfo(&info) && info && info->getStatus(&status) && status);
    status->getIp(&ip);
    status->getSsid(&ssid);
    EXPECT_EQ(ip, leased);
    EXPECT_EQ(ssid, "Shop");

    ASSERT_TRUE(bus_->setState("disconnected"));
    // Only the state signal changes here, and it alone must bring both the manager and the tree
    // back to disassociated.
    ASSERT_TRUE(pump([&] { return wifi_->lastAp().connectedState == 0; }));
    EXPECT_EQ(wifiStatusInTree(), "disassociated");
}

// wpa_supplicant absent at start: a request only keeps the info and publishes "disabled".
TEST_F(StationRig, WithoutSupplicantARequestOnlyPublishesDisabled) {
    // The manager goes first because it uses dbus_, then the connection is closed, then the bus
    // itself is removed. start() afterwards finds no wlan0 and returns false, but leaves the
    // manager in place, so requests can still be handed to it.
    wifi_.reset();
    nw_dbus_shutdown(dbus_);
    bus_.reset();
    ASSERT_FALSE(start());
    EXPECT_FALSE(wifi_->initialised());
    request(R"({"id":2,"adapterType":"wifi","config":{"command":"associate","apDetails":)" + std::string(kShop) + "}}");
    EXPECT_EQ(standins().find("wpa_cli"), std::string::npos);
    // The associate request is not taken over as the wanted network, so there is nothing to
    // reconnect to later.
    EXPECT_EQ(wifi_->requestedAp().ssid, std::string());
    QoInterfaces* element = elementOf(tree(), 0);
    EXPECT_EQ(adapterType(element), QoInterfaces::kAdapterTypeWifi);
    EXPECT_EQ(infoNetworkStatus(element), "disabled");
    // A whole entry keeps its info as the last access point.
    request(R"({"id":2,"adapterType":"wifi","info":{"apDetails":{"ssid":"Kept","rssi":-40}},)"
            R"("config":{"command":"unknown"},"scannedList":[]})");
    // ssid is a C string here, so it is compared by content and not by address.
    EXPECT_STREQ(wifi_->lastAp().ssid, "Kept");
    EXPECT_EQ(wifi_->lastAp().rssi, -40);
    EXPECT_EQ(infoNetworkStatus(elementOf(tree(), 0)), "disabled");
}

// ---------------------------------------------------------------- link report

const char* const kReport =
    "Connected to 02:00:00:00:01:00 (on wlan0)\n"
    "\tSSID: Shop\n"
    "\tfreq: 2437\n"
    "\tRX: 1500 bytes (12 packets)\n"
    "\tTX: 900 bytes (8 packets)\n"
    "\tsignal: -40 dBm\n"
    "\ttx bitrate: 54.0 MBit/s\n";

// The figures as they appear in the interface document, gathered in one place so that a test can
// compare two reports.
struct Figures {
    int channel, rxBytes, rxPackets, txBytes, txPackets, bitRate;
    std::string speed;
};

Figures figuresOf(const std::string& info) {
    std::shared_ptr<qoJsonObj> object = nwtest::parse(info);
    // -1 stays in the numbers when a node is missing from the document, which keeps "not found"
    // apart from the zeroes of an unconnected link.
    Figures figures{-1, -1, -1, -1, -1, -1, ""};
    QoInterfaces* element = elementOf(object, 0);
    QoInterfaceInfo* node = nullptr;
    QoInterfaceStatus* status = nullptr;
    QoInterfaceDiagnostics* diagnostics = nullptr;
    if (!element || !element->getInfo(&node) || !node || !node->getStatus(&status) || !status ||
        !node->getDiagnostics(&diagnostics) || !diagnostics)
        return figures;
    status->getChannel(&figures.channel);
    status->getBitRate(&figures.bitRate);
    status->getSpeed(&figures.speed);
    diagnostics->getRxByteCount(&figures.rxBytes);
    diagnostics->getRxPacketCount(&figures.rxPackets);
    diagnostics->getTxByteCount(&figures.txBytes);
    diagnostics->getTxPacketCount(&figures.txPackets);
    return figures;
}

// One manager serves all reports of a test, so a second report shows what is kept from the first.
// It is not initialised and has no api, since only GetInterfaceInfo is called.
class LinkReport : public ::testing::Test {
protected:
    LinkReport() : rootEnv_("QO_ROOT", root_.path()) { runner_.useHere(); }
    Figures report(const std::string& text) {
        ScopedEnv output("QO_STANDIN_OUT_iw", text);
        return figuresOf(wifi_.GetInterfaceInfo());
    }
    qotest::TempDir root_;
    ScopedEnv rootEnv_;
    qotest::RunnerFolder runner_;
    NwDbusConnections dbus_;
    QoLoopTimers timers_;
    WiFiMgr wifi_{nullptr, "", dbus_, timers_};
};

TEST_F(LinkReport, FiguresOfAConnectedReport) {
    const Figures figures = report(kReport);
    // The channel is derived from the frequency: (2437 - 2407) / 5 = 6.
    EXPECT_EQ(figures.channel, 6);
    EXPECT_EQ(figures.rxBytes, 1500);
    EXPECT_EQ(figures.rxPackets, 12);
    EXPECT_EQ(figures.txBytes, 900);
    EXPECT_EQ(figures.txPackets, 8);
    EXPECT_EQ(figures.bitRate, 54000000);
    // The speed is the text after "tx bitrate:", with its leading space kept and "/s" written out
    // as "per second".
    EXPECT_EQ(figures.speed, " 54.0 MBit per second");
    // Shows that the figures came from running iw for wlan0.
    EXPECT_NE(qotest::readFile(root_.path() + "/standins.log").find("iw dev wlan0 link\n"), std::string::npos);
}

TEST_F(LinkReport, WithoutItsFrequencyLineNothingChanges) {
    report(kReport);
    // Lacks the freq line, so the whole report is passed over, including the counters it does
    // hold: 1500 received bytes stay and 7 is not taken.
    std::string other = "\tRX: 7 bytes (1 packets)\n\tTX: 5 bytes (1 packets)\n\ttx bitrate: 6.5 MBit/s\n";
    const Figures figures = report(other);
    EXPECT_EQ(figures.channel, 6);
    EXPECT_EQ(figures.rxBytes, 1500);
    EXPECT_EQ(figures.txPackets, 8);
    EXPECT_EQ(figures.bitRate, 54000000);
}

TEST_F(LinkReport, NotConnectedZeroesTheFigures) {
    report(kReport);
    // This is an explicit statement that there is no link, so the earlier figures are cleared,
    // unlike with a report that merely lacks its frequency.
    const Figures figures = report("Not connected.");
    EXPECT_EQ(figures.channel, 0);
    EXPECT_EQ(figures.rxBytes, 0);
    EXPECT_EQ(figures.rxPackets, 0);
    EXPECT_EQ(figures.txBytes, 0);
    EXPECT_EQ(figures.txPackets, 0);
    EXPECT_EQ(figures.bitRate, 0);
    EXPECT_EQ(figures.speed, "");
}

// The number is multiplied by its unit, so 6.5 MBit/s gives 6500000, and text after the unit is
// ignored. An unknown unit, a missing "/s" or a value that is no number gives 0. The largest case,
// 1000000000, still fits in int32_t.
TEST(LinkRate, BitRateOfARateLine) {
    const struct {
        const char* line;
        int32_t bits;
    } cases[] = {
        {"\ttx bitrate: 6.5 MBit/s MCS 0", 6500000},
        {"\ttx bitrate: 300 kbit/s", 300000},
        {"\ttx bitrate: 1.0 Gbit/s", 1000000000},
        {"\ttx bitrate: 54.0 Xbit/s", 0},
        {"\ttx bitrate: 54.0 MBit", 0},
        {"\ttx bitrate: fast MBit/s", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(mapSpeedtoBitrate(c.line), c.bits) << c.line;
}

// 99999999999 is above the int32_t limit of 2147483647 and reads as 0, yet the packet count on the
// same line is still taken. In the TX line neither figure can be read, so both are 0, and the
// lines after it are read as usual.
TEST(LinkRate, CountersOutOfRangeReadAsZero) {
    const WifiLinkFigures figures =
        readLinkReport("\tfreq: 5180\n\tRX: 99999999999 bytes (3 packets)\n\tTX: x bytes\n\ttx bitrate: 1.0 MBit/s\n");
    EXPECT_EQ(figures.frequency, 5180);
    EXPECT_EQ(figures.rxByteCount, 0);
    EXPECT_EQ(figures.rxPacketCount, 3);
    EXPECT_EQ(figures.txByteCount, 0);
    EXPECT_EQ(figures.txPacketCount, 0);
    EXPECT_EQ(figures.bitRate, 1000000);
}

}  // namespace
