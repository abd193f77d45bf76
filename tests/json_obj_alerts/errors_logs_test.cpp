// The root's error list, error recovery, the logs settings, the LED error type and the
// controller log node.
#include "../json_obj/test_util.h"
#include "qo_json_obj_all.h"

namespace {

// Reads the name without taking the node over: the text of json_name is copied and freed, and the
// node still belongs to the caller.
std::string nameOf(JSONNODE* node) {
    json_char* name = json_name(node);
    std::string out(name);
    json_free(name);
    return out;
}

// ---------------------------------------------------------------- error list

TEST(ErrorList, EntryWritesItselfAloneAndItsNodeByName) {
    QoError entry("error");
    entry.setCode(5);
    EXPECT_EQ(R"({"code":5})", jsonOf(entry));
    JSONNODE* node = static_cast<JSONNODE*>(entry.toJsonNode());
    // The name has to be read first, because nodeText deletes the node on the next line.
    EXPECT_EQ("error", nameOf(node));
    EXPECT_EQ(R"({"code":5})", nodeText(node));
}

TEST(ErrorList, ParsedMembersWriteBackInKeyOrder) {
    Doc doc(R"({"error": [{"id": 2, "code": 28, "message": "no space left"}, {"code": 1}]})");
    QoErrorWrapper list(doc.node(), "error");
    ASSERT_EQ(2u, list.error.size());
    EXPECT_EQ("error", list.error[0]->getJsonWord());
    // The first member arrived as id, code, message and is written as message, code, id. The
    // second has only its code, and the missing members are not filled in.
    EXPECT_EQ(R"({"error":[{"message":"no space left","code":28,"id":2},{"code":1}]})", jsonOf(list));

    QoError& second = *list.error[1];
    std::string message = "untouched";
    // For a missing text this getter leaves the caller's variable alone, unlike the devices
    // getters of QoAlerts, which copy out invalid values.
    EXPECT_FALSE(second.getMessage(&message));
    EXPECT_EQ("untouched", message);
    EXPECT_TRUE(second.message.m_data.empty());
    second.setId(3);
    // An empty text is a value like any other: it makes the message valid and is written as "".
    second.setMessage("");
    EXPECT_EQ(R"({"message":"","code":1,"id":3})", jsonOf(second));
}

// ---------------------------------------------------------------- error recovery

TEST(ErrorRecovery, PublishedLogErrorKeepsItsKeyOrder) {
    QoErrorRecovery recovery("errorRecovery");
    QoLogError logError;
    logError.setComponentId(1200);
    // Zero is written as well, since validity decides and not the value. The code is set after the
    // component and still comes first, because the key order belongs to the class.
    logError.setErrorCode(0);
    recovery.setLogError(logError);
    EXPECT_EQ(R"({"errorRecovery":{"logError":{"errorCode":0,"componentId":1200}}})", jsonOf(recovery));
}

TEST(ErrorRecovery, ParsedChildAloneIsValidAndTheOthersExistUnwritten) {
    Doc doc(R"({"errorRecovery": {"resetProcess": {"componentId": 1201}}})");
    QoErrorRecovery recovery(doc.node(), "errorRecovery");
    QoResetProcess* reset = nullptr;
    ASSERT_TRUE(recovery.getResetProcess(&reset));
    int component = 0;
    EXPECT_TRUE(reset->getComponentId(&component));
    EXPECT_EQ(1201, component);
    // The three children that were not received are invalid, yet the objects exist under their
    // proper names. Code may reach through the public pointers without a null check after parsing.
    EXPECT_FALSE(recovery.getErrorDetails(nullptr) || recovery.getVumResetCount(nullptr) ||
                 recovery.getLogError(nullptr));
    EXPECT_EQ("errorDetails", recovery.errorDetails->getJsonWord());
    EXPECT_EQ("vumResetCount", recovery.vumResetCount->getJsonWord());
    EXPECT_EQ("logError", recovery.logError->getJsonWord());
    EXPECT_EQ(R"({"errorRecovery":{"resetProcess":{"componentId":1201}}})", jsonOf(recovery));
}

TEST(ErrorRecovery, DocumentWithoutTheNodeReadsNothing) {
    // The document holds another node only. The constructor then leaves the object as a fresh one:
    // children in place, none of them valid, and just the empty node written.
    Doc doc(R"({"logs": {"flush": ""}})");
    QoErrorRecovery recovery(doc.node(), "errorRecovery");
    EXPECT_FALSE(recovery.getResetProcess(nullptr));
    ASSERT_NE(nullptr, recovery.resetProcess);
    EXPECT_EQ(R"({"errorRecovery":{}})", jsonOf(recovery));
}

TEST(ErrorRecovery, EmptyDetailsArrayIsValidAndWritten) {
    Doc doc(R"({"errorRecovery": {"errorDetails": []}})");
    QoErrorRecovery recovery(doc.node(), "errorRecovery");
    QoErrorDetailsWrapper* details = nullptr;
    // An empty array that was received differs from a missing key: it makes the child valid and is
    // written back as [].
    ASSERT_TRUE(recovery.getErrorDetails(&details));
    EXPECT_TRUE(details->errorDetails.empty());
    EXPECT_EQ(R"({"errorRecovery":{"errorDetails":[]}})", jsonOf(recovery));
}

TEST(ErrorRecovery, EntryWithoutResetCountGetsItLaterUnderItsKey) {
    Doc doc(R"({"errorRecovery": {"errorDetails": [{"componentId": 1203, "errorCount": 2, "id": 0}]}})");
    QoErrorRecovery recovery(doc.node(), "errorRecovery");
    // A reference into the recovery's own list, so the change made below shows in the entry's
    // document and in that of the whole recovery.
    QoErrorDetails& entry = *recovery.errorDetails->errorDetails.at(0);
    EXPECT_FALSE(entry.getResetProcessCount(nullptr));
    // The name of the object passed to the setter does not matter. The child is written under
    // "resetProcessCount" and "anything" appears nowhere.
    QoReset count("anything");
    count.setCount(1);
    count.setMaxCount(5);
    entry.setResetProcessCount(count);
    EXPECT_EQ(R"({"resetProcessCount":{"count":1,"maxCount":5},"componentId":1203,"id":0,"errorCount":2})",
              jsonOf(entry));
    EXPECT_EQ(
        R"({"errorRecovery":{"errorDetails":[{"resetProcessCount":{"count":1,"maxCount":5},"componentId":1203,"id":0,"errorCount":2}]}})",
        jsonOf(recovery));
}

TEST(ErrorRecovery, AddByEntryWithAKnownIdSharesTheResetCount) {
    QoErrorDetailsWrapper details("errorDetails");
    details.addQoErrorDetails(4);
    QoErrorDetails given("given");
    given.setId(4);
    given.setErrorCode(24);
    // Id 4 is known, so the entry at position 0 is replaced, name included, and both entries now
    // point to the same reset count.
    EXPECT_EQ(0, details.addQoErrorDetails(given));
    ASSERT_EQ(1u, details.errorDetails.size());
    EXPECT_EQ("given", details.errorDetails[0]->getJsonWord());
    given.resetProcessCount->setCount(3);
    given.setResetProcessCountValid(true);  // the flag is the entry's own, the child is shared
    // The count of 3 has already reached the list's entry through the shared child, but that
    // entry's own flag is still down, so nothing of it is written until the flag is raised below.
    EXPECT_EQ(R"({"errorDetails":[{"errorCode":24,"id":4}]})", jsonOf(details));
    details.errorDetails[0]->setResetProcessCountValid(true);
    EXPECT_EQ(R"({"errorDetails":[{"resetProcessCount":{"count":3},"errorCode":24,"id":4}]})", jsonOf(details));
}

TEST(ErrorRecovery, ResetCountWritesAtTheTop) {
    QoReset count("vumResetCount");
    count.setMaxCount(5);
    count.setCount(0);
    EXPECT_EQ(R"({"vumResetCount":{"count":0,"maxCount":5}})", jsonOf(count));
}

TEST(ErrorRecovery, CopiesGoThroughTheChildrenAndTheArray) {
    Doc doc(R"({"errorRecovery": {"errorDetails": [{"id": 1, "errorCount": 1}, {"id": 2}],
                                  "vumResetCount": {"count": 1}}})");
    QoErrorRecovery source(doc.node(), "errorRecovery");
    QoErrorRecovery dest;
    // A default-constructed recovery already has its list object, so it can be filled without a
    // setErrorDetails first.
    dest.errorDetails->addQoErrorDetails(2);
    dest.errorDetails->errorDetails[0]->setErrorCode(11);
    // Merges into what is there: id 2 keeps its place and its error code 11, because the source
    // has no valid code for it, and id 1 is appended behind it.
    source.copyValid(dest);
    EXPECT_EQ(
        R"({"errorRecovery":{"errorDetails":[{"errorCode":11,"id":2},{"id":1,"errorCount":1}],"vumResetCount":{"count":1}}})",
        jsonOf(dest));
    // Replaces the list instead: the order becomes that of the source, 1 then 2, and the error
    // code 11 is gone.
    source.copyAll(dest);
    EXPECT_EQ(R"({"errorRecovery":{"errorDetails":[{"id":1,"errorCount":1},{"id":2}],"vumResetCount":{"count":1}}})",
              jsonOf(dest));
    source.setInvalidAll();
    EXPECT_EQ(R"({"errorRecovery":{}})", jsonOf(source));
    // The children keep their contents and flags. Only the recovery's own flags went down, which
    // is enough to empty the document.
    EXPECT_TRUE(source.vumResetCount->count.m_valid);
}

// ---------------------------------------------------------------- logs and LED error type

struct TextRow {
    const char* what;
    const char* input;
    const char* written;
};

void PrintTo(const TextRow& row, std::ostream* out) { *out << row.what; }

// Parses a document into a fresh object and writes it out again. The name serves as the key to
// look for and as the key to write, so a difference between input and output comes from the
// members.
template <class C>
std::string readAndWrite(const char* input, const char* name) {
    Doc doc(input);
    C object(doc.node(), name);
    return jsonOf(object);
}

class LogsDocuments : public testing::TestWithParam<TextRow> {};

TEST_P(LogsDocuments, ReadAndWrittenBack) {
    EXPECT_EQ(GetParam().written, readAndWrite<QoLogs>(GetParam().input, "logs"));
}

// The levels match by exact text. "Debug", "DEBUG" and "err" are outside the table and turn into
// "error", while "lvlerror" is a level of its own and comes back unchanged. The last row keeps an
// empty flush, which counts as received.
INSTANTIATE_TEST_SUITE_P(
    Cases, LogsDocuments,
    testing::Values(TextRow{"CapitalDebug", R"({"logs":{"debugloglevel":"Debug"}})", R"({"logs":{"debugloglevel":"error"}})"},
                    TextRow{"UpperDebug", R"({"logs":{"debugloglevel":"DEBUG"}})", R"({"logs":{"debugloglevel":"error"}})"},
                    TextRow{"Err", R"({"logs":{"debugloglevel":"err"}})", R"({"logs":{"debugloglevel":"error"}})"},
                    TextRow{"Lvlerror", R"({"logs":{"debugloglevel":"lvlerror"}})", R"({"logs":{"debugloglevel":"lvlerror"}})"},
                    TextRow{"KeyOrder", R"({"logs":{"flush":"now","qlinklog":"enable","mapper":"m","debugloglevel":"info"}})",
                            R"({"logs":{"debugloglevel":"info","mapper":"m","qlinklog":"enable","flush":"now"}})"},
                    TextRow{"EmptyFlushCounts", R"({"logs":{"flush":""}})", R"({"logs":{"flush":""}})"}),
    [](const testing::TestParamInfo<TextRow>& info) { return std::string(info.param.what); });

TEST(Logs, OnlyFlushLeavesTheLevelInvalid) {
    Doc doc(R"({"logs": {"flush": ""}})");
    QoLogs logs(doc.node(), "logs");
    // Set to a level that was not received, so the check after the getter shows that a missing
    // level stores nothing.
    QoLogs::debugloglevelEnum level = QoLogs::kDebugloglevelAlert;
    EXPECT_FALSE(logs.getDebugloglevel(&level));
    EXPECT_EQ(QoLogs::kDebugloglevelAlert, level);
    std::string flush = "x";
    EXPECT_TRUE(logs.getFlush(&flush));
    EXPECT_EQ("", flush);

    // The remote gateway forwards what is valid through a fresh object.
    QoLogs forwarded("logs");
    // Only the flush crosses over. The level stays invalid in the copy, so the result does not
    // claim a level that nobody sent.
    logs.copyValid(forwarded);
    EXPECT_EQ(R"({"logs":{"flush":""}})", jsonOf(forwarded));
}

class LedDocuments : public testing::TestWithParam<TextRow> {};

TEST_P(LedDocuments, ReadAndWrittenBack) {
    EXPECT_EQ(GetParam().written, readAndWrite<QoLedErrorType>(GetParam().input, "ledErrorType"));
}

// "ERROR" and "error" are different things here: the first is a kind from the table, the second is
// the text written for anything outside it. "Error" therefore comes back as "error" and not as
// "ERROR".
INSTANTIATE_TEST_SUITE_P(
    Cases, LedDocuments,
    testing::Values(
        TextRow{"UpperErrorIsAKind", R"({"ledErrorType":{"errorType":"ERROR"}})", R"({"ledErrorType":{"errorType":"ERROR"}})"},
        TextRow{"LowerErrorIsOutside", R"({"ledErrorType":{"errorType":"error"}})", R"({"ledErrorType":{"errorType":"error"}})"},
        TextRow{"CapitalError", R"({"ledErrorType":{"errorType":"Error"}})", R"({"ledErrorType":{"errorType":"error"}})"},
        TextRow{"KeyOrder", R"({"ledErrorType":{"isError":true,"errorType":"WIFI"}})",
                R"({"ledErrorType":{"errorType":"WIFI","isError":true}})"}),
    [](const testing::TestParamInfo<TextRow>& info) { return std::string(info.param.what); });

TEST(LedErrorType, SetIsErrorWritesOnlyThatNotTheDefaultType) {
    QoLedErrorType led;
    led.setIsError(true);
    EXPECT_EQ(R"({"ledErrorType":{"isError":true}})", jsonOf(led));
    // The default type is held without being valid, which keeps it out of the document although
    // the member can be read directly.
    EXPECT_EQ(QoLedErrorType::kErrorTypeNOERROR, led.errorType.m_data);
}

// ---------------------------------------------------------------- controller log node

TEST(VumLog, PublishedTransactionKeepsItsKeyOrder) {
    QoTransactionLogs change;
    change.setOldValue("0");
    change.setNewValue("1");
    change.setParamId("wifiDirect.state");
    change.setChSrc("eKD");
    QoVumLog log("vumLog");
    // Set before the log type, yet written after it. The four texts inside are reordered in the
    // same way: the old value was set first and comes last.
    log.setTransactionLogs(change);
    log.setLogType(QoVumLog::kLogTypeTransactionLogs);
    EXPECT_EQ(
        R"({"vumLog":{"logType":"transactionLogs","transactionLogs":{"chSrc":"eKD","paramId":"wifiDirect.state","newValue":"1","oldValue":"0"}}})",
        jsonOf(log));
    QoTransactionLogs alone;
    alone.setChSrc("eKD");
    EXPECT_EQ(R"({"transactionLogs":{"chSrc":"eKD"}})", jsonOf(alone));
}

TEST(VumLog, TypeOutsideTheTableIsError) {
    EXPECT_EQ(R"({"vumLog":{"logType":"error"}})",
              readAndWrite<QoVumLog>(R"({"vumLog":{"logType":"TransactionLogs"}})", "vumLog"));
    QoVumLog log;
    // A number without a name in the table can be stored through the setter. It is turned into
    // "error" when written, the same text an unknown name gives after parsing.
    log.setLogType(static_cast<QoVumLog::logTypeEnum>(7));
    EXPECT_EQ(R"({"vumLog":{"logType":"error"}})", jsonOf(log));
}

TEST(VumLog, AbsentChildrenExistUnderTheirKeysUnwritten) {
    Doc doc(R"({"vumLog": {"logType": "alarmLogs"}})");
    QoVumLog log(doc.node(), "vumLog");
    // The log type names the alarm logs, but that does not make the child valid. Only a received
    // "alarmLogs" key or the setter does.
    EXPECT_FALSE(log.getTransactionLogs(nullptr) || log.getAlarmLogs(nullptr));
    EXPECT_EQ("transactionLogs", log.transactionLogs->getJsonWord());
    EXPECT_EQ("alarmLogs", log.alarmLogs->getJsonWord());
    EXPECT_EQ(R"({"vumLog":{"logType":"alarmLogs"}})", jsonOf(log));
}

TEST(VumLog, AlarmAddressIsReadOnlyUnderItsOwnSpelling) {
    // The key here has the usual spelling and the class looks for "alarmEVAddreess", so the "3" is
    // ignored and the getter reports nothing. Correcting the key in the class would change the
    // document that other programs read and write.
    Doc doc(R"({"vumLog": {"alarmLogs": {"alarmEVAddress": "3", "alarmStatus": "on"}}})");
    QoVumLog log(doc.node(), "vumLog");
    QoAlarmLogs* alarm = nullptr;
    ASSERT_TRUE(log.getAlarmLogs(&alarm));
    EXPECT_FALSE(alarm->getAlarmEVAddreess(nullptr));
    alarm->setAlarmEVAddreess("4");
    EXPECT_EQ(R"({"alarmLogs":{"alarmEVAddreess":"4","alarmStatus":"on"}})", jsonOf(*alarm));
}

TEST(VumLog, TextSetterChangesNothingForTheSameValidText) {
    QoTransactionLogs change;
    // The text is empty before the call and after it, but it was not valid, so this still counts
    // as a change.
    change.setChSrc("");
    EXPECT_TRUE(change.chSrc.m_valid);
    EXPECT_TRUE(change.chSrc.m_changed);
    EXPECT_EQ(R"({"transactionLogs":{"chSrc":""}})", jsonOf(change));
    change.chSrc.m_changed = false;
    // Now the same text is already valid, so the setter leaves the cleared flag down, just as the
    // number setter does.
    change.setChSrc("");
    EXPECT_FALSE(change.chSrc.m_changed);
}

}  // namespace
