// A session's writes, paced: the newest of the same thing wins, different things each go in
// their order, a gap apart, and a session with too many waiting is told to come again.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "wg_write_pacer.h"

namespace {

using Clock = WgWritePacer::Clock;
using Admit = WgWritePacer::Admit;
constexpr auto kGap = std::chrono::milliseconds(250);

struct Doc {
    explicit Doc(const std::string& text) : text(text), node(json_parse(text.c_str()), json_delete) {}
    std::string key() const { return WgWritePacer::keyOf(node.get(), text); }
    std::string text;
    std::unique_ptr<JSONNODE, void (*)(JSONNODE*)> node;
};

std::vector<std::string> texts(const std::vector<std::pair<int, std::string>>& due) {
    std::vector<std::string> out;
    for (const auto& d : due) out.push_back(d.second);
    return out;
}

TEST(WritePacer, TheSameThingIsReplacedOthersKeepTheirOrder) {
    const Doc url1(R"({"serverAssigned":{"urlsSec":{"notification":"http://a.vum-cloud.invalid/1"}}})");
    const Doc url2(R"({"serverAssigned":{"urlsSec":{"notification":"http://a.vum-cloud.invalid/2"}}})");
    const Doc url3(R"({"serverAssigned":{"urlsSec":{"notification":"http://a.vum-cloud.invalid/3"}}})");
    const Doc upload(R"({"serverAssigned":{"urlsSec":{"dataUpload":"http://a.vum-cloud.invalid/u"}}})");
    const Doc pid1(R"({"parameterUpdate":{"pid":1001,"value":"5"}})");
    const Doc pid2(R"({"parameterUpdate":{"pid":1002,"value":"5"}})");
    const Doc level(R"({"logs":{"debugloglevel":"info"}})");
    // Values of the same node are one thing; parameters and other documents are each their own.
    EXPECT_EQ(url1.key(), url3.key());
    EXPECT_NE(url1.key(), upload.key());
    EXPECT_NE(pid1.key(), pid2.key());
    EXPECT_NE(url1.key(), level.key());
    EXPECT_EQ(pid1.key(), Doc(pid1.text).key());

    WgWritePacer pacer(kGap, 16, 64 * 1024);
    const Clock::time_point t0 = Clock::now();
    EXPECT_EQ(pacer.admit(7, url1.key(), url1.text, t0), Admit::kNow);
    for (const Doc* d : {&url2, &pid1, &pid2, &url3})
        EXPECT_EQ(pacer.admit(7, d->key(), d->text, t0 + kGap / 5), Admit::kHeld) << d->text;
    EXPECT_TRUE(pacer.holds(7));
    // Another session is paced on its own.
    EXPECT_EQ(pacer.admit(8, pid1.key(), pid1.text, t0 + kGap / 5), Admit::kNow);
    EXPECT_TRUE(pacer.due(t0 + kGap / 2).empty());
    // One a gap that has passed, oldest first; url2 gave way to url3, which came after the
    // parameters.
    EXPECT_EQ(texts(pacer.due(t0 + 2 * kGap)), (std::vector<std::string>{pid1.text, pid2.text}));
    EXPECT_TRUE(pacer.due(t0 + 2 * kGap + kGap / 2).empty());
    EXPECT_EQ(texts(pacer.due(t0 + 4 * kGap)), (std::vector<std::string>{url3.text}));
    EXPECT_FALSE(pacer.holds(7));
    // While writes wait, a new one goes behind them even once its own gap has passed.
    EXPECT_EQ(pacer.admit(7, pid1.key(), pid1.text, t0 + 4 * kGap + kGap / 5), Admit::kHeld);
    EXPECT_EQ(pacer.admit(7, upload.key(), upload.text, t0 + 6 * kGap), Admit::kHeld);
    EXPECT_EQ(texts(pacer.due(t0 + 6 * kGap)), (std::vector<std::string>{pid1.text, upload.text}));
    // Quiet for a gap: the next goes at once.
    pacer.due(t0 + 7 * kGap);
    EXPECT_EQ(pacer.admit(7, pid2.key(), pid2.text, t0 + 8 * kGap), Admit::kNow);
}

TEST(WritePacer, TooManyWaitingAreRefusedAndNothingHeldChanges) {
    WgWritePacer pacer(kGap, 2, 1024);
    const Clock::time_point t0 = Clock::now();
    const std::string a = R"({"command":{"cmdID":7,"a":1}})", b = R"({"command":{"cmdID":7,"b":1}})",
                      c = R"({"command":{"cmdID":7,"c":1}})";
    EXPECT_EQ(pacer.admit(1, "x", "first", t0), Admit::kNow);
    EXPECT_EQ(pacer.admit(1, a, a, t0), Admit::kHeld);
    EXPECT_EQ(pacer.admit(1, b, b, t0), Admit::kHeld);
    EXPECT_EQ(pacer.admit(1, c, c, t0), Admit::kFull);
    // The same as one held still replaces it.
    EXPECT_EQ(pacer.admit(1, a, a, t0), Admit::kHeld);
    EXPECT_EQ(texts(pacer.due(t0 + 10 * kGap)), (std::vector<std::string>{b, a}));

    // Bytes count as well: one long write, or a short one growing long, is not held past them.
    const std::string longer(1000, 'x');
    EXPECT_EQ(pacer.admit(2, "x", "first", t0), Admit::kNow);
    EXPECT_EQ(pacer.admit(2, "long", longer, t0), Admit::kHeld);
    EXPECT_EQ(pacer.admit(2, "more", std::string(100, 'y'), t0), Admit::kFull);
    EXPECT_EQ(pacer.admit(2, "long", longer + "x", t0), Admit::kHeld);
    EXPECT_EQ(pacer.admit(2, "long", std::string(1025, 'z'), t0), Admit::kFull);
    EXPECT_EQ(texts(pacer.due(t0 + 10 * kGap)), (std::vector<std::string>{longer + "x"}));
}

// The debug level, which every program follows: whether a change went on at once or waited,
// the controller ends at the newest. A change that comes after the gap while an older one
// still waits (the upkeep that would publish it came late) must not go on before it, or the
// upkeep would publish the older one afterwards and leave the controller at the older level.
TEST(WritePacer, TheNewestLevelIsTheLastToGo) {
    const Doc info(R"({"logs":{"debugloglevel":"info"}})");
    const Doc debug(R"({"logs":{"debugloglevel":"debug"}})");
    const Doc notice(R"({"logs":{"debugloglevel":"notice"}})");
    const Doc err(R"({"logs":{"debugloglevel":"err"}})");
    WgWritePacer pacer(kGap, 16, 64 * 1024);
    const Clock::time_point t0 = Clock::now();
    EXPECT_EQ(pacer.admit(7, info.key(), info.text, t0), Admit::kNow);
    EXPECT_EQ(pacer.admit(7, debug.key(), debug.text, t0 + kGap / 25), Admit::kHeld);
    EXPECT_EQ(pacer.admit(8, err.key(), err.text, t0 + kGap / 10), Admit::kNow);  // its own gap
    EXPECT_EQ(pacer.admit(7, notice.key(), notice.text, t0 + kGap + kGap / 50), Admit::kHeld);
    EXPECT_EQ(texts(pacer.due(t0 + kGap + kGap / 25)), (std::vector<std::string>{notice.text}));
    EXPECT_TRUE(pacer.due(t0 + 4 * kGap).empty());
}

}  // namespace
