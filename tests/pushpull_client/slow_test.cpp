// The client's give-up paths, each taking its full retry time.
#include "qo_pushpull_api.h"
#include "qo_test_support.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using qotest::msSince;
using qotest::StderrCapture;

TEST(PushpullSlow, NoBrokerQueueGivesUpAfterFiveReopens) {
    QoPushpullApi api;
    StderrCapture log;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(api.publish(QO_CMPID_JEKBUS, "{\"system\":{}}"), -1);
    long took = msSince(start);
    // Five pauses of a second: a loaded machine makes them longer, never more of them.
    EXPECT_GE(took, 4900);
    EXPECT_LT(took, 30000);
    std::string text = log.text();
    for (int attempt = 1; attempt <= 6; ++attempt)
        EXPECT_EQ(qotest::countOf(text, "QoPushpullApi : MsgQueue: Invalid Descriptor: ffffffff, Retry Attempt " +
                                            std::to_string(attempt)),
                  attempt <= 5 ? 1 : 0);
    EXPECT_EQ(qotest::countOf(
                  text, "QoPushpullApi : Fatal Error: Can not open msg que to push pull after 5 retries.  Aborting!"),
              1);
    EXPECT_EQ(qotest::countOf(text, "QoPushpullApi: publish : mq_send: failed:"), 1);
}

TEST(PushpullSlow, FullBrokerQueueGivesUpAfterFiveSends) {
    qotest::RawQueue broker("/pushpull", 2, 1024);
    ASSERT_TRUE(broker.send("a"));
    ASSERT_TRUE(broker.send("b"));
    QoPushpullApi api;
    StderrCapture log;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(api.subscribe(QO_CMPID_JEKBUS, "/system"), -1);
    long took = msSince(start);
    EXPECT_GE(took, 9900);
    EXPECT_LT(took, 30000);
    std::string text = log.text();
    for (int attempt = 0; attempt <= 5; ++attempt)
        EXPECT_EQ(qotest::countOf(text, "QoPushPullApi: mq_timedsend failed with errnum 110, Msgs in que = 2, "
                                        "Retry Attempt " + std::to_string(attempt)),
                  attempt < 5 ? 1 : 0);
    std::string envelope = api.build_json_post_msg(QO_CMPID_JEKBUS, "/system", "subscribe", nullptr, false, "",
                                                   QO_CMPID_RESERVED, false);
    EXPECT_EQ(qotest::countOf(text, "QoPushpullApi: mq_send FAILED all tries: Descriptor: " +
                                        ([&] {
                                            char hex[16];
                                            snprintf(hex, sizeof hex, "%x", (unsigned)api.descriptor());
                                            return std::string(hex);
                                        })() +
                                        ", ERR_CODE: 50003, Message Length = " + std::to_string(envelope.size() + 1)),
              1);
    EXPECT_EQ(qotest::countOf(text, "QoPushpullApi: subscribe : mq_send: failed:"), 1);
    EXPECT_EQ(broker.count(), 2);
}

}  // namespace
