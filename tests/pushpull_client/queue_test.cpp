// The receive queue's hand-over between its reader thread and the owner, and the transmit
// queue's bounded send.
#include "qo_pushpull_api.h"
#include "qo_settings.h"
#include "qo_test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace {

using qotest::msSince;
using qotest::RawQueue;
using qotest::StderrCapture;
using Clock = std::chrono::steady_clock;

// A wait that ends at once when things work, long enough that only a fault reaches it on a
// loaded machine: what should come comes within it, and what should be prompt takes a
// small part of it.
constexpr int kPatienceMs = 20000;

// This thread's name, as another thread looks for it.
std::string ownThreadName() {
    std::string name = qotest::readFile("/proc/thread-self/comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
}

std::string textOf(const QoPushpullReceiveQueue& queue, ssize_t length) {
    return std::string(queue.get_queue_buffer(), (size_t)length);
}

std::string withNul(const std::string& text) {
    return text + std::string(1, '\0');
}

class ReceiveQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        mq_unlink(qo::ipcName("/own").c_str());
        queue = QoPushpullApi::create_receive_queue("/own", 4, 1024);
        ASSERT_TRUE(queue);
        ASSERT_TRUE(queue->initialized());
        peer = mq_open(qo::ipcName("/own").c_str(), O_RDWR);
        ASSERT_NE(peer, (mqd_t)-1);
    }
    void TearDown() override {
        queue.reset();
        mq_close(peer);
        mq_unlink(qo::ipcName("/own").c_str());
    }
    void send(const std::string& text, unsigned priority = 1) {
        ASSERT_EQ(mq_send(peer, text.c_str(), text.size() + 1, priority), 0);
    }
    long waiting() {
        struct mq_attr attr {};
        mq_getattr(peer, &attr);
        return attr.mq_curmsgs;
    }

    std::unique_ptr<QoPushpullReceiveQueue> queue;
    mqd_t peer = (mqd_t)-1;
};

TEST_F(ReceiveQueueTest, TimesOutThenReturnsTheLateMessageAtOnceAndOnlyOnce) {
    // The message comes after the time-out, once the reader thread, still receiving, has
    // taken it; a new wait would then take the whole of a long time-out.
    auto start = Clock::now();
    EXPECT_EQ(queue->timed_receive(100), 0);
    long waited = msSince(start);
    EXPECT_GE(waited, 95);
    EXPECT_LT(waited, kPatienceMs);
    send("late");
    ASSERT_TRUE(qotest::waitUntil([&] { return waiting() == 0; }, kPatienceMs));
    start = Clock::now();
    ssize_t length = queue->timed_receive(3 * kPatienceMs);
    EXPECT_LT(msSince(start), kPatienceMs);  // no new wait: it was already taken
    ASSERT_EQ(length, 5);
    EXPECT_EQ(textOf(*queue, length), withNul("late"));
    EXPECT_EQ(queue->timed_receive(50), 0);
}

TEST_F(ReceiveQueueTest, MessageArrivingDuringTheWaitWakesTheOwner) {
    // Sent once the owner waits, not before.
    const std::string owner = ownThreadName();
    std::thread sender([this, &owner] {
        qotest::waitUntil([&] { return qotest::anotherThreadWaitsIn(qotest::kFutexChannels, qotest::futexCalls(), owner); }, kPatienceMs);
        send("wake");
    });
    auto start = Clock::now();
    ssize_t length = queue->timed_receive(3 * kPatienceMs);
    long waited = msSince(start);
    sender.join();
    ASSERT_EQ(length, 5);
    EXPECT_STREQ(queue->get_queue_buffer(), "wake");
    EXPECT_LT(waited, 2 * kPatienceMs);
}

TEST_F(ReceiveQueueTest, MessagesComeInQueueOrderHighestPriorityFirst) {
    send("low", 0);
    send("high", 1);
    send("second low", 0);
    for (const char* expected : {"high", "low", "second low"}) {
        ssize_t length = queue->timed_receive(kPatienceMs);
        ASSERT_GT(length, 0);
        EXPECT_STREQ(queue->get_queue_buffer(), expected);
    }
    EXPECT_EQ(queue->current_messages(), 0);
}

TEST_F(ReceiveQueueTest, NeverReadsAheadOfTheOwner) {
    send("first");
    send("second");
    ASSERT_GT(queue->timed_receive(kPatienceMs), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The thread is not receiving into the buffer the owner is reading.
    EXPECT_EQ(waiting(), 1);
    EXPECT_STREQ(queue->get_queue_buffer(), "first");
}

TEST_F(ReceiveQueueTest, RepeatedTimeOutsDoNotStartASecondReceiveIntoTheBuffer) {
    // Two time-outs in a row leave one request outstanding, not two: after the late message is
    // handed over, the next one stays in the queue until asked for.
    EXPECT_EQ(queue->timed_receive(10), 0);
    EXPECT_EQ(queue->timed_receive(10), 0);
    send("one");
    ASSERT_GT(queue->timed_receive(kPatienceMs), 0);
    send("two");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(waiting(), 1);
    EXPECT_STREQ(queue->get_queue_buffer(), "one");
}

TEST_F(ReceiveQueueTest, DestroyingWhileTheThreadIsBlockedInItsReceiveIsPromptAndConsumesTheWakeUp) {
    EXPECT_EQ(queue->timed_receive(20), 0);
    // The thread has been asked to receive; under load it may reach its receive only later.
    std::vector<long> receives = {(long)SYS_mq_timedreceive};
#ifdef SYS_mq_timedreceive_time64
    receives.push_back((long)SYS_mq_timedreceive_time64);
#endif
    ASSERT_TRUE(qotest::waitUntil([&] { return qotest::anotherThreadWaitsIn({"wq_sleep"}, receives); }, 5000));
    auto start = Clock::now();
    queue.reset();
    EXPECT_LT(msSince(start), kPatienceMs);
    EXPECT_EQ(waiting(), 0);
}

TEST_F(ReceiveQueueTest, DestroyingWhileTheThreadWaitsLeavesTheWakeUpWhichRecreationDiscards) {
    queue.reset();
    ASSERT_EQ(waiting(), 1);
    send("stale");
    StderrCapture log;
    queue = QoPushpullApi::create_receive_queue("/own", 4, 1024);
    ASSERT_TRUE(queue);
    EXPECT_EQ(waiting(), 0);
    EXPECT_NE(log.text().find("Flushed 2 stale messages from queue"), std::string::npos);
    send("fresh");
    ASSERT_GT(queue->timed_receive(kPatienceMs), 0);
    EXPECT_STREQ(queue->get_queue_buffer(), "fresh");
}

TEST_F(ReceiveQueueTest, DestroyingWithAFullQueueNeverBlocks) {
    for (int i = 0; i < 4; ++i) send("filler");
    auto start = Clock::now();
    queue.reset();
    EXPECT_LT(msSince(start), kPatienceMs);
    EXPECT_EQ(waiting(), 4);
}

TEST(ReceiveQueue, WakeUpTextIsEighteenBytesAtPriorityZero) {
    RawQueue raw("/wake", 4, 1024);
    {
        auto queue = QoPushpullApi::create_receive_queue("/wake", 4, 1024);
        ASSERT_TRUE(queue);
    }
    std::string bytes;
    unsigned priority = 9;
    ASSERT_TRUE(raw.receive(bytes, priority, 100));
    EXPECT_EQ(bytes, withNul("DESTRUCTOR CALLED"));
    EXPECT_EQ(priority, 0u);
}

TEST(ReceiveQueue, BufferFollowsTheExistingQueuesSizeAndAlwaysEndsInANul) {
    // The queue exists with a larger message size than asked for.
    RawQueue existing("/bigger", 4, 16384);
    auto queue = QoPushpullApi::create_receive_queue("/bigger", 4, 1024);
    ASSERT_TRUE(queue);
    EXPECT_EQ(queue->get_queue_buffer_size(), 16384u);
    std::string full(16384, 'x');  // fills the message without a NUL
    ASSERT_TRUE(existing.send(full));
    ssize_t length = queue->timed_receive(kPatienceMs);
    ASSERT_EQ(length, 16384);
    EXPECT_EQ(strlen(queue->get_queue_buffer()), 16384u);
}

TEST(ReceiveQueue, UnsupportedSizesGiveNoQueue) {
    struct Case {
        int queueSize, messageSize;
    } cases[] = {{4, 0}, {0, 1024}, {-1, 1024}};
    for (const Case& c : cases) {
        StderrCapture log;
        EXPECT_FALSE(QoPushpullApi::create_receive_queue("/own", c.queueSize, c.messageSize));
        EXPECT_NE(log.text().find("Unsupported queue or mesage size (queue = /own, queue_size = " +
                                  std::to_string(c.queueSize) + ", message_size = " + std::to_string(c.messageSize) +
                                  ")"),
                  std::string::npos);
        EXPECT_FALSE(QoPushpullApi::create_transmit_queue("/own", c.queueSize, c.messageSize));
    }
}

TEST(ReceiveQueue, OpenFailureGivesNoQueueAndIsLogged) {
    StderrCapture log;
    EXPECT_FALSE(QoPushpullApi::create_receive_queue("/huge", 4, 1 << 30));
    EXPECT_NE(log.text().find("Unable to open message queue /huge (error "), std::string::npos);
}

// A producer in another process sends numbered messages with random pauses while the owner
// asks with random, often too short, time-outs: every message arrives once, in order.
TEST(ReceiveQueue, SoakWithRandomTimeOutsDeliversEachMessageOnceInOrder) {
    const int count = 1500;
    mq_unlink(qo::ipcName("/soak").c_str());
    auto queue = QoPushpullApi::create_receive_queue("/soak", 8, 256);
    ASSERT_TRUE(queue);
    pid_t producer = fork();
    ASSERT_GE(producer, 0);
    if (producer == 0) {
        mqd_t out = mq_open(qo::ipcName("/soak").c_str(), O_WRONLY);
        std::mt19937 random(getpid());
        for (int i = 0; i < count && out != (mqd_t)-1; ++i) {
            std::string text = "message " + std::to_string(i);
            if (mq_send(out, text.c_str(), text.size() + 1, 1) != 0) _exit(2);
            if (random() % 4 == 0) usleep((useconds_t)(random() % 2000));
        }
        _exit(out == (mqd_t)-1 ? 3 : 0);
    }
    std::mt19937 random(1234);
    int next = 0;
    auto start = Clock::now();
    while (next < count && msSince(start) < 30000) {
        ssize_t length = queue->timed_receive((int)(random() % 4));
        if (length == 0) continue;
        ASSERT_GT(length, 0);
        ASSERT_EQ(std::string(queue->get_queue_buffer()), "message " + std::to_string(next));
        ASSERT_EQ((size_t)length, strlen(queue->get_queue_buffer()) + 1);
        ++next;
    }
    EXPECT_EQ(next, count);
    EXPECT_EQ(queue->timed_receive(100), 0);  // nothing twice
    int status = -1;
    waitpid(producer, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    queue.reset();
    mq_unlink(qo::ipcName("/soak").c_str());
}

TEST(TransmitQueue, SendsTheTextWithItsNulAtPriorityZero) {
    RawQueue main("/main", 4, 1024);
    auto tx = QoPushpullApi::create_transmit_queue("/main", 4, 1024);
    ASSERT_TRUE(tx);
    EXPECT_EQ(tx->timedsend("monitorThreads", 1000), 0);
    std::string bytes;
    unsigned priority = 9;
    ASSERT_TRUE(main.receive(bytes, priority, 100));
    EXPECT_EQ(bytes, withNul("monitorThreads"));
    EXPECT_EQ(priority, 0u);
    EXPECT_EQ(tx->timedsend(std::string(2000, 'y'), 100), -1);  // longer than a message
}

TEST(TransmitQueue, FullQueueGivesTimedOutAfterTheBudget) {
    RawQueue main("/main", 2, 1024);
    auto tx = QoPushpullApi::create_transmit_queue("/main", 2, 1024);
    ASSERT_TRUE(tx);
    ASSERT_EQ(tx->timedsend("a", 0), 0);
    ASSERT_EQ(tx->timedsend("b", 0), 0);
    auto start = Clock::now();
    EXPECT_EQ(tx->timedsend("c", 1000), ETIMEDOUT);
    long waited = msSince(start);
    EXPECT_GE(waited, 950);
    EXPECT_LT(waited, kPatienceMs);
    EXPECT_EQ(main.count(), 2);
}

TEST(TransmitQueue, ExistingSmallerQueueIsMeasuredByItsRealSizeAndNeverBlocks) {
    RawQueue main("/main", 2, 1024);
    auto tx = QoPushpullApi::create_transmit_queue("/main", 64, 1024);
    ASSERT_TRUE(tx);
    EXPECT_EQ(tx->get_queue_size(), 2);
    ASSERT_TRUE(main.send("x"));
    ASSERT_TRUE(main.send("y"));
    auto start = Clock::now();
    EXPECT_EQ(tx->timedsend("z", 300), ETIMEDOUT);
    EXPECT_LT(msSince(start), kPatienceMs);
}

TEST(TransmitQueue, RoomMadeDuringTheBudgetIsUsed) {
    RawQueue main("/main", 1, 1024);
    auto tx = QoPushpullApi::create_transmit_queue("/main", 1, 1024);
    ASSERT_TRUE(tx);
    ASSERT_EQ(tx->timedsend("first", 0), 0);
    // Room is made once the sender waits in its budget (between its looks at the queue).
    const std::string sender = ownThreadName();
    std::thread reader([&main, &sender] {
        qotest::waitUntil([&] { return qotest::anotherThreadWaitsIn(qotest::kPauseChannels, qotest::pauseCalls(), sender); }, kPatienceMs);
        std::string bytes;
        unsigned priority;
        main.receive(bytes, priority, kPatienceMs);
    });
    EXPECT_EQ(tx->timedsend("second", 3 * kPatienceMs), 0);
    reader.join();
    EXPECT_EQ(tx->current_messages(), 1);
}

}  // namespace
