// The protected system data: the cipher, the packets sent and the blocks received.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "qo_settings.h"
#include "sysPROT_data.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The boards' key, "Rw9#kPq2Tv7!mZc4", as four little-endian words.
const uint32_t kKey[4] = {0x23397752u, 0x3271506Bu, 0x21377654u, 0x34635A6Du};

// Only whole words are copied, so up to three bytes at the end of an uneven block are dropped. The
// copy keeps the host's byte order, which agrees with the key words on a little-endian host.
std::vector<uint32_t> words(const Bytes& bytes) {
    std::vector<uint32_t> w(bytes.size() / 4);
    std::memcpy(w.data(), bytes.data(), w.size() * 4);
    return w;
}

Bytes bytesOf(const std::vector<uint32_t>& w) {
    Bytes b(w.size() * 4);
    std::memcpy(b.data(), w.data(), b.size());
    return b;
}

// A plain record as a board sends it: five fields, the count, the records, the selector.
Bytes plainBlock(const char* fields[5], int8_t count, int records, uint32_t selector, int length) {
    Bytes plain((size_t)length, 0);
    for (int f = 0; f < 5; ++f) std::memcpy(plain.data() + 6 * f, fields[f], 6);
    // `count` is written as given and need not agree with `records`: -1 becomes 0xFF, and 100 can
    // stand over two records.
    plain[30] = (uint8_t)count;
    // Record k holds 0x10 * (k + 1) plus the byte index, so record 0 runs from 0x10 to 0x1F. Its
    // sixteenth byte is therefore not 0, and a test can see it being cleared.
    for (int k = 0; k < records && 32 + 16 * k + 16 <= length; ++k)
        for (int i = 0; i < 16; ++i) plain[(size_t)(32 + 16 * k + i)] = (uint8_t)(0x10 * (k + 1) + i);
    // The selector is left out where the block ends right behind the records: one record and a
    // length of 48 give at = 48, and 52 is past the end.
    const size_t at = 32 + 16 * (size_t)records;
    if (at + 4 <= plain.size()) std::memcpy(plain.data() + at, &selector, 4);
    return plain;
}

Bytes encipher(const Bytes& plain) {
    std::vector<uint32_t> w = words(plain);
    sysPROT_data::encrypt((int)w.size(), w.data(), kKey);
    return bytesOf(w);
}

Bytes decipher(const Bytes& block) {
    std::vector<uint32_t> w = words(block);
    sysPROT_data::decrypt((int)w.size(), w.data(), kKey);
    return bytesOf(w);
}

// Basic passcode first, Expert passcode second, system ID last; no two are alike, so a field read
// from the wrong place shows.
const char* kFields[5] = {"111111", "222222", "333333", "444444", "SYS001"};

// Fixed results are needed besides the round trips: a cipher with a wrong step that still undoes
// itself would pass those.
TEST(ProtectedData, TeaBlockPublishedVector) {
    const uint32_t zeroKey[4] = {0, 0, 0, 0};
    uint32_t pair[2] = {0, 0};
    sysPROT_data::encrypt(pair, zeroKey);
    EXPECT_EQ(pair[0], 0x41EA3A0Au);
    EXPECT_EQ(pair[1], 0x94BAA940u);
    sysPROT_data::decrypt(pair, zeroKey);
    EXPECT_EQ(pair[0], 0u);
    EXPECT_EQ(pair[1], 0u);
}

TEST(ProtectedData, ChainingRoundTripsEvenCountsAndLeavesOddOnes) {
    for (int n : {0, 1, 2, 3, 4, 7, 10, 42}) {
        std::vector<uint32_t> original((size_t)n);
        for (int i = 0; i < n; ++i) original[(size_t)i] = 0x01020304u * (uint32_t)(i + 1);
        std::vector<uint32_t> w = original;
        sysPROT_data::encrypt(n, w.data(), kKey);
        // The cipher works on pairs of words; for an odd count nothing at all changes, not even
        // the pairs that are complete.
        if (n % 2 || n == 0)
            EXPECT_EQ(w, original) << n;
        else
            EXPECT_NE(w, original) << n;
        sysPROT_data::decrypt(n, w.data(), kKey);
        EXPECT_EQ(w, original) << n;
    }
    // Four words: one decipher pass swaps w[1] and w[3], then deciphers both pairs.
    uint32_t w[4] = {1, 2, 3, 4};
    // With w = {1, 2, 3, 4} the first swap gives {1, 4, 3, 2}, hence these pairs. The second pass
    // swaps the same two places again, which puts b[1] next to a[0] and a[1] next to b[0].
    uint32_t a[2] = {1, 4}, b[2] = {3, 2};
    std::vector<uint32_t> chained(w, w + 4);
    sysPROT_data::decrypt(a, kKey);
    sysPROT_data::decrypt(b, kKey);
    uint32_t c[2] = {a[0], b[1]}, d[2] = {b[0], a[1]};
    sysPROT_data::decrypt(c, kKey);
    sysPROT_data::decrypt(d, kKey);
    sysPROT_data::decrypt(4, w, kKey);
    EXPECT_EQ(w[0], c[0]);
    EXPECT_EQ(w[1], c[1]);
    EXPECT_EQ(w[2], d[0]);
    EXPECT_EQ(w[3], d[1]);
}

TEST(ProtectedData, PacketsRefusedBeforeABoardRecord) {
    sysPROT_data data;
    uint8_t out[246];
    int length = 0;
    EXPECT_EQ(data.formPacket(out, &length, SYSPROT_ALL, 246), -1);
    // A whole record of 40 bytes without board records: taken, still nothing to send.
    EXPECT_EQ(data.updateMembers(encipher(plainBlock(kFields, 0, 0, SYSPROT_ALL, 40)).data(), 40), 0);
    EXPECT_TRUE(data.received());
    EXPECT_EQ(data.field(SYSPROT_SYSTEM_ID), "SYS001");
    // A record has been received by now, yet the packet is still refused, because the board count
    // is 0.
    EXPECT_EQ(data.formPacket(out, &length, SYSPROT_ALL, 246), -1);
}

TEST(ProtectedData, NineBoardsSentAsEightIn168Bytes) {
    sysPROT_data data;
    const Bytes block = encipher(plainBlock(kFields, 9, 9, SYSPROT_ALL, 32 + 16 * 9 + 8));
    ASSERT_EQ(data.updateMembers(block.data(), (int)block.size()), 0);
    // All nine are kept on receipt; the cut to eight happens in formPacket(), which also lowers
    // the stored count.
    EXPECT_EQ(data.boardCount(), 9);
    data.setField(SYSPROT_EXPERT_PASSCODE, "987654");
    uint8_t out[246];
    int length = 0;
    ASSERT_EQ(data.formPacket(out, &length, SYSPROT_EXPERT_PASSCODE, 246), 0);
    // 32 bytes of fields and count, 8 * 16 of records and 8 of selector and tail make 168.
    EXPECT_EQ(length, 168);
    EXPECT_EQ(data.boardCount(), 8);
    const Bytes plain = decipher(Bytes(out, out + length));
    EXPECT_EQ(std::string((const char*)plain.data() + 6, 6), "987654");
    EXPECT_EQ(plain[30], 8);
    EXPECT_EQ(plain[31], 0);
    EXPECT_EQ(plain[32], 0x10);     // record 0, first byte
    EXPECT_EQ(plain[32 + 15], 0);   // its sixteenth byte is sent as 0
    EXPECT_EQ(plain[160], 3);       // the selector as a word
    EXPECT_EQ(plain[161] | plain[162] | plain[163], 0);
    EXPECT_EQ(plain[164], 0xFA);
    // Too little room: 168 bytes need more than 168.
    EXPECT_EQ(data.formPacket(out, &length, SYSPROT_ALL, 168), -1);
}

TEST(ProtectedData, OneBoardGives56Bytes) {
    sysPROT_data data;
    const Bytes block = encipher(plainBlock(kFields, 1, 1, SYSPROT_ALL, 56));
    ASSERT_EQ(data.updateMembers(block.data(), 56), 0);
    uint8_t out[246];
    int length = 0;
    ASSERT_EQ(data.formPacket(out, &length, SYSPROT_NONE, 246), 0);
    EXPECT_EQ(length, 56);
    // The packet equals the block received except for three changes: the selector at 48, the
    // cleared last byte of the record at 47 and the 0xFA behind the selector at 52. The fields go
    // out in full even with SYSPROT_NONE.
    EXPECT_EQ(decipher(Bytes(out, out + 56)), [] {
        Bytes plain = plainBlock(kFields, 1, 1, SYSPROT_NONE, 56);
        plain[32 + 15] = 0;
        plain[52] = 0xFA;
        return plain;
    }());
}

TEST(ProtectedData, ReceivedBlocksTable) {
    struct Case {
        const char* name;
        Bytes plain;
        // A refused length also gives 0, so the result alone does not tell it from a block that
        // was taken; `received` does.
        int result;
        bool received;
        const char* basic;
        const char* expert;
        // Boards kept, not the count sent: 64 bytes hold (64 - 32) / 16 = 2 records however high
        // the count.
        int boards;
    } cases[] = {
        {"selector 3 changes only the Expert passcode", plainBlock(kFields, 1, 1, SYSPROT_EXPERT_PASSCODE, 56), 0, true,
         "", "222222", 0},
        {"selector 68 replaces the whole record", plainBlock(kFields, 1, 1, SYSPROT_ALL, 56), 0, true, "111111",
         "222222", 1},
        {"selector 15 copies nothing", plainBlock(kFields, 0, 0, SYSPROT_NONE, 40), 0, true, "", "", 0},
        {"unknown selector", plainBlock(kFields, 0, 0, 5, 40), -1, false, "", "", 0},
        {"selector above 68", plainBlock(kFields, 0, 0, 69, 40), -1, false, "", "", 0},
        {"32 bytes refused", plainBlock(kFields, 0, 0, SYSPROT_ALL, 32), 0, false, "", "", 0},
        {"length not a multiple of 8", plainBlock(kFields, 0, 0, SYSPROT_ALL, 44), 0, false, "", "", 0},
        {"no selector: the whole record", plainBlock(kFields, 1, 1, SYSPROT_ALL, 48), 0, true, "111111", "222222",
         1},
        {"negative count reads as none", plainBlock(kFields, -1, 0, SYSPROT_ALL, 40), 0, true, "111111", "222222", 0},
        {"count past the block: only records inside", plainBlock(kFields, 100, 2, SYSPROT_ALL, 64), 0, true,
         "111111", "222222", 2},
    };
    for (const Case& c : cases) {
        sysPROT_data data;
        // A length that is not a multiple of 8 is sent as it is; the rest is enciphered.
        Bytes block = c.plain.size() % 8 ? c.plain : encipher(c.plain);
        EXPECT_EQ(data.updateMembers(block.data(), (int)block.size()), c.result) << c.name;
        EXPECT_EQ(data.received(), c.received) << c.name;
        EXPECT_EQ(data.field(SYSPROT_BASIC_PASSCODE), c.basic) << c.name;
        EXPECT_EQ(data.field(SYSPROT_EXPERT_PASSCODE), c.expert) << c.name;
        EXPECT_EQ(data.boardCount(), c.boards) << c.name;
        for (int k = 0; k < data.boardCount(); ++k) {
            EXPECT_EQ(data.boardRecord(k)[0], 0x10 * (k + 1)) << c.name;
            // The builder made this byte 0x1F for record 0, so 0 shows that it is cleared on
            // receipt.
            EXPECT_EQ(data.boardRecord(k)[15], 0) << c.name;
        }
    }
}

TEST(ProtectedData, KeyFromTheSetting) {
    const Bytes plain = plainBlock(kFields, 1, 1, SYSPROT_ALL, 56);
    setenv("QO_BOARD_TEA_KEY", "0123456789abcdef", 1);
    qo::reloadSettings();
    // The key is taken when the object is constructed: this one goes on using it after the setting
    // has been put back.
    sysPROT_data other;
    unsetenv("QO_BOARD_TEA_KEY");
    qo::reloadSettings();
    // A block under the boards' key means something else under another key.
    const Bytes block = encipher(plain);
    // No result is asserted here: deciphered with the wrong key, the selector can come out as any
    // value.
    other.updateMembers(block.data(), 56);
    EXPECT_NE(other.field(SYSPROT_BASIC_PASSCODE), "111111");
    sysPROT_data usual;
    ASSERT_EQ(usual.updateMembers(block.data(), 56), 0);
    EXPECT_EQ(usual.field(SYSPROT_BASIC_PASSCODE), "111111");
}

}  // namespace
