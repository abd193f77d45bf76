// The installed programs that talk to the service manager, started as their units start them
// (the unit's ExecStart, the program from the staging root) with the test as the service
// manager (NOTIFY_SOCKET): READY=1 comes once the program's queue is up, and WATCHDOG=1 comes
// often enough for the unit's WatchdogSec. The programs feed at fixed periods (WATCHDOG_USEC
// is not read), which QO_TIME_SCALE shortens; a gap times the scale stands for the gap at
// full speed, and must stay within half of WatchdogSec, as the service manager advises.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <mqueue.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "broker_test_support.h"
#include "qo_notify_listener.h"
#include "qo_program.h"
#include "qo_settings.h"
#include "qo_test_support.h"

namespace {

using brokertest::kPatienceMs;

const std::string kInstallRoot = QO_INSTALL_ROOT;

// What a test needs of an installed unit.
struct Unit {
    std::string type;
    std::vector<std::string> argv;  // the program from the staging root, then the unit's arguments
    long watchdogSec = 0;           // 0: no watchdog
};

Unit readUnit(const std::string& name) {
    const std::string file = kInstallRoot + "/lib/systemd/system/" + name + ".service";
    std::ifstream in(file);
    EXPECT_TRUE(in.good()) << file;
    Unit unit;
    std::string line;
    while (std::getline(in, line)) {
        const size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = line.substr(0, equals), value = line.substr(equals + 1);
        if (key == "Type") unit.type = value;
        if (key == "WatchdogSec") {
            size_t used = 0;
            unit.watchdogSec = std::stol(value, &used);
            EXPECT_EQ(used, value.size()) << "WatchdogSec in plain seconds: " << value;
        }
        if (key == "ExecStart") {
            std::istringstream words(value);
            std::string word;
            while (words >> word) unit.argv.push_back(unit.argv.empty() ? kInstallRoot + word : word);
        }
    }
    EXPECT_FALSE(unit.argv.empty()) << file;
    return unit;
}

bool queueExists(const std::string& name) {
    const mqd_t mq = mq_open(qo::ipcName(name).c_str(), O_RDONLY);
    if (mq == (mqd_t)-1) return false;
    mq_close(mq);
    return true;
}

// The service manager's side for one program: records whether `queue` existed when READY=1
// arrived.
class ServiceManager {
public:
    explicit ServiceManager(const std::string& queue)
        : listener_([this, queue](const std::string& text) {
              if (text == "READY=1") queueAtReady_ = queueExists(queue);
          }) {}
    qotest::NotifyListener& listener() { return listener_; }
    bool queueAtReady() const { return queueAtReady_; }

private:
    std::atomic<bool> queueAtReady_{false};
    qotest::NotifyListener listener_;
};

std::unique_ptr<qotest::ProgramProcess> startUnit(const std::string& name, const Unit& unit, const std::string& root,
                                                  ServiceManager& manager, std::map<std::string, std::string> environment) {
    environment["NOTIFY_SOCKET"] = manager.listener().path();
    return std::make_unique<qotest::ProgramProcess>(name, root, unit.argv, environment);
}

// Queues that hold the remote gateway's and the log consumer's start-up bursts (the broker
// makes a missing registered queue with its own geometry: the same).
const std::map<std::string, std::string> kDeepQueues = {{"QO_MQ_MAXMSG", "16"}, {"QO_MQ_MSGSIZE", "4096"}};

class InstalledBroker {
public:
    explicit InstalledBroker(const std::map<std::string, std::string>& environment = {})
        : manager_("/pushpull"), unit_(readUnit("pushpull_data")) {
        process_ = startUnit("broker", unit_, root_.path(), manager_, environment);
    }
    bool ready() { return manager_.listener().waitFor("READY=1", 1, kPatienceMs); }
    ServiceManager& manager() { return manager_; }
    const Unit& unit() const { return unit_; }
    qotest::ProgramProcess& process() { return *process_; }

private:
    qotest::TempDir root_;
    ServiceManager manager_;
    Unit unit_;
    std::unique_ptr<qotest::ProgramProcess> process_;
};

// Watches a running program's WATCHDOG=1 for windowMs after its first one: at least three come,
// and no gap between two of them, nor the silence since the last, times the time scale exceeds
// half of WatchdogSec.
void expectFedForItsUnit(const qotest::NotifyListener& listener, const Unit& unit, long timeScale, long windowMs,
                         const qotest::ProgramProcess& program) {
    ASSERT_GT(unit.watchdogSec, 0);
    ASSERT_TRUE(listener.waitFor("WATCHDOG=1", 1, kPatienceMs)) << program.log();
    // The window ends where it was meant to, however late this thread wakes after it: what
    // came later is left out, and the silence is counted up to that end.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(windowMs);
    std::this_thread::sleep_until(end);
    std::vector<std::chrono::steady_clock::time_point> feeds;
    for (const auto& message : listener.messages())
        if (message.text == "WATCHDOG=1" && message.at <= end) feeds.push_back(message.at);
    feeds.push_back(end);
    EXPECT_GE(feeds.size(), 4u) << program.log();
    const long limitMs = unit.watchdogSec * 1000 / 2;
    for (size_t i = 1; i < feeds.size(); ++i) {
        const long gapMs = std::chrono::duration_cast<std::chrono::milliseconds>(feeds[i] - feeds[i - 1]).count();
        EXPECT_LE(gapMs * timeScale, limitMs) << "gap " << i << " of " << gapMs << " ms at scale " << timeScale;
    }
}

TEST(InstalledUnits, BrokerReadyOnceItsQueueIsUp) {
    InstalledBroker broker;
    EXPECT_EQ(broker.unit().type, "notify");
    ASSERT_TRUE(broker.ready()) << broker.process().log();
    EXPECT_TRUE(broker.manager().queueAtReady());
    brokertest::Component bus(QO_CMPID_JEKBUS, "/jekbus");
    EXPECT_TRUE(bus.settle());
    EXPECT_EQ(broker.manager().listener().count("READY=1"), 1);
}

TEST(InstalledUnits, LogConsumerReadyOnceItsQueueIsUpThenFedEveryTurn) {
    InstalledBroker broker(kDeepQueues);
    ASSERT_TRUE(broker.ready()) << broker.process().log();
    qotest::TempDir root;
    ServiceManager manager("/log_consumer");
    const Unit unit = readUnit("log_consumer");
    EXPECT_EQ(unit.type, "notify");
    // Its turn is the receive time-out of its -d option (5 s unless the unit gives one), in
    // seconds that the time scale does not shorten: two idle turns.
    auto consumer = startUnit("log_consumer", unit, root.path(), manager, kDeepQueues);
    ASSERT_TRUE(manager.listener().waitFor("READY=1", 1, kPatienceMs)) << consumer->log();
    EXPECT_TRUE(manager.queueAtReady());
    expectFedForItsUnit(manager.listener(), unit, 1, 11000, *consumer);
    EXPECT_EQ(manager.listener().count("READY=1"), 1);
    EXPECT_TRUE(consumer->running()) << consumer->log();
}

TEST(InstalledUnits, NetworkManagerFedFromItsMainLoop) {
    InstalledBroker broker;
    ASSERT_TRUE(broker.ready()) << broker.process().log();
    qotest::TempDir root;
    ServiceManager manager("/qo_nw_mgr");
    const Unit unit = readUnit("nw_mgr");
    // A period of 60 s, 6 s at scale 10, against a limit of 9 s: a feed may come 3 s late and
    // the window of 16 s still holds two more; the queues of the tests' environment (the
    // replies to its gets of /system are larger than 4096 bytes).
    const long scale = 10;
    auto program = startUnit("nw_mgr", unit, root.path(), manager, {{"QO_TIME_SCALE", std::to_string(scale)}});
    expectFedForItsUnit(manager.listener(), unit, scale, 16000, *program);
    EXPECT_TRUE(program->running()) << program->log();
}

TEST(InstalledUnits, RemoteGatewayFedWhileItsThreadsAnswer) {
    InstalledBroker broker(kDeepQueues);
    ASSERT_TRUE(broker.ready()) << broker.process().log();
    qotest::TempDir root;
    ServiceManager manager("/rgw_CQ");
    const Unit unit = readUnit("remote_gateway");
    // A health check every 60 s, 6 s at scale 10 (limit 9 s, as above).
    const long scale = 10;
    std::map<std::string, std::string> environment = kDeepQueues;
    environment["QO_TIME_SCALE"] = std::to_string(scale);
    auto program = startUnit("rgw", unit, root.path(), manager, environment);
    expectFedForItsUnit(manager.listener(), unit, scale, 16000, *program);
    EXPECT_TRUE(program->running()) << program->log();
}

}  // namespace
