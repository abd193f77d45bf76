// The command node, the protected-data frames of the private, remote-gateway and
// server-assigned nodes, the remote status and the factory-reset completion, on the bridge in
// process: documents in, frames taken where they enter the link.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "bridge_fixture.h"
#include "json_at.h"
#include "qo_settings.h"

namespace {

using bridgetest::BridgeFixture;
using bridgetest::hexBytes;
using bridgetest::jsonAt;

// The address is written as a JSON string even when it is a number, and neither argument is
// escaped, so it must hold no quote or backslash. command(14, "2") gives
// {"command":{"cmdID":14,"deviceAddress":"2"}}.
std::string command(int id, const std::string& address) {
    return "{\"command\":{\"cmdID\":" + std::to_string(id) + ",\"deviceAddress\":\"" + address + "\"}}";
}

// One row of the command table: the document's two inputs and the single frame expected from them.
// The payload is compared as text, so its hex digits must be lower case with no separators.
struct CommandCase {
    int id;
    const char* address;
    int type;             // -1: nothing sent
    const char* payload;  // hex
};

// For types below 128 the third payload byte repeats the frame type: type 12 has 0c, type 26 has
// 1a. Commands 2 and 9 differ only in the first byte, 00 against 02, where 02 is the address
// given. Command 11 appears twice, because the address "two" is not a number and must send
// nothing.
const CommandCase kCommands[] = {
    {2, "2", 12, "006c0c030201"},
    {3, "2", 12, "006c0c030000"},
    {4, "2", 130, "000103000000"},
    {5, "2", 130, "00010b000000"},
    {6, "2", 130, "00020b000000"},
    {7, "2", 16, "006c1004000001"},
    {8, "2", 16, "006c1004020002"},
    {9, "2", 12, "026c0c030201"},
    {10, "2", 12, "026c0c030000"},
    {11, "2", 17, "026c11020800"},
    {11, "two", -1, ""},
    {12, "2", 17, "026c11020700"},
    {13, "2", 26, "026c1a030000"},
    {14, "2", 26, "026c1a030101"},
    {15, "2", 26, "026c1a030201"},
    {19, "2", 26, "026c1a030601"},
    {20, "2", 128, "0408000002"},
    {21, "2", 128, "0420000004"},
    {22, "2", 6, "006c061a000501fa01010101" "0000000000000000000000000000000000"},
    {23, "2", 43, "fa6c2b030001"},
    {24, "2", -1, ""},
    {0, "2", -1, ""},
};

// Each row gets a bridge of its own, so the list of sent frames holds that command's output alone
// and no row depends on what an earlier one left behind.
TEST(BridgeCommands, EachCommandSendsItsFrame) {
    for (const CommandCase& c : kCommands) {
        SCOPED_TRACE("cmdID " + std::to_string(c.id) + " @" + c.address);
        BridgeFixture rig;
        rig.document(command(c.id, c.address));
        if (c.type < 0) {
            EXPECT_TRUE(rig.sent().empty());
            continue;
        }
        // The fatal form is needed because the next lines index the first frame. A failure here
        // ends the whole test, so the rows after it are not tried; the trace names the row that
        // failed.
        ASSERT_EQ(rig.sent().size(), 1u);
        EXPECT_EQ(rig.sent()[0].type(), c.type);
        EXPECT_EQ(rig.sent()[0].payloadHex(), c.payload);
    }
}

// The order of the three publishes is part of what is checked, so they are read by position:
// private node first, then system, then devices.
TEST(BridgeCommands, RestoringTheDefaultsPublishesPrivateNodeSystemDevicesInOrder) {
    BridgeFixture rig;
    rig.document(command(1, ""));
    ASSERT_EQ(rig.sent().size(), 1u);
    EXPECT_EQ(rig.sent()[0].type(), 128);
    EXPECT_EQ(rig.sent()[0].payloadHex(), "03000061");

    const std::vector<std::string> published = rig.broker().publishes();
    ASSERT_EQ(published.size(), 3u);
    // A find result of 0 means that the document starts with this text, so the node is the first
    // member of the published object and not merely somewhere inside it.
    EXPECT_EQ(published[0].find("{\"privateNode\""), 0u) << published[0];
    EXPECT_NE(published[0].find("\"basic\":{\"pin\":\"582904\"}"), std::string::npos) << published[0];
    EXPECT_NE(published[0].find("\"expert\":{\"pin\":\"736158\"}"), std::string::npos) << published[0];
    EXPECT_EQ(published[1].find("{\"system\""), 0u) << published[1];
    for (int i = 0; i < 8; ++i) {
        const std::string at = "/system/ports/" + std::to_string(i);
        EXPECT_EQ(jsonAt(published[1], (at + "/id").c_str()), std::to_string(i));
        // The port's letter follows from its index: 0 gives FREEZER-1A and 7 gives FREEZER-1H.
        // jsonAt returns the value as JSON text, which is why expected strings carry their own
        // quotes while the numeric id above does not.
        EXPECT_EQ(jsonAt(published[1], (at + "/port/name").c_str()), "\"FREEZER-1" + std::string(1, (char)('A' + i)) + "\"");
    }
    EXPECT_EQ(jsonAt(published[1], "/system/info/name"), "\"System\"");
    EXPECT_EQ(jsonAt(published[1], "/system/clock/tz"), "\"Non-Standard\"");
    // The 5 in the path is a position in the array, not a parameter id: the entry at position 5
    // has id 31, and the one at position 2 has id 23. Reordering the defaults breaks these checks
    // even if the values stay the same.
    EXPECT_EQ(jsonAt(published[1], "/system/parameters/5/id"), "31");
    EXPECT_EQ(jsonAt(published[1], "/system/parameters/5/parameter/value"), "\"0\"");
    EXPECT_EQ(jsonAt(published[1], "/system/parameters/5/parameter/deviceAddress"), "\"1\"");
    EXPECT_EQ(jsonAt(published[1], "/system/parameters/2/id"), "23");
    EXPECT_EQ(jsonAt(published[1], "/system/parameters/2/parameter/value"), "\"35\"");
    EXPECT_EQ(published[2].find("{\"devices\""), 0u) << published[2];
    EXPECT_NE(published[2].find("\"deviceName\":\"FREEZER-1H\""), std::string::npos);
    // The bridge's own copies hold the defaults too.
    QoPortsWrapper* ports = nullptr;
    ASSERT_TRUE(rig.bridge().systemCopy().getPorts(&ports) && ports);
    EXPECT_EQ(ports->ports.size(), 8u);
}

// ---------------------------------------------------------------- protected data

std::vector<uint32_t> teaKey() {
    // The copy below takes exactly 16 bytes, four 32-bit words, without checking the length, so
    // the configured key must be at least that long.
    const std::string& key = qo::settings().boardTeaKey;
    std::vector<uint32_t> words(4);
    std::memcpy(words.data(), key.data(), 16);
    return words;
}

// The boards' own record: two boards, every field, as they send it enciphered.
std::vector<uint8_t> boardsRecord() {
    // The size is 40 fixed bytes plus 16 for each board, 72 for two. It has to stay a multiple of
    // 4, because the cipher works on whole 32-bit words, 18 of them here.
    std::vector<uint8_t> plain(40 + 16 * 2, 0);
    // Five fields of six characters without a terminator: bytes 0-5 hold 111111, bytes 6-11 hold
    // 222222, and so on to 555555 in bytes 24-29. The tests send other values, so that every
    // expected frame is a real change.
    std::memcpy(plain.data(), "111111222222333333444444555555", 30);
    // The number of boards. selectorOf finds its position from this byte, so it must agree with
    // the count used in the size above.
    plain[30] = 2;
    plain[32] = 1;
    plain[48] = 2;
    plain[64] = 68;  // the whole record
    plain[68] = 0xFA;
    std::vector<uint32_t> words(plain.size() / 4);
    std::memcpy(words.data(), plain.data(), plain.size());
    sysPROT_data::encrypt((int)words.size(), words.data(), teaKey().data());
    std::vector<uint8_t> payload(4 + plain.size());
    payload[0] = 0x6C;
    payload[1] = 1;
    payload[2] = 15;
    // The declared length is one more than the enciphered bytes: 72 are sent as 73, or 0x49.
    payload[3] = (uint8_t)(plain.size() + 1);
    std::memcpy(payload.data() + 4, words.data(), plain.size());
    return payload;
}

// A sent protected-data frame deciphered: the plain record.
std::vector<uint8_t> decipher(const bridgetest::SentFrame& frame) {
    // The frame's length counts the payload, whose first 4 bytes stay in the clear: 76 leaves 72
    // to decipher. The block starts at byte 8 of the whole frame, after 4 bytes of frame header
    // and those 4. Copying into words avoids reading 32-bit values from an unaligned byte buffer.
    const int length = frame.length - 4;
    std::vector<uint32_t> words((size_t)length / 4);
    std::memcpy(words.data(), frame.bytes.data() + 8, (size_t)length);
    sysPROT_data::decrypt((int)words.size(), words.data(), teaKey().data());
    std::vector<uint8_t> plain((size_t)length);
    std::memcpy(plain.data(), words.data(), (size_t)length);
    return plain;
}

// The selector follows the board entries, so its place moves with the board count: two boards put
// it at 32 + 16 * 2 = 64. It is read as 16 bits, low byte first.
uint32_t selectorOf(const std::vector<uint8_t>& plain) {
    const size_t at = 32 + 16 * (size_t)plain[30];
    return (uint32_t)plain[at] | ((uint32_t)plain[at + 1] << 8);
}

// Offsets count pairs of bytes, the same unit as the selectors: 3 is byte 6, 9 is byte 18 and 12
// is byte 24. A frame's selector can therefore be passed here to read the field it names.
std::string fieldOf(const std::vector<uint8_t>& plain, int offset) {
    return std::string(reinterpret_cast<const char*>(plain.data()) + offset * 2, 6);
}

// The tree's privateNode as the broker answers a get of it.
std::string tree(const std::string& basic, const std::string& expert) {
    return "{\"privateNode\":{\"wifi\":{\"pin\":\"\"},\"expert\":{\"pin\":\"" + expert +
           "\"},\"basic\":{\"pin\":\"" + basic + "\"}}}";
}

TEST(BridgeProtectedData, FramesFollowTheBoardsRecordWithTheirSelectors) {
    BridgeFixture rig;
    const std::string privateNode = "{\"privateNode\":{\"basic\":{\"pin\":\"818181\"},\"expert\":{\"pin\":\"929292\"}}}";
    rig.document(privateNode);
    EXPECT_EQ(rig.answer(tree("818181", "929292")), 1);
    EXPECT_TRUE(rig.sent().empty()) << "nothing before the boards' record";

    rig.inject(15, 0, boardsRecord());
    // The injected record takes effect in this poll, so it has to run before the next document;
    // until then a PIN change sends nothing, as checked above.
    rig.bridge().periodic_poll_recv_data();
    rig.document(privateNode);
    // The notice alone sends nothing: the PINs come with the tree's answer.
    EXPECT_TRUE(rig.sent().empty());
    EXPECT_EQ(rig.broker().calls.back(), "get /privateNode tag=jekbus_private_both");
    EXPECT_EQ(rig.answer(tree("818181", "929292")), 1);
    ASSERT_EQ(rig.sent().size(), 1u);
    const bridgetest::SentFrame& frame = rig.sent()[0];
    EXPECT_EQ(frame.type(), 15);
    EXPECT_EQ(frame.payloadHex().substr(0, 8), "006c0f49");  // 72 bytes enciphered, declared 73
    EXPECT_EQ(frame.length, 76);
    std::vector<uint8_t> plain = decipher(frame);
    // With both PINs changed the selector is the expert's, 3, not a value of its own. One frame
    // carries both fields.
    EXPECT_EQ(selectorOf(plain), 3u);
    EXPECT_EQ(fieldOf(plain, 0), "818181");
    EXPECT_EQ(fieldOf(plain, 3), "929292");

    // A notice of the basic PIN alone: the tree holds both, the frame carries the basic one.
    rig.sent().clear();
    rig.document("{\"privateNode\":{\"basic\":{\"pin\":\"123456\"}}}");
    EXPECT_EQ(rig.answer(tree("123456", "929292")), 1);
    ASSERT_EQ(rig.sent().size(), 1u);
    plain = decipher(rig.sent()[0]);
    EXPECT_EQ(selectorOf(plain), 0u);
    EXPECT_EQ(fieldOf(plain, 0), "123456");
    EXPECT_EQ(fieldOf(plain, 3), "929292");

    rig.sent().clear();
    const size_t calls = rig.broker().calls.size();
    rig.document("{\"privateNode\":{\"wifi\":{\"pin\":\"123456\"}}}");
    EXPECT_EQ(rig.broker().calls.size(), calls) << "no PIN for the boards: nothing asked";
    EXPECT_TRUE(rig.sent().empty());

    // Unlike the private node, this PIN is taken from the document itself: the frame is there at
    // once, with no answer from the tree.
    rig.document("{\"rgw\":{\"regPin\":{\"pin\":\"445566\"}}}");
    ASSERT_EQ(rig.sent().size(), 1u);
    plain = decipher(rig.sent()[0]);
    EXPECT_EQ(selectorOf(plain), 9u);
    EXPECT_EQ(fieldOf(plain, 9), "445566");

    rig.sent().clear();
    // An unclaimed system sends zeros in place of its id, yet the bridge keeps the id from the
    // same document. The claim below names no id and relies on that kept one.
    rig.document("{\"serverAssigned\":{\"claimStatus\":\"unclaimed\",\"identities\":{\"sysId\":\"ABC123\"}}}");
    ASSERT_EQ(rig.sent().size(), 1u);
    plain = decipher(rig.sent()[0]);
    EXPECT_EQ(selectorOf(plain), 12u);
    EXPECT_EQ(fieldOf(plain, 12), "000000");
    EXPECT_EQ(rig.bridge().systemId(), "ABC123");

    // Once claimed, the kept id goes to the boards.
    rig.sent().clear();
    rig.document("{\"serverAssigned\":{\"claimStatus\":\"claimed\"}}");
    ASSERT_EQ(rig.sent().size(), 1u);
    EXPECT_EQ(fieldOf(decipher(rig.sent()[0]), 12), "ABC123");
    rig.sent().clear();
    rig.document("{\"serverAssigned\":{\"urlsSec\":{\"dataUpload\":\"x\"}}}");
    EXPECT_TRUE(rig.sent().empty());
}

// The broker also announces a privateNode publish it refused: the boards get the PINs the
// tree holds, never the notice's.
TEST(BridgeProtectedData, OnlyTheTreesPinsReachTheBoards) {
    BridgeFixture rig;
    rig.inject(15, 0, boardsRecord());
    rig.bridge().periodic_poll_recv_data();
    const std::string planted = "{\"privateNode\":{\"expert\":{\"pin\":\"470113\"}}}";

    // Never answered, or answered under a tag the bridge did not ask with: nothing goes out.
    rig.document(planted);
    EXPECT_EQ(rig.broker().calls.back(), "get /privateNode tag=jekbus_private_expert");
    // Forgets the get that was just asked, so the answer further down cannot serve it as well and
    // the count of 1 stays exact.
    rig.broker().unanswered.clear();
    rig.document("sender_id:other;" + tree("111111", "470113"));
    rig.document("{\"privateNode\":{\"basic\":{\"pin\":\"111111\"}}}");
    rig.document("sender_id:jekbus_private_expert" + tree("111111", "470113"));  // no ";"
    EXPECT_TRUE(rig.sent().empty());
    rig.broker().unanswered.clear();

    // Answered: the tree's expert PIN, with the notice's selector.
    rig.document(planted);
    EXPECT_EQ(rig.answer(tree("246810", "135791")), 1);
    ASSERT_EQ(rig.sent().size(), 1u);
    const std::vector<uint8_t> plain = decipher(rig.sent()[0]);
    EXPECT_EQ(selectorOf(plain), 3u);
    EXPECT_EQ(fieldOf(plain, 3), "135791");
    // Searches the whole deciphered record, not just the expert field, so the planted PIN would be
    // found wherever it had been copied.
    EXPECT_EQ(std::string(plain.begin(), plain.end()).find("470113"), std::string::npos);
}

// ---------------------------------------------------------------- remote status

TEST(BridgeRemoteStatus, OneFieldKeepsTheOthersAndSendsTheFlags) {
    BridgeFixture rig;
    rig.document("{\"remoteStatus\":{\"ethStatus\":\"connected\",\"inetAvailable\":\"available\","
                 "\"vumService\":\"reachable\",\"tunnelIpSet\":\"tun_ip_set\",\"sysIdAssigned\":\"assigned\","
                 "\"remoteWebserverType\":\"prod\",\"sysRegistered\":\"registered\"}}");
    EXPECT_TRUE(rig.sent().empty()) << "boards without the feature get no flags";
    rig.inject(34, 0, hexBytes("6c0122020202"));  // compatible version 2
    rig.bridge().periodic_poll_recv_data();
    ASSERT_FALSE(rig.sent().empty());
    // Only the last frame is checked, and how many the poll sends is left open.
    EXPECT_EQ(rig.sent().back().type(), 33);
    EXPECT_EQ(rig.sent().back().payloadHex(), "fa6c2103c710");

    rig.sent().clear();
    rig.document("{\"remoteStatus\":{\"rmtServerOnline\":\"srvr_online\"}}");
    ASSERT_EQ(rig.sent().size(), 1u);
    EXPECT_EQ(rig.sent()[0].type(), 33);
    // One new field sets one bit: 0xC7 becomes 0xE7, a difference of 0x20. The rest of the payload
    // is unchanged, which shows that the fields absent from this document kept their values.
    EXPECT_EQ(rig.sent()[0].payloadHex(), "fa6c2103e710");
}

// ---------------------------------------------------------------- factory reset

bool exists(const std::string& path) {
    // lstat looks at the link itself and does not follow it, so a symbolic link counts as present
    // even if its target is gone. The checks on link.txt and on its target are therefore
    // independent.
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

TEST(BridgeFactoryReset, CompletionAcksSweepsAndThenIgnoresEverything) {
    BridgeFixture rig;
    qotest::TempDir outside;
    const std::string data = rig.root() + "/vum/data";
    std::filesystem::create_directories(data + "/logs/x");
    qotest::writeFile(data + "/saved_tree.json", "{}");
    qotest::writeFile(data + "/logs/x/a.csv", "1");
    qotest::writeFile(data + "/keep", "1");
    qotest::writeFile(outside.path() + "/target.txt", "1");
    // The link has a dotted name like the files that are swept, but points outside the data
    // folder. Both it and its target must survive, while a.csv two folders down must go.
    ASSERT_EQ(symlink((outside.path() + "/target.txt").c_str(), (data + "/link.txt").c_str()), 0);

    // Another reboot status must not start the completion: no frame, no file removed and the done
    // flag still clear.
    rig.document("{\"systemCommandRequest\":{\"reboot_status\":\"SHUTING_DOWN\"}}");
    EXPECT_TRUE(rig.sent().empty());
    EXPECT_TRUE(exists(data + "/saved_tree.json"));
    EXPECT_FALSE(rig.bridge().factoryResetDone());

    rig.document("{\"systemCommandRequest\":{\"reboot_status\":\"CLEARED_FACTORY_DATA\"}}");
    ASSERT_EQ(rig.sent().size(), 1u);
    EXPECT_EQ(rig.sent()[0].type(), 25);
    EXPECT_EQ(rig.sent()[0].payloadHex(), "fa6c19036c13");
    EXPECT_FALSE(exists(data + "/saved_tree.json"));
    EXPECT_FALSE(exists(data + "/logs/x/a.csv"));
    EXPECT_TRUE(exists(data + "/keep"));
    EXPECT_TRUE(exists(data + "/link.txt"));
    EXPECT_TRUE(exists(outside.path() + "/target.txt"));
    EXPECT_TRUE(rig.bridge().factoryResetDone());

    // Nothing more is handled: neither documents nor frames.
    rig.document(command(14, "2"));
    rig.inject(128, 1, {4, 0x80, 0, 0, 4});
    rig.bridge().periodic_poll_recv_data();
    // The one frame is still the acknowledgement from before, so neither the command nor the
    // injected frame added anything.
    EXPECT_EQ(rig.sent().size(), 1u);
}

}  // namespace
