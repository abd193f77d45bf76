#include "qo_clock.h"

#include <gtest/gtest.h>

#include <ctime>
#include <thread>
#include <type_traits>
#include <vector>

namespace {

static_assert(std::is_same<decltype(QO_API_Get_Time_EPOC_UTC()), int64_t>::value,
              "clock seconds are held in 64 bits, past 2038");

// The real-time clock's whole seconds. Not time(): it reads a coarser copy of the clock that
// lags it by up to a tick, so a second that has just begun may not show there yet.
int64_t realTimeSeconds() {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return (int64_t)now.tv_sec;
}

TEST(QoClock, ReadsTheRealTimeClockInWholeSecondsFromEveryThread) {
    std::vector<std::thread> readers;
    std::vector<int64_t> seen(8, 0);
    int64_t before = realTimeSeconds();
    for (size_t i = 0; i < seen.size(); ++i)
        readers.emplace_back([&seen, i] {
            for (int k = 0; k < 1000; ++k) seen[i] = QO_API_Get_Time_EPOC_UTC();
        });
    for (auto& reader : readers) reader.join();
    int64_t after = realTimeSeconds();
    for (int64_t value : seen) {
        EXPECT_GE(value, before);
        EXPECT_LE(value, after);
    }
}

}  // namespace
