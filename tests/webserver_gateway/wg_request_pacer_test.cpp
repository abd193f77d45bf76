// One web client's request rate, on a clock the tests move themselves: a burst at once, then
// its rate, requests past it held for their turn (never refused while there is room to hold
// them), what is held bounded per client and in all; and the thread that runs them at their turn.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "wg_request_pacer.h"

namespace {

using Clock = WgRequestPacer::Clock;
using Verdict = WgRequestPacer::Verdict;
using std::chrono::seconds;

// A session of 16 requests a second with a burst of 64; its address half as much again.
WgRequestPacer::Limits limits() { return WgRequestPacer::limitsFor(16, 1); }

qo::http::Request request(uint64_t connection, size_t bodyBytes = 0) {
    qo::http::Request r;
    r.connectionId = connection;
    r.body.assign(bodyBytes, 'x');
    return r;
}

// A kept-alive client that sends its next request once the last is answered, for `span`: the
// requests answered by then.
int keptAliveAnswers(WgRequestPacer& pacer, const WgRequestPacer::Client& who, Clock::time_point start,
                     Clock::duration span) {
    Clock::time_point now = start;
    int answered = 0;
    for (;;) {
        const Verdict v = pacer.admit(who, request(1), true, now);
        EXPECT_NE(v, Verdict::kRefused);
        if (v == Verdict::kHeld) {
            now = pacer.nextDue();
            if (now > start + span) return answered;
            EXPECT_EQ(pacer.takeDue(now).size(), 1u);
        }
        ++answered;
    }
}

const Clock::time_point kStart = Clock::time_point() + seconds(1000);

TEST(RequestPacer, ALimitsForTheSettingAndItsTimeScale) {
    struct Case {
        long rate, scale;
        double session, address;
    } const cases[] = {{16, 1, 16, 24}, {32, 1, 32, 48}, {16, 10, 160, 240}, {0, 10, 0, 0}};
    for (const Case& c : cases) {
        const WgRequestPacer::Limits l = WgRequestPacer::limitsFor(c.rate, c.scale);
        EXPECT_DOUBLE_EQ(l.rate, c.session) << c.rate << "/" << c.scale;
        EXPECT_DOUBLE_EQ(l.addressRate, c.address) << c.rate << "/" << c.scale;
        EXPECT_EQ(l.burst, 64u);
        EXPECT_EQ(WgRequestPacer(l).bounded(), c.rate > 0);
    }
}

TEST(RequestPacer, AKeptAliveStormGetsItsBurstThenItsRate) {
    WgRequestPacer pacer(limits());
    // On the remote instance a session is charged alone.
    EXPECT_EQ(keptAliveAnswers(pacer, {"token-a", ""}, kStart, seconds(10)), 64 + 16 * 10);
    // Another session is a client of its own: its burst is whole.
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(pacer.admit({"token-b", ""}, request(2), true, kStart + seconds(10)), Verdict::kRun) << i;
}

TEST(RequestPacer, ABucketFillsAgainWhileItsClientIsQuiet) {
    WgRequestPacer pacer(limits());
    for (int i = 0; i < 64; ++i) ASSERT_EQ(pacer.admit({"t", ""}, request(1), true, kStart), Verdict::kRun) << i;
    EXPECT_EQ(pacer.admit({"t", ""}, request(1), true, kStart), Verdict::kHeld);
    EXPECT_EQ(pacer.nextDue(), kStart + std::chrono::microseconds(62500));
    ASSERT_EQ(pacer.takeDue(kStart + seconds(1)).size(), 1u);
    // Four seconds at 16 a second: the whole burst again, no more.
    const Clock::time_point later = kStart + seconds(5);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(pacer.admit({"t", ""}, request(1), true, later), Verdict::kRun) << i;
    EXPECT_EQ(pacer.admit({"t", ""}, request(1), true, later), Verdict::kHeld);
}

// The tables forget buckets that are full again as clients come and go, never one with a
// request still held: a held request whose turn has passed while the pacer's thread was late
// (a loaded machine) kept its bucket, or the session would owe a request it was never charged
// and be refused from then on.
TEST(RequestPacer, ClientsComingAndGoingForgetNoBucketWithARequestHeld) {
    WgRequestPacer pacer(limits());
    for (int i = 0; i < 64; ++i) ASSERT_EQ(pacer.admit({"t", ""}, request(1), true, kStart), Verdict::kRun) << i;
    ASSERT_EQ(pacer.admit({"t", ""}, request(1), true, kStart), Verdict::kHeld);
    // Its turn has passed seconds ago and its bucket is full again, the request not yet taken,
    // while 300 other clients come by.
    const Clock::time_point late = kStart + seconds(5);
    for (int client = 0; client < 300; ++client)
        ASSERT_EQ(pacer.admit({"other" + std::to_string(client), ""}, request(2), true, late), Verdict::kRun);
    ASSERT_EQ(pacer.takeDue(late).size(), 1u);
    // Later its bucket is full again, and what may be held is whole: its burst, then four held.
    const Clock::time_point later = kStart + seconds(20);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(pacer.admit({"t", ""}, request(1), true, later), Verdict::kRun) << i;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(pacer.admit({"t", ""}, request(1), true, later), Verdict::kHeld) << i;
    EXPECT_EQ(pacer.admit({"t", ""}, request(1), true, later), Verdict::kRefused);
}

TEST(RequestPacer, SessionsOfOneAddressShareItsBucket) {
    WgRequestPacer pacer(limits());
    // Two sessions of one address storming side by side, each waiting for its answers.
    Clock::time_point now[2] = {kStart, kStart};
    const WgRequestPacer::Client who[2] = {{"token-a", "10.0.0.5"}, {"token-b", "10.0.0.5"}};
    int answered = 0;
    const Clock::time_point end = kStart + seconds(10);
    for (;;) {
        const int c = now[0] <= now[1] ? 0 : 1;
        if (now[c] > end) break;
        if (pacer.admit(who[c], request(c + 1), true, now[c]) == Verdict::kHeld) {
            now[c] = pacer.nextDue();
            if (now[c] > end) break;
            ASSERT_EQ(pacer.takeDue(now[c]).size(), 1u);
        }
        ++answered;
    }
    // The address's burst of 128 and its 24 a second, not two sessions' 2 x (64 + 16 a second).
    EXPECT_LE(answered, 128 + 24 * 10 + 1);
    EXPECT_GE(answered, 128 + 24 * 10 - 1);
    // Requests without a session (a Connect, a page) count to the address alone.
    EXPECT_EQ(pacer.admit({"", "10.0.0.5"}, request(3), true, end), Verdict::kHeld);
    EXPECT_EQ(pacer.admit({"", "10.0.0.6"}, request(4), true, end), Verdict::kRun);
}

TEST(RequestPacer, WhatIsHeldIsBoundedPerClientAndInAll) {
    struct Case {
        const char* name;
        std::vector<WgRequestPacer::Client> clients;  // each fills its bucket, then is held
        size_t bodyBytes;
        size_t heldBeforeRefusal;
    } const cases[] = {
        {"per session", {{"t1", ""}}, 0, 4},
        {"per address", {{"t1", "10.0.0.1"}, {"t2", "10.0.0.1"}, {"t3", "10.0.0.1"}}, 0, 8},
        {"bodies in all", {{"t1", ""}, {"t2", ""}}, 1u << 20, 4},
    };
    for (const Case& c : cases) {
        WgRequestPacer pacer(limits());
        size_t held = 0;
        Verdict last = Verdict::kRun;
        for (int round = 0; round < 400 && last != Verdict::kRefused; ++round) {
            const WgRequestPacer::Client& who = c.clients[(size_t)round % c.clients.size()];
            last = pacer.admit(who, request((uint64_t)round, c.bodyBytes), true, kStart);
            if (last == Verdict::kHeld) ++held;
        }
        EXPECT_EQ(last, Verdict::kRefused) << c.name;
        EXPECT_EQ(held, c.heldBeforeRefusal) << c.name;
        EXPECT_EQ(pacer.held(), c.heldBeforeRefusal) << c.name;
    }
    // In all: 64 held, however many clients.
    WgRequestPacer pacer(limits());
    size_t held = 0;
    for (int client = 0; client < 100; ++client) {
        const WgRequestPacer::Client who{"t" + std::to_string(client), ""};
        for (int i = 0; i < 64; ++i) ASSERT_EQ(pacer.admit(who, request(1), true, kStart), Verdict::kRun);
        if (pacer.admit(who, request(1), true, kStart) == Verdict::kHeld) ++held;
    }
    EXPECT_EQ(held, 64u);
    // Each turn taken makes room again: one refused before is held now.
    const Clock::time_point turn = pacer.nextDue();
    EXPECT_EQ(pacer.takeDue(turn).size(), 64u);
    EXPECT_EQ(pacer.held(), 0u);
    EXPECT_EQ(pacer.admit({"t99", ""}, request(1), true, turn), Verdict::kRun);
    EXPECT_EQ(pacer.admit({"t99", ""}, request(1), true, turn), Verdict::kHeld);
}

TEST(RequestPacer, WhatCannotWaitIsRefusedPastItsTurnAndUnchargedRequestsRun) {
    WgRequestPacer pacer(limits());
    for (int i = 0; i < 64; ++i) ASSERT_EQ(pacer.admit({"t", ""}, request(1), false, kStart), Verdict::kRun);
    EXPECT_EQ(pacer.admit({"t", ""}, request(1), false, kStart), Verdict::kRefused);
    EXPECT_EQ(pacer.held(), 0u);
    // A refusal is not charged: the turn is the same as before it.
    EXPECT_EQ(pacer.admit({"t", ""}, request(1), true, kStart), Verdict::kHeld);
    EXPECT_EQ(pacer.nextDue(), kStart + std::chrono::microseconds(62500));
    // Nobody to charge (an Expert's request; a request without a session on the remote
    // instance), or no bound set: always at once.
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(pacer.admit({"", ""}, request(1), true, kStart), Verdict::kRun);
    WgRequestPacer unbounded(WgRequestPacer::limitsFor(0, 1));
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(unbounded.admit({"t", "a"}, request(1), true, kStart), Verdict::kRun);
}

TEST(RequestPacer, ItsThreadRunsEachHeldRequestAtItsTurnAndStopDropsTheRest) {
    // 1000 a second with a burst of one, a request held a millisecond or so.
    WgRequestPacer::Limits l = WgRequestPacer::limitsFor(1000, 1);
    l.burst = 1;
    l.heldPerSession = 64;
    WgRequestPacer pacer(l);
    std::mutex lock;
    std::condition_variable ran;
    std::vector<uint64_t> order;
    pacer.start([&](qo::http::Request&& r) {
        std::lock_guard<std::mutex> guard(lock);
        order.push_back(r.connectionId);
        ran.notify_all();
    });
    const Clock::time_point now = Clock::now();
    ASSERT_EQ(pacer.admit({"t", ""}, request(0), true, now), Verdict::kRun);
    for (uint64_t c = 1; c <= 5; ++c) ASSERT_EQ(pacer.admit({"t", ""}, request(c), true, now), Verdict::kHeld);
    {
        std::unique_lock<std::mutex> guard(lock);
        ASSERT_TRUE(ran.wait_for(guard, seconds(30), [&] { return order.size() == 5; }));
        EXPECT_EQ(order, (std::vector<uint64_t>{1, 2, 3, 4, 5}));
    }
    // One held an hour ahead is dropped by the stop, not run.
    WgRequestPacer::Limits slow = WgRequestPacer::limitsFor(1, 1);
    slow.rate = 1.0 / 3600;
    slow.burst = 1;
    WgRequestPacer pacerSlow(slow);
    std::atomic<int> runs{0};
    pacerSlow.start([&](qo::http::Request&&) { ++runs; });
    ASSERT_EQ(pacerSlow.admit({"t", ""}, request(1), true, Clock::now()), Verdict::kRun);
    ASSERT_EQ(pacerSlow.admit({"t", ""}, request(2), true, Clock::now()), Verdict::kHeld);
    pacerSlow.stop();
    EXPECT_EQ(pacerSlow.held(), 0u);
    EXPECT_EQ(runs.load(), 0);
}

}  // namespace
