// The bridge's dispatch of frames from the boards and of broker documents, with frames
// injected at the link's receive side and a broker client that records.
#include <gtest/gtest.h>

#include <syslog.h>

#include <cstring>

#include "board_frame_records.h"
#include "board_frame_routes.h"
#include "bridge_fixture.h"
#include "qo_settings.h"
#include "qo_test_support.h"
#include "sysPROT_data.h"

namespace {

using bridgetest::BridgeFixture;
using bridgetest::hexBytes;

int countType(const std::vector<bridgetest::SentFrame>& sent, int type) {
    int n = 0;
    for (const auto& f : sent) n += f.type() == type;
    return n;
}

// An EV configuration from the master: role, master address, board count, state 4 with
// the given sub-state flags.
std::vector<uint8_t> evConfig(uint8_t role, uint8_t master, uint8_t count, uint32_t flags = 0x80) {
    return {2, role, master, count, (uint8_t)flags, (uint8_t)(flags >> 8), (uint8_t)(flags >> 16), 4};
}

// A protected-data answer: header, then a block enciphered with the boards' key.
std::vector<uint8_t> protectedData(const char* basic, const char* expert) {
    std::vector<uint8_t> plain(40, 0);
    std::memcpy(plain.data(), basic, 6);
    std::memcpy(plain.data() + 6, expert, 6);
    plain[30] = 0;  // no board records
    const uint32_t selector = SYSPROT_ALL;
    std::memcpy(plain.data() + 32, &selector, 4);
    std::vector<uint32_t> words(plain.size() / 4);
    std::memcpy(words.data(), plain.data(), plain.size());
    const std::string& key = qo::settings().boardTeaKey;
    uint32_t k[4];
    std::memcpy(k, key.data(), 16);
    sysPROT_data::encrypt((int)words.size(), words.data(), k);
    std::vector<uint8_t> payload = {0x6C, 0xFA, 15, (uint8_t)plain.size()};
    payload.resize(4 + plain.size());
    std::memcpy(payload.data() + 4, words.data(), plain.size());
    return payload;
}

TEST(BridgeDispatch, RepeatedSequenceIsHandledOnce) {
    BridgeFixture rig;
    rig.inject(15, 1, protectedData("123456", "654321"));
    rig.inject(15, 1, protectedData("123456", "654321"));
    rig.bridge().periodic_poll_recv_data();
    const auto publishes = rig.broker().publishes();
    ASSERT_EQ(publishes.size(), 1u);
    EXPECT_NE(publishes[0].find("\"privateNode\""), std::string::npos);
    EXPECT_NE(publishes[0].find("123456"), std::string::npos);
    EXPECT_TRUE(rig.bridge().dataCheck.hasProtected());
}

TEST(BridgeDispatch, SyncIsHandledEvenWithARepeatedSequence) {
    qotest::StderrCapture log;
    BridgeFixture rig;
    const std::vector<uint8_t> text = hexBytes("30312e30302e30303031");  // "01.00.0001"
    rig.inject(129, 0, text);
    rig.inject(129, 0, hexBytes("30312e30322e30303031"));  // "01.02.0001"
    rig.bridge().periodic_poll_recv_data();
    EXPECT_EQ(countType(rig.sent(), 128), 2);  // one EV configuration request per SYNC
    EXPECT_TRUE(rig.bridge().poller.syncSeen());
    EXPECT_FALSE(rig.bridge().poller.legacyProtocol());  // the second one's text counts
    EXPECT_EQ(qotest::countOf(log.text(), "SYNC recd from JEK to VUM"), 2);
    EXPECT_NE(log.text().find("ERROR::Timer already created"), std::string::npos);
}

TEST(BridgeDispatch, LegacySyncText) {
    for (const char* hex : {"30312e30302e30303031", "30312e30312e", "3031"}) {
        BridgeFixture rig;
        rig.inject(129, 2, hexBytes(hex));
        rig.bridge().periodic_poll_recv_data();
        EXPECT_EQ(rig.bridge().poller.legacyProtocol(), std::string(hex).size() > 4) << hex;
    }
}

TEST(BridgeDispatch, FramesQueuedEarlierAreHandledOldestFirst) {
    BridgeFixture rig;
    rig.inject(128, 0, evConfig('M', 3, 1));
    rig.inject(128, 1, evConfig('M', 3, 2));
    rig.inject(128, 2, evConfig('M', 3, 3));
    rig.bridge().periodic_poll_recv_data();
    const auto publishes = rig.broker().publishes();
    ASSERT_EQ(publishes.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_NE(publishes[(size_t)i].find("\"numberOfDevices\":" + std::to_string(i + 1)), std::string::npos);
    EXPECT_EQ(rig.bridge().jekCount, 3);
    EXPECT_EQ(rig.bridge().masterAddress, 3);
    EXPECT_TRUE(rig.bridge().evConfigReceived);
    QoSystemStatus::stateEnum state;
    ASSERT_TRUE(rig.bridge().getSystemState(&state));
    EXPECT_EQ(state, QoSystemStatus::kStateOPERATION);
}

TEST(BridgeDispatch, EvConfigWithAnUnknownSubStateIsNotTaken) {
    BridgeFixture rig;
    rig.inject(128, 0, evConfig('M', 3, 2, 0x10));
    rig.inject(128, 1, {2, 'M', 3});  // too short to be a configuration
    rig.bridge().periodic_poll_recv_data();
    EXPECT_TRUE(rig.broker().publishes().empty());
    EXPECT_FALSE(rig.bridge().evConfigReceived);
    EXPECT_EQ(rig.bridge().jekCount, 0);
}

// The received types and sub-types the boards send, each with a row; the types the bridge
// only sends, and SYNC (taken before the table), with none.
TEST(BridgeDispatch, EveryReceivedFrameHasItsRow) {
    const struct {
        int type;
        int subType;
    } handled[] = {{0, 16},  {0, 43},  {0, 3},  {6, 0},  {6, 2},       {6, 3},      {6, 4},      {6, 7},
                   {7, -1},  {8, -1},  {13, -1}, {14, -1}, {15, -1},    {16, -1},    {19, -1},    {20, -1},
                   {22, -1}, {24, -1}, {27, -1}, {32, -1}, {34, 2},     {34, 1},     {34, 5},     {34, 3},
                   {36, -1}, {37, -1}, {38, -1}, {40, 0x1700}, {40, 0x1704}, {40, 0x1200}, {40, 0x1800},
                   {40, 0x18E3}, {44, -1}, {128, 1}, {128, 2},  {128, 4},    {130, -1}};
    for (const auto& frame : handled)
        EXPECT_NE(find_board_frame_route((uint8_t)frame.type, frame.subType), nullptr)
            << frame.type << "/" << frame.subType;
    const struct {
        int type;
        int subType;
    } unhandled[] = {{0, 4}, {6, 1}, {6, 5}, {9, -1}, {21, -1}, {45, -1}, {129, -1}};
    for (const auto& frame : unhandled)
        EXPECT_EQ(find_board_frame_route((uint8_t)frame.type, frame.subType), nullptr)
            << frame.type << "/" << frame.subType;
}

// A row that asks for a length asks at least for the sub-type's bytes, and no row hides
// behind an earlier one of its type that takes the same sub-types.
TEST(BridgeDispatch, FrameTableRowsAreReachable) {
    int count = 0;
    const BoardFrameRoute* routes = board_frame_routes(&count);
    ASSERT_GT(count, 0);
    for (int i = 0; i < count; ++i) {
        const BoardFrameRoute& row = routes[i];
        EXPECT_NE(row.handle, nullptr) << i;
        if (row.minimumBytes) {
            EXPECT_GE(row.minimumBytes, board_frame_sub_type_end(row.type)) << i;
        }
        EXPECT_EQ(find_board_frame_route(row.type, row.firstSubType), &row) << "row " << i << " is hidden";
    }
}

TEST(BridgeDispatch, SpareIoAnswerOutsideTheRangeChangesNothing) {
    qotest::StderrCapture log;
    BridgeFixture rig;
    rig.bridge().poller.requery(5);
    rig.bridge().poller.revisionSeen(5, "02.00");  // its table asked next
    rig.inject(40, 0, hexBytes("056c2806" "011" "8e4000000"));
    rig.bridge().periodic_poll_recv_data();
    EXPECT_EQ(rig.bridge().poller.requeryEntry(7).state, 2);
    EXPECT_NE(log.text().find("SPAREIO address didn't match ..5..18e4"), std::string::npos);
    rig.inject(40, 1, hexBytes("056c2806" "011" "8e3000000"));
    rig.bridge().periodic_poll_recv_data();
    EXPECT_EQ(rig.bridge().poller.requeryEntry(7).state, 0);
}

TEST(BridgeDispatch, ConfigurationMapFillsTheBoardRecords) {
    BridgeFixture rig;
    rig.bridge().dataCheck.boardSlot(0, 3, true);
    rig.bridge().dataCheck.boardIdentified(3);
    std::vector<uint8_t> map(64 - 4 + 12 * 2, 0);
    map[40 - 4] = 2;   // DHCP
    map[42 - 4] = 2;   // two unit records
    map[64 - 4] = 1;   // record 0 enabled, address 3
    map[64 - 4 + 4] = 3;
    map[76 - 4] = 0;   // record 1 disabled, address 4
    map[76 - 4 + 4] = 4;
    rig.inject(13, 0, map);
    rig.bridge().periodic_poll_recv_data();
    const JEK_Data_Check& check = rig.bridge().dataCheck;
    EXPECT_TRUE(check.hasConfigMap());
    EXPECT_EQ(rig.bridge().ipConfigMode, 2);
    EXPECT_EQ(check.board(0).address, 3);
    EXPECT_EQ(check.board(0).enabled, 1);
    EXPECT_EQ(check.board(0).boardIdFlag, 0);
    EXPECT_EQ(check.board(1).address, 4);
    EXPECT_EQ(check.board(1).enabled, 0);
    for (int i = 2; i < 8; ++i) EXPECT_EQ(check.board(i).address, 247) << i;

    // The extended identification of board 3 (its board id record) marks its record.
    rig.document("{\"system\":{\"ports\":[{\"id\":0,\"port\":{\"valid\":true,\"address\":\"3\"}}]}}");
    rig.inject(0, 1, hexBytes("032b0e0300000001810242310000"));
    rig.bridge().periodic_poll_recv_data();
    EXPECT_EQ(check.board(0).boardIdFlag, 1);
    EXPECT_EQ(check.board(1).boardIdFlag, 0);
}

TEST(BridgeDispatch, GlobalParametersCountOnlyWithTheSystemCopy) {
    BridgeFixture rig;
    rig.inject(14, 0, hexBytes("6cfa0e00"));
    rig.bridge().periodic_poll_recv_data();
    EXPECT_FALSE(rig.bridge().dataCheck.hasGlobal());
    rig.document("{\"system\":{\"parameters\":[]}}");
    rig.inject(14, 1, hexBytes("6cfa0e00"));
    rig.bridge().periodic_poll_recv_data();
    EXPECT_TRUE(rig.bridge().dataCheck.hasGlobal());
}

const char* const kPortsFiveOnly =
    "[{\"id\":0,\"port\":{\"enabled\":false,\"valid\":true,\"address\":\"1\"}},"
    "{\"id\":5,\"port\":{\"enabled\":true,\"valid\":true,\"address\":\"3\"}},"
    "{\"id\":6,\"port\":{\"enabled\":true,\"valid\":false,\"address\":\"4\"}}]";

TEST(BridgePolling, OnePortPolledInTurn) {
    BridgeFixture rig;
    rig.operating(kPortsFiveOnly, 1);
    for (int tick = 0; tick < 6; ++tick) rig.bridge().poller.timer_localJEK_execute();
    ASSERT_EQ(rig.sent().size(), 6u);
    const char* expected[] = {"032b0e0380", "036c1700", "03032700001c", "036c1700", "03032700001c", "036c1700"};
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(rig.sent()[i].payloadHex(), expected[i]) << i;
    EXPECT_EQ(rig.bridge().poller.nextPort(), 6);
}

TEST(BridgePolling, IdentifiedAgainAfter280Ticks) {
    BridgeFixture rig;
    rig.operating(kPortsFiveOnly, 1);
    for (int tick = 0; tick < 286; ++tick) rig.bridge().poller.timer_localJEK_execute();
    ASSERT_EQ(rig.sent().size(), 286u);
    EXPECT_EQ(rig.sent()[279].payloadHex(), "036c1700");
    EXPECT_EQ(rig.sent()[280].payloadHex(), "032b0e0380");
    // Then the ordinary polls again, not the identity on every tick.
    const char* after[] = {"036c1700", "03032700001c", "036c1700", "03032700001c", "036c1700"};
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(rig.sent()[281 + i].payloadHex(), after[i]) << 281 + i;
}

TEST(BridgePolling, NoValidEnabledPortSendsNothing) {
    BridgeFixture rig;
    rig.operating("[{\"id\":0,\"port\":{\"enabled\":false,\"valid\":true,\"address\":\"1\"}}]", 2);
    rig.bridge().poller.timer_localJEK_execute();  // returns: the search looks at eight entries at most
    EXPECT_TRUE(rig.sent().empty());
    EXPECT_EQ(rig.bridge().poller.tickCount(), 0);
}

TEST(BridgePolling, AddressNotANumberEndsTheTick) {
    BridgeFixture rig;
    rig.operating("[{\"id\":2,\"port\":{\"enabled\":true,\"valid\":true,\"address\":\"3x\"}}]", 1);
    rig.bridge().poller.timer_localJEK_execute();
    EXPECT_TRUE(rig.sent().empty());
    EXPECT_EQ(rig.bridge().poller.nextPort(), 0);
}

TEST(BridgePolling, WaitsForTheThreeAnswers) {
    BridgeFixture rig;
    rig.operating(kPortsFiveOnly, 1, false);
    rig.bridge().poller.timer_localJEK_execute();
    std::vector<int> types;
    for (const auto& f : rig.sent()) types.push_back(f.type());
    EXPECT_EQ(types, (std::vector<int>{13, 39, 14, 15}));
    EXPECT_EQ(rig.sent()[1].payloadHex(), "006c2706011700" "0005");
}

TEST(BridgePolling, NotInOperationPollsNothing) {
    BridgeFixture rig;
    rig.operating(kPortsFiveOnly, 1);
    rig.document("{\"system\":{\"status\":{\"state\":\"CONFIGURATION\"}}}");
    rig.bridge().poller.timer_localJEK_execute();
    EXPECT_TRUE(rig.sent().empty());
    rig.bridge().evConfigReceived = false;
    rig.bridge().poller.timer_localJEK_execute();
    EXPECT_EQ(countType(rig.sent(), 128), 1);
}

TEST(BridgeDocuments, KindWithoutHandlerIsLogged) {
    qotest::StderrCapture log;
    BridgeFixture rig;
    rig.document("{\"userAccess\":{\"passcode\":{\"pin\":\"1\"}}}");
    EXPECT_NE(log.text().find("error in process_data_object 0x"), std::string::npos);
    EXPECT_TRUE(rig.broker().calls.empty());
    EXPECT_TRUE(rig.sent().empty());
}

TEST(BridgeDocuments, VersionSendsSync) {
    BridgeFixture rig;
    rig.document("{\"version\":{\"schemaVersion\":\"2.15.7\"}}");
    rig.document("{\"version\":{}}");
    ASSERT_EQ(rig.sent().size(), 1u);
    EXPECT_EQ(rig.sent()[0].type(), 129);
    EXPECT_EQ(rig.sent()[0].payloadHex().substr(40, 8), "322e3135");
}

TEST(BridgeDocuments, PrivateNodeIsLoggedWithItsPinsMasked) {
    qotest::StderrCapture log;
    BridgeFixture rig;
    const std::string privateNode =
        "{\"privateNode\":{\"basic\":{\"pin\":\"918273\"},\"expert\":{\"pin\":\"564738\"}}}";
    rig.document(privateNode);
    // The tree's answer too.
    EXPECT_EQ(rig.answer(privateNode), 1);
    EXPECT_NE(log.text().find("mq_receive:"), std::string::npos);
    EXPECT_NE(log.text().find("sender_id:jekbus_private_both;"), std::string::npos);
    EXPECT_NE(log.text().find("pdo_PrivateNode modified"), std::string::npos);
    EXPECT_EQ(log.text().find("918273"), std::string::npos);
    EXPECT_EQ(log.text().find("564738"), std::string::npos);
}

TEST(BridgeDocuments, FirstSystemTakenWholeThenMerged) {
    BridgeFixture rig;
    rig.document("{\"system\":{\"info\":{\"name\":\"A\"},\"time\":{\"currentTime\":\"1700000000\"}}}");
    rig.document("{\"system\":{\"status\":{\"state\":\"OPERATION\"}}}");
    QoInfo* info = nullptr;
    std::string name;
    ASSERT_TRUE(rig.bridge().system.getInfo(&info));
    ASSERT_TRUE(info->getName(&name));
    EXPECT_EQ(name, "A");
    EXPECT_EQ(rig.bridge().lastCurrentTime, 1700000000u);
    QoSystemStatus::stateEnum state;
    EXPECT_TRUE(rig.bridge().getSystemState(&state));
    // Only the first document starts the alert counters and the features afresh.
    EXPECT_EQ(rig.broker().calls.size(), 3u);
    EXPECT_EQ(rig.broker().publishes().size(), 3u);
}

}  // namespace

namespace {

TEST(BridgeDispatch, ProtectedDataLoggedWithoutThePins) {
    qotest::StderrCapture log;
    BridgeFixture rig;
    rig.inject(15, 1, protectedData("918273", "564738"));
    rig.bridge().periodic_poll_recv_data();
    ASSERT_EQ(rig.broker().publishes().size(), 1u);
    EXPECT_NE(rig.broker().publishes()[0].find("918273"), std::string::npos);
    EXPECT_NE(log.text().find("going to publish sys * data:::"), std::string::npos);
    EXPECT_EQ(log.text().find("918273"), std::string::npos);
    EXPECT_EQ(log.text().find("564738"), std::string::npos);
}

}  // namespace
