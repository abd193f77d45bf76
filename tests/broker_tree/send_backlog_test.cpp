// The broker's backlog of one component: order, the replacement of state notifications of the
// same nodes, and the bound.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QoSendBacklog.h"

namespace {

struct Step {
    const char* text;
    const char* nodes;  // "" for a reply or a transient notification
};

struct Case {
    const char* name;
    size_t bound;
    std::vector<Step> steps;
    std::vector<std::string> written;  // in the order the queue gets them
    long replaced;
    long dropped;
};

std::vector<std::string> drain(QoSendBacklog& backlog) {
    std::vector<std::string> written;
    while (!backlog.empty()) {
        written.push_back(backlog.front());
        backlog.pop();
    }
    return written;
}

}  // namespace

TEST(SendBacklog, OrderReplacementAndBound) {
    const Case cases[] = {
        {"replies keep their order", 1000, {{"a", ""}, {"b", ""}, {"c", ""}}, {"a", "b", "c"}, 0, 0},
        {"the newer state goes last, the older is gone", 1000,
         {{"x1", "/x;"}, {"y", ""}, {"x2", "/x;"}, {"z", ""}}, {"y", "x2", "z"}, 1, 0},
        {"other nodes are no replacement", 1000, {{"x1", "/x;"}, {"xy", "/x;/y;"}, {"x2", "/x;"}},
         {"xy", "x2"}, 1, 0},
        {"a transient text of the same shape is never replaced", 1000, {{"t1", ""}, {"t2", ""}}, {"t1", "t2"}, 0, 0},
        {"past the bound everything waiting goes, the new text stays", 10,
         {{"aaaa", ""}, {"bbbb", ""}, {"cccc", ""}}, {"cccc"}, 0, 2},
        {"a text larger than the bound alone is kept", 4, {{"longer", ""}}, {"longer"}, 0, 0},
        {"a replacement makes room before the bound is judged", 10, {{"x111", "/x;"}, {"x222", "/x;"}},
         {"x222"}, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QoSendBacklog backlog(c.bound);
        long dropped = 0;
        for (const Step& step : c.steps) dropped += (long)backlog.add(step.text, step.nodes);
        EXPECT_EQ(backlog.held(), (long)c.steps.size());
        EXPECT_EQ(backlog.replaced(), c.replaced);
        EXPECT_EQ(backlog.dropped(), c.dropped);
        EXPECT_EQ(dropped, c.dropped);
        EXPECT_EQ(drain(backlog), c.written);
        EXPECT_EQ(backlog.bytes(), 0u);
    }
}

// A state text already written is no longer there to replace: the next one of its nodes
// waits as a new one.
TEST(SendBacklog, WrittenStateIsNotReplacedAgain) {
    QoSendBacklog backlog(1000);
    backlog.add("x1", "/x;");
    backlog.add("y", "");
    EXPECT_EQ(backlog.front(), "x1");
    backlog.pop();
    backlog.add("x2", "/x;");
    backlog.add("x3", "/x;");
    EXPECT_EQ(backlog.replaced(), 1);
    EXPECT_EQ(drain(backlog), (std::vector<std::string>{"y", "x3"}));
}
