// The link's byte stuffing, CRC and frame handling without a port.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "p2p_codec.h"
#include "p2p_frame.h"
#include "p2p_if.h"
#include "qo_test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes encode(const Bytes& frame) {
    Bytes out(frame.size() + 2);
    const int n = p2p_cobs_encode(frame.data(), (int)frame.size(), out.data());
    if (n < 0) return {};
    out.resize((size_t)n);
    return out;
}

// The raw string before its delimiter, decoded; empty with ok false when refused.
Bytes decode(const Bytes& raw, bool& ok) {
    Bytes out(256);
    const int n = p2p_cobs_decode(raw.data(), (int)raw.size(), out.data(), 254);
    ok = n >= 0;
    out.resize(ok ? (size_t)n : 0);
    return out;
}

TEST(LinkCodec, Crc16Modbus) {
    const char* check = "123456789";
    EXPECT_EQ(calc_CRC16(reinterpret_cast<const uint8_t*>(check), 9), 0x4B37);
    EXPECT_EQ(calc_CRC16(nullptr, 0), 0x0000);
}

TEST(LinkCodec, EncodeTable) {
    const Bytes all254(254, 0x11);
    Bytes long254 = encode(all254);
    struct Case {
        const char* name;
        Bytes frame;
        Bytes stuffed;
    } cases[] = {
        // An empty payload: type, control, CRC 0000.
        {"empty payload", {0x06, 0x02, 0x00, 0x00}, {0x03, 0x06, 0x02, 0x01, 0x01, 0x00}},
        {"ack", {0x06, 0x4A}, {0x03, 0x06, 0x4A, 0x00}},
        {"zero inside", {0x0D, 0x00, 0x05}, {0x02, 0x0D, 0x02, 0x05, 0x00}},
        {"only zeros", {0x00, 0x00}, {0x01, 0x01, 0x01, 0x00}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(encode(c.frame), c.stuffed) << c.name;
        bool ok = false;
        EXPECT_EQ(decode(Bytes(c.stuffed.begin(), c.stuffed.end() - 1), ok), c.frame) << c.name;
        EXPECT_TRUE(ok) << c.name;
    }
    // 254 non-zero bytes: 0xFF, the bytes, the delimiter.
    ASSERT_EQ(long254.size(), 256u);
    EXPECT_EQ(long254.front(), 0xFF);
    EXPECT_EQ(long254.back(), 0x00);
    bool ok = false;
    EXPECT_EQ(decode(Bytes(long254.begin(), long254.end() - 1), ok), all254);
    // 255 bytes are refused.
    Bytes out(300);
    const Bytes tooLong(255, 1);
    EXPECT_EQ(p2p_cobs_encode(tooLong.data(), 255, out.data()), -1);
}

TEST(LinkCodec, MalformedStringsAreRefused) {
    struct Case {
        const char* name;
        Bytes raw;
    } cases[] = {
        {"code runs past the end", {0x05, 0x06, 0x02}},
        {"second code runs past", {0x02, 0x06, 0x09, 0x01}},
        {"code byte zero", {0x00}},
        {"0xFF block cut short", {0xFF, 0x01, 0x02}},
    };
    for (const Case& c : cases) {
        bool ok = true;
        decode(c.raw, ok);
        EXPECT_FALSE(ok) << c.name;
    }
    bool ok = false;
    EXPECT_TRUE(decode({}, ok).empty());  // a lone delimiter: nothing, no control byte
    EXPECT_TRUE(ok);
}

TEST(LinkCodec, FrameBufferIsOneZeroed254ByteAllocation) {
    p2p_frame_ptr frame = p2p_new_frame();
    EXPECT_EQ(sizeof *frame, 254u);
    for (int i = 0; i < P2P_MAX_FRAME; ++i) ASSERT_EQ(frame->bytes()[i], 0) << i;
}

TEST(LinkCodec, WriteRefusesMoreThan254BytesAndClosedPorts) {
    p2p_if never("/nonexistent/port");
    uint8_t frame[300] = {0x06};
    EXPECT_EQ(never.write(frame, 10), -1);  // never opened
    EXPECT_EQ(never.flush(), -1);
    int length = 0;
    EXPECT_EQ(never.read(frame, &length, 256), -1);

    // A FIFO stands in for the line: what the port writes can be read back.
    qotest::TempDir dir;
    const std::string line = dir.path() + "/line";
    ASSERT_EQ(mkfifo(line.c_str(), 0600), 0);
    const int reader = open(line.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    p2p_if port(line);
    ASSERT_EQ(port.open(0), &port);
    EXPECT_EQ(port.open(0), nullptr);  // already open
    EXPECT_EQ(port.write(frame, 255), -1);
    uint8_t seen[600];
    EXPECT_EQ(read(reader, seen, sizeof seen), -1);  // nothing reached the line
    for (int i = 1; i < 254; ++i) frame[i] = (uint8_t)(i | 1);
    EXPECT_EQ(port.write(frame, 254), 256);
    EXPECT_EQ(read(reader, seen, sizeof seen), 256);
    EXPECT_EQ(seen[0], 0xFF);
    EXPECT_EQ(seen[2], frame[1]);  // bit 1 of the control byte set
    EXPECT_TRUE(frame[1] & P2P_CTRL_WRITTEN);
    close(reader);
}

}  // namespace
