// The broker's backlog of one component: order, the replacement of state notifications of the
// same nodes, and the bound, which drops only state, oldest first.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QoSendBacklog.h"

namespace {

// How a step's text is kept.
enum Kind { kKept, kStatus, kSaved };

// The nodes member is read for kSaved alone, so rows of the other kinds leave it empty.
struct Step {
    const char* text;
    Kind kind;
    const char* nodes;  // the replacement key of a saved node's notification
};

// Maps each kind to what the backlog is told: kKept is not droppable, kStatus is droppable but
// gets no key, and kSaved is droppable with its nodes as the key.
QoNotifiedNodes kindOf(const Step& step) {
    QoNotifiedNodes kind;
    kind.droppable = step.kind != kKept;
    if (step.kind == kSaved) kind.key = step.nodes;
    return kind;
}

struct Case {
    const char* name;
    // Counted in bytes with the closing NUL, so 10 holds two texts of four characters.
    size_t bound;
    std::vector<Step> steps;
    std::vector<std::string> written;  // in the order the queue gets them
    long replaced;
    long dropped;
};

// Empties the backlog passed in. The text is copied into the result before pop() removes it.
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
    // In the row where the newest state stays, cmd1 and cmd2 fill the 10 bytes. st_1 makes 15 but
    // stays, being the newest; st_2 makes 20, so st_1 goes and 15 bytes remain, still past the
    // bound.
    const Case cases[] = {
        {"replies keep their order", 1000, {{"a", kKept, ""}, {"b", kKept, ""}, {"c", kKept, ""}}, {"a", "b", "c"}, 0, 0},
        {"the newer state goes last, the older is gone", 1000,
         {{"x1", kSaved, "/x;"}, {"y", kKept, ""}, {"x2", kSaved, "/x;"}, {"z", kKept, ""}}, {"y", "x2", "z"}, 1, 0},
        {"other nodes are no replacement", 1000, {{"x1", kSaved, "/x;"}, {"xy", kSaved, "/x;/y;"}, {"x2", kSaved, "/x;"}},
         {"xy", "x2"}, 1, 0},
        {"a transient text of the same shape is never replaced", 1000, {{"t1", kStatus, ""}, {"t2", kStatus, ""}},
         {"t1", "t2"}, 0, 0},
        // Each text takes 5 bytes with its NUL.
        {"past the bound the oldest state goes, one at a time", 10,
         {{"aaaa", kStatus, ""}, {"bbbb", kSaved, "/b;"}, {"cccc", kStatus, ""}, {"dddd", kStatus, ""}},
         {"cccc", "dddd"}, 0, 2},
        {"exactly at the bound nothing goes", 10, {{"aaaa", kStatus, ""}, {"bbbb", kStatus, ""}}, {"aaaa", "bbbb"}, 0, 0},
        {"one byte past the bound the oldest goes", 10, {{"aaaa", kStatus, ""}, {"bbbbb", kStatus, ""}}, {"bbbbb"}, 0, 1},
        {"commands and replies are never dropped, the state around them is", 10,
         {{"cmd1", kKept, ""}, {"st_1", kStatus, ""}, {"rep1", kKept, ""}, {"st_2", kStatus, ""}, {"cmd2", kKept, ""}},
         {"cmd1", "rep1", "cmd2"}, 0, 2},
        {"kept texts alone may pass the bound", 10, {{"cmd1", kKept, ""}, {"cmd2", kKept, ""}, {"cmd3", kKept, ""}},
         {"cmd1", "cmd2", "cmd3"}, 0, 0},
        {"the newest state stays even beyond the bound", 10,
         {{"cmd1", kKept, ""}, {"cmd2", kKept, ""}, {"st_1", kStatus, ""}, {"st_2", kStatus, ""}},
         {"cmd1", "cmd2", "st_2"}, 0, 1},
        {"a text larger than the bound alone is kept", 4, {{"longer", kStatus, ""}}, {"longer"}, 0, 0},
        {"a replacement makes room before the bound is judged", 10, {{"x111", kSaved, "/x;"}, {"x222", kSaved, "/x;"}},
         {"x222"}, 1, 0},
        {"a dropped state leaves no key behind", 10,
         {{"x111", kSaved, "/x;"}, {"y111", kStatus, ""}, {"z111", kStatus, ""}, {"x222", kSaved, "/x;"}},
         {"z111", "x222"}, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QoSendBacklog backlog(c.bound);
        long dropped = 0;
        for (const Step& step : c.steps) dropped += (long)backlog.add(step.text, kindOf(step));
        // held() counts the texts ever added, not those waiting: the second row adds four,
        // replaces one and writes three, yet expects 4.
        EXPECT_EQ(backlog.held(), (long)c.steps.size());
        EXPECT_EQ(backlog.replaced(), c.replaced);
        EXPECT_EQ(backlog.dropped(), c.dropped);
        // add() returns how many texts that call dropped, so the sum over the steps must agree
        // with the backlog's own counter.
        EXPECT_EQ(dropped, c.dropped);
        EXPECT_EQ(drain(backlog), c.written);
        // Replaced and dropped texts must have given their bytes back too, or a remainder would
        // show here after the drain.
        EXPECT_EQ(backlog.bytes(), 0u);
    }
}

// A state text already written is no longer there to replace: the next one of its nodes
// waits as a new one.
TEST(SendBacklog, WrittenStateIsNotReplacedAgain) {
    QoSendBacklog backlog(1000);
    // Carries just the key; kindOf() does not look at the text.
    const Step x = {"", kSaved, "/x;"};
    backlog.add("x1", kindOf(x));
    backlog.add("y");
    EXPECT_EQ(backlog.front(), "x1");
    backlog.pop();
    backlog.add("x2", kindOf(x));
    backlog.add("x3", kindOf(x));
    // The one replacement is x2 by x3. Had the key of x1 outlived its pop(), x2 would have counted
    // as a second one.
    EXPECT_EQ(backlog.replaced(), 1);
    EXPECT_EQ(drain(backlog), (std::vector<std::string>{"y", "x3"}));
}
