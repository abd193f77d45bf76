// The transaction log as a user meets it: the real broker, jek_sim and qo_JEKBUS under one
// root; the system name and clock published with pp_probe; a parameter-change record from the
// simulated board ends as the line a person reads in the board's currentTransaction.csv.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

#include "broker_test_support.h"
#include "link_rig.h"
#include "qo_file_trace.h"
#include "qo_test_support.h"

namespace {

constexpr int kScale = 10;
const std::map<std::string, std::string> kEnvironment = {
    {"QO_MQ_MAXMSG", "4"}, {"QO_MQ_MSGSIZE", "12288"}, {"QO_TIME_SCALE", std::to_string(kScale)}};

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
    qotest::makeFolders(broker.root(), "/vum/data/logs/transaction/jek17");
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

// The records of a CSV text read as RFC 4180 has it: fields split at commas; a field that
// starts with a double quote runs to its closing quote, holding commas, line breaks and
// doubled quotes. A quote elsewhere, or a quoted field left open, makes it no CSV: false.
bool parseCsv(const std::string& text, std::vector<std::vector<std::string>>& records) {
    records.clear();
    std::vector<std::string> record;
    std::string field;
    size_t at = 0;
    while (at < text.size()) {
        if (text[at] == '"' && field.empty()) {
            for (++at;; ++at) {
                if (at >= text.size()) return false;
                if (text[at] != '"') {
                    field += text[at];
                } else if (at + 1 < text.size() && text[at + 1] == '"') {
                    field += '"';
                    ++at;
                } else {
                    ++at;
                    break;
                }
            }
            if (at < text.size() && text[at] != ',' && text[at] != '\n') return false;
            continue;
        }
        const char c = text[at++];
        if (c == '"') return false;
        if (c == ',' || c == '\n') {
            record.push_back(field);
            field.clear();
            if (c == '\n') {
                records.push_back(record);
                record.clear();
            }
        } else {
            field += c;
        }
    }
    return record.empty() && field.empty();  // every record ends with its line feed
}

bool fileExists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

size_t lineCount(const std::string& text) { return (size_t)std::count(text.begin(), text.end(), '\n'); }

// Texts that hold line breaks, control characters, quotes and commas, from a user (a vumLog
// entry) and from a board (a text parameter): each record stays one line, and the files read
// as CSV with the header's eleven columns in every row.
TEST(CsvLogProgram, EveryRecordStaysOneRowWhateverItsTextsHold) {
    brokertest::BrokerProcess broker({}, kEnvironment);
    for (const char* board : {"1", "2"})
        qotest::makeFolders(broker.root(), std::string("/vum/data/logs/transaction/jek") + board);
    ASSERT_EQ(probe(broker.root(), {"register", "1351"}), 0);
    ASSERT_EQ(probe(broker.root(),
                    {"publish", "1351",
                     R"({"system":{"info":{"name":"Store \"12\""},"time":{"currentTime":"1710511509"},)"
                     R"("clock":{"offset":0,"dstOffset":0},"ports":[)"
                     R"({"id":0,"port":{"name":"COOLER-01","address":"1","valid":true,"enabled":true}},)"
                     R"({"id":1,"port":{"name":"BOX-02","address":"2","valid":true,"enabled":true}}]}})"}),
              0);

    // The ports stay those published: the boards' configuration map and global record stay back.
    linktest::LinkRig sim({"--scenario", JEK_SIM_SCENARIO}, kEnvironment, false, {}, broker.root());
    for (const char* rule : {"map", "global"}) ASSERT_EQ(sim.ctl(std::string("hold ") + rule + " on"), "ok");
    std::map<std::string, std::string> bridgeEnvironment = kEnvironment;
    bridgeEnvironment["TSAN_OPTIONS"] = "report_signal_unsafe=0";
    qotest::ProgramProcess bridge("bridge", broker.root(), {JEKBUS_PROGRAM}, bridgeEnvironment);
    ASSERT_TRUE(bridge.waitForLog("Received system JSON", brokertest::kPatienceMs)) << bridge.log() << broker.log();

    // The network manager's entry of a new Wi-Fi Direct SSID: a quote, CR LF and a forged row.
    ASSERT_EQ(probe(broker.root(), {"publish", "1351",
                                    R"({"vumLog":{"logType":"transactionLogs","transactionLogs":{"chSrc":"1",)"
                                    R"("paramId":"FE13","oldValue":"home","newValue":"evil\"\r\n1797,fake,line"}}})"}),
              0);
    const std::string folder = broker.root() + "/vum/data/logs/transaction/jek";
    ASSERT_TRUE(brokertest::waitUntil([&] { return fileExists(folder + "1/currentTransaction.csv"); }))
        << bridge.log();
    // Board 1's SYSTEM text from AB, line feed, CD to X"Y,Z.
    ASSERT_EQ(sim.ctl(std::string("frames ") + UNIT_FRAMES + " txlog_system_name_newline_board1").compare(0, 2, "ok"), 0);

    const std::string header =
        "UTC TIMESTAMP(SECS),TIME STAMP,TIME ZONE,SYSTEM NAME,UNIT NAME,CHANGE SOURCE,PARAMETER ID,OLD VALUE,"
        "NEW VALUE,AL/ER/IN Code:Status,AL/ER/IN Timestamp\n";
    const std::string head = "1710511509,03:15:2024 T 14:05:09,03:15:2024 T 14:05:09,\"Store \"\"12\"\"\",";
    // The SSID as the boards' record carries it: its first 20 characters.
    const std::string ssid = "WIFI DIRECT SSID,\"home\",\"evil\"\"  1797,fake,lin\",,\n";
    const std::map<std::string, std::string> expected = {
        {"1", header + head + "COOLER-01,eKD," + ssid + head +
                  "COOLER-01,eLM,SYSTEM,\"AB CD\",\"X\"\"Y,Z\",,\n"},
        {"2", header + head + "BOX-02,eKD," + ssid}};
    for (const auto& entry : expected) {
        const std::string& board = entry.first;
        const std::string& text = entry.second;
        const std::string path = folder + board + "/currentTransaction.csv";
        EXPECT_TRUE(brokertest::waitUntil([&] { return lineCount(qotest::readFile(path)) >= lineCount(text); }))
            << board << ":\n" << qotest::readFile(path) << bridge.log();
        const std::string file = qotest::readFile(path);
        EXPECT_EQ(file, text) << board;
        std::vector<std::vector<std::string>> records;
        ASSERT_TRUE(parseCsv(file, records)) << file;
        EXPECT_EQ(records.size(), lineCount(text)) << file;
        for (const auto& record : records) EXPECT_EQ(record.size(), 11u) << file;
    }
    EXPECT_EQ(bridge.stop(), 0) << bridge.log();
}

// The link acknowledges a record once and the board never sends it again: each row appended
// is synced before its file is closed (strace records the bridge's calls on the file).
TEST(CsvLogProgram, AppendedRecordsAreSynced) {
    brokertest::BrokerProcess broker({}, kEnvironment);
    qotest::makeFolders(broker.root(), "/vum/data/logs/transaction/jek17");
    linktest::LinkRig sim({"--scenario", JEK_SIM_SCENARIO}, kEnvironment, false, {}, broker.root());
    const std::string path = broker.root() + "/vum/data/logs/transaction/jek17/currentTransaction.csv";
    const std::string calls = broker.root() + "/calls.txt";
    std::vector<std::string> argv = qotest::fileTraceCommand(calls, {path});
    argv.push_back(JEKBUS_PROGRAM);
    std::map<std::string, std::string> bridgeEnvironment = kEnvironment;
    bridgeEnvironment["TSAN_OPTIONS"] = "report_signal_unsafe=0";
    qotest::ProgramProcess bridge("bridge", broker.root(), argv, bridgeEnvironment);
    ASSERT_TRUE(bridge.waitForLog("Received system JSON", brokertest::kPatienceMs)) << bridge.log() << broker.log();

    // The first record makes the file (written aside and renamed in), the next two append.
    for (const char* record : {"txlog 17 732204309 C01 1 0x2007 35F 34F", "txlog 17 732204310 C01 1 0x2007 34F 33F",
                               "txlog 17 732204311 C01 1 0x2007 33F 32F"})
        ASSERT_EQ(sim.ctl(record).compare(0, 2, "ok"), 0);
    EXPECT_TRUE(brokertest::waitUntil([&] { return lineCount(qotest::readFile(path)) == 4; }))
        << qotest::readFile(path) << bridge.log();
    // The last row is in the file before its sync has returned, and before strace has written
    // the result of its write: both appends whole in the record, then their syncs.
    ASSERT_TRUE(brokertest::waitUntil([&] {
        return qotest::completedCalls(qotest::readFile(calls), {"write", "pwrite64", "writev"}, path) >= 2;
    })) << qotest::readFile(calls);
    qotest::stopTracedOnceSynced(bridge, calls, qotest::appendSyncFault, path, brokertest::kPatienceMs);
    EXPECT_EQ(qotest::appendSyncFault(qotest::readFile(calls), path), "") << qotest::readFile(calls);
}


// A second record for a minute that has its row rewrites the whole day file aside and renames
// it in; the folder is synced after each rename, or a power cut may bring back the old file
// (strace records the bridge's calls on the file, its temporary file and the folder).
TEST(CsvLogProgram, DayFileRewriteIsSyncedAndSoIsItsFolder) {
    brokertest::BrokerProcess broker({}, kEnvironment);
    const std::string folder = "/vum/data/logs/operation/jek17";
    qotest::makeFolders(broker.root(), folder);
    // The board's entry, which operational records are written by, from the test alone: the
    // board's configuration map would replace it.
    ASSERT_EQ(probe(broker.root(), {"register", "1351"}), 0);
    ASSERT_EQ(probe(broker.root(), {"publish", "1351",
                                    "{\"devices\":[{\"id\":0,\"device\":{\"deviceAddress\":\"17\","
                                    "\"deviceName\":\"COOLER-01\"}}]}"}),
              0);
    linktest::LinkRig sim({"--scenario", JEK_SIM_SCENARIO}, kEnvironment, false, {}, broker.root());
    for (const char* rule : {"evconfig", "map"}) ASSERT_EQ(sim.ctl(std::string("hold ") + rule + " on"), "ok");
    const std::string day = broker.root() + folder + "/operation.2024.03.15.csv";
    const std::string calls = broker.root() + "/calls.txt";
    std::vector<std::string> argv = qotest::fileTraceCommand(calls, {day, day + ".temp", broker.root() + folder});
    argv.push_back(JEKBUS_PROGRAM);
    std::map<std::string, std::string> bridgeEnvironment = kEnvironment;
    bridgeEnvironment["TSAN_OPTIONS"] = "report_signal_unsafe=0";
    qotest::ProgramProcess bridge("bridge", broker.root(), argv, bridgeEnvironment);
    ASSERT_TRUE(bridge.waitForLog("Received system JSON", brokertest::kPatienceMs)) << bridge.log() << broker.log();

    // 2024-03-15 14:05 UTC in board time: the first record makes the file, the second (the
    // same minute, another box temperature) replaces its row.
    ASSERT_EQ(sim.ctl("oplog 17 732204300").compare(0, 2, "ok"), 0);
    ASSERT_TRUE(brokertest::waitUntil([&] { return !qotest::readFile(day).empty(); })) << bridge.log();
    const std::string first = qotest::readFile(day);
    ASSERT_EQ(sim.ctl("oplog 17 732204310 box=20").compare(0, 2, "ok"), 0);
    ASSERT_TRUE(brokertest::waitUntil([&] {
        const std::string now = qotest::readFile(day);
        return !now.empty() && now != first;
    })) << bridge.log();
    EXPECT_EQ(lineCount(qotest::readFile(day)), lineCount(first));
    // Both renames whole in the record (the file shows the second before strace has written
    // its result), then the last folder sync.
    ASSERT_TRUE(brokertest::waitUntil([&] {
        return qotest::completedCalls(qotest::readFile(calls), {"rename", "renameat", "renameat2"}, day) >= 2;
    })) << qotest::readFile(calls);
    qotest::stopTracedOnceSynced(bridge, calls, qotest::replaceFault, day, brokertest::kPatienceMs);
    EXPECT_EQ(qotest::replaceFault(qotest::readFile(calls), day), "") << qotest::readFile(calls);
}

}  // namespace
