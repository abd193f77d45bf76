// The client's queue handling: opening and closing the broker's queue, re-opening it on the
// first post, and creating a program's own queues.
#include "qo_own_queues.h"
#include "qo_pushpull_api.h"
#include "qo_settings.h"
#include "qo_test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

using qotest::RawQueue;
using qotest::StderrCapture;

// On Linux a queue descriptor is a file descriptor, so fstat works on it. The mask drops the file
// type and keeps the permission bits.
mode_t modeOf(mqd_t queue) {
    struct stat info {};
    EXPECT_EQ(fstat(queue, &info), 0);
    return info.st_mode & 07777;
}

// Opens without O_CREAT, so that asking does not itself create the queue. The descriptor is closed
// at once and leaves no hold on the queue behind.
bool queueExists(const std::string& name) {
    const mqd_t queue = mq_open(qo::ipcName(name).c_str(), O_RDONLY | O_NONBLOCK);
    if (queue == (mqd_t)-1) return false;
    mq_close(queue);
    return true;
}

// The remaining fields stay zero; mq_open takes only these two from the attributes when it creates
// a queue.
struct mq_attr geometry(long maxMsg, long msgSize) {
    struct mq_attr attr {};
    attr.mq_maxmsg = maxMsg;
    attr.mq_msgsize = msgSize;
    return attr;
}

TEST(PushpullApi, MissingBrokerQueueIsLoggedAndDestroyingSuchAClientLogsNothing) {
    // Declared outside the inner blocks so that it still captures while the clients in them are
    // destroyed.
    StderrCapture log;
    {
        QoPushpullApi api;
        EXPECT_EQ(api.descriptor(), (mqd_t)-1);
        // Error code 2 is ENOENT: there is no queue of that name. The constructor logs this and
        // leaves the client usable, with a descriptor of -1.
        EXPECT_NE(log.text().find("QoPushpullApi MessageQueue:mq_open: \"/pushpull\" -failed:, ERR_CODE : 2"),
                  std::string::npos);
    }
    size_t before = log.text().size();
    {
        QoPushpullApi api;
        // Measured again after the constructor, which logs its own failed open, so that the
        // comparison below sees the destructor's output alone.
        before = log.text().size();
    }
    EXPECT_EQ(log.text().size(), before);
}

TEST(PushpullApi, TerminateClosesOnceSoALaterDescriptorSurvives) {
    RawQueue broker("/pushpull", 4, 1024);
    // Opened before the client, so that it cannot take the descriptor number that terminate sets
    // free.
    RawQueue other("/other", 4, 1024);
    // Held by pointer so that the destructor can be run in the middle of the test, before the
    // reused descriptor is checked.
    auto api = std::make_unique<QoPushpullApi>();
    mqd_t first = api->descriptor();
    ASSERT_NE(first, (mqd_t)-1);
    EXPECT_EQ(api->terminate(), 0);
    EXPECT_EQ(api->descriptor(), (mqd_t)-1);
    // The number is free again: the next open takes it, and must not be closed by the
    // client's second terminate or its destructor.
    mqd_t reused = mq_open(other.fullName().c_str(), O_RDWR);
    // Linux hands out the lowest free number. Were it a different one, the checks below would
    // prove nothing, hence the assertion.
    ASSERT_EQ(reused, first);
    EXPECT_EQ(api->terminate(), 0);
    api.reset();
    struct mq_attr attr {};
    // Fails with EBADF if the second terminate or the destructor closed the number again.
    EXPECT_EQ(mq_getattr(reused, &attr), 0);
    mq_close(reused);
}

TEST(PushpullApi, FirstPostReopensABrokerQueueThatAppearedLater) {
    QoPushpullApi api;
    ASSERT_EQ(api.descriptor(), (mqd_t)-1);
    RawQueue broker("/pushpull", 4, 1024);
    StderrCapture log;
    auto start = std::chrono::steady_clock::now();
    // The client was built while no queue existed and still holds -1. The post itself opens the
    // queue, and the same call then delivers its message.
    EXPECT_EQ(api.publish(QO_CMPID_JEKBUS, "{}"), 0);
    // The retry comes after a pause, not at once, so a caller posting to a missing broker is held
    // up for about this long.
    EXPECT_GE(qotest::msSince(start), 900);
    // ffffffff is the descriptor -1 printed in hexadecimal.
    EXPECT_EQ(qotest::countOf(log.text(), "QoPushpullApi : MsgQueue: Invalid Descriptor: ffffffff, Retry Attempt 1"), 1);
    EXPECT_EQ(broker.count(), 1);
}

// A request longer than a message of the broker's queue can never be sent: it is refused at
// once, without the retries meant for a full queue, and the caller is told. Its cause is named
// as an error once; the same again is not, another is.
TEST(PushpullApi, RequestTooLongForTheBrokersMessageFailsAtOnceAndIsNamedOncePerCause) {
    RawQueue broker("/pushpull", 4, 1024);
    QoPushpullApi api;
    ASSERT_NE(api.descriptor(), (mqd_t)-1);
    EXPECT_EQ(api.request_size_limit(), 1024u);
    // 36 characters, 1000 times x and 4 more make 1040 bytes, over the limit of 1024 even before
    // the envelope is added.
    const std::string big = "{\"system\":{\"alarms\":{\"userMessage\":\"" + std::string(1000, 'x') + "\"}}}";
    EXPECT_FALSE(api.publish_fits(QO_CMPID_JEKBUS, big));
    EXPECT_TRUE(api.publish_fits(QO_CMPID_JEKBUS, "{}"));
    // The mask belongs to the whole process. The old one is kept and put back below, so that later
    // tests log as before.
    const int mask = setlogmask(LOG_UPTO(LOG_NOTICE));
    StderrCapture log;
    EXPECT_EQ(api.publish(QO_CMPID_JEKBUS, big), -1);
    // The same request again: refused with -1 as before, but the count below stays at one line.
    EXPECT_EQ(api.publish(QO_CMPID_JEKBUS, big), -1);
    const char named[] = "more than a message of the broker's queue holds (1024 bytes): not sent";
    EXPECT_EQ(qotest::countOf(log.text(), named), 1) << log.text();
    EXPECT_NE(log.text().find("(publish {\"system\":{\"alarms\""), std::string::npos) << log.text();
    EXPECT_EQ(qotest::countOf(log.text(), "mq_timedsend failed"), 0) << log.text();
    EXPECT_EQ(qotest::countOf(log.text(), "FAILED all tries"), 0) << log.text();
    // Another kind of request with another text is a new cause, so the count rises to 2.
    EXPECT_EQ(api.get(QO_CMPID_JEKBUS, std::string(1100, 'p')), -1);
    EXPECT_EQ(qotest::countOf(log.text(), named), 2) << log.text();
    setlogmask(mask);
    EXPECT_EQ(broker.count(), 0);
    // A refusal leaves the client working: a request that fits still goes out on the same
    // descriptor.
    EXPECT_EQ(api.publish(QO_CMPID_JEKBUS, "{}"), 0);
    EXPECT_EQ(broker.count(), 1);
}

TEST(PushpullApi, SuffixNamesTheBrokerInstance) {
    RawQueue instance("/pushpulltest", 4, 1024);
    // The suffix is appended to the queue's usual name: "/pushpull" and "test" give
    // "/pushpulltest".
    QoPushpullApi api("test");
    ASSERT_NE(api.descriptor(), (mqd_t)-1);
    EXPECT_EQ(api.flush(QO_CMPID_DEBUG_LOGGER), 0);
    EXPECT_EQ(instance.count(), 1);
}

TEST(PushpullApi, CreatedQueueGetsExactlyItsModeWhateverTheUmask) {
    // With this umask a plain mq_open would cut 0660 down to 0600 and shut the group out. The old
    // umask is restored before any assertion can leave the test.
    mode_t old = umask(077);
    struct mq_attr attr = geometry(4, 1024);
    mqd_t own = QoPushpullApi::message_queue_create_and_error_handling("/jekbus", O_RDWR | O_CREAT, 0660, &attr);
    umask(old);
    ASSERT_NE(own, (mqd_t)-1);
    EXPECT_EQ(modeOf(own), 0660u);
    mq_close(own);
    mq_unlink(qo::ipcName("/jekbus").c_str());
}

TEST(PushpullApi, CreatingAnExistingQueueFlushesItsStaleMessagesAndKeepsItsGeometry) {
    RawQueue stale("/wgw", 6, 2048);
    for (const char* text : {"one", "two", "three"}) ASSERT_TRUE(stale.send(text));
    StderrCapture log;
    // Differs on purpose from the 6 by 2048 of the existing queue. Attributes count only on
    // creation, so a caller must ask the queue for its real message size before sizing a buffer.
    struct mq_attr attr = geometry(4, 1024);
    mqd_t own = QoPushpullApi::message_queue_create_and_error_handling("/wgw", O_RDWR | O_CREAT, 0660, &attr);
    ASSERT_NE(own, (mqd_t)-1);
    // Counted through the older descriptor: the messages are gone from the queue itself, so a
    // program that starts does not act on requests left from an earlier run.
    EXPECT_EQ(stale.count(), 0);
    EXPECT_NE(log.text().find("Flushed 3 stale messages from queue " + std::to_string((int)own)), std::string::npos);
    EXPECT_NE(log.text().find(" message_queue_create_and_error_handling: open ::" + std::to_string((int)own)),
              std::string::npos);
    struct mq_attr real {};
    mq_getattr(own, &real);
    EXPECT_EQ(real.mq_maxmsg, 6);
    EXPECT_EQ(real.mq_msgsize, 2048);
    mq_close(own);
}

TEST(PushpullApi, QueueThatCannotBeCreatedGivesMinusOneAndTheErrorLine) {
    StderrCapture log;
    struct mq_attr attr = geometry(4, 1 << 30);  // beyond any message-size limit
    mqd_t own = QoPushpullApi::message_queue_create_and_error_handling("/toolarge", O_RDWR | O_CREAT, 0660, &attr);
    EXPECT_EQ(own, (mqd_t)-1);
    EXPECT_NE(log.text().find("Error in creating the queue. Error: "), std::string::npos);
}

TEST(PushpullApi, QoMqOpenCreatesAMissingQueueAndOpensAnExistingOneAsItIs) {
    struct mq_attr attr = geometry(3, 512);
    // O_CREAT is not among the flags, yet the missing queue is created.
    mqd_t created = QoPushpullApi::qo_mq_open("/dlmgr", O_RDONLY, 0660, &attr);
    ASSERT_NE(created, (mqd_t)-1);
    EXPECT_EQ(modeOf(created), 0660u);
    struct mq_attr other = geometry(8, 4096);
    // Neither the mode 0600 nor the 8 by 4096 geometry is applied, since the queue exists already.
    mqd_t again = QoPushpullApi::qo_mq_open("/dlmgr", O_RDONLY, 0600, &other);
    ASSERT_NE(again, (mqd_t)-1);
    struct mq_attr real {};
    mq_getattr(again, &real);
    EXPECT_EQ(real.mq_maxmsg, 3);
    EXPECT_EQ(real.mq_msgsize, 512);
    EXPECT_EQ(modeOf(again), 0660u);
    // Opened read-write whatever the flags said.
    EXPECT_EQ(mq_send(again, "x", 2, 0), 0);
    mq_close(created);
    mq_close(again);
    mq_unlink(qo::ipcName("/dlmgr").c_str());
}

TEST(PushpullApi, SystemxRunsTheProgramWithoutAShell) {
    qotest::TempDir dir;
    std::string calls = dir.path() + "/calls.log";
    setenv("QO_STANDIN_LOG", calls.c_str(), 1);
    EXPECT_EQ(QoPushpullApi::systemx({"sync", "a;reboot", "$(id)"}), 0);
    setenv("QO_STANDIN_STATUS_sync", "4", 1);
    EXPECT_EQ(QoPushpullApi::systemx({"sync"}), 4);
    unsetenv("QO_STANDIN_STATUS_sync");
    unsetenv("QO_STANDIN_LOG");
    EXPECT_EQ(qotest::readFile(calls), "sync a;reboot $(id)\nsync\n");
    // An empty list names no program, so the answer is -1 and no status of a program.
    EXPECT_EQ(QoPushpullApi::systemx({}), -1);
}

// What an orderly stop removes: the program's own queues that no other process holds, and
// never a queue that took the name since.
TEST(PushpullApi, OrderlyStopRemovesOnlyOwnQueuesThatNothingElseHolds) {
    struct mq_attr attr = geometry(2, 256);
    // Both ways of creating a queue are used here, since the orderly stop has to know the queues
    // of either.
    const mqd_t alone = QoPushpullApi::message_queue_create_and_error_handling("/ownAlone", O_RDWR | O_CREAT, 0660, &attr);
    const mqd_t shared = QoPushpullApi::qo_mq_open("/ownShared", O_RDWR, 0660, &attr);
    const mqd_t renamed = QoPushpullApi::message_queue_create_and_error_handling("/ownRenamed", O_RDWR | O_CREAT, 0660, &attr);
    ASSERT_TRUE(alone != (mqd_t)-1 && shared != (mqd_t)-1 && renamed != (mqd_t)-1);
    // The same program started again holds its queue as every owner does.
    const mqd_t again = mq_open(qo::ipcName("/ownShared").c_str(), O_RDWR);
    ASSERT_NE(again, (mqd_t)-1);
    // A flock belongs to the open file description, so this second open counts as another holder
    // although it is in the same process.
    ASSERT_EQ(flock(again, LOCK_SH | LOCK_NB), 0);
    // Another queue under the name of one the program still holds.
    mq_unlink(qo::ipcName("/ownRenamed").c_str());
    RawQueue newcomer("/ownRenamed", 2, 256);

    qo_remove_own_queues();
    // The program's own descriptor is still open and does not keep the name alive; only a hold
    // from elsewhere does.
    EXPECT_FALSE(queueExists("/ownAlone"));
    EXPECT_TRUE(queueExists("/ownShared"));
    // The name now leads to the newcomer, a different queue from the one the program created, so
    // it must stay.
    EXPECT_TRUE(queueExists("/ownRenamed"));

    mq_close(alone);
    mq_close(shared);
    mq_close(again);
    mq_close(renamed);
    for (const char* name : {"/ownShared", "/ownRenamed"}) mq_unlink(qo::ipcName(name).c_str());
}

}  // namespace
