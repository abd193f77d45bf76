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
}

// A search that found no slot gives -1, and the verbs given it change nothing: not the memory
// just before the first slot, which an unchecked -1 would write (here a session laid there).
TEST(WgSessionTable, NoSlotChangesNothing) {
    struct {
        Session before;
        SessionTable table;
    } rig;
    ASSERT_EQ(static_cast<void*>(&rig.before + 1), static_cast<void*>(rig.table.begin()));
    rig.before.idling = 7;
    rig.before.idling_timeout = 12;
    rig.table.open(0, 5, "web", std::string(100, 't'), 10);
    rig.table[0].idling = 4;
    rig.table.restart_idle(SessionTable::kNone, 10, true);
    rig.table.set_idle(SessionTable::kNone, 70);
    EXPECT_EQ(rig.before.idling, 7);
    EXPECT_EQ(rig.before.idling_timeout, 12);
    EXPECT_EQ(rig.before.downloadLogCount, 0);
    EXPECT_EQ(rig.table[0].idling, 4);
    EXPECT_EQ(rig.table[0].idling_timeout, 10);
}

// With every waiting slot taken, the newcomer's slot is that of the waiting session used
// longest ago, one in which no passcode was given first: a flood of Connects pushes out its
// own oldest, never the session that Connected just before it.
TEST(WgSessionTable, TheOldestWaitingSessionGivesWay) {
    SessionTable table;
    for (int i = SessionTable::kSlots; i < SessionTable::kAll; ++i)
        table.open(i, 0, "e" + std::to_string(i), std::string(100, 't'), 10);
    EXPECT_EQ(table.first_free_waiting(), SessionTable::kNone);
    // All idle alike: the first opened, not the lowest slot by chance.
    EXPECT_EQ(table.oldest_waiting(), SessionTable::kSlots);
    const int first = SessionTable::kSlots, second = first + 1, third = first + 2;
    table.restart_idle(first, 10, false);
    EXPECT_EQ(table.oldest_waiting(), second);
    table[second].passcodeGiven = true;
    EXPECT_EQ(table.oldest_waiting(), third);
    // The places are never a waiting session's.
    table.open(0, 5, "placed", std::string(100, 'p'), 10);
    EXPECT_EQ(table.oldest_waiting(), third);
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
