// A broker that ends and starts anew, as the service manager restarts it: its clients notice
// the new broker, register and subscribe again and run their hooks; until then, and while no
// broker runs, a client does not report the broker as serving it. One broker per instance.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "broker_test_support.h"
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

// Publishes a new level until the subscriber's queue has it; false after ms.
bool publishReaches(Component& publisher, qotest::RawQueue& subscriber, int ms) {
    static int round = 0;
    const auto start = std::chrono::steady_clock::now();
    while (qotest::msSince(start) < ms) {
        const std::string level = "round" + std::to_string(++round);
        publisher.request("publish", "{\"logs\":{\"debugloglevel\":\"" + level + "\"}}");
        std::string bytes;
        unsigned priority = 0;
        while (subscriber.receive(bytes, priority, 100))
            if (bytes.find(level) != std::string::npos) return true;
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
    ASSERT_EQ(subscriber.comp_register(QO_CMPID_DEBUG_LOGGER, "/rsub", &attributes), 0);
    ASSERT_EQ(subscriber.subscribe(QO_CMPID_DEBUG_LOGGER, "/logs"), 0);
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
    ASSERT_EQ(subscriber.comp_register(QO_CMPID_DEBUG_LOGGER, "/rsub", nullptr), 0);
    ASSERT_EQ(subscriber.subscribe(QO_CMPID_DEBUG_LOGGER, "/logs"), 0);
    qotest::RawQueue webQueue("/rweb", 4, 4096);
    QoPushpullApi web;
    ASSERT_EQ(web.comp_register(QO_CMP_ID_NETWORK_MANAGER, "/rweb", nullptr), 0);
    broker.killAndStartAgain(0);
    ASSERT_TRUE(subscriber.broker_serving()) << broker.log();
    ASSERT_TRUE(web.broker_serving()) << broker.log();
    ASSERT_EQ(web.publish(QO_CMP_ID_NETWORK_MANAGER, "{\"logs\":{\"debugloglevel\":\"at-once\"}}"), 0);
    std::string bytes;
    unsigned priority = 0;
    bool got = false;
    while (!got && queue.receive(bytes, priority, 2000)) got = bytes.find("at-once") != std::string::npos;
    EXPECT_TRUE(got) << broker.log();
}

// A client that only publishes, under an identifier another client of its program registered
// (as the network manager's wired side does): after the restart its publishes reach the new
// broker, not the queue the old one left behind, which nobody reads.
TEST_F(BrokerRestart, AClientThatOnlyPublishesFollowsTheNewBroker) {
    BrokerProcess broker;
    qotest::RawQueue queue("/rsub", 4, 4096);
    QoPushpullApi subscriber;
    ASSERT_EQ(subscriber.comp_register(QO_CMPID_DEBUG_LOGGER, "/rsub", nullptr), 0);
    ASSERT_EQ(subscriber.subscribe(QO_CMPID_DEBUG_LOGGER, "/logs"), 0);
    Component owner(QO_CMPID_JEKBUS, "/rpub");
    QoPushpullApi publisher;
    int round = 0;
    auto reaches = [&](int ms) {
        const auto start = std::chrono::steady_clock::now();
        while (qotest::msSince(start) < ms) {
            const std::string level = "only" + std::to_string(++round);
            publisher.publish(QO_CMPID_JEKBUS, "{\"logs\":{\"debugloglevel\":\"" + level + "\"}}");
            std::string bytes;
            unsigned priority = 0;
            while (queue.receive(bytes, priority, 100))
                if (bytes.find(level) != std::string::npos) return true;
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
    ASSERT_EQ(subscriber.comp_register(QO_CMPID_DEBUG_LOGGER, "/rsub", nullptr), 0);
    ASSERT_EQ(subscriber.subscribe(QO_CMPID_DEBUG_LOGGER, "/logs"), 0);
    ASSERT_TRUE(publishReaches(owner, queue, 5000)) << broker.log();
    // The publish-only client is in the watch's list once it has published.
    ASSERT_EQ(publisher.publish(QO_CMPID_JEKBUS, "{\"logs\":{\"debugloglevel\":\"before\"}}"), 0);

    broker.killAndStartAgain(0);
    ASSERT_TRUE(brokertest::waitUntil([&] { return hooks.load() == 1; }, 15000 / kScale)) << broker.log();
    std::string bytes;
    unsigned priority = 0;
    bool got = false;
    while (!got && queue.receive(bytes, priority, brokertest::kPatienceMs))
        got = bytes.find("from-the-hook") != std::string::npos;
    EXPECT_TRUE(got) << broker.log();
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
