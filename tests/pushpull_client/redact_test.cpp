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
        {"{\"token\":\"s-11\",\"v\":\"keep\"}", "s-11", "keep"},  // a web session's token
        {"keep token=s-12", "s-12", "keep"},
        // The Wi-Fi Direct pass phrase as a transaction-log entry, its id in either case.
        {"{\"vumLog\":{\"transactionLogs\":{\"paramId\":\"FE14\",\"oldValue\":\"s-13\",\"newValue\":\"s-14\","
         "\"chSrc\":\"keep\"}}}",
         "s-1", "keep"},
        {"{\"transactionLogs\":{\"paramId\":\"fe14\",\"newValue\":\"s-15\"},\"v\":\"keep\"}", "s-15", "keep"},
        {"keep paramId FE14 newValue s-16", "s-16", "keep"},
    };
    for (const RedactCase& c : cases) {
        const std::string logged = qo_redact::forLog(c.text);
        EXPECT_EQ(logged.find(c.secret), std::string::npos) << c.text << " -> " << logged;
        EXPECT_NE(logged.find(c.kept), std::string::npos) << c.text << " -> " << logged;
        EXPECT_NE(logged.find("******"), std::string::npos) << c.text << " -> " << logged;
    }
}

TEST(Redact, OtherTransactionEntriesKeepTheirValues) {
    const std::string text =
        "{\"vumLog\":{\"transactionLogs\":{\"paramId\":\"FE13\",\"oldValue\":\"old-ssid\",\"newValue\":\"new-ssid\"}}}";
    const std::string logged = qo_redact::forLog(text);
    EXPECT_NE(logged.find("old-ssid"), std::string::npos) << logged;
    EXPECT_NE(logged.find("new-ssid"), std::string::npos) << logged;
}

TEST(Redact, OnlyThePassPhraseIsASecretParameter) {
    const struct {
        unsigned id;
        bool secret;
    } cases[] = {{0xFE14, true}, {0xFE13, false}, {0xFE12, false}, {0x1FE14, false}, {0xFE1, false}};
    for (const auto& c : cases) EXPECT_EQ(qo_redact::secretParameter(c.id), c.secret) << std::hex << c.id;
}

TEST(Redact, TextWithoutSecretsIsLoggedAsItIs) {
    const std::string text = "{\"system\":{\"config\":{\"name\":\"X\"}}}";
    EXPECT_EQ(qo_redact::forLog(text), text);
    std::string storage;
    EXPECT_EQ(qo_redact::forLog(text.c_str(), text.size(), storage), text.c_str());
    EXPECT_TRUE(storage.empty());
}

// The scan that decides whether a text needs redacting: a key or a \u escape anywhere, the
// last bytes of the text included, and never a key cut short by the end.
TEST(Redact, TheScanFindsAKeyAnywhereAndNoPartOfOne) {
    const std::string letters(20000, 'p');  // each byte could start a key
    const struct {
        std::string text;
        bool secret;
    } cases[] = {
        {"", false},
        {"{\"system\":{\"config\":{\"name\":\"X\"}}}", false},
        {"pin", true},
        {"{\"a\":1,\"pi", false},
        {"{\"a\":1,\"pin", true},
        {"passw", false},
        {"\"password\":\"x\"", true},
        {"\"passphrase\":\"x\"", true},
        {"certificateToke", false},
        {"certificateToken", true},
        {"x:userToken", true},
        {"moqToken", true},
        {"regPi", false},
        {"regPin", true},
        {"toke", false},
        {"{\"token\":1}", true},
        {"ends in a backslash \\", false},
        {"\\u0070in", true},
        {"FE1", false},
        {"paramId fe14", true},
        {"Fe14", true},
        {letters, false},
        {letters + "pin", true},
        {std::string(20000, 'u') + "serToke", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qo_redact::mayHoldSecret(c.text), c.secret) << c.text.substr(0, 60) << " (" << c.text.size() << ")";
}

}  // namespace
