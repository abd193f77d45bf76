/*
 * Holds the pushpull helper functions to their visible results: return values, output arguments
 * and the text they write to stderr. The tests share no state, and each builds the queue, folder
 * or stream it needs. Where a log is checked, the StderrCapture is made before the call under
 * test, and its text is searched for fragments, or compared with an empty string where the helper
 * has to stay silent.
 */
#include "qo_pushpull_utils.h"
#include "qo_test_support.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <climits>
#include <random>
#include <sstream>
#include <streambuf>

namespace {

using qotest::RawQueue;
using qotest::StderrCapture;

TEST(PushpullUtils, CalcCrc32IsJamcrc) {
    EXPECT_EQ(CalcCrc32(""), 0xFFFFFFFFu);
    EXPECT_EQ(CalcCrc32("abc"), 0xCADBBE3Du);
    // A fixed seed gives the same 10000 bytes in each run, with values above 0x7F among them, so a
    // sign-extended char would show up.
    std::mt19937 random(3);
    std::string text(10000, '\0');
    for (char& c : text) c = (char)random();
    // zlib inverts the register at the end and this variant does not, so the complement of zlib's
    // result is expected. For "abc" zlib gives 0x352441C2, whose complement is 0xCADBBE3D.
    EXPECT_EQ(CalcCrc32(text), ~(uint32_t)crc32(0, reinterpret_cast<const Bytef*>(text.data()), (uInt)text.size()));
}

TEST(PushpullUtils, CheckSizeRequested) {
    // In the accepted rows, node is the text before the first "/size": "/devices//size" leaves
    // "/devices/", and "/sizes/x/size" leaves an empty string. An all-digit segment before it, as
    // in "/devices/3/size", is refused, while "3a" is accepted.
    struct Case {
        const char* path;
        bool size;
        const char* node;
        const char* logged;
    } cases[] = {
        {"/devices/size", true, "/devices", nullptr},
        {"/system/status/size", true, "/system/status", nullptr},
        {"/devices/3/size", false, "untouched", "CheckSizeRequested@"},
        {"/size", false, "untouched", "prev_node_name size is=0"},
        {"/", false, "untouched", "Root path or dangling / or back to back slashes //"},
        {"/devices/size/x", true, "/devices", nullptr},
        {"/devices//size", true, "/devices/", "Root path or dangling / or back to back slashes //"},
        {"/sizes/x/size", true, "", nullptr},
        {"/devices/3a/size", true, "/devices/3a", nullptr},
        {"/devices", false, "untouched", nullptr},
        {"", false, "untouched", "Read path incorrect"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        StderrCapture log;
        // The marker shows that a refused path leaves the output argument as it was.
        std::string node = "untouched";
        EXPECT_EQ(CheckSizeRequested(c.path, node), c.size);
        EXPECT_EQ(node, c.node);
        // A null entry means the log is not checked, not that it must be empty.
        if (c.logged) {
            EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
        }
    }
    StderrCapture log;
    std::string node;
    CheckSizeRequested("/devices/3/size", node);
    EXPECT_NE(log.text().find(":out =3,Read path incorrect"), std::string::npos);
}

TEST(PushpullUtils, ParseJsonFile) {
    qotest::TempDir dir;
    struct Case {
        const char* content;
        bool parsed;
    } cases[] = {{"{\"a\":[1,2]}", true}, {"{", false}, {"", false}};
    for (const Case& c : cases) {
        std::string file = dir.path() + "/tree.json";
        qotest::writeFile(file, c.content);
        StderrCapture log;
        JSONNODE* node = ParseJsonFile(file);
        EXPECT_EQ(node != nullptr, c.parsed) << c.content;
        if (!c.parsed) {
            EXPECT_NE(log.text().find("PushPull:ParseJsonFile@"), std::string::npos);
            EXPECT_NE(log.text().find(": JSON in file " + file + " is invalid json"), std::string::npos);
        }
        // The caller owns the parsed tree and has to release it.
        json_delete(node);
    }
    StderrCapture log;
    // A missing file also gives null but logs nothing, unlike a file with invalid content.
    EXPECT_EQ(ParseJsonFile(dir.path() + "/missing.json"), nullptr);
    EXPECT_EQ(log.text(), "");
    EXPECT_FALSE(DoesFileExist(dir.path() + "/missing.json"));
    EXPECT_TRUE(DoesFileExist(dir.path() + "/tree.json"));
}

TEST(PushpullUtils, CheckMqueueLimitIsStrictlyBelowTheMessageSize) {
    RawQueue queue("/limit", 2, 1000);
    // The two sizes must add up to less than the queue's 1000-byte messages: 600 + 399 = 999
    // passes, 600 + 400 = 1000 does not.
    EXPECT_TRUE(qo_check_mqueue_limit(queue.get(), 600, 399));
    EXPECT_FALSE(qo_check_mqueue_limit(queue.get(), 600, 400));
    // In 32-bit signed arithmetic this sum would typically wrap to -2 and pass as below 1000.
    EXPECT_FALSE(qo_check_mqueue_limit(queue.get(), 2147483647, 2147483647));  // no overflow
    StderrCapture log;
    EXPECT_FALSE(qo_check_mqueue_limit((mqd_t)-1, 0, 0));
    EXPECT_EQ(log.text(), "");
}

TEST(PushpullUtils, FlushEmptiesStaleMessagesOnlyAndLogsWhenItDid) {
    RawQueue queue("/stale", 4, 128);
    {
        // The inner scope ends this capture before the next one begins; flushing an empty queue
        // must log nothing.
        StderrCapture log;
        qo_handle_error_and_flush(queue.get());
        EXPECT_EQ(log.text(), "");
    }
    for (const char* text : {"a", "b", "c"}) ASSERT_TRUE(queue.send(text));
    StderrCapture log;
    qo_handle_error_and_flush(queue.get());
    EXPECT_EQ(queue.count(), 0);
    EXPECT_NE(log.text().find("Flushed 3 stale messages from queue " + std::to_string((int)queue.get())),
              std::string::npos);
}

TEST(PushpullUtils, TimestampIsMonotonicToTheMicrosecond) {
    double first = qo_pushpull_get_timestamp();
    double second = qo_pushpull_get_timestamp();
    // Equality is allowed because both calls can fall within the same microsecond.
    EXPECT_GE(second, first);
    double micro = first * 1e6;
    // Adding 0.5 and truncating rounds to the nearest whole microsecond. The 0.01 tolerance
    // absorbs floating-point error, yet a clock with finer digits would usually miss it.
    EXPECT_NEAR(micro, (double)(long long)(micro + 0.5), 0.01);
}

TEST(PushpullUtils, ConvertIntToStringAppendsTheDecimalValue) {
    // With a 64-bit long, 2147483648 is one more than a 32-bit int holds, so narrowing on the way
    // would change the text. The minimum is written as a subtraction because its magnitude does
    // not fit a long.
    struct Case {
        long value;
        const char* text;
    } cases[] = {
        {0, "count:0"},
        {-42, "count:-42"},
#if LONG_MAX > 2147483647L
        {2147483648L, "count:2147483648"},
        {9223372036854775807L, "count:9223372036854775807"},
        {-9223372036854775807L - 1, "count:-9223372036854775808"},
#else  // long has 32 bits on the controller
        {2147483647L, "count:2147483647"},
        {-2147483647L - 1, "count:-2147483648"},
#endif
    };
    for (const Case& c : cases) {
        std::stringstream stream;
        stream << "count:";
        ConvertIntToString(c.value, stream);
        EXPECT_EQ(stream.str(), c.text);
    }
}

// A stream buffer that takes nothing.
class RefusingBuffer : public std::streambuf {
protected:
    // The base class has no put area, so each character written ends up here, and eof makes the
    // insertion fail.
    int_type overflow(int_type) override { return traits_type::eof(); }
};

TEST(PushpullUtils, ConvertIntToStringLogsAFailingStream) {
    std::stringstream stream;
    RefusingBuffer refusing;
    // stringstream's own rdbuf() takes no argument and hides the one that replaces the buffer,
    // hence the cast to the base class.
    static_cast<std::ios&>(stream).rdbuf(&refusing);
    // With this mask a failed insertion throws, so the helper must catch the exception itself and
    // log it.
    stream.exceptions(std::ios::badbit);
    StderrCapture log;
    EXPECT_NO_THROW(ConvertIntToString(7, stream));
    EXPECT_NE(log.text().find("PushPull:ConvertIntToString@"), std::string::npos) << log.text();
    EXPECT_NE(log.text().find(": Exception "), std::string::npos) << log.text();
    EXPECT_NE(log.text().find(": Err in int to string conv"), std::string::npos) << log.text();
}

}  // namespace
