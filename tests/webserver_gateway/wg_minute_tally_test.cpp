// The summed notices of clients' requests: a flood from many addresses must cost the log a
// few lines a minute, not one per address (a thousand addresses for an hour would otherwise
// write tens of thousands of lines into syslog's notice file on flash).
#include <gtest/gtest.h>

#include <syslog.h>

#include <string>

#include "wg_minute_tally.h"

namespace {

// Each subject's first count of its minute is a line written when the minute is over.
int linesOfAMinute(WgMinuteTally& tally, int subjects, int each) {
    int lines = 0;
    for (int n = 0; n < each; ++n)
        for (int s = 0; s < subjects; ++s)
            if (tally.count("Connect from 127.3." + std::to_string(s / 250) + "." + std::to_string(s % 250)))
                ++lines;
    return lines;
}

}  // namespace

TEST(MinuteTally, AFloodFromManyAddressesWritesAFewLinesAMinute) {
    struct Case {
        int subjects, each, most;
    };
    // The budget of the notice file: well under 100 KB an hour for the flood's lines
    // (about 60 bytes a line: at most a dozen lines a minute).
    for (const Case c : {Case{1, 50, 1}, Case{3, 10, 3}, Case{1000, 1, 12}, Case{1000, 5, 12}}) {
        WgMinuteTally tally(LOG_DEBUG, "requests of other sessions");
        const int lines = linesOfAMinute(tally, c.subjects, c.each);
        EXPECT_GE(lines, 1) << c.subjects << " subjects";
        EXPECT_LE(lines, c.most) << c.subjects << " subjects, " << c.each << " each";
        // A few subjects are each named: none of them is lost in the sum.
        if (c.subjects <= 3) {
            EXPECT_EQ(lines, c.subjects);
        }
    }
}
