#include "qo_clock.h"

#include <gtest/gtest.h>

#include <ctime>
#include <thread>
#include <type_traits>
#include <vector>

namespace {

static_assert(std::is_same<decltype(QO_API_Get_Time_EPOC_UTC()), int64_t>::value,
              "clock seconds are held in 64 bits, past 2038");

TEST(QoClock, ReadsTheRealTimeClockInWholeSecondsFromEveryThread) {
    std::vector<std::thread> readers;
    std::vector<int64_t> seen(8, 0);
    time_t before = time(nullptr);
    for (size_t i = 0; i < seen.size(); ++i)
        readers.emplace_back([&seen, i] {
            for (int k = 0; k < 1000; ++k) seen[i] = QO_API_Get_Time_EPOC_UTC();
        });
    for (auto& reader : readers) reader.join();
    time_t after = time(nullptr);
    for (int64_t value : seen) {
        EXPECT_GE(value, (int64_t)before);
        EXPECT_LE(value, (int64_t)after);
    }
}

}  // namespace
