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

// Counts one type alone, so a test can check a request without fixing what else the bridge sent.
int countType(const std::vector<bridgetest::SentFrame>& sent, int type) {
    int n = 0;
    for (const auto& f : sent) n += f.type() == type;
    return n;
}

// An EV configuration from the master: role, master address, board count, state 4 with
// the given sub-state flags.
std::vector<uint8_t> evConfig(uint8_t role, uint8_t master, uint8_t count, uint32_t flags = 0x80) {
    // The flags go low byte first into bytes 4 to 6, with the state in byte 7: the default 0x80
    // gives 80 00 00 04. Flag bits above the 24th are dropped.
    return {2, role, master, count, (uint8_t)flags, (uint8_t)(flags >> 8), (uint8_t)(flags >> 16), 4};
}

// A protected-data answer: header, then a block enciphered with the boards' key.
std::vector<uint8_t> protectedData(const char* basic, const char* expert) {
    // The plain block is 40 bytes: the basic pin at 0, the expert pin at 6, the selector at 32,
    // the rest zero. Both pins must have at least six characters, since six are copied whatever
    // their length.
    std::vector<uint8_t> plain(40, 0);
    std::memcpy(plain.data(), basic, 6);
    std::memcpy(plain.data() + 6, expert, 6);
    plain[30] = 0;  // no board records
    const uint32_t selector = SYSPROT_ALL;
    std::memcpy(plain.data() + 32, &selector, 4);
    // The cipher works on 32-bit words, so the 40 bytes are copied into ten words and enciphered
    // in place. The block's size must stay a multiple of 4, or the copy would run past the words.
    std::vector<uint32_t> words(plain.size() / 4);
    std::memcpy(words.data(), plain.data(), plain.size());
    const std::string& key = qo::settings().boardTeaKey;
    uint32_t k[4];
    // Takes 16 bytes from the configured key, which must be at least that long.
    std::memcpy(k, key.data(), 16);
    sysPROT_data::encrypt((int)words.size(), words.data(), k);
    // The header's fourth byte is the block's size, 40, without the four header bytes; the whole
    // payload is 44 bytes.
    std::vector<uint8_t> payload = {0x6C, 0xFA, 15, (uint8_t)plain.size()};
    payload.resize(4 + plain.size());
    std::memcpy(payload.data() + 4, words.data(), plain.size());
    return payload;
}

// Both frames carry sequence 1 and the same data, and both are queued before the one poll. A
// single publish shows that the second was dropped as a repeat.
TEST(BridgeDispatch, RepeatedSequenceIsHandledOnce) {
    BridgeFixture rig;
    rig.inject(15, 1, protectedData("123456", "654321"));
    rig.inject(15, 1, protectedData("123456", "654321"));
    rig.bridge().periodic_poll_recv_data();
    const auto publishes = rig.broker().publishes();
    ASSERT_EQ(publishes.size(), 1u);
    EXPECT_NE(publishes[0].find("\"privateNode\""), std::string::npos);
    EXPECT_NE(publishes[0].find("123456"), std::string::npos);
    EXPECT_TRUE(rig.bridge().dataChecker().hasProtected());
}

// Both SYNC frames carry sequence 0, which for another type would drop the second. Two requests
// and two log lines show that each was handled, and the timer message comes from the second
// finding the first one's timer in place.
TEST(BridgeDispatch, SyncIsHandledEvenWithARepeatedSequence) {
    qotest::StderrCapture log;
    BridgeFixture rig;
    const std::vector<uint8_t> text = hexBytes("30312e30302e30303031");  // "01.00.0001"
    rig.inject(129, 0, text);
    rig.inject(129, 0, hexBytes("30312e30322e30303031"));  // "01.02.0001"
    rig.bridge().periodic_poll_recv_data();
    EXPECT_EQ(countType(rig.sent(), 128), 2);  // one EV configuration request per SYNC
    EXPECT_TRUE(rig.bridge().boardPoller().syncSeen());
    EXPECT_FALSE(rig.bridge().boardPoller().legacyProtocol());  // the second one's text counts
    EXPECT_EQ(qotest::countOf(log.text(), "SYNC recd from JEK to VUM"), 2);
    EXPECT_NE(log.text().find("ERROR::Timer already created"), std::string::npos);
}

// The three texts are "01.00.0001", "01.01." and "01". The first two must select the legacy
// protocol; the last, four hex digits long, is too short to tell and must not. Each gets its own
// rig, so no result carries over from the text before.
TEST(BridgeDispatch, LegacySyncText) {
    for (const char* hex : {"30312e30302e30303031", "30312e30312e", "3031"}) {
        BridgeFixture rig;
        rig.inject(129, 2, hexBytes(hex));
        rig.bridge().periodic_poll_recv_data();
        EXPECT_EQ(rig.bridge().boardPoller().legacyProtocol(), std::string(hex).size() > 4) << hex;
    }
}

// The three configurations differ in sequence, so none is dropped as a repeat, and in board count,
// so the order of the publishes shows the order of handling. The bridge ends with the last one's
// count, 3.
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
    EXPECT_EQ(rig.bridge().boardCount(), 3);
    EXPECT_EQ(rig.bridge().masterBoard(), 3);
    EXPECT_TRUE(rig.bridge().evConfigSeen());
    QoSystemStatus::stateEnum state;
    ASSERT_TRUE(rig.bridge().getSystemState(&state));
    // State 4 with the default flag 0x80 is what the bridge reads as OPERATION.
    EXPECT_EQ(state, QoSystemStatus::kStateOPERATION);
}

// Neither frame may leave a trace: no publish, no configuration seen, and the board count still 0
// although the first frame names 2 boards.
TEST(BridgeDispatch, EvConfigWithAnUnknownSubStateIsNotTaken) {
    BridgeFixture rig;
    rig.inject(128, 0, evConfig('M', 3, 2, 0x10));
    rig.inject(128, 1, {2, 'M', 3});  // too short to be a configuration
    rig.bridge().periodic_poll_recv_data();
    EXPECT_TRUE(rig.broker().publishes().empty());
    EXPECT_FALSE(rig.bridge().evConfigSeen());
    EXPECT_EQ(rig.bridge().boardCount(), 0);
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
    // Types 0 and 6 have rows above, yet 0/4, 6/1 and 6/5 must find none: a known type is not
    // enough, the sub-type has to match as well.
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
        // A row with a minimum of 0 asks for no length and is passed over here.
        if (row.minimumBytes) {
            EXPECT_GE(row.minimumBytes, board_frame_sub_type_end(row.type)) << i;
        }
        // Compares addresses, not contents: the lookup returns a pointer into this same table, so
        // if an earlier row took the sub-type, its address would come back instead of this row's.
        EXPECT_EQ(find_board_frame_route(row.type, row.firstSubType), &row) << "row " << i << " is hidden";
    }
}

// The payload (from frame byte 4) of an alarm record of board 3: alarm `kind`, `code`, set,
// carrying its originating device (the record from frame byte 16).
std::vector<uint8_t> alarmRecord(uint8_t kind, uint8_t code) {
    // Payload index is frame byte minus 4, so the record at frame byte 16 starts at index 12. Its
    // 17 bytes end at index 28, which makes the 29 bytes here, and the header's 25 is what follows
    // its own four bytes.
    std::vector<uint8_t> p(29, 0);
    p[0] = 0x6C, p[1] = 3, p[2] = 6, p[3] = 25;
    p[5] = 4;                                         // frame byte 9: the alarm record
    p[12] = 17;                                       // record length
    p[14] = 3;                                        // board address
    p[16] = kind, p[17] = code, p[18] = 1;            // set
    // Low byte first: 00 E1 F5 05 is 0x05F5E100, which is 100000000.
    p[19] = 0x00, p[20] = 0xE1, p[21] = 0xF5, p[22] = 0x05;  // time stamp 100000000
    p[27] = 3;                                        // equipment id
    return p;
}

// Every frame ends in one result of the table: applied, held until the bridge holds what its
// record changes, too short, or left alone; the too-short warning and the left-alone line
// come once, from the table.
TEST(BridgeDispatch, EachFrameEndsInOneResult) {
    std::vector<uint8_t> parameterLog(49, 0);  // board 3, a number parameter's change
    parameterLog[0] = 3;
    parameterLog[39] = 0x07, parameterLog[40] = 0x20;
    std::vector<uint8_t> operational(61, 0);  // board 1's operational record
    // The length byte 54 is what follows the first seven bytes of the 61; change one and the other
    // must follow.
    operational[0] = 1, operational[1] = 16, operational[3] = 0x25, operational[4] = 0x1B, operational[6] = 54;
    std::vector<uint8_t> localSensors(59, 0);  // board 1's sensors, a record of 55 bytes
    localSensors[0] = 1, localSensors[1] = 3, localSensors[2] = 55;
    std::vector<uint8_t> extension(14, 0);  // the three global extension values end at record byte 13
    // One byte less than the 14 above, so the last value lacks its end and the frame must be
    // refused as a whole.
    std::vector<uint8_t> cutExtension(13, 0);
    // Names board 3 on port 0 but has no devices, which is why the operational record below is
    // held even with the system copy present.
    const char* const system = "{\"system\":{\"info\":{\"name\":\"S\"},\"status\":{\"state\":\"OPERATION\"},"
                               "\"ports\":[{\"id\":0,\"port\":{\"valid\":true,\"address\":\"3\"}}]}}";
    const struct Case {
        const char* what;
        // Whether the bridge gets the system document before the frame; the same alarm record is
        // held without it and applied with it.
        bool systemCopy;
        int type;
        std::vector<uint8_t> payload;
        FrameResult result;
    } cases[] = {
        {"alarm record before the system copy", false, 6, alarmRecord(1, 106), FrameResult::kHeld},
        {"alarm record", true, 6, alarmRecord(1, 106), FrameResult::kApplied},
        {"alarm record of no alert list", true, 6, alarmRecord(1, 50), FrameResult::kNotForUs},
        {"parameter change before the system copy", false, 7, parameterLog, FrameResult::kHeld},
        {"operational record before its unit's devices entry", true, 0, operational, FrameResult::kHeld},
        {"transaction ending before its kind", true, 6, {0x6C, 3, 6, 2, 0}, FrameResult::kTooShort},
        {"transaction of a kind never received", true, 6, {0x6C, 3, 6, 6, 0, 1, 0, 0}, FrameResult::kNotForUs},
        {"register word out of every range", true, 40, hexBytes("056c2806" "011" "8e4000000"), FrameResult::kNotForUs},
        {"sensor record of another length", true, 0, localSensors, FrameResult::kNotForUs},
        {"screen lock of one board", true, 16, {0x6C, 3, 16, 4, 3, 0, 1}, FrameResult::kNotForUs},
        {"operating mode request", true, 130, {0, 1, 3, 0, 0, 0}, FrameResult::kNotForUs},
        {"global extension values", true, 36, extension, FrameResult::kApplied},
        {"global extension cut in its last value", true, 36, cutExtension, FrameResult::kTooShort},
        {"sensor broadcast without its count", true, 37, {0x6C, 0xFA, 37, 1}, FrameResult::kTooShort},
        {"sensor broadcast of no sensor", true, 37, {0x6C, 0xFA, 37, 2, 0}, FrameResult::kApplied},
        {"quick-setup report of no known kind", true, 128, {3, 0, 0}, FrameResult::kNotForUs},
        {"frame the bridge only sends", true, 21, {3, 0x6C, 21, 1}, FrameResult::kNotForUs},
    };
    for (const Case& c : cases) {
        // A fresh log and bridge for each case, so the line counts below belong to this frame
        // alone. The capture starts before the bridge is built.
        qotest::StderrCapture log;
        BridgeFixture rig;
        if (c.systemCopy) rig.document(system);
        // The message is built by hand and given straight to the dispatch, because the result it
        // returns is not visible through the queue and the poll.
        p2p_if_msg message;
        message.frame = p2p_new_frame();
        message.frame->type = (uint8_t)c.type;
        std::memcpy(message.frame->payload, c.payload.data(), c.payload.size());
        message.length = (int)c.payload.size();
        EXPECT_EQ(dispatch_board_frame(rig.bridge(), message), c.result) << c.what;
        const std::string tooShort = "frame type " + std::to_string(c.type) + " of length " +
                                     std::to_string(c.payload.size()) + " too short: dropped";
        // Exactly one line for a short frame and none for the other results, so a handler that
        // logged the warning as well as the table would fail here.
        EXPECT_EQ(qotest::countOf(log.text(), tooShort), c.result == FrameResult::kTooShort ? 1 : 0) << c.what;
        // Held and applied frames must not be called left alone either; a held one is still to
        // come.
        EXPECT_EQ(qotest::countOf(log.text(), "left alone"), c.result == FrameResult::kNotForUs ? 1 : 0) << c.what;
    }
}

// A parameter change before the system copy waits, tried again after every input with no
// second log line of its row, and is applied once when the copy and its board's log folder
// are there.
TEST(BridgeDispatch, HeldRecordIsLoggedOnceAndAppliedOnce) {
    // Started before the bridge and kept to the end, since the counts below cover every attempt,
    // from the first to the one that applies the record.
    qotest::StderrCapture log;
    BridgeFixture rig;
    std::vector<uint8_t> change(49, 0);  // board 3, a number parameter's change
    change[0] = 3;
    change[39] = 0x07, change[40] = 0x20;
    rig.inject(7, 1, change);
    // The frame is injected once: the first poll takes and holds it, and the other two just try it
    // again. The number waiting must stay 1.
    for (int i = 0; i < 3; ++i) rig.bridge().periodic_poll_recv_data();
    EXPECT_EQ(rig.bridge().recordsWaiting(), 1u);
    // The document is itself an input after which held records are tried again. The system copy is
    // now there, but the record still lacks its folder.
    rig.document("{\"system\":{\"info\":{\"name\":\"S\"}}}");
    EXPECT_EQ(rig.bridge().recordsWaiting(), 1u);  // no log folder yet
    qotest::makeFolders(rig.root(), "/vum/data/logs/transaction/jek3");
    // The first poll after the folder exists applies the record; the second would show it being
    // applied again.
    rig.bridge().periodic_poll_recv_data();
    rig.bridge().periodic_poll_recv_data();
    EXPECT_EQ(rig.bridge().recordsWaiting(), 0u);
    EXPECT_EQ(qotest::countOf(log.text(), "GET_TRANSACTION_RESPONSE_2"), 1);
    // Five attempts fail or wait before this point or succeed after it, yet the record is
    // announced as kept just once.
    EXPECT_EQ(qotest::countOf(log.text(), "kept until the bridge holds its data"), 1);
    EXPECT_EQ(qotest::countOf(log.text(), "held board record (type 7) applied"), 1);
}

// A held record its handler leaves alone once it can run (an alarm of no alert list) is
// dropped with the table's line, and not logged as applied.
TEST(BridgeDispatch, HeldRecordLeftAloneIsNotLoggedAsApplied) {
    qotest::StderrCapture log;
    BridgeFixture rig;
    // The same record is held without the system copy and left alone with it, so the verdict can
    // come only after the document below. It is not logged as left alone before that.
    rig.inject(6, 1, alarmRecord(1, 50));
    rig.bridge().periodic_poll_recv_data();
    ASSERT_EQ(rig.bridge().recordsWaiting(), 1u);
    rig.document("{\"system\":{\"info\":{\"name\":\"S\"}}}");
    // No poll is needed: the document alone makes the bridge try the record again and drop it.
    EXPECT_EQ(rig.bridge().recordsWaiting(), 0u);
    EXPECT_EQ(qotest::countOf(log.text(), "frame type 6 (sub-type 4) left alone"), 1);
    EXPECT_EQ(qotest::countOf(log.text(), "held board record (type 6) applied"), 0);
}

TEST(BridgeDispatch, SpareIoAnswerOutsideTheRangeChangesNothing) {
    qotest::StderrCapture log;
    BridgeFixture rig;
    // The first board entered takes entry 7, the highest free one, and a revision of 02.00 moves
    // it to state 2, which the checks below watch.
    rig.bridge().boardPoller().requery(5);
    rig.bridge().boardPoller().revisionSeen(5, "02.00");  // its table asked next
    // The joined text reads 05 6c 28 06 01 18 e4 00 00 00: board 5, type 0x28 (40) and register
    // 0x18E4, one past 0x18E3, which is taken below.
    rig.inject(40, 0, hexBytes("056c2806" "011" "8e4000000"));
    rig.bridge().periodic_poll_recv_data();
    EXPECT_EQ(rig.bridge().boardPoller().requeryEntry(7).state, 2);
    EXPECT_NE(log.text().find("SPAREIO address didn't match ..5..18e4"), std::string::npos);
    // Differs from the first answer in the register, now 0x18E3, and in the sequence, so that it
    // is not dropped as a repeat. It ends the board's re-query: the entry goes to state 0.
    rig.inject(40, 1, hexBytes("056c2806" "011" "8e3000000"));
    rig.bridge().periodic_poll_recv_data();
    EXPECT_EQ(rig.bridge().boardPoller().requeryEntry(7).state, 0);
}

TEST(BridgeDispatch, ConfigurationMapFillsTheBoardRecords) {
    BridgeFixture rig;
    // Slot 0 already holds board 3, reported as identified, before the map arrives. After the map
    // its boardIdFlag is expected at 0, and the identification at the end raises it.
    rig.bridge().dataChecker().boardSlot(0, 3, true);
    rig.bridge().dataChecker().boardIdentified(3);
    // Offsets are written as frame byte minus 4. Two unit records of 12 bytes start at frame bytes
    // 64 and 76, each with its enabled byte first and its address four bytes on.
    std::vector<uint8_t> map(64 - 4 + 12 * 2, 0);
    map[40 - 4] = 2;   // DHCP
    map[42 - 4] = 2;   // two unit records
    map[64 - 4] = 1;   // record 0 enabled, address 3
    map[64 - 4 + 4] = 3;
    map[76 - 4] = 0;   // record 1 disabled, address 4
    map[76 - 4 + 4] = 4;
    rig.inject(13, 0, map);
    rig.bridge().periodic_poll_recv_data();
    const JEK_Data_Check& check = rig.bridge().dataChecker();
    EXPECT_TRUE(check.hasConfigMap());
    EXPECT_EQ(rig.bridge().ipMode(), 2);
    EXPECT_EQ(check.board(0).address, 3);
    EXPECT_EQ(check.board(0).enabled, 1);
    EXPECT_EQ(check.board(0).boardIdFlag, 0);
    EXPECT_EQ(check.board(1).address, 4);
    EXPECT_EQ(check.board(1).enabled, 0);
    // The map carries two records, so slots 2 to 7 must all read 247 and not keep an address from
    // before.
    for (int i = 2; i < 8; ++i) EXPECT_EQ(check.board(i).address, 247) << i;

    // The extended identification of board 3 (its board id record) marks its record.
    rig.document("{\"system\":{\"ports\":[{\"id\":0,\"port\":{\"valid\":true,\"address\":\"3\"}}]}}");
    // Comes from address 3, so record 0 is marked and record 1, board 4, stays unmarked.
    rig.inject(0, 1, hexBytes("032b0e0300000001810242310000"));
    rig.bridge().periodic_poll_recv_data();
    EXPECT_EQ(check.board(0).boardIdFlag, 1);
    EXPECT_EQ(check.board(1).boardIdFlag, 0);
}

TEST(BridgeDispatch, GlobalParametersCountOnlyWithTheSystemCopy) {
    BridgeFixture rig;
    // The same payload is sent before and after the system document. The first must not count, or
    // the bridge would take the global parameters as received without a copy to put them in.
    rig.inject(14, 0, hexBytes("6cfa0e00"));
    rig.bridge().periodic_poll_recv_data();
    EXPECT_FALSE(rig.bridge().dataChecker().hasGlobal());
    rig.document("{\"system\":{\"parameters\":[]}}");
    rig.inject(14, 1, hexBytes("6cfa0e00"));
    rig.bridge().periodic_poll_recv_data();
    EXPECT_TRUE(rig.bridge().dataChecker().hasGlobal());
}

// Port 0 is valid but disabled and port 6 enabled but not valid, so port 5, board 3, is the one
// the search may choose.
const char* const kPortsFiveOnly =
    "[{\"id\":0,\"port\":{\"enabled\":false,\"valid\":true,\"address\":\"1\"}},"
    "{\"id\":5,\"port\":{\"enabled\":true,\"valid\":true,\"address\":\"3\"}},"
    "{\"id\":6,\"port\":{\"enabled\":true,\"valid\":false,\"address\":\"4\"}}]";

// Each tick sends one frame. The first is the identity request; after it the two ordinary polls
// take turns. With one usable port the search wraps round to port 5 every time.
TEST(BridgePolling, OnePortPolledInTurn) {
    BridgeFixture rig;
    rig.operating(kPortsFiveOnly, 1);
    for (int tick = 0; tick < 6; ++tick) rig.bridge().boardPoller().timer_localJEK_execute();
    ASSERT_EQ(rig.sent().size(), 6u);
    const char* expected[] = {"032b0e0380", "036c1700", "03032700001c", "036c1700", "03032700001c", "036c1700"};
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(rig.sent()[i].payloadHex(), expected[i]) << i;
    // The search goes on after the port last polled, 5 + 1, not from 0.
    EXPECT_EQ(rig.bridge().boardPoller().nextPort(), 6);
}

// Frame 0 is the identity and frame 280 the next one. It stands where the even-numbered poll
// 03032700001c would have been, so 281 goes on with 036c1700 as if nothing had been put in
// between. The 286 ticks are those 281 and five more.
TEST(BridgePolling, IdentifiedAgainAfter280Ticks) {
    BridgeFixture rig;
    rig.operating(kPortsFiveOnly, 1);
    for (int tick = 0; tick < 286; ++tick) rig.bridge().boardPoller().timer_localJEK_execute();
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
    rig.bridge().boardPoller().timer_localJEK_execute();  // returns: the search looks at eight entries at most
    EXPECT_TRUE(rig.sent().empty());
    // A tick that finds no port is not counted, so the identity round does not move on.
    EXPECT_EQ(rig.bridge().boardPoller().tickCount(), 0);
}

// "3x" begins with a digit but must not be read as board 3. The tick ends before the port is
// passed, so nextPort stays 0 and not 3.
TEST(BridgePolling, AddressNotANumberEndsTheTick) {
    BridgeFixture rig;
    rig.operating("[{\"id\":2,\"port\":{\"enabled\":true,\"valid\":true,\"address\":\"3x\"}}]", 1);
    rig.bridge().boardPoller().timer_localJEK_execute();
    EXPECT_TRUE(rig.sent().empty());
    EXPECT_EQ(rig.bridge().boardPoller().nextPort(), 0);
}

// Started without the three answers the data check waits for: the configuration map (13), the
// global parameters (14) and the protected data (15). The tick asks for them, with a type 39 read
// between, and sends no ordinary poll to port 5.
TEST(BridgePolling, WaitsForTheThreeAnswers) {
    BridgeFixture rig;
    rig.operating(kPortsFiveOnly, 1, false);
    rig.bridge().boardPoller().timer_localJEK_execute();
    std::vector<int> types;
    for (const auto& f : rig.sent()) types.push_back(f.type());
    EXPECT_EQ(types, (std::vector<int>{13, 39, 14, 15}));
    EXPECT_EQ(rig.sent()[1].payloadHex(), "006c2706011700" "0005");
}

TEST(BridgePolling, NotInOperationPollsNothing) {
    BridgeFixture rig;
    rig.operating(kPortsFiveOnly, 1);
    rig.document("{\"system\":{\"status\":{\"state\":\"CONFIGURATION\"}}}");
    rig.bridge().boardPoller().timer_localJEK_execute();
    EXPECT_TRUE(rig.sent().empty());
    // The state is still CONFIGURATION, yet the tick now sends a request: the missing EV
    // configuration is asked for whatever the state.
    rig.bridge().setEvConfigSeen(false);
    rig.bridge().boardPoller().timer_localJEK_execute();
    EXPECT_EQ(countType(rig.sent(), 128), 1);
}

// The document is reported in the log and goes no further: nothing to the broker, nothing to the
// boards.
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
    // Without a schemaVersion there is nothing to send, so the count below stays 1.
    rig.document("{\"version\":{}}");
    ASSERT_EQ(rig.sent().size(), 1u);
    EXPECT_EQ(rig.sent()[0].type(), 129);
    // Hex digits 40 to 47 are payload bytes 20 to 23, here "2.15", the start of the version given.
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
    // These three lines must be present, or the missing pins below would prove nothing more than
    // an empty log.
    EXPECT_NE(log.text().find("mq_receive:"), std::string::npos);
    EXPECT_NE(log.text().find("sender_id:jekbus_private_both;"), std::string::npos);
    EXPECT_NE(log.text().find("pdo_PrivateNode modified"), std::string::npos);
    EXPECT_EQ(log.text().find("918273"), std::string::npos);
    EXPECT_EQ(log.text().find("564738"), std::string::npos);
}

// The second document has neither info nor time. The name and the time of the first must still be
// there after it, beside the new state.
TEST(BridgeDocuments, FirstSystemTakenWholeThenMerged) {
    BridgeFixture rig;
    rig.document("{\"system\":{\"info\":{\"name\":\"A\"},\"time\":{\"currentTime\":\"1700000000\"}}}");
    rig.document("{\"system\":{\"status\":{\"state\":\"OPERATION\"}}}");
    QoInfo* info = nullptr;
    std::string name;
    ASSERT_TRUE(rig.bridge().systemCopy().getInfo(&info));
    ASSERT_TRUE(info->getName(&name));
    EXPECT_EQ(name, "A");
    EXPECT_EQ(rig.bridge().currentTime(), 1700000000u);
    QoSystemStatus::stateEnum state;
    EXPECT_TRUE(rig.bridge().getSystemState(&state));
    // Only the first document starts the alert counters (a document per list) and the
    // features afresh.
    EXPECT_EQ(rig.broker().calls.size(), 5u);
    // As many publishes as calls: the bridge did nothing else with the broker, and the second
    // document added none.
    EXPECT_EQ(rig.broker().publishes().size(), 5u);
}

}  // namespace

namespace {

// The pins must reach the tree but not the log, so the publish is searched for the pin as well.
// The check for the log line shows that the data was logged at all.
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
