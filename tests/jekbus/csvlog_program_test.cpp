// The transaction log as a user meets it: the real broker, jek_sim and qo_JEKBUS under one
// root; the system name and clock published with pp_probe; a parameter-change record from the
// simulated board ends as the line a person reads in the board's currentTransaction.csv.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "broker_test_support.h"
#include "link_rig.h"
#include "qo_test_support.h"

namespace {

constexpr int kScale = 10;
const std::map<std::string, std::string> kEnvironment = {
    {"QO_MQ_MAXMSG", "4"}, {"QO_MQ_MSGSIZE", "12288"}, {"QO_TIME_SCALE", std::to_string(kScale)}};

void makeFolders(const std::string& root, const std::string& relative) {
    std::string path = root;
    size_t start = 1;
    while (start <= relative.size()) {
        size_t end = relative.find('/', start);
        if (end == std::string::npos) end = relative.size();
        path += relative.substr(start - 1, end - start + 1);
        mkdir(path.c_str(), 0755);
        start = end + 1;
    }
}

// pp_probe run to its end under the broker's root; its exit status.
int probe(const std::string& root, const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {PP_PROBE_PROGRAM, "-q", "/csvlogprobe", "-w", "0"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    qotest::ProgramProcess run("pp_probe", root, argv, kEnvironment);
    return run.waitExit(brokertest::kPatienceMs);
}

TEST(CsvLogProgram, BoardRecordBecomesTheTransactionLine) {
    brokertest::BrokerProcess broker({}, kEnvironment);
    // The board's folder, as the configuration map leaves it.
    makeFolders(broker.root(), "/vum/data/logs/transaction/jek17");
    ASSERT_EQ(probe(broker.root(), {"register", "1351"}), 0);
    ASSERT_EQ(probe(broker.root(), {"publish", "1351",
                                    "{\"system\":{\"info\":{\"name\":\"Store 12\"},"
                                    "\"clock\":{\"offset\":3600,\"dstOffset\":0}}}"}),
              0);

    linktest::LinkRig sim({"--scenario", JEK_SIM_SCENARIO}, kEnvironment, false, {}, broker.root());
    std::map<std::string, std::string> bridgeEnvironment = kEnvironment;
    bridgeEnvironment["TSAN_OPTIONS"] = "report_signal_unsafe=0";
    qotest::ProgramProcess bridge("bridge", broker.root(), {JEKBUS_PROGRAM}, bridgeEnvironment);
    ASSERT_TRUE(bridge.waitForLog("Received system JSON", brokertest::kPatienceMs)) << bridge.log() << broker.log();

    // BOX TEMP SP from 35 to 34 °F at 2024-03-15 14:05:09 UTC, changed at the unit (source 1).
    ASSERT_EQ(sim.ctl("txlog 17 732204309 C01 1 0x2007 35F 34F").compare(0, 2, "ok"), 0);
    const std::string path = broker.root() + "/vum/data/logs/transaction/jek17/currentTransaction.csv";
    const std::string expected =
        "UTC TIMESTAMP(SECS),TIME STAMP,TIME ZONE,SYSTEM NAME,UNIT NAME,CHANGE SOURCE,PARAMETER ID,OLD VALUE,"
        "NEW VALUE,AL/ER/IN Code:Status,AL/ER/IN Timestamp\n"
        "1710511509,03:15:2024 T 14:05:09,03:15:2024 T 15:05:09,\"Store 12\",COOLER-01,eKD,BOX TEMP SP,35F,34F,,\n";
    EXPECT_TRUE(brokertest::waitUntil([&] { return qotest::readFile(path) == expected; }))
        << qotest::readFile(path) << bridge.log() << qotest::readFile(sim.root() + "/frames.log");
    EXPECT_EQ(bridge.stop(), 0) << bridge.log();
}

}  // namespace
