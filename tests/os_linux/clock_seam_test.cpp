// The clock seam: QO_CLOCK_FILE moves the clock of a running program by rewriting a file.
#include "qo_clock.h"
#include "qo_settings.h"
#include "qo_test_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <ctime>
#include <string>

namespace {

using qotest::ClockFile;

TEST(QoClockSeam, OffsetFromTheFileText) {
    ClockFile clock;
    clock.useHere();
    struct Case {
        const char* text;
        int64_t offset;
    } cases[] = {
        {"3600", 3600},
        {"-86400\n", -86400},
        {" +42 \n", 42},
        {"0", 0},
        {"-31536000", -31536000},
        {"4102444800", 4102444800LL},
        {"", 0},
        {"abc", 0},
        {"12x", 0},
        {"1.5", 0},
        {"1e3", 0},
        {"- 5", 0},
        {"+", 0},
        {"7 8", 0},
        {"99999999999999999999", 0},
    };
    // Rewritten in place one after the other, most of the same size and within one tick of
    // the file system's clock: each must still be read.
    for (const Case& c : cases) {
        qotest::writeFile(clock.path(), c.text);
        EXPECT_EQ(qo_clock_offset(), c.offset) << "'" << c.text << "'";
    }
}

TEST(QoClockSeam, NoSettingOrNoFileIsTheRealClock) {
    EXPECT_EQ(qo_clock_offset(), 0);
    {
        ClockFile clock;
        clock.useHere();
        clock.set(500);
        EXPECT_EQ(qo_clock_offset(), 500);
        unlink(clock.path().c_str());
        EXPECT_EQ(qo_clock_offset(), 0);
        clock.set(-7);
        EXPECT_EQ(qo_clock_offset(), -7);
    }
    EXPECT_EQ(qo_clock_offset(), 0);  // setting gone
}

TEST(QoClockSeam, EveryReaderOfTheClockIsMoved) {
    ClockFile clock;
    clock.useHere();
    for (long long offset : {-86400LL * 365, 3600LL, 0LL}) {
        clock.set(offset);
        const time_t before = time(nullptr);
        const int64_t epoch = QO_API_Get_Time_EPOC_UTC();
        time_t stored = 0;
        const time_t now = qo_clock_time(&stored);
        // time() reads the coarse clock, up to a tick behind the fine one the epoch reader
        // uses: the upper bound comes from the fine clock.
        struct timespec fine {};
        clock_gettime(CLOCK_REALTIME, &fine);
        const time_t after = fine.tv_sec;
        EXPECT_GE(epoch, before + offset);
        EXPECT_LE(epoch, after + offset);
        EXPECT_GE(now, before + offset);
        EXPECT_LE(now, after + offset);
        EXPECT_EQ(stored, now);
    }
}

}  // namespace
