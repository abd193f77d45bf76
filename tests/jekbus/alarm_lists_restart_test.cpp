// The real broker, jek_sim with the bring-up scenario and qo_JEKBUS under small request
// messages: after a broker restart the tree's alarm list and its counters are the boards'
// again, however many alarms they hold, and the bridge's start sets the counters; a bridge,
// and other programs, started while no broker runs get to work once one does.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <mqueue.h>
#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "alert_list.h"
#include "broker_test_support.h"
#include "link_rig.h"
#include "qo_settings.h"
#include "qo_test_support.h"

namespace {

using bridgetest::AlertList;
using bridgetest::sameCodes;

constexpr int kScale = 3;

std::map<std::string, std::string> environmentFor(long messageSize) {
    return {{"QO_MQ_MAXMSG", "4"}, {"QO_MQ_MSGSIZE", std::to_string(messageSize)},
            {"QO_TIME_SCALE", std::to_string(kScale)}, {"TSAN_OPTIONS", "report_signal_unsafe=0"}};
}

// pp_probe with these arguments, to its end: what it printed. Its own queue takes a whole
// list of sixty alarms, whatever the programs' messages.
std::string probe(const std::string& root, const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {PP_PROBE_PROGRAM, "-q", "/listprobe"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::map<std::string, std::string> environment = environmentFor(65536);
    qotest::ProgramProcess run("probe", root, argv, environment);
    run.waitExit(brokertest::kPatienceMs);
    return run.output();
}

// Alarm records (type 6, set) of board 1 with the codes 101, 102, ... (table codes 1, 2, ...):
// a frames file for jek_sim under the root, and the names of its frames.
std::vector<std::string> alarmFrames(const std::string& root, int first, int count) {
    std::vector<std::string> names;
    std::string frames;
    for (int code = 100 + first; code < 100 + first + count; ++code) {
        char hexCode[3];
        std::snprintf(hexCode, sizeof hexCode, "%02x", code);
        names.push_back("alarm_" + std::to_string(code) + "_set_board1");
        frames += (frames.empty() ? "" : ",") + std::string("\"") + names.back() +
                  "\":{\"type\":6,\"payload\":\"6c01061d00040000000000001100010001" + hexCode +
                  "0100e1f505000000000100\"}";
    }
    qotest::writeFile(root + "/alarm_frames.json", "{\"frames\":{" + frames + "}}");
    return names;
}

bool raise(linktest::LinkRig& sim, const std::string& root, const std::vector<std::string>& names) {
    std::string command = "frames " + root + "/alarm_frames.json";
    for (const std::string& name : names) command += " " + name;
    return sim.ctl(command).substr(0, 2) == "ok";
}

// The tree's alarm list (its parts: the history would make the whole list more than any
// message holds); false when a part was not answered.
bool readAlarms(const std::string& root, AlertList& list) {
    const std::string printed =
        probe(root, {"-w", "300", "-s", "alarms", "get", "1351", bridgetest::alertListParts({"alarms"})});
    return bridgetest::readAlertLists(printed, "alarms", {{"alarms", &list}});
}

// What board 1's `count` alarms with the table codes 1 .. count make of the list.
AlertList boardsAlarms(int count) {
    AlertList list;
    for (int code = 1; code <= count; ++code) list.codes[1].insert(code);
    list.counts.total = count;
    list.counts.slots[1] = count;
    return list;
}

struct ListCase {
    long messageSize;
    int alarms;
};

std::ostream& operator<<(std::ostream& out, const ListCase& c) {
    return out << c.alarms << " alarms, " << c.messageSize << "-byte messages";
}

class AlarmListsAfterABrokerRestart : public ::testing::TestWithParam<ListCase> {};

}  // namespace

// The boards hold the case's alarms, and one more is raised while the broker is down: once
// the new broker runs, the tree's active list, its count and board 1's slot are the boards'.
TEST_P(AlarmListsAfterABrokerRestart, TreeEqualsTheBoards) {
    const ListCase c = GetParam();
    const std::map<std::string, std::string> environment = environmentFor(c.messageSize);
    brokertest::BrokerProcess broker({}, environment);
    const std::string root = broker.root();
    linktest::LinkRig sim({"--scenario", JEK_SIM_SCENARIO}, environment, false, {}, root);
    qotest::ProgramProcess bridge("bridge", root, {JEKBUS_PROGRAM}, environment);
    ASSERT_TRUE(bridge.waitForLog("Received system JSON", brokertest::kPatienceMs)) << bridge.log() << broker.log();
    probe(root, {"-w", "0", "register", "1351"});

    const std::vector<std::string> names = alarmFrames(root, 1, c.alarms + 1);
    ASSERT_TRUE(raise(sim, root, std::vector<std::string>(names.begin(), names.end() - 1)));
    AlertList list;
    ASSERT_TRUE(
        brokertest::waitUntil([&] { return readAlarms(root, list) && sameCodes(list, boardsAlarms(c.alarms)); }))
        << list << bridge.log();

    broker.killAndStartAgain(5000 / kScale, [&] { EXPECT_TRUE(raise(sim, root, {names.back()})); });
    probe(root, {"-w", "0", "register", "1351"});
    // Seconds on a quiet machine; the patience is for a loaded one.
    EXPECT_TRUE(
        brokertest::waitUntil([&] { return readAlarms(root, list) && sameCodes(list, boardsAlarms(c.alarms + 1)); }))
        << list << "\n" << bridge.log() << broker.log();
    EXPECT_EQ(bridge.stop(), 0) << bridge.log();
}

INSTANTIATE_TEST_SUITE_P(Sizes, AlarmListsAfterABrokerRestart,
                         ::testing::Values(ListCase{4096, 20}, ListCase{4096, 60}, ListCase{8192, 20},
                                           ListCase{8192, 60}),
                         [](const ::testing::TestParamInfo<ListCase>& info) {
                             return std::to_string(info.param.alarms) + "AlarmsIn" +
                                    std::to_string(info.param.messageSize) + "ByteMessages";
                         });

// The bridge started while no broker runs, into the queue the last broker left, its broker
// 3 s later: the bridge registers, syncs with the boards and a board's report reaches the tree.
TEST(BridgeBeforeTheBroker, ReachesTheBoards) {
    const std::map<std::string, std::string> environment = environmentFor(12288);
    brokertest::BrokerProcess broker({}, environment);
    const std::string root = broker.root();
    linktest::LinkRig sim({"--scenario", JEK_SIM_SCENARIO}, environment, false, {}, root);
    std::unique_ptr<qotest::ProgramProcess> bridge;
    broker.killAndStartAgain(3000 / kScale, [&] {
        bridge = std::make_unique<qotest::ProgramProcess>("bridge", root, std::vector<std::string>{JEKBUS_PROGRAM},
                                                          environment);
        // Its start-up requests sent before the broker starts, however slow the machine.
        EXPECT_TRUE(bridge->waitForLog("pushpull register success", brokertest::kPatienceMs)) << bridge->log();
    });
    ASSERT_TRUE(bridge->waitForLog("SYNC recd from JEK to VUM", brokertest::kPatienceMs)) << bridge->log();
    probe(root, {"-w", "0", "register", "1351"});
    ASSERT_EQ(sim.ctl(std::string("frames ") + UNIT_FRAMES + " status_40F_open").substr(0, 2), "ok");
    EXPECT_TRUE(brokertest::waitUntil([&] {
        return probe(root, {"-w", "1000", "get", "1351", "/system/status/door"}).find("\"door\":\"open\"") !=
               std::string::npos;
    })) << bridge->log() << broker.log();
    EXPECT_EQ(bridge->stop(), 0) << bridge->log();
}

namespace {

const char kSyslogConf[] =
    "# syslog configuration\n*.err\t\t /dev/console\n# LNX_VUM_DEBG_LOGGER log level\n"
    "*.notice\t\t /vum/data/logs/debug/syslog.txt\n# end\n";
const char kStale[] = "node is stale, clean it up";

// Whether the request queue the last broker left holds a message: a program's first request
// went into it.
bool leftQueueHolds() {
    const mqd_t queue = mq_open(qo::ipcName("/pushpull").c_str(), O_RDONLY | O_NONBLOCK);
    if (queue == (mqd_t)-1) return false;
    struct mq_attr attributes {};
    const bool holds = mq_getattr(queue, &attributes) == 0 && attributes.mq_curmsgs > 0;
    mq_close(queue);
    return holds;
}

// A program started 3 s before its broker (into the queue the last broker left), and what
// shows it at work: a change the broker passes on reaches it.
struct EarlyProgram {
    const char* name;
    const char* program;
    const char* publish;  // as 1351, once both run
    bool (*atWork)(const std::string& root, const qotest::ProgramProcess& program);
};

std::ostream& operator<<(std::ostream& out, const EarlyProgram& p) { return out << p.name; }

class ProgramBeforeTheBroker : public ::testing::TestWithParam<EarlyProgram> {};

}  // namespace

TEST_P(ProgramBeforeTheBroker, GetsToWork) {
    const EarlyProgram p = GetParam();
    const std::map<std::string, std::string> environment = environmentFor(12288);
    brokertest::BrokerProcess broker({}, environment);
    const std::string root = broker.root();
    for (const char* folder : {"/etc", "/vum/data/logs/debug", "/vum/fw", "/media", "/media/usbstorage"})
        mkdir((root + folder).c_str(), 0755);
    qotest::writeFile(root + "/etc/syslog.conf", kSyslogConf);
    std::unique_ptr<qotest::ProgramProcess> program;
    broker.killAndStartAgain(3000 / kScale, [&] {
        program = std::make_unique<qotest::ProgramProcess>(p.name, root, std::vector<std::string>{p.program},
                                                           environment);
        // Its first request sent before the broker starts, however slow the machine.
        EXPECT_TRUE(brokertest::waitUntil(leftQueueHolds)) << program->log();
    });
    probe(root, {"-w", "0", "register", "1351"});
    // Published again until it shows: the program may not have subscribed yet.
    EXPECT_TRUE(brokertest::waitUntil([&] {
        probe(root, {"-w", "0", "publish", "1351", p.publish});
        return qotest::waitUntil([&] { return p.atWork(root, *program); }, 1000);
    })) << program->log() << broker.log();
}

INSTANTIATE_TEST_SUITE_P(
    Programs, ProgramBeforeTheBroker,
    ::testing::Values(
        EarlyProgram{"debug_logger", QO_DEBUG_LOGGER_PROGRAM, "{\"logs\":{\"debugloglevel\":\"warning\"}}",
                     [](const std::string& root, const qotest::ProgramProcess&) {
                         return qotest::readFile(root + "/etc/syslog.conf").find("*.warn\t") != std::string::npos;
                     }},
        EarlyProgram{"firmware_manager", QO_FWMGR_PROGRAM,
                     "{\"fwm\":{\"fwmdevimagesInt\":{\"binary\":[{\"id\":0,\"path\":\"x\"}]}}}",
                     [](const std::string&, const qotest::ProgramProcess& program) {
                         return program.log().find(kStale) != std::string::npos;
                     }}),
    [](const ::testing::TestParamInfo<EarlyProgram>& info) { return std::string(info.param.name); });

// The tree's counters count five alarms no list holds (saved by an earlier run): the bridge's
// start sets them from the active arrays, none, even when a message of the broker's queue is
// 4 KB and the three lists' counters together are more.
TEST(CountersAtTheBridgesStart, AreTakenFromTheActiveArraysUnderSmallMessages) {
    const std::map<std::string, std::string> environment = environmentFor(4096);
    brokertest::BrokerProcess broker({}, environment);
    const std::string root = broker.root();
    probe(root, {"-w", "0", "register", "1351"});
    probe(root, {"-w", "0", "publish", "1351",
                 R"({"system":{"alarms":{"meta":{"numActiveAlerts":5},)"
                 R"("devices":[{"id":0,"equipmentAddress":1,"meta":{"numActiveAlerts":5}}]}}})"});
    AlertList list;
    ASSERT_TRUE(brokertest::waitUntil([&] { return readAlarms(root, list) && list.counts.total == 5; })) << list;
    linktest::LinkRig sim({"--scenario", JEK_SIM_SCENARIO}, environment, false, {}, root);
    qotest::ProgramProcess bridge("bridge", root, {JEKBUS_PROGRAM}, environment);
    ASSERT_TRUE(bridge.waitForLog("reset_alarm_meta::", brokertest::kPatienceMs)) << bridge.log() << broker.log();
    AlertList none;
    none.counts.total = 0;  // no entry, no board slot in use
    EXPECT_TRUE(brokertest::waitUntil([&] { return readAlarms(root, list) && sameCodes(list, none); }))
        << list << "\n" << bridge.log();
    EXPECT_EQ(bridge.stop(), 0) << bridge.log();
}
