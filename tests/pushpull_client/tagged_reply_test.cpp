// The answer to a tagged get told apart from a notice, as the broker writes both.
#include "qo_tagged_reply.h"

#include <gtest/gtest.h>

namespace {

TEST(TaggedReply, TagAndDocumentAsTheBrokerWritesThem) {
    const std::string doc = R"({"privateNode":{"basic":{"pin":"1234"}}})";
    const struct {
        std::string text;
        bool tagged;
        const char* tag;
        std::string document;
    } cases[] = {
        {doc, false, "", doc},                                       // a notice
        {"sender_id:mine;" + doc, true, "mine", doc},
        {"sender_id:mine;", true, "mine", ""},
        {"sender_id:;" + doc, true, "", doc},                        // an empty tag
        {"sender_id:mine" + doc, false, "", "sender_id:mine" + doc},  // no ";": no tag
        {"sender_id:a;b;" + doc, true, "a", "b;" + doc},             // the first ";" ends it
        {"Sender_id:mine;" + doc, false, "", "Sender_id:mine;" + doc},
        {" sender_id:mine;" + doc, false, "", " sender_id:mine;" + doc},
        {"sender_id", false, "", "sender_id"},
        {"", false, "", ""},
        {"/privateNode:{}", false, "", "/privateNode:{}"},           // a get of a missing node
    };
    for (const auto& c : cases) {
        const QoTaggedReply reply(c.text);
        EXPECT_EQ(reply.tagged(), c.tagged) << c.text;
        EXPECT_EQ(reply.tag(), c.tag) << c.text;
        EXPECT_EQ(reply.document(), c.document) << c.text;
    }
}

TEST(TaggedReply, AnswersOnlyTheTagAskedWith) {
    const std::string doc = R"({"privateNode":{}})";
    EXPECT_TRUE(QoTaggedReply("sender_id:wgw_private;" + doc).answers("wgw_private"));
    EXPECT_FALSE(QoTaggedReply("sender_id:wgw_private;" + doc).answers("wgw"));
    EXPECT_FALSE(QoTaggedReply("sender_id:wgw;" + doc).answers("wgw_private"));
    EXPECT_FALSE(QoTaggedReply("sender_id:WGW_PRIVATE;" + doc).answers("wgw_private"));
    EXPECT_FALSE(QoTaggedReply(doc).answers("wgw_private"));
    EXPECT_FALSE(QoTaggedReply(doc).answers(""));               // a notice answers no get
    EXPECT_FALSE(QoTaggedReply("sender_id:;" + doc).answers(""));
    EXPECT_FALSE(QoTaggedReply("sender_id:wgw_private" + doc).answers("wgw_private"));
}

}  // namespace
