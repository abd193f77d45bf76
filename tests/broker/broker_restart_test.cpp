// A broker that ends and starts anew, as the service manager restarts it: its clients notice
// the new broker, register and subscribe again and run their hooks; until then, and while no
// broker runs, a client does not report the broker as serving it. One broker per instance and
// IPC namespace; the first save of a run; a restart with the queue memory nearly used.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <mqueue.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "broker_test_support.h"
#include "qo_program.h"
#include "qo_settings.h"

using brokertest::BrokerProcess;
using brokertest::Component;

namespace {

constexpr int kScale = 10;

class BrokerRestart : public ::testing::Test {
protected:
    // The watch of this process's clients runs at the programs' time scale.
    void SetUp() override {
        setenv("QO_TIME_SCALE", std::to_string(kScale).c_str(), 1);
        qo::reloadSettings();
    }
    void TearDown() override {
        unsetenv("QO_TIME_SCALE");
        qo::reloadSettings();
    }
};

// Registers the debug logger's client with the queue "/rsub" and subscribes it to /logs;
// false when the broker refused either.
bool subscribeToLogs(QoPushpullApi& subscriber, const struct mq_attr* attributes = nullptr) {
    return subscriber.comp_register(QO_CMPID_DEBUG_LOGGER, "/rsub", attributes) == 0 &&
           subscriber.subscribe(QO_CMPID_DEBUG_LOGGER, "/logs") == 0;
}

// Whether a notice holding `text` reaches the queue, each notice within ms of the one before.
bool hears(qotest::RawQueue& queue, const std::string& text, int ms) {
    std::string bytes;
    unsigned priority = 0;
    while (queue.receive(bytes, priority, ms))
        if (bytes.find(text) != std::string::npos) return true;
    return false;
}

// Publishes a new level until the subscriber's queue has it; false after ms.
bool publishReaches(Component& publisher, qotest::RawQueue& subscriber, int ms) {
    static int round = 0;
    const auto start = std::chrono::steady_clock::now();
    while (qotest::msSince(start) < ms) {
        const std::string level = "round" + std::to_string(++round);
        publisher.request("publish", "{\"logs\":{\"debugloglevel\":\"" + level + "\"}}");
        if (hears(subscriber, level, 100)) return true;
    }
    return false;
}

}  // namespace

TEST_F(BrokerRestart, ClientsRegisterAndSubscribeAgainAndRunTheirHook) {
    BrokerProcess broker;
    qotest::RawQueue queue("/rsub", 4, 4096);
    QoPushpullApi subscriber;
    struct mq_attr attributes {};
    attributes.mq_maxmsg = 4;
    attributes.mq_msgsize = 4096;
    std::atomic<int> hooks(0);
    subscriber.on_broker_restart([&] { ++hooks; });
    ASSERT_TRUE(subscribeToLogs(subscriber, &attributes));
    // Subscribed and then no longer: not sent again.
    ASSERT_EQ(subscriber.subscribe(QO_CMPID_DEBUG_LOGGER, "/system/clock"), 0);
    ASSERT_EQ(subscriber.un_subscribe(QO_CMPID_DEBUG_LOGGER, "/system/clock"), 0);
    Component publisher(QO_CMPID_JEKBUS, "/rpub");
    ASSERT_TRUE(publishReaches(publisher, queue, 5000)) << broker.log();
    EXPECT_TRUE(subscriber.broker_serving());

    bool servingWhileDown = true;
    broker.killAndStartAgain(5000 / kScale, [&] { servingWhileDown = subscriber.broker_serving(); });
    EXPECT_FALSE(servingWhileDown);

    // Within 15 s of the system's time: both clients are in the new broker's table and the
    // subscription holds.
    ASSERT_TRUE(publishReaches(publisher, queue, 15000 / kScale)) << broker.log();
    EXPECT_TRUE(subscriber.broker_serving());
    EXPECT_EQ(hooks.load(), 1);
    const std::string log = broker.log();
    EXPECT_NE(log.find("Subscription Passed for \"/logs\", comp_id = 1073741849"), std::string::npos) << log;
    EXPECT_EQ(log.find("\"/system/clock\""), std::string::npos) << log;
    EXPECT_EQ(log.find("Component not Registered"), std::string::npos) << log;
}

// A web publish is acknowledged only while this holds: the gateway asks it before each one. A
// new broker is taken at once, so the publish that follows reaches a broker that knows it.
TEST_F(BrokerRestart, ServingTakesANewBrokerAtOnce) {
    BrokerProcess broker;
    qotest::RawQueue queue("/rsub", 4, 4096);
    QoPushpullApi subscriber;
    ASSERT_TRUE(subscribeToLogs(subscriber));
    qotest::RawQueue webQueue("/rweb", 4, 4096);
    QoPushpullApi web;
    ASSERT_EQ(web.comp_register(QO_CMP_ID_NETWORK_MANAGER, "/rweb", nullptr), 0);
    broker.killAndStartAgain(0);
    ASSERT_TRUE(subscriber.broker_serving()) << broker.log();
    ASSERT_TRUE(web.broker_serving()) << broker.log();
    ASSERT_EQ(web.publish(QO_CMP_ID_NETWORK_MANAGER, "{\"logs\":{\"debugloglevel\":\"at-once\"}}"), 0);
    EXPECT_TRUE(hears(queue, "at-once", 2000)) << broker.log();
}

// A web request's quick look (broker_serving) between two passes of the watch, 2 s apart at
// the system's own time: a broker killed and started again takes the same liveness queue,
// and the look must tell its run from the one that served the clients before, so both are
// taken to the new broker and the publish that follows reaches the subscriber.
TEST(BrokerRestartQuickLook, ServingTellsANewRunBeforeTheWatchDoes) {
    BrokerProcess broker;
    qotest::RawQueue queue("/rsub", 4, 4096);
    QoPushpullApi subscriber;
    ASSERT_TRUE(subscribeToLogs(subscriber));
    qotest::RawQueue webQueue("/rweb", 4, 4096);
    QoPushpullApi web;
    ASSERT_EQ(web.comp_register(QO_CMP_ID_NETWORK_MANAGER, "/rweb", nullptr), 0);
    ASSERT_TRUE(subscriber.broker_serving()) << broker.log();
    ASSERT_TRUE(web.broker_serving()) << broker.log();
    broker.killAndStartAgain(0);
    ASSERT_TRUE(subscriber.broker_serving()) << broker.log();
    ASSERT_TRUE(web.broker_serving()) << broker.log();
    ASSERT_EQ(web.publish(QO_CMP_ID_NETWORK_MANAGER, "{\"logs\":{\"debugloglevel\":\"new-run\"}}"), 0);
    EXPECT_TRUE(hears(queue, "new-run", 2000)) << broker.log();
}

// A client that only publishes, under an identifier another client of its program registered
// (as the network manager's wired side does): after the restart its publishes reach the new
// broker, not the queue the old one left behind, which nobody reads.
TEST_F(BrokerRestart, AClientThatOnlyPublishesFollowsTheNewBroker) {
    BrokerProcess broker;
    qotest::RawQueue queue("/rsub", 4, 4096);
    QoPushpullApi subscriber;
    ASSERT_TRUE(subscribeToLogs(subscriber));
    Component owner(QO_CMPID_JEKBUS, "/rpub");
    QoPushpullApi publisher;
    int round = 0;
    auto reaches = [&](int ms) {
        const auto start = std::chrono::steady_clock::now();
        while (qotest::msSince(start) < ms) {
            const std::string level = "only" + std::to_string(++round);
            publisher.publish(QO_CMPID_JEKBUS, "{\"logs\":{\"debugloglevel\":\"" + level + "\"}}");
            if (hears(queue, level, 100)) return true;
        }
        return false;
    };
    ASSERT_TRUE(reaches(5000)) << broker.log();
    broker.killAndStartAgain(0);
    EXPECT_TRUE(reaches(15000 / kScale)) << broker.log();
}

// A registered client's restart hook that publishes at once through a client of its program
// that only publishes: the publish reaches the new broker, so the publishing client must have
// followed it before the hook runs.
TEST_F(BrokerRestart, AHookPublishingThroughAPublishOnlyClientReachesTheNewBroker) {
    BrokerProcess broker;
    qotest::RawQueue queue("/rsub", 4, 4096);
    // The identifier the hook publishes under, registered before the hook's client.
    Component owner(QO_CMPID_JEKBUS, "/rpub");
    QoPushpullApi publisher;
    QoPushpullApi subscriber;
    std::atomic<int> hooks(0);
    subscriber.on_broker_restart([&] {
        ++hooks;
        publisher.publish(QO_CMPID_JEKBUS, "{\"logs\":{\"debugloglevel\":\"from-the-hook\"}}");
    });
    ASSERT_TRUE(subscribeToLogs(subscriber));
    ASSERT_TRUE(publishReaches(owner, queue, 5000)) << broker.log();
    // The publish-only client is in the watch's list once it has published.
    ASSERT_EQ(publisher.publish(QO_CMPID_JEKBUS, "{\"logs\":{\"debugloglevel\":\"before\"}}"), 0);

    broker.killAndStartAgain(0);
    ASSERT_TRUE(brokertest::waitUntil([&] { return hooks.load() == 1; }, 15000 / kScale)) << broker.log();
    EXPECT_TRUE(hears(queue, "from-the-hook", brokertest::kPatienceMs)) << broker.log();
}

TEST_F(BrokerRestart, SecondBrokerOfAnInstanceRefusesToStart) {
    BrokerProcess broker;
    Component bus(QO_CMPID_JEKBUS, "/jekbus");
    BrokerProcess second({}, {}, false);
    EXPECT_EQ(second.waitExit(brokertest::kPatienceMs), 1);
    EXPECT_NE(second.log().find("another broker serves /pushpull, exiting"), std::string::npos) << second.log();
    // The running broker's queue is untouched: it still answers.
    EXPECT_TRUE(bus.settle()) << broker.log();
}

namespace {

// The entries of /dev/shm named with this test's queue prefix.
std::string shmEntriesOfThisTest() {
    std::string found;
    DIR* folder = opendir("/dev/shm");
    if (!folder) return found;
    while (dirent* entry = readdir(folder))
        if (std::string(entry->d_name).find(qo::settings().ipcPrefix) != std::string::npos)
            found += std::string(entry->d_name) + " ";
    closedir(folder);
    return found;
}

std::string configName(int n) { return "{\"system\":{\"config\":{\"name\":\"Store " + std::to_string(n) + "\"}}}"; }

}  // namespace

// A broker is one per IPC namespace: another broker with the same queue names (the same
// prefix) but queues of its own starts beside this one, and neither leaves a file in /dev/shm.
// What was there before counts for nothing: the prefix holds the test's pid, and an earlier
// process of the same pid may have left its files where /dev/shm is the machine's.
TEST_F(BrokerRestart, BrokersOfOtherIpcNamespacesAreOtherBrokers) {
    const std::string before = shmEntriesOfThisTest();
    BrokerProcess broker;
    Component bus(QO_CMPID_JEKBUS, "/jekbus");
    qotest::TempDir otherRoot;
    for (const char* folder : {"/vum", "/vum/data", "/vum/data/logs", "/vum/others"})
        mkdir((otherRoot.path() + folder).c_str(), 0755);
    qotest::ProgramProcess other("broker", otherRoot.path(), {QO_BROKER_PROGRAM},
                                 {{"QO_MQ_MAXMSG", "4"}, {"QO_MQ_MSGSIZE", "4096"}}, false, true);
    ASSERT_TRUE(other.waitForLog("using default tree as data tree", brokertest::kPatienceMs)) << other.log();
    ASSERT_TRUE(other.waitForLog("Message queue successfully opened", brokertest::kPatienceMs)) << other.log();
    EXPECT_EQ(other.log().find("another broker serves"), std::string::npos) << other.log();
    EXPECT_TRUE(other.running());
    EXPECT_TRUE(bus.settle()) << broker.log();
    EXPECT_EQ(shmEntriesOfThisTest(), before);
    kill(other.pid(), SIGKILL);
    other.waitExit(brokertest::kPatienceMs);
    broker.killAndStartAgain(0);
    Component fresh(QO_CMPID_LOG_CONSUMER, "/log_consumer");
    EXPECT_TRUE(fresh.settle()) << broker.log();
    EXPECT_EQ(shmEntriesOfThisTest(), before);
}

// A broker that ends soon after its first change (a crash that recurs) has saved it: the
// first save of a run comes 5 s after its first change however the changes go on.
TEST_F(BrokerRestart, ABrokerKilledSecondsAfterItsFirstChangeHasSavedIt) {
    BrokerProcess broker;
    Component bus(QO_CMPID_JEKBUS, "/jekbus");
    // Changes every 100 ms for 30 s of the system's time, six times the first save's delay;
    // a sliding save timer would put the save off beyond the end.
    int last = 0;
    const auto start = std::chrono::steady_clock::now();
    while (qotest::msSince(start) < qo::scaled(30000L)) {
        bus.request("publish", configName(++last));
        std::this_thread::sleep_for(std::chrono::milliseconds(qo::scaled(1000L)));
    }
    ASSERT_TRUE(bus.settle());
    const pid_t pid = broker.pid();
    kill(pid, SIGKILL);  // by pid, as a crash ends it
    broker.killAndStartAgain(0);
    Component reader(QO_CMPID_LOG_CONSUMER, "/log_consumer");
    reader.request("get", "/system/config/name");
    const std::string got = reader.next();
    EXPECT_NE(got.find("Store "), std::string::npos) << got << "\n" << broker.log();
    EXPECT_NE(got, configName(last)) << "saved at the kill: the test proves nothing";
    std::printf("killed after %d changes, one every %ld ms; the new broker holds %s\n", last, qo::scaled(1000L),
                got.c_str());
}

namespace {

// Lowers this process's queue memory (and that of every program it starts) to `bytes`, for
// good: no process of the test may raise it again (CAP_SYS_RESOURCE is given up).
bool limitQueueMemory(rlim_t bytes) {
    struct rlimit limit {bytes, bytes};
    if (setrlimit(RLIMIT_MSGQUEUE, &limit) != 0) return false;
    if (prctl(PR_CAPBSET_DROP, CAP_SYS_RESOURCE, 0, 0, 0) != 0) return false;
    prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_LOWER, CAP_SYS_RESOURCE, 0, 0);
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    for (auto& word : data) {
        word.effective &= ~CAP_TO_MASK(CAP_SYS_RESOURCE);
        word.permitted &= ~CAP_TO_MASK(CAP_SYS_RESOURCE);
        word.inheritable &= ~CAP_TO_MASK(CAP_SYS_RESOURCE);
    }
    if (syscall(SYS_capset, &header, data) != 0) return false;
    struct rlimit higher {bytes + 1, bytes + 1};
    return setrlimit(RLIMIT_MSGQUEUE, &higher) != 0;  // none may raise it now
}

}  // namespace

// A broker killed while its clients and their queues take nearly all of the user's queue
// memory comes back: it cannot make its request queue beside the old one, which the clients
// let go once no broker is alive, and its start waits for that room.
TEST(BrokerRestartAtTheBudget, AKilledBrokerComesBackWithTheQueueMemoryNearlyUsed) {
    if (!qotest::hasOwnQueueBudget()) GTEST_SKIP() << "needs a queue budget of its own (root)";
    setenv("QO_TIME_SCALE", "2", 1);
    qo::reloadSettings();
    const rlim_t budget = 262144;
    ASSERT_TRUE(limitQueueMemory(budget));
    BrokerProcess broker({}, {{"QO_MQ_MAXMSG", "10"}, {"QO_MQ_MSGSIZE", "4096"}});
    // A real program among the clients: the debug logger, which follows the tree's level.
    const std::string root = broker.root();
    for (const char* folder : {"/etc", "/vum/data/logs/debug"}) mkdir((root + folder).c_str(), 0755);
    qotest::writeFile(root + "/etc/syslog.conf",
                      "# LNX_VUM_DEBG_LOGGER log level\n*.notice\t\t /vum/data/logs/debug/syslog.txt\n");
    qotest::ProgramProcess logger("debug_logger", root, {QO_DEBUG_LOGGER_PROGRAM},
                                  {{"QO_MQ_MAXMSG", "4"}, {"QO_MQ_MSGSIZE", "4096"}});
    ASSERT_TRUE(logger.waitForLog("Subscribed to pushpull queue", brokertest::kPatienceMs)) << logger.log();
    Component bus(QO_CMPID_JEKBUS, "/jekbus");
    Component network(QO_CMP_ID_NETWORK_MANAGER, "/qo_nw_mgr");
    network.request("subscribe", "/system/config");
    ASSERT_TRUE(network.settle());
    // The rest of the budget in small queues, then some given back: 3 % of it is free, less
    // than the request queue (10 x 4096) needs.
    std::vector<std::string> fillers;
    for (long size : {4096L, 256L}) {
        for (;;) {
            struct mq_attr attributes {};
            attributes.mq_maxmsg = 1;
            attributes.mq_msgsize = size;
            const std::string name = qo::ipcName("/fill" + std::to_string(fillers.size()));
            const mqd_t queue = mq_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600, &attributes);
            if (queue == (mqd_t)-1) {
                ASSERT_EQ(errno, EMFILE);
                break;
            }
            mq_close(queue);
            fillers.push_back(name);
        }
    }
    long freed = 0;
    for (size_t i = 0; freed < (long)budget * 3 / 100; ++i) {
        mq_unlink(fillers[i].c_str());
        freed += 4096 + 96;  // a message and the queue's bookkeeping, about
    }
    std::printf("queue memory charged: about %.1f %% of %ld bytes\n", 100.0 - 100.0 * (freed + 352) / budget,
                (long)budget);

    const auto killed = std::chrono::steady_clock::now();
    broker.killAndStartAgain(0);
    ASSERT_TRUE(bus.settle()) << broker.log();
    const long backMs = qotest::msSince(killed);
    std::printf("the broker was back and answering %ld ms after the kill\n", backMs);
    EXPECT_LE(backMs, 10000L) << broker.log();
    // A subscription made with a bare request (not through the client) is the new broker's
    // only when made again.
    network.request("subscribe", "/system/config");
    ASSERT_TRUE(network.settle());
    bus.request("publish", configName(1));
    EXPECT_EQ(network.next(), configName(1)) << broker.log();
    // The logger is served again: a new level reaches its file.
    network.request("publish", "{\"logs\":{\"debugloglevel\":\"warning\"}}");
    EXPECT_TRUE(brokertest::waitUntil(
        [&] { return qotest::readFile(root + "/etc/syslog.conf").find("*.warn\t") != std::string::npos; }))
        << logger.log() << broker.log();
    std::printf("the debug logger had the new level %ld ms after the kill\n", qotest::msSince(killed));
    for (const std::string& name : fillers) mq_unlink(name.c_str());
    unsetenv("QO_TIME_SCALE");
    qo::reloadSettings();
}

// A broker that cannot make its request queue ends and is started again by the service
// manager; two minutes of that (2 s here) and it asks for the reboot, since its own queue
// monitor, which would otherwise, does not run. A start that makes its queue counts afresh.
TEST(BrokerRestartAtTheBudget, TwoMinutesWithoutItsQueueRequestReboot) {
    qotest::TempDir root;
    // More messages than any queue may hold: every start fails at once.
    const std::map<std::string, std::string> failing = {{"QO_MQ_MAXMSG", "100000"}, {"QO_TIME_SCALE", "60"}};
    auto startOnce = [&](const std::map<std::string, std::string>& environment) {
        qotest::ProgramProcess run("broker", root.path(), {QO_BROKER_PROGRAM}, environment);
        return run.waitExit(brokertest::kPatienceMs);
    };
    auto reboots = [&] { return qotest::countOf(qotest::readFile(root.path() + "/standins.log"), "reboot now"); };

    EXPECT_EQ(startOnce(failing), 1);
    EXPECT_EQ(reboots(), 0);
    const auto first = std::chrono::steady_clock::now();
    while (reboots() == 0 && qotest::msSince(first) < brokertest::kPatienceMs) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(startOnce(failing), 1);
    }
    EXPECT_EQ(reboots(), 1);
    EXPECT_GE(qotest::msSince(first), 1000);  // not before (the clock counts whole seconds)

    // A start that serves clears the count: the next failure is a first one again.
    {
        qotest::ProgramProcess serving("broker", root.path(), {QO_BROKER_PROGRAM},
                                       {{"QO_MQ_MAXMSG", "4"}, {"QO_MQ_MSGSIZE", "4096"}});
        ASSERT_TRUE(serving.waitForLog("Message queue successfully opened", brokertest::kPatienceMs)) << serving.log();
    }
    EXPECT_EQ(startOnce(failing), 1);
    EXPECT_EQ(reboots(), 1);
}
