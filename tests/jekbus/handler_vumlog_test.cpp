// The controller's own Wi-Fi Direct changes in the boards' transaction logs: vumLog entries
// published as the network manager, the record sent to the boards where marked so, and one
// line in the transaction log of every board the port list shows present.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <sstream>

#include "handler_rig.h"
#include "qo_test_support.h"

namespace {

using handlertest::Frame;

constexpr uint32_t kNow = 1710511509;  // 2024-03-15 14:05:09 UTC, the system's currentTime

std::string vumLog(const char* type, const char* paramId, const char* oldValue, const char* newValue) {
    return std::string("{\"vumLog\":{\"logType\":\"") + type + "\",\"transactionLogs\":{\"chSrc\":\"1\",\"paramId\":\"" +
           paramId + "\",\"oldValue\":\"" + oldValue + "\",\"newValue\":\"" + newValue + "\"}}}";
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The type-45 parameter-change record of a numeric controller setting: board 0, the board
// time, the system name, "vum" as the unit, change source 1, the id and both values.
Frame numericRecord(uint16_t id, int32_t oldValue, int32_t newValue) {
    std::vector<uint8_t> r(49, 0);
    r[1] = 0x6c;
    r[2] = 45;
    r[3] = 46;
    const uint32_t boardTime = kNow - 978307200u;
    for (int i = 0; i < 4; ++i) r[5 + i] = (uint8_t)(boardTime >> (8 * i));
    const std::string name = "Store 12";
    for (size_t i = 0; i < name.size(); ++i) r[13 + i] = (uint8_t)name[i];
    r[33] = 'v';
    r[34] = 'u';
    r[35] = 'm';
    r[37] = 1;
    r[39] = (uint8_t)(id & 0xFF);
    r[40] = (uint8_t)(id >> 8);
    for (int i = 0; i < 4; ++i) r[41 + i] = (uint8_t)((uint32_t)oldValue >> (8 * i));
    for (int i = 0; i < 4; ++i) r[45 + i] = (uint8_t)((uint32_t)newValue >> (8 * i));
    std::ostringstream hex;
    for (uint8_t b : r) hex << "0123456789abcdef"[b >> 4] << "0123456789abcdef"[b & 15];
    return {45, hex.str()};
}

TEST(VumLogHandler, RecordsInEveryPresentBoardsLog) {
    // The ports and time as published; the boards' own configuration map and global record
    // (with their board time) stay back.
    handlertest::HandlerRig rig({R"({"system":{"info":{"name":"Store 12"},"time":{"currentTime":"1710511509"},)"
                                 R"("clock":{"offset":0,"dstOffset":0},"ports":[)"
                                 R"({"id":0,"port":{"name":"COOLER-01","address":"1","valid":true,"enabled":true}},)"
                                 R"({"id":1,"port":{"name":"Unit 3","address":"2","valid":true,"enabled":true}},)"
                                 R"({"id":2,"port":{"name":"Box","address":"3","valid":true,"enabled":true}},)"
                                 R"({"id":3,"port":{"name":"Gap","address":"","valid":true,"enabled":true}},)"
                                 R"({"id":4,"port":{"name":"Off-1","address":"5","valid":false,"enabled":true}},)"
                                 R"({"id":5,"port":{"name":"Off-2","address":"6","valid":true,"enabled":false}},)"
                                 R"({"id":6,"port":{"address":"7","valid":true,"enabled":true}},)"
                                 R"({"id":7,"port":{"name":"Off-3","address":"8","valid":false,"enabled":false}}]}})"},
                                {"map", "global"});
    const std::string logs = rig.root() + "/vum/data/logs/transaction/jek";
    for (const char* folder : {"/vum/data", "/vum/data/logs", "/vum/data/logs/transaction"})
        mkdir((rig.root() + folder).c_str(), 0755);
    for (int board = 1; board <= 8; ++board) mkdir((logs + std::to_string(board)).c_str(), 0755);
    auto file = [&](int board) { return qotest::readFile(logs + std::to_string(board) + "/currentTransaction.csv"); };

    // Connection status: sent to the boards and logged for each present board.
    EXPECT_EQ(rig.frames(vumLog("transactionLogs", "FE12", "0", "1")), std::vector<Frame>{numericRecord(0xFE12, 0, 1)});
    const std::string head = std::to_string(kNow) + ",03:15:2024 T 14:05:09,03:15:2024 T 14:05:09,\"Store 12\",";
    const std::vector<std::pair<int, std::string>> present = {
        {1, "COOLER-01"}, {2, "UNIT- 3"}, {3, "BOX-ox"}};
    for (const auto& [board, unit] : present) {
        const std::vector<std::string> got = lines(file(board));
        ASSERT_EQ(got.size(), 2u) << board << rig.logs();
        EXPECT_EQ(got[1].rfind(head + unit + ",eKD,WIFI DIRECT CONNECTION,", 0), 0u) << got[1];
    }
    // A port without a name keeps the record's own unit, not the port before it.
    const std::vector<std::string> nameless = lines(file(7));
    ASSERT_EQ(nameless.size(), 2u);
    EXPECT_EQ(nameless[1].find("BOX-ox"), std::string::npos) << nameless[1];
    for (int board : {5, 6, 8}) EXPECT_EQ(file(board), "") << board;
    EXPECT_NE(rig.bridge().log().find("Error: pdo_vumLogObj :: check the slave addr ..   "), std::string::npos);
    EXPECT_NE(rig.bridge().log().find("Error: pdo_vumLogObj :: no valid and enabled..   "), std::string::npos);

    // Network name and pass phrase: logged only; the pass phrase masked in the line and in
    // the bridge's log.
    EXPECT_EQ(rig.frames(vumLog("transactionLogs", "FE13", "OldNet", "NewNet")), std::vector<Frame>{});
    EXPECT_EQ(rig.frames(vumLog("transactionLogs", "FE14", "hunter22", "swordfish9")), std::vector<Frame>{});
    for (int board : {1, 2, 3, 7}) {
        const std::vector<std::string> got = lines(file(board));
        ASSERT_EQ(got.size(), 4u) << board;
        EXPECT_NE(got[2].find(",WIFI DIRECT SSID,\"OldNet\",\"NewNet\","), std::string::npos) << got[2];
        EXPECT_NE(got[3].find(",WIFI DIRECT PASSWORD,# # # # # #,# # # # # #,"), std::string::npos) << got[3];
    }
    const std::string bridgeLog = rig.bridge().log();
    EXPECT_EQ(bridgeLog.find("swordfish9"), std::string::npos);
    EXPECT_EQ(bridgeLog.find("hunter22"), std::string::npos);
    EXPECT_NE(bridgeLog.find("pdo_vumLogObj :: element 65044   old=******, new=******"), std::string::npos);

    // Nothing for an alarm-log entry, an id outside the table or one that is no number; a
    // lower-case id is the same number.
    EXPECT_EQ(rig.frames(vumLog("alarmLogs", "FE12", "0", "1")), std::vector<Frame>{});
    EXPECT_EQ(rig.frames(vumLog("transactionLogs", "FE15", "0", "1")), std::vector<Frame>{});
    EXPECT_EQ(rig.frames(vumLog("transactionLogs", "FEzz", "0", "1")), std::vector<Frame>{});
    EXPECT_EQ(lines(file(1)).size(), 4u);
    EXPECT_EQ(rig.frames(vumLog("transactionLogs", "fe13", "NewNet", "Net3")), std::vector<Frame>{});
    EXPECT_EQ(lines(file(1)).size(), 5u);
    EXPECT_NE(rig.bridge().log().find("Error: pdo_vumLogObj :: type is not transaction 2"), std::string::npos);
}

}  // namespace
