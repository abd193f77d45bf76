#include "qo_log_redact.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct RedactCase {
    const char* text;
    const char* secret;  // must not survive
    const char* kept;    // must survive
};

TEST(Redact, EverySecretKeyIsMaskedAtAnyDepth) {
    const RedactCase cases[] = {
        {"{\"privateNode\":{\"basic\":{\"pin\":\"s-1\"}},\"x\":\"keep\"}", "s-1", "keep"},
        {"{\"interfaces\":[{\"config\":{\"apDetails\":{\"password\":\"s-2\",\"ssid\":\"keep\"}}}]}", "s-2", "keep"},
        {"{\"interfaces\":[{\"wifi\":{\"passphrase\":\"s-3\",\"ssid\":\"keep\"}}]}", "s-3", "keep"},
        {"{\"serverAssigned\":{\"security\":{\"userToken\":{\"encoded\":\"s-4\"}},\"claimStatus\":\"keep\"}}", "s-4",
         "keep"},
        {"{\"serverAssigned\":{\"security\":{\"certificateToken\":{\"encoded\":\"s-5\"}}},\"v\":\"keep\"}", "s-5",
         "keep"},
        {"{\"network\":{\"moqToken\":{\"encoded\":\"s-6\"}},\"v\":\"keep\"}", "s-6", "keep"},
        {"{\"rgw\":{\"regPin\":{\"value\":\"s-7\"},\"v\":\"keep\"}}", "s-7", "keep"},
        {"{\"rgw\":{\"regPin\":12345678},\"v\":\"keep\"}", "12345678", "keep"},
        {"{\"function\":\"publish\",\"buffer\":\"{\\\"a\\\":{\\\"pin\\\":\\\"s-8\\\"},\\\"v\\\":\\\"keep\\\"}\"}", "s-8",
         "keep"},
        {"{\"a\":{\"\\u0070in\":\"s-9\"},\"v\":\"keep\"}", "s-9", "keep"},
        {"keep {\"password\":\"s-10\"", "s-10", "keep"},  // no JSON: cut before the key
    };
    for (const RedactCase& c : cases) {
        const std::string logged = qo_redact::forLog(c.text);
        EXPECT_EQ(logged.find(c.secret), std::string::npos) << c.text << " -> " << logged;
        EXPECT_NE(logged.find(c.kept), std::string::npos) << c.text << " -> " << logged;
        EXPECT_NE(logged.find("******"), std::string::npos) << c.text << " -> " << logged;
    }
}

TEST(Redact, TextWithoutSecretsIsLoggedAsItIs) {
    const std::string text = "{\"system\":{\"config\":{\"name\":\"X\"}}}";
    EXPECT_EQ(qo_redact::forLog(text), text);
    std::string storage;
    EXPECT_EQ(qo_redact::forLog(text.c_str(), text.size(), storage), text.c_str());
    EXPECT_TRUE(storage.empty());
}

}  // namespace
