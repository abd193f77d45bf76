// The broker when its peers misbehave or the process is stopped: components that never read
// their queue, empty messages, SIGTERM with a change not yet saved, and the statistics file
// while components come and go.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <mqueue.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <memory>
#include <regex>
#include <vector>

#include "broker_test_support.h"
#include "qo_net_rig.h"
#include "qo_settings.h"

using brokertest::BrokerProcess;
using brokertest::Component;

namespace {

const char kSavedTree[] = "/vum/data/saved_tree.json";

// The complete lines of a file being written: a last line without its line end is left out.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line) && !in.eof();) lines.push_back(line);
    return lines;
}

// A web gateway's hold on a client queue while the session lives: a lock on an opening of
// its own.
mqd_t holdQueue(const std::string& name) {
    const mqd_t queue = mq_open(qo::ipcName(name).c_str(), O_RDONLY);
    EXPECT_NE(queue, (mqd_t)-1) << name;
    EXPECT_EQ(flock(queue, LOCK_EX | LOCK_NB), 0) << name;
    return queue;
}

}  // namespace

// Web clients (one of each gateway instance) that stop reading: a publish skips their full
// queues at once instead of waiting a second on each, logged once a stretch and counted,
// while the controller's programs are served. A client whose queue nobody holds any more
// (its gateway ended, or removed the queue) is let go; one still held stays.
TEST(BrokerFaults, FullWebClientQueuesAreSkippedAtOnce) {
    BrokerProcess broker;
    Component bus(QO_CMPID_JEKBUS, "/jekbus");
    struct Client {
        eQO_CMP_IDs_ id;
        const char* queue;
    } const clients[] = {{QO_CMPID_WEBSERVER_GATEWAY_C0, "/lazyL"},
                         {QO_CMPID_WEBSERVER_GATEWAY_REMOTE_C0, "/lazyR"},
                         {QO_CMPID_WEBSERVER_GATEWAY_WIFID_C0, "/lazyW"}};
    std::vector<std::unique_ptr<Component>> lazy;
    std::vector<mqd_t> holds;
    for (const Client& client : clients) {
        lazy.push_back(std::make_unique<Component>(client.id, client.queue, 1, 4096));
        holds.push_back(holdQueue(client.queue));
        lazy.back()->request("subscribe", "/system/status");
    }
    ASSERT_TRUE(bus.settle());
    auto door = [&](int i) {
        bus.request("publish", "{\"system\":{\"status\":{\"door\":\"" + std::to_string(i) + "\"}}}");
    };

    // Six publishes (the first fills the queues) and a get: fifteen seconds when each full
    // queue cost its deadline.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 6; ++i) door(i);
    bus.request("get", "/version", "served");
    EXPECT_EQ(bus.next(20000).rfind("sender_id:served;", 0), 0u);
    EXPECT_LT(qotest::msSince(start), 7500);
    std::string log = broker.log();
    for (const Client& client : clients) {
        EXPECT_EQ(qotest::countOf(log, std::string("\"") + client.queue + "\" queue : web client " +
                                           std::to_string((int)client.id) + ", queue full, message skipped"),
                  1)
            << log;
    }
    EXPECT_EQ(log.find("mq_send: failed"), std::string::npos) << log;
    EXPECT_EQ(log.find("let go"), std::string::npos) << log;

    // The first reads: the next publish reaches it, and its skips are told.
    EXPECT_NE(lazy[0]->next(), "");
    door(9);
    ASSERT_TRUE(bus.settle());
    EXPECT_TRUE(broker.waitForLog("\"/lazyL\" queue : takes messages again, 5 skipped")) << broker.log();

    // The second's queue is removed, the third's hold given up (its gateway ended): a publish
    // that finds them full lets them go, once their owners were last looked for a second
    // before or more; the first, still held, stays.
    mq_unlink(qo::ipcName("/lazyR").c_str());
    mq_close(holds[2]);
    int doors = 10;
    const bool letGo = brokertest::waitUntil([&] {
        door(doors++);
        if (!bus.settle()) return false;
        const std::string now = broker.log();
        return now.find("Web client 1073741858 let go: its queue was removed") != std::string::npos &&
               now.find("Web client 1073741909 let go: no process holds its queue") != std::string::npos;
    });
    log = broker.log();
    EXPECT_TRUE(letGo) << log;
    EXPECT_EQ(log.find("Web client 1201 let go"), std::string::npos) << log;
    // Skipped: the five before, and each publish until it was let go.
    EXPECT_NE(log.find("Monitored queue /lazyW (component ID 1073741909): " + std::to_string(5 + 1 + doors - 10) +
                       " messages skipped while it was full"),
              std::string::npos)
        << log;
    lazy[1]->request("publish", "{}");
    EXPECT_TRUE(broker.waitForLog("Component not Registered, ncomp_id=1073741858"));
    mq_close(holds[0]);
    mq_close(holds[1]);
}

// A requester that never reads: the replies to its get of 30 paths wait in the broker, the
// next request is served at once, and the replies come in order once it reads.
TEST(BrokerFaults, StuckRequesterHoldsNobody) {
    BrokerProcess broker;
    Component bus(QO_CMPID_JEKBUS, "/jekbus");
    Component stuck(QO_CMPID_LOG_CONSUMER, "/stuck", 1, 4096);
    std::string paths = "/system/config/name";
    for (int i = 1; i < 30; ++i) paths += ";/system/config/name";
    stuck.request("get", paths);
    stuck.request("get", "/version", "last");
    bus.request("get", "/version", "next");
    EXPECT_EQ(bus.next().rfind("sender_id:next;", 0), 0u);
    std::vector<std::string> replies;
    while (replies.size() < 31) {
        const std::string reply = stuck.next();
        if (reply.empty()) break;
        replies.push_back(reply);
    }
    ASSERT_EQ(replies.size(), 31u) << broker.log();
    for (size_t i = 0; i < 30; ++i) EXPECT_NE(replies[i].find("\"name\""), std::string::npos) << replies[i];
    EXPECT_EQ(replies[30].rfind("sender_id:last;", 0), 0u);
    ASSERT_TRUE(broker.waitForLog("\"/stuck\" queue : takes messages again, 30 held, 0 replaced by a newer value, "
                                  "0 dropped"));
    EXPECT_EQ(broker.log().find("mq_send: failed"), std::string::npos) << broker.log();
}

namespace {

// A subscriber program under the broker's root, started and waited for until it serves.
std::unique_ptr<qotest::ProgramProcess> startSubscriber(const BrokerProcess& broker, eQO_CMP_IDs_ id,
                                                        const std::string& queue, const std::string& paths,
                                                        int slots, bool followLevel = false) {
    std::vector<std::string> argv = {QO_PP_SUBSCRIBER, std::to_string((int)id), queue, paths, std::to_string(slots),
                                     "1024"};
    if (followLevel) argv.push_back("follow");
    auto program = std::make_unique<qotest::ProgramProcess>("subscriber", broker.root(), argv);
    EXPECT_TRUE(program->waitForOutput("sender_id:started;", brokertest::kPatienceMs)) << program->log();
    return program;
}

// The lines a subscriber printed after its start.
std::vector<std::string> printedLines(const qotest::ProgramProcess& program) {
    std::vector<std::string> lines;
    std::istringstream in(program.output());
    bool started = false;
    for (std::string line; std::getline(in, line);) {
        if (started) lines.push_back(line);
        if (line.rfind("sender_id:started;", 0) == 0) started = true;
    }
    return lines;
}

// The counts of the line that tells a queue takes messages again (held, replaced, dropped),
// or none while there is no such line.
struct BacklogCounts {
    long held = -1, replaced = -1, dropped = -1;
};
BacklogCounts backlogCounts(const std::string& log, const std::string& queue) {
    BacklogCounts counts;
    const std::regex line("\"" + queue + "\" queue : takes messages again, ([0-9]+) held, ([0-9]+) replaced by a "
                          "newer value, ([0-9]+) dropped");
    std::smatch match;
    if (std::regex_search(log, match, line)) {
        counts.held = std::stol(match[1]);
        counts.replaced = std::stol(match[2]);
        counts.dropped = std::stol(match[3]);
    }
    return counts;
}

std::string door(int i) { return "{\"system\":{\"status\":{\"door\":\"d" + std::to_string(i) + "\"}}}"; }
std::string name(int i) { return "{\"system\":{\"config\":{\"name\":\"n" + std::to_string(i) + "\"}}}"; }

}  // namespace

// A subscriber program that is stopped (SIGSTOP) while its queue fills: the broker keeps
// answering the others at once, keeps what the queue does not take, and hands it over in
// order after SIGCONT; of the saved name's values only the newest waits (the status, a
// transient node, keeps every step).
TEST(BrokerFaults, StoppedSubscriberGetsItsBacklogInOrder) {
    BrokerProcess broker;
    Component bus(QO_CMPID_JEKBUS, "/jekbus");
    auto subscriber = startSubscriber(broker, QO_CMPID_LOG_CONSUMER, "/stopped", "/system/status;/system/config", 2);
    ASSERT_EQ(kill(subscriber->pid(), SIGSTOP), 0);

    // With a second's wait on the stopped queue for each publish, twelve seconds.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 6; ++i) {
        bus.request("publish", door(i));
        bus.request("publish", name(i));
        bus.request("get", "/version", "round" + std::to_string(i));
        EXPECT_EQ(bus.next().rfind("sender_id:round" + std::to_string(i) + ";", 0), 0u);
    }
    EXPECT_LT(qotest::msSince(start), 6000) << broker.log();
    EXPECT_EQ(qotest::countOf(broker.log(), "\"/stopped\" queue : queue full, its messages wait in the broker"), 1)
        << broker.log();

    ASSERT_EQ(kill(subscriber->pid(), SIGCONT), 0);
    ASSERT_TRUE(broker.waitForLog("\"/stopped\" queue : takes messages again")) << broker.log();
    // The first publish may have gone straight to the stopped program's waiting receive.
    const BacklogCounts counts = backlogCounts(broker.log(), "/stopped");
    EXPECT_TRUE(counts.held == 10 || counts.held == 9) << broker.log();
    EXPECT_EQ(counts.replaced, 4);
    EXPECT_EQ(counts.dropped, 0);
    ASSERT_TRUE(subscriber->waitForOutput("\"n5\"", brokertest::kPatienceMs));
    const std::vector<std::string> expected = {door(0), name(0), door(1), door(2), door(3),
                                               door(4), door(5), name(5)};
    EXPECT_EQ(printedLines(*subscriber), expected) << subscriber->output();
    EXPECT_EQ(broker.log().find("mq_send: failed"), std::string::npos) << broker.log();
    EXPECT_EQ(broker.log().find("ThreadSanitizer"), std::string::npos) << broker.log();
}

// A stopped subscriber whose backlog goes past its bound: the oldest status goes, one at a
// time, with one warning, and the subscriber is marked; once running again, its broker client
// takes the mark and asks again for its nodes.
TEST(BrokerFaults, BacklogPastItsBoundIsDroppedAndTheSubscriberAsksAgain) {
    BrokerProcess broker({}, {{"QO_SEND_BACKLOG_BYTES", "600"}});
    Component bus(QO_CMPID_JEKBUS, "/jekbus");
    auto subscriber = startSubscriber(broker, QO_CMPID_LOG_CONSUMER, "/stopped", "/system/status", 2, true);
    // Its gets of the log level: the one at its start so far.
    const std::string levelGet = "\"comp_id\":" + std::to_string((int)QO_CMPID_LOG_CONSUMER);
    auto levelGets = [&] {
        int count = 0;
        std::istringstream lines(broker.log());
        for (std::string line; std::getline(lines, line);)
            if (line.find("mq_receive") != std::string::npos && line.find(levelGet) != std::string::npos &&
                line.find("/logs/debugloglevel") != std::string::npos && line.find("\"get\"") != std::string::npos)
                ++count;
        return count;
    };
    ASSERT_TRUE(brokertest::waitUntil([&] { return levelGets() == 1; })) << broker.log();
    ASSERT_EQ(kill(subscriber->pid(), SIGSTOP), 0);
    // Two fill the queue; of the 28 held (36 and 37 bytes each), the newest 16 fit the 600 bytes.
    for (int i = 0; i < 30; ++i) bus.request("publish", door(i));
    bus.request("get", "/version", "served");
    EXPECT_EQ(bus.next().rfind("sender_id:served;", 0), 0u);
    std::string log = broker.log();
    EXPECT_EQ(qotest::countOf(log, "\"/stopped\" queue : messages it did not take dropped, oldest state first, past "
                                   "its backlog of 600 bytes"),
              1)
        << log;
    const std::string mark = qo::ipcName("/stopped.missed");
    const mqd_t marked = mq_open(mark.c_str(), O_RDONLY);
    EXPECT_NE(marked, (mqd_t)-1) << "no mark";
    if (marked != (mqd_t)-1) mq_close(marked);

    ASSERT_EQ(kill(subscriber->pid(), SIGCONT), 0);
    ASSERT_TRUE(broker.waitForLog("\"/stopped\" queue : takes messages again")) << broker.log();
    // The first publish may have gone straight to the stopped program's waiting receive: 27
    // held then; the same newest 16 are kept.
    const BacklogCounts counts = backlogCounts(broker.log(), "/stopped");
    EXPECT_TRUE(counts.held == 28 || counts.held == 27) << broker.log();
    EXPECT_EQ(counts.replaced, 0);
    EXPECT_EQ(counts.dropped, counts.held - 16);
    ASSERT_TRUE(subscriber->waitForLog("the broker dropped messages that /stopped did not take in time",
                                       brokertest::kPatienceMs))
        << subscriber->log();
    // What it asked for again: the status as it is now.
    ASSERT_TRUE(subscriber->waitFor(
        [&] {
            const std::vector<std::string> lines = printedLines(*subscriber);
            const auto asked = std::find(lines.begin(), lines.end(), "ask again");
            return asked != lines.end() &&
                   std::any_of(asked, lines.end(), [](const std::string& line) {
                       return line.find("\"d29\"") != std::string::npos && line != door(29);
                   });
        },
        brokertest::kPatienceMs))
        << subscriber->output();
    // The notifications in order, without the dropped ones (the get's formatted answer and the
    // "ask again" line may come among the last of them).
    std::vector<std::string> lines;
    for (const std::string& line : printedLines(*subscriber))
        if (line.rfind("{\"system\":{\"status\":{\"door\"", 0) == 0) lines.push_back(line);
    std::vector<std::string> expected = {door(0), door(1)};
    if (counts.held == 27) expected.push_back(door(2));
    for (int i = 14; i < 30; ++i) expected.push_back(door(i));
    EXPECT_EQ(lines, expected) << subscriber->output();
    // The mark is taken, and the level, which may have changed meanwhile, asked for again.
    EXPECT_EQ(mq_open(mark.c_str(), O_RDONLY), (mqd_t)-1);
    EXPECT_TRUE(brokertest::waitUntil([&] { return levelGets() == 2; })) << broker.log();
    EXPECT_EQ(broker.log().find("ThreadSanitizer"), std::string::npos) << broker.log();
    EXPECT_EQ(subscriber->log().find("ThreadSanitizer"), std::string::npos) << subscriber->log();
}

// A stopped subscriber whose backlog drops messages in two fill episodes, the broker traced
// by strace meanwhile: its owner is looked for and its mark set a bounded number of times, not
// at every publish; the drop warning is summed as the fill lines are (one line); and drops
// that come after the component took the episode's mark are marked again, so the subscriber
// asks again after each episode.
TEST(BrokerFaults, DropsAreMarkedOncePerEpisodeAndNeverLeftUnmarked) {
    BrokerProcess broker({}, {{"QO_SEND_BACKLOG_BYTES", "600"}});
    Component bus(QO_CMPID_JEKBUS, "/jekbus");
    auto subscriber = startSubscriber(broker, QO_CMPID_LOG_CONSUMER, "/stopped", "/system/status", 2);
    // Made beforehand: strace opens it as the real user, which may be the test's other one.
    const std::string record = broker.root() + "/broker.strace";
    qotest::writeFile(record, "");
    chmod(record.c_str(), 0666);
    qotest::ProgramProcess strace("strace", broker.root(),
                                  {qotest::realProgram("strace"), "-f", "-p", std::to_string(broker.pid()), "-e", "trace=mq_open,flock",
                                   "-o", record});
    ASSERT_TRUE(strace.waitForLog("attached", brokertest::kPatienceMs)) << strace.log();
    const char kAsked[] = "the broker dropped messages that /stopped did not take in time";
    const auto start = std::chrono::steady_clock::now();
    int publishes = 0;
    auto publish = [&](int count) {
        for (int i = 0; i < count; ++i) bus.request("publish", door(publishes++));
        bus.request("get", "/version", "served");
        EXPECT_EQ(bus.next().rfind("sender_id:served;", 0), 0u);
    };

    ASSERT_EQ(kill(subscriber->pid(), SIGSTOP), 0);
    publish(40);
    ASSERT_EQ(kill(subscriber->pid(), SIGCONT), 0);
    ASSERT_TRUE(subscriber->waitForLog(kAsked, brokertest::kPatienceMs)) << subscriber->log() << broker.log();

    // The second: its mark is taken after its first drops, as the component's watch may take
    // it; the drops that follow need a mark of their own.
    ASSERT_TRUE(subscriber->waitFor([&] { return printedLines(*subscriber).size() >= 17; }, brokertest::kPatienceMs))
        << subscriber->output();
    ASSERT_EQ(kill(subscriber->pid(), SIGSTOP), 0);
    publish(40);
    EXPECT_EQ(mq_unlink(qo::ipcName("/stopped.missed").c_str()), 0) << "no mark after the first drops";
    publish(40);
    ASSERT_EQ(kill(subscriber->pid(), SIGCONT), 0);
    EXPECT_TRUE(subscriber->waitFor([&] { return qotest::countOf(subscriber->log(), kAsked) == 2; },
                                    brokertest::kPatienceMs))
        << subscriber->log() << broker.log();
    const long seconds = qotest::msSince(start) / 1000;
    strace.stop();  // detaches; the broker goes on

    const std::string calls = qotest::readFile(record);
    int marks = 0, lookups = 0;
    std::istringstream lines(calls);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("mq_open(") != std::string::npos && line.find("stopped.missed") != std::string::npos) ++marks;
        if (line.find("flock(") != std::string::npos && line.find("LOCK_EX|LOCK_NB") != std::string::npos) ++lookups;
    }
    // Once an episode at its first drop and at its end, once a second between (120 publishes
    // dropped some 90).
    EXPECT_GE(marks, 2) << calls;
    EXPECT_LE(marks, 4 + seconds) << calls;
    // Once a second at most while the queue is full.
    EXPECT_LE(lookups, 2 + seconds) << calls;
    EXPECT_EQ(qotest::countOf(broker.log(), "\"/stopped\" queue : messages it did not take dropped"), 1)
        << broker.log();
}

TEST(BrokerFaults, ExitEndsWhileAComponentQueueIsFull) {
    BrokerProcess broker;
    Component bus(QO_CMPID_JEKBUS, "/jekbus");
    Component stuck(QO_CMPID_LOG_CONSUMER, "/stuck", 1, 4096);
    stuck.request("get", "/version");  // the answer fills its queue
    ASSERT_TRUE(bus.settle());
    ASSERT_EQ(stuck.waiting(), 1);

    bus.request("exit", "true");
    EXPECT_EQ(bus.next(), "pushpull exiting");
    EXPECT_EQ(bus.next(), "exit");
    EXPECT_EQ(broker.waitExit(10000), 0);
    EXPECT_NE(broker.log().find(" comp_notify_all : sending failed to /stuck.  String = exit."), std::string::npos);
}

TEST(BrokerFaults, EmptyMessagesAreSkippedWithoutAPause) {
    BrokerProcess broker;
    Component bus(QO_CMPID_JEKBUS, "/jekbus");
    qotest::RawQueue requests("/pushpull", 4, 4096, false);
    const auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < 4; ++round) {
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(requests.send(""));
        bus.request("get", "/version", "round" + std::to_string(round));
        EXPECT_EQ(bus.next(15000).rfind("sender_id:round" + std::to_string(round) + ";", 0), 0u);
    }
    // Twelve empty messages: twelve seconds when each cost a pause.
    EXPECT_LT(qotest::msSince(start), 6000);
    EXPECT_EQ(qotest::countOf(broker.log(), "parseJSON failed in pushpull recv retval= 0"), 12);
}

// A change that the save timer has not written yet survives a stop: the value is there after
// the next start.
TEST(BrokerFaults, TermSavesAPendingChange) {
    std::string saved;
    {
        BrokerProcess broker;
        Component bus(QO_CMPID_JEKBUS, "/jekbus");
        bus.request("publish", "{\"system\":{\"config\":{\"name\":\"Kitchen\"}}}");
        ASSERT_TRUE(bus.settle());
        EXPECT_EQ(broker.stop(), 0);
        saved = qotest::readFile(broker.path(kSavedTree));
        EXPECT_EQ(broker.output(), "Pushpull About to Exit \n");
        EXPECT_EQ(broker.log().find("ThreadSanitizer"), std::string::npos) << broker.log();
    }
    ASSERT_NE(saved.find("Kitchen"), std::string::npos) << saved;

    BrokerProcess again({}, {}, true, {{kSavedTree, saved}});
    Component bus(QO_CMPID_JEKBUS, "/jekbus");
    bus.request("get", "/system/config/name");
    EXPECT_EQ(bus.next(), "{\"system\":{\"config\":{\"name\":\"Kitchen\"}}}");
    // Nothing pending: a stop writes nothing.
    const std::string before = qotest::readFile(again.path(kSavedTree));
    EXPECT_EQ(again.stop(), 0);
    EXPECT_EQ(qotest::readFile(again.path(kSavedTree)), before);
    EXPECT_EQ(again.log().find("Saved the data tree"), std::string::npos);
}

// Every row of the statistics file has the columns of the header above it, while components
// register and unregister.
TEST(BrokerFaults, StatisticsHeaderFollowsTheQueues) {
    BrokerProcess broker({"-l"}, {}, true, {{"/vum/data/pushpull_stats.cfg", "1"}});
    Component bus(QO_CMPID_JEKBUS, "/jekbus");
    const std::string file = broker.path("/vum/data/logs/ppstat/ppstats.csv");
    auto commas = [](const std::string& line) { return (int)std::count(line.begin(), line.end(), ','); };
    // Waits until rows with these numbers of commas have been written in this order.
    auto rowsIn = [&](const std::vector<int>& order) {
        for (int i = 0; i < 500; ++i) {
            size_t found = 0;
            for (const std::string& line : linesOf(qotest::readFile(file)))
                if (found < order.size() && line.rfind("UTC Time", 0) != 0 && commas(line) == order[found]) ++found;
            if (found == order.size()) return true;
            usleep(20000);
        }
        return false;
    };
    // Fifteen fields, then four columns for each queue: the request queue and /jekbus.
    const int two = 14 + 8;
    const int three = two + 4;
    ASSERT_TRUE(rowsIn({two})) << qotest::readFile(file);
    {
        Component network(QO_CMP_ID_NETWORK_MANAGER, "/qo_nw_mgr");
        ASSERT_TRUE(rowsIn({two, three})) << qotest::readFile(file);
        network.request("unregister", "");
        ASSERT_TRUE(rowsIn({two, three, two})) << qotest::readFile(file);
    }

    int columns = -1;
    int headers = 0;
    for (const std::string& line : linesOf(qotest::readFile(file))) {
        if (line.rfind("UTC Time", 0) == 0) {
            columns = commas(line);
            ++headers;
        } else {
            EXPECT_EQ(commas(line), columns) << line;
        }
    }
    EXPECT_GE(headers, 3);
}

// An init request while the statistics run: the broker starts afresh and the rows go on. Built
// with the thread sanitizer, the broker reports any race between its request thread and the
// statistics thread into its log.
TEST(BrokerFaults, InitRequestWhileStatisticsRun) {
    BrokerProcess broker({"-l"}, {}, true, {{"/vum/data/pushpull_stats.cfg", "1"}});
    Component bus(QO_CMPID_JEKBUS, "/jekbus");
    const std::string file = broker.path("/vum/data/logs/ppstat/ppstats.csv");
    auto rows = [&]() { return linesOf(qotest::readFile(file)).size(); };
    for (int i = 0; i < 500 && rows() < 2; ++i) usleep(20000);
    ASSERT_GE(rows(), 2u);

    bus.request("init", "true");
    EXPECT_EQ(bus.next(), "pushpull init success");
    for (int i = 0; i < 500 && qotest::countOf(broker.log(), "using default tree as data tree") < 2; ++i) usleep(20000);
    bus.registerQueue();
    ASSERT_TRUE(bus.settle());
    const size_t before = rows();
    for (int i = 0; i < 500 && rows() < before + 2; ++i) usleep(20000);
    EXPECT_GE(rows(), before + 2);
    EXPECT_EQ(broker.stop(), 0);
    EXPECT_EQ(broker.log().find("ThreadSanitizer"), std::string::npos) << broker.log();
}

// A storm of log-level changes while the debug logger (the real program) is stopped: every
// other request is answered at once, the logger's waiting level changes fold into the newest
// (the level is saved state), nothing is dropped, and once continued the logger writes the
// last level.
TEST(BrokerFaults, LevelStormWhileTheDebugLoggerIsStopped) {
    BrokerProcess broker;
    for (const char* folder : {"/vum/data/logs/debug", "/etc"}) mkdir(broker.path(folder).c_str(), 0755);
    qotest::writeFile(broker.path("/etc/syslog.conf"),
                      "# syslog configuration\n*.err\t\t /dev/console\n# LNX_VUM_DEBG_LOGGER log level\n"
                      "*.notice\t\t /vum/data/logs/debug/syslog.txt\n# end\n");
    qotest::ProgramProcess logger("debug_logger", broker.root(), {QO_DEBUG_LOGGER_PROGRAM},
                                  {{"QO_MQ_MAXMSG", "4"}, {"QO_MQ_MSGSIZE", "4096"}});
    auto restarts = [&] {
        return qotest::countOf(qotest::readFile(broker.root() + "/standins.log"), "systemctl restart syslog.service");
    };
    // Its get at start brings the tree's level: one rewrite.
    ASSERT_TRUE(logger.waitFor([&] { return restarts() == 1; }, brokertest::kPatienceMs)) << logger.log();
    Component bus(QO_CMPID_JEKBUS, "/jekbus");
    Component probe(QO_CMP_ID_NETWORK_MANAGER, "/probe");
    ASSERT_EQ(kill(logger.pid(), SIGSTOP), 0);

    // With a second's wait for each change on the stopped logger's queue, 400 s.
    const char* const levels[] = {"info", "notice"};
    const auto start = std::chrono::steady_clock::now();
    int unanswered = 0;
    for (int i = 0; i < 400; ++i) {
        bus.request("publish", std::string("{\"logs\":{\"debugloglevel\":\"") + levels[i % 2] + "\"}}");
        if (i % 20 == 19) {
            probe.request("get", "/version", "p" + std::to_string(i));
            if (probe.next(5000).rfind("sender_id:p" + std::to_string(i) + ";", 0) != 0) ++unanswered;
        }
    }
    bus.request("publish", "{\"logs\":{\"debugloglevel\":\"warning\"}}");
    EXPECT_EQ(unanswered, 0);
    EXPECT_LT(qotest::msSince(start), 60000);
    EXPECT_EQ(broker.log().find("dropped, oldest state first, past its backlog"), std::string::npos) << broker.log();

    ASSERT_EQ(kill(logger.pid(), SIGCONT), 0);
    ASSERT_TRUE(broker.waitForLog("\"/debug_logger\" queue : takes messages again")) << broker.log();
    ASSERT_TRUE(logger.waitFor(
        [&] {
            return qotest::readFile(broker.path("/etc/syslog.conf")).find("*.warn\t\t ") != std::string::npos;
        },
        brokertest::kPatienceMs))
        << logger.log();
    // What its queue held when it stopped, and the one newest level kept for it.
    EXPECT_LE(restarts(), 1 + 4 + 1 + 1);
    const BacklogCounts counts = backlogCounts(broker.log(), "/debug_logger");
    EXPECT_EQ(counts.held - counts.replaced, 1) << broker.log();
    EXPECT_EQ(counts.dropped, 0);
}

// One web session's level storm: every program that follows the level has a small queue that
// fills at each change. The broker's lines about it are summed per queue and minute, whatever
// the number of stretches; the counts come in a line of their own once the minute is over.
TEST(BrokerFaults, ALevelStormLeavesFewQueueLinesPerMinute) {
    constexpr int kScale = 4;  // a minute is 15 s
    BrokerProcess broker({}, {{"QO_TIME_SCALE", std::to_string(kScale)}});
    Component web(QO_CMPID_WEBSERVER_GATEWAY_C0, "/storm_web");
    Component first(QO_CMPID_LOG_CONSUMER, "/follower1", 1, 4096);
    Component second(QO_CMPID_DEBUG_LOGGER, "/follower2", 1, 4096);
    Component probe(QO_CMP_ID_NETWORK_MANAGER, "/probe");
    for (Component* follower : {&first, &second}) {
        follower->request("subscribe", "/logs");
        ASSERT_TRUE(follower->settle());
    }
    const auto start = std::chrono::steady_clock::now();
    constexpr int kStretches = 40;
    for (int i = 0; i < kStretches; ++i) {
        // The first fills each queue, the second waits in the broker until it has room.
        web.request("publish", "{\"logs\":{\"debugloglevel\":\"notice\"}}");
        web.request("publish", "{\"logs\":{\"debugloglevel\":\"lvlerror\"}}");
        ASSERT_TRUE(probe.settle());
        for (Component* follower : {&first, &second}) {
            ASSERT_NE(follower->next().find("notice"), std::string::npos);
            ASSERT_NE(follower->next().find("lvlerror"), std::string::npos);
        }
    }
    // Each kind of line once at the start and at most once in each minute after.
    const long minutes = qotest::msSince(start) / (60000 / kScale);
    ASSERT_TRUE(broker.waitForLog("\"/follower1\" queue : takes messages again")) << broker.log();
    const std::string log = broker.log();
    for (const char* line : {"\"/follower1\" queue : queue full, its messages wait in the broker",
                             "\"/follower1\" queue : takes messages again", "\"/follower2\" queue : queue full",
                             "\"/follower2\" queue : takes messages again"}) {
        const int count = qotest::countOf(log, line);
        EXPECT_GE(count, 1) << line << "\n" << log;
        EXPECT_LE(count, 2 + minutes) << line << "\n" << log;
    }
    // The stretches after the first line are told in one line with their count, after the minute.
    EXPECT_TRUE(broker.waitForLog("\"/follower1\" queue : takes messages again", brokertest::kPatienceMs));
    EXPECT_TRUE(broker.waitForLog("times since the last line)", 60000 / kScale + brokertest::kPatienceMs))
        << broker.log();
}

// A subscriber that reads, only slower than the publishes come: whatever waits for it in the
// broker goes first, so a new notification never overtakes the ones held, and the last is
// the newest. Two rounds: a reader a little slower than a stream of publishes (room comes
// while the broker handles one), and one that reads every 50 to 100 ms.
TEST(BrokerFaults, ASlowReaderGetsEveryNotificationInOrder) {
    BrokerProcess broker;
    Component bus(QO_CMPID_JEKBUS, "/jekbus");
    Component slow(QO_CMPID_LOG_CONSUMER, "/slow", 2, 1024);
    slow.request("subscribe", "/system/status");
    ASSERT_TRUE(slow.settle());
    const struct {
        int doors;
        int publishPauseUs;
        int readPauseUs;
    } rounds[] = {{600, 0, 200}, {30, 10000, 50000}};
    int first = 0;
    for (const auto& round : rounds) {
        std::thread publisher([&] {
            for (int i = first; i < first + round.doors; ++i) {
                bus.request("publish", door(i));
                if (round.publishPauseUs) std::this_thread::sleep_for(std::chrono::microseconds(round.publishPauseUs));
            }
        });
        std::vector<std::string> got, expected;
        for (int i = first; i < first + round.doors; ++i) {
            expected.push_back(door(i));
            const std::string text = slow.next();
            if (text.empty()) break;
            got.push_back(text);
            std::this_thread::sleep_for(std::chrono::microseconds(round.readPauseUs + (i % 6) * round.readPauseUs / 5));
        }
        publisher.join();
        EXPECT_EQ(got, expected) << broker.log();
        first += round.doors;
    }
}

// Publishes of 20 KB flat out to two subscribers that read in bursts: their queues fill and
// drain again and again, and each backlog goes past its bound and drops the oldest state. However many such stretches the load makes, the drop warning of a queue is
// one line at the start and one summed line a minute after, as the fill lines are.
TEST(BrokerFaults, DropWarningsUnderAFlatOutLoadAreSummedPerMinute) {
    constexpr int kScale = 4;  // a minute is 15 s
    BrokerProcess broker({}, {{"QO_TIME_SCALE", std::to_string(kScale)}, {"QO_MQ_MSGSIZE", "32768"},
                              {"QO_SEND_BACKLOG_BYTES", "50000"}});
    Component bus(QO_CMPID_JEKBUS, "/jekbus", 2, 32768);
    Component first(QO_CMPID_LOG_CONSUMER, "/reader1", 1, 32768);
    Component second(QO_CMPID_DEBUG_LOGGER, "/reader2", 1, 32768);
    for (Component* reader : {&first, &second}) {
        reader->request("subscribe", "/system/status");
        ASSERT_TRUE(reader->settle());
    }
    // Eight nodes in turn, so the backlog holds different states (a newer state of the same
    // node only replaces the older one) and three of them pass its bound.
    const std::string filler(20000, 'x');
    auto document = [&](int i) {
        return "{\"system\":{\"status\":{\"load" + std::to_string(i % 8) + "\":\"" + std::to_string(i) + filler +
               "\"}}}";
    };
    std::atomic<bool> publishing{true};
    std::vector<std::thread> readers;
    for (Component* reader : {&first, &second})
        // In bursts: a pause, in which the queue fills and the backlog drops, then all it
        // holds, so that the backlog ends and the next pause begins another.
        readers.emplace_back([reader, &publishing] {
            while (publishing) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                while (publishing && !reader->next(20).empty()) {
                }
            }
        });
    const auto start = std::chrono::steady_clock::now();
    constexpr int kPublishes = 600;
    for (int i = 0; i < kPublishes; ++i) bus.request("publish", document(i));
    ASSERT_TRUE(bus.settle());
    publishing = false;
    for (std::thread& reader : readers) reader.join();
    const long minutes = qotest::msSince(start) / (60000 / kScale);

    const std::string log = broker.log();
    for (const char* queue : {"/reader1", "/reader2"}) {
        const std::string dropped =
            std::string("\"") + queue + "\" queue : messages it did not take dropped, oldest state first";
        // The load dropped: past the bound many times over.
        EXPECT_GE(qotest::countOf(log, dropped), 1) << log;
        EXPECT_LE(qotest::countOf(log, dropped), 2 + minutes) << queue << "\n" << log;
    }
}
