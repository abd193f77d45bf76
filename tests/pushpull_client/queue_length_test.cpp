// A message sent without its NUL ends at its received length in the receive queue's buffer,
// whether the receiver thread or the owner's call took it, so nothing of an earlier, longer
// message shows behind it.
#include "qo_pushpull_api.h"
#include "qo_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(ReceiveQueueLength, ShortMessageWithoutNulEndsAtItsLength) {
    qotest::RawQueue peer("/short", 4, 1024);
    auto queue = QoPushpullApi::create_receive_queue("/short", 4, 1024);
    ASSERT_TRUE(queue);
    const std::string longer(200, 'L');
    for (bool byTheThread : {false, true}) {
        SCOPED_TRACE(byTheThread ? "receiver thread" : "owner's call");
        ASSERT_TRUE(peer.send(longer));  // without a NUL
        ASSERT_EQ(queue->timed_receive(1000), 200);
        if (byTheThread) {
            // Nothing waits: the receiver thread is left in its receive when this times out.
            ASSERT_EQ(queue->timed_receive(50), 0);
        }
        ASSERT_TRUE(peer.send("short"));
        ASSERT_EQ(queue->timed_receive(1000), 5);
        EXPECT_EQ(std::string(queue->get_queue_buffer()), "short");
    }
}

}  // namespace
