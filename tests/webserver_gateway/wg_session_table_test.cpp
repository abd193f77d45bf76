// The session table alone: a session's idle limit, time stamp and token address, with what the
// instance knows passed in.
#include <gtest/gtest.h>

#include "SessionTable.h"

namespace {

TEST(WgSessionTable, IdleLimitsOfADownloadAndAQuickSetup) {
    SessionTable table;
    table.open(0, 5, "web", std::string(100, 't'), 10);
    EXPECT_EQ(table[0].idling_timeout, 10);

    // A download's 70 s lasts seven uses, then the instance's standard limit is back.
    table.set_idle(0, 70);
    for (int use = 1; use <= 6; ++use) {
        table[0].idling = 3;
        table.restart_idle(0, 60, true);
        EXPECT_EQ(table[0].idling, 0);
        EXPECT_EQ(table[0].idling_timeout, 70) << "use " << use;
    }
    table.restart_idle(0, 60, true);
    EXPECT_EQ(table[0].idling_timeout, 60);

    // A quick setup's 30 s ends at the first use once the controller is in operation.
    const struct {
        bool operating;
        int limit;
    } cases[] = {{false, 30}, {true, 10}};
    for (const auto& c : cases) {
        table.set_idle(0, 30);
        table.restart_idle(0, 10, c.operating);
        EXPECT_EQ(table[0].idling_timeout, c.limit) << c.operating;
    }
    // Another limit is not the quick setup's.
    table.set_idle(0, 600);
    table.restart_idle(0, 10, true);
    EXPECT_EQ(table[0].idling_timeout, 600);
    // No slot: nothing changes.
    table.restart_idle(SessionTable::kNone, 10, true);
    table.set_idle(SessionTable::kNone, 70);
    EXPECT_EQ(table[0].downloadLogCount, 0);
}

TEST(WgSessionTable, TimeStampsAndTokenAddresses) {
    SessionTable table;
    const std::string token(100, 'a');
    table.open(2, 5, "web", token, 10);
    table[2].sessionAddress = "10.0.0.5";

    EXPECT_TRUE(table.take_timestamp(2, 1000, false));
    // An older or equal stamp is refused, and still kept.
    EXPECT_FALSE(table.take_timestamp(2, 900, false));
    EXPECT_EQ(table[2].session_timestamp, 900u);
    EXPECT_TRUE(table.take_timestamp(2, 901, false));
    EXPECT_FALSE(table.take_timestamp(2, 901, false));
    // The remote instance's requests carry none.
    EXPECT_TRUE(table.take_timestamp(2, 0, true));
    EXPECT_EQ(table[2].session_timestamp, 901u);

    EXPECT_TRUE(table.token_from_address(token, "10.0.0.5"));
    EXPECT_FALSE(table.token_from_address(token, "10.0.0.66"));
    // No session holds it: the operation refuses it itself.
    EXPECT_TRUE(table.token_from_address(std::string(100, 'b'), "10.0.0.66"));
}

}  // namespace
