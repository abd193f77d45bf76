// Log download: the gateway object in process over log files that the bus bridge's own
// writers leave, the packed answer unpacked with gzip, and the request through the dispatcher
// in plain and sealed form.
#include <gtest/gtest.h>

#include <sodium.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "WebserverGateway.h"
#include "wg_log_download.h"
#include "wg_sessions.h"
#include "wg_seal.h"
#include "alert_book.h"
#include "operational_log.h"
#include "qo_devices_wrapper.h"
#include "qo_ravaz_azoro_dudeve.h"
#include "qo_settings.h"
#include "qo_system.h"
#include "qo_test_support.h"
#include "qo_webserver_gateway_main.h"
#include "transactional_log.h"
#include "unit_logs.h"
#include "wg_dispatcher.h"
#include "wg_downloads.h"
#include "wg_test_support.h"

namespace {

constexpr int64_t kDay1 = 1710460800;  // 2024-03-15 00:00:00 UTC
constexpr int64_t kDay2 = kDay1 + 86400;

const std::string kTransactionHeader =
    "UTC TIMESTAMP(SECS),TIME STAMP,TIME ZONE,SYSTEM NAME,UNIT NAME,CHANGE SOURCE,PARAMETER ID,OLD VALUE,NEW VALUE,"
    "AL/ER/IN Code:Status,AL/ER/IN Timestamp";
const std::string kOperationHeader =
    "UTC TIMESTAMP(SECS),TIME STAMP,TIME ZONE,BOX TEMP(F),BOX TEMP(C),OPERATING MODE,COIL TEMP(F),COIL TEMP(C),"
    "EV SUCTION PRESS(PSIG),EV SUCTION PRESS(inHg),EV SUCTION PRESS(Kpa),EV SUCTION PRESS(Bar),EV SUCTION TEMP(F),"
    "EV SUCTION TEMP(C),EV SUPERHEAT(F),EV SUPERHEAT(C),AUX TEMP(F),AUX TEMP(C),EV STEP POSITION,DOOR SWITCH STATUS,"
    "LENGTH OF LAST DEFROST,BOARD VOLTAGE(V),DEFROST CYCLES,UNIT NAME,SYSTEM NAME";
const std::string kToken(100, 't');

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::string firstColumn(const std::string& line) { return line.substr(0, line.find(',')); }

using wgtest::member;

operationalLog_t row(int64_t when) {
    operationalLog_t r;
    r.utcTimeStamp = (uint32_t)when;
    r.timeStamp = "ts";
    r.timezone = "tz";
    r.boxTempF = "35.0";
    r.boxTempC = "1.7";
    r.unitName = "COOLER-01";
    r.systemName = "\"Store 12\"";
    return r;
}

transactionalLog_t record(int i) {
    transactionalLog_t r;
    r.utcTimeStamp = 1710460800u + (uint32_t)i;
    r.timeStamp = "ts";
    r.timezone = "tz";
    r.unitName = "COOLER-01";
    r.sysName = "\"Store 12\"";
    r.changeSource = "eKD";
    r.parameterId = "BOX TEMP SP";
    r.oldValue = "r" + std::to_string(i);
    r.newValue = "34F";
    return r;
}

class DownloadTest : public testing::Test {
protected:
    void SetUp() override {
        setenv("QO_ROOT", root.path().c_str(), 1);
        qo::reloadSettings();
        for (const char* folder : {"/vum", "/vum/data", "/vum/data/logs", "/vum/data/logs/operation",
                                   "/vum/data/logs/operation/jek17", "/vum/data/logs/sensors",
                                   "/vum/data/logs/sensors/jek17", "/vum/data/logs/transaction",
                                   "/vum/data/logs/transaction/jek17", "/vum/data/logs/alarm",
                                   "/vum/data/logs/alarm/jek17"})
            mkdir(path(folder).c_str(), 0755);
        gw = std::make_unique<WebserverGateway>();
        gw->selectInstance("Local");
        gw->enableEncryption = "False";
        // A session as Connect leaves it: the slot's endpoint, token and time stamp.
        gw->sessions().table()[0].src_id = "dl1";
        gw->sessions().table()[0].sessionToken = kToken;
        gw->sessions().table()[0].session_timestamp = 1000;
        gw->sessions().table()[0].idling_timeout = 10;
    }
    std::string path(const std::string& fixed) const { return root.path() + fixed; }

    // The answer code; the packed body unpacked by gzip into `text`, else the JSON answer.
    int download(uint32_t logType, int64_t start, int64_t end, std::string& text, uint32_t jek = 17) {
        std::string reply;
        const int result =
            gw->logDownload().wgw_api_download(kToken, "dl1", jek, logType, (int32_t)start, (int32_t)end, reply);
        text = result == -8 ? unpack(reply) : reply;
        return result;
    }
    std::string unpack(const std::string& packed) {
        const std::string file = path("/answer.gz");
        qotest::writeFile(file, packed);
        int status = -1;
        // gzip itself, not its zcat script: a shell gives root up under the test's own real
        // user id, and the test's folder would then be closed to it.
        const std::string text = wgtest::runOutput({"gzip", "-cd", file}, 10, &status);
        EXPECT_EQ(status, 0) << "not a gzip file";
        return text;
    }
    void writeDay(int64_t day, const std::vector<int>& minutes, int humidity = -1) {
        for (int minute : minutes)
            storeOperationalLog("17", row(day + 60 * minute), humidity < 0 ? 300 : (uint32_t)humidity,
                                humidity < 0 ? 0 : 1);
    }

    qotest::TempDir root;
    std::unique_ptr<WebserverGateway> gw;
};

TEST_F(DownloadTest, TransactionLogIsTheNewestFiveHundredOldestFirst) {
    // 620 records: the writer turns the full current file into the backed one at the 501st.
    for (int i = 1; i <= 620; ++i) storeTransactionalLog("17", record(i), kTransactionLogKind);
    ASSERT_EQ(lines(qotest::readFile(path("/vum/data/logs/transaction/jek17/currentTransaction.csv"))).size(), 121u);
    std::string text;
    ASSERT_EQ(download(1, 0, 0, text), -8) << text;
    const std::vector<std::string> got = lines(text);
    ASSERT_EQ(got.size(), 501u);
    EXPECT_EQ(got[0], kTransactionHeader);
    for (int k = 1; k <= 500; ++k)
        ASSERT_NE(got[(size_t)k].find(",r" + std::to_string(120 + k) + ",34F,"), std::string::npos)
            << k << ": " << got[(size_t)k];
    EXPECT_EQ(text.back(), '\n');
    // Made in memory: no work file on the data partition.
    EXPECT_EQ(access(path("/vum/data/logs/transaction/TransactionLog-Jek17.csv").c_str(), F_OK), -1);
    EXPECT_EQ(access(path("/vum/data/logs/transaction/TransactionLog-Jek17.csv.gz").c_str(), F_OK), -1);
}

// The rows as the bus bridge makes them of a board's parameter changes: the Wi-Fi Direct pass
// phrase is masked in the file and so in the download, the other changes keep their values.
TEST_F(DownloadTest, TransactionLogCarriesNoPassPhrase) {
    QoLoopTimers timers;
    QoSystem system;
    QoDevicesWrapper devices;
    AlertBook alerts(system, devices, nullptr);
    struct Core : UnitLogsCore {
        LogInputs logInputs() const override {
            LogInputs inputs;
            inputs.boardAddresses[0] = 17;
            inputs.lastHumidity = 0;
            return inputs;
        }
    } core;
    UnitLogs logs(timers, core, system, devices, alerts);
    const struct {
        uint16_t id;
        bool text;
        std::string oldValue, newValue;  // texts, or numbers in decimal
        std::string expected;            // PARAMETER ID to NEW VALUE
    } cases[] = {
        {0xFE14, true, "Old,Pass\"1", "N3w-pass-phrase-20ch", "WIFI DIRECT PASSWORD,# # # # # #,# # # # # #"},
        {0xFE13, true, "OldNet", "NewNet", "WIFI DIRECT SSID,\"OldNet\",\"NewNet\""},
        {0xFE0C, false, "1", "2", "TOTAL EVS IN SYSTEM,1,2"},
    };
    for (const auto& c : cases) {
        ParameterLogRecord change;
        change.header.boardAddress = 17;
        change.header.unitLetter = 'C';
        change.header.unitNumber = "01";
        change.header.changeSource = 1;
        change.parameterId = c.id;
        change.text = c.text;
        if (c.text) {
            change.oldText = c.oldValue;
            change.newText = c.newValue;
        } else {
            change.oldValue = (uint32_t)std::stoul(c.oldValue);
            change.newValue = (uint32_t)std::stoul(c.newValue);
        }
        logs.update_parameter_transactional_log(change);
    }
    std::string text;
    ASSERT_EQ(download(1, 0, 0, text), -8) << text;
    const std::vector<std::string> got = lines(text);
    ASSERT_EQ(got.size(), 4u) << text;
    EXPECT_EQ(got[0], kTransactionHeader);
    for (size_t k = 0; k < 3; ++k)
        EXPECT_NE(got[k + 1].find(",COOLER-01,eKD," + cases[k].expected + ",,"), std::string::npos) << got[k + 1];
    for (const char* secret : {"Pass", "N3w", "pass-phrase"}) EXPECT_EQ(text.find(secret), std::string::npos) << text;
}

TEST_F(DownloadTest, AlarmAndTransactionLogsWithoutFiles) {
    storeTransactionalLog("17", record(1), kAlarmLogKind);
    // Board 18 is on the bus (it has an operation log) but has no alarm or transaction files.
    mkdir(path("/vum/data/logs/operation/jek18").c_str(), 0755);
    struct Case {
        uint32_t jek, logType;
        std::string expected;
    } cases[] = {
        {18, 2, kTransactionHeader + "\nERROR:Alarm Log is Empty\n"},
        {18, 1, kTransactionHeader + "\nERROR:Transactional Log is Empty\n"},
        {18, 7, kTransactionHeader + "\nERROR:Alarm Log is Empty\n"},
        {17, 7, qotest::readFile(path("/vum/data/logs/alarm/jek17/currentTransaction.csv"))},
    };
    for (const Case& c : cases) {
        std::string text;
        EXPECT_EQ(download(c.logType, 0, 0, text, c.jek), -8) << c.logType;
        EXPECT_EQ(text, c.expected) << "jek " << c.jek << " type " << c.logType;
    }
    EXPECT_NE(cases[3].expected.find(",r1,"), std::string::npos);
}

TEST_F(DownloadTest, OperationRowsOfTheRequestedMinutes) {
    writeDay(kDay1, {0, 606, 607, 608, 609, 610, 1439});  // a complete day: 1440 rows
    writeDay(kDay2, {0, 1, 2, 3, 1439});
    const struct {
        const char* what;
        int64_t start, end;
        std::vector<int64_t> minutes;  // of the rows, from kDay1
    } cases[] = {
        {"10:07:30 to 10:09:59", kDay1 + 36450, kDay1 + 36599, {607, 608, 609}},
        {"across midnight", kDay1 + 60 * 1438, kDay2 + 60 * 1 + 59, {1438, 1439, 1440, 1441}},
        {"end minute before the start minute", kDay1 + 36450, kDay1 + 36000, {}},
    };
    for (const auto& c : cases) {
        std::string text;
        ASSERT_EQ(download(0, c.start, c.end, text), -8) << c.what;
        const std::vector<std::string> got = lines(text);
        ASSERT_EQ(got.size(), c.minutes.size() + 1) << c.what << "\n" << text;
        EXPECT_EQ(got[0], kOperationHeader) << c.what;
        for (size_t k = 0; k < c.minutes.size(); ++k)
            EXPECT_EQ(firstColumn(got[k + 1]), std::to_string(kDay1 + 60 * c.minutes[k])) << c.what;
    }
    // The header is the writer's own.
    EXPECT_EQ(kOperationHeader, kOperationLogHeader);
    // An end before the start day: nothing at all, still packed and sent.
    std::string text;
    EXPECT_EQ(download(0, kDay2 + 60, kDay1 + 60, text), -8);
    EXPECT_EQ(text, "");
}

TEST_F(DownloadTest, AShortOrMissingEarlierDayKeepsTheLaterMinutes) {
    const int64_t kDay3 = kDay2 + 86400;
    writeDay(kDay2, {0, 700, 701});  // stops at 11:41: 702 rows
    writeDay(kDay3, {0, 1, 2, 3, 1439});
    const struct {
        const char* what;
        int64_t start, end;
        std::vector<int64_t> minutes;  // of the rows, from kDay2
    } cases[] = {
        {"short first day", kDay2 + 60 * 700, kDay3 + 60 * 2, {700, 701, 1440, 1441, 1442}},
        {"missing first day", kDay1 + 60 * 5, kDay2 + 60 * 1, {0, 1}},
        {"missing and short days before", kDay1, kDay3 + 60 * 3, {}},
    };
    for (const auto& c : cases) {
        std::string text;
        ASSERT_EQ(download(0, c.start, c.end, text), -8) << c.what;
        const std::vector<std::string> got = lines(text);
        ASSERT_FALSE(got.empty()) << c.what;
        EXPECT_EQ(got[0], kOperationHeader);
        if (c.minutes.empty()) {
            // Every row of both days, each at its own minute.
            ASSERT_EQ(got.size(), 1u + 702 + 4);
            for (size_t k = 1; k < got.size(); ++k) {
                const int64_t minute = k <= 702 ? (int64_t)k - 1 : 1440 + (int64_t)(k - 703);
                ASSERT_EQ(firstColumn(got[k]), std::to_string(kDay2 + 60 * minute)) << k;
            }
            continue;
        }
        ASSERT_EQ(got.size(), c.minutes.size() + 1) << c.what << "\n" << text;
        for (size_t k = 0; k < c.minutes.size(); ++k)
            EXPECT_EQ(firstColumn(got[k + 1]), std::to_string(kDay2 + 60 * c.minutes[k])) << c.what;
    }
    // The widest span a client can ask for: the walk visits the days that have files, and a
    // start before 1970 counts as signed time, not as a row number past every row.
    std::string text;
    ASSERT_EQ(download(0, INT32_MIN, INT32_MAX, text), -8);
    const std::vector<std::string> all = lines(text);
    ASSERT_EQ(all.size(), 1u + 702 + 1440);
    EXPECT_EQ(firstColumn(all[1]), std::to_string(kDay2));
    EXPECT_EQ(firstColumn(all.back()), std::to_string(kDay3 + 60 * 1439));
}

TEST_F(DownloadTest, HumidityColumnWhileTheSpareIoFeatureIsOn) {
    writeDay(kDay1, {0, 1, 1439}, 45);  // with its sensor log
    writeDay(kDay2, {0, 1, 1439});      // none
    gw->spareIO_feature_enable = true;
    std::string text;
    ASSERT_EQ(download(0, kDay1 + 60, kDay2 + 119, text), -8);
    const std::vector<std::string> got = lines(text);
    ASSERT_EQ(got.size(), 1u + 1439 + 2) << text.substr(0, 2000);
    EXPECT_EQ(got[0], kOperationHeader + ",BOX RH(%)");
    EXPECT_EQ(got[0], kOperationHeader + "," + kSensorLogHeader);
    EXPECT_EQ(got[1].substr(got[1].size() - 3), ",45");
    EXPECT_EQ(got[2].substr(got[2].size() - 4), ",N/A");  // the writer's filler of minute 2
    EXPECT_EQ(got[1439].substr(got[1439].size() - 3), ",45");
    for (size_t k : {1440u, 1441u}) EXPECT_EQ(got[k].substr(got[k].size() - 4), ",N/A") << got[k];
    // Switched off: the 25 columns alone.
    gw->spareIO_feature_enable = false;
    ASSERT_EQ(download(0, kDay1 + 60, kDay1 + 60, text), -8);
    EXPECT_EQ(lines(text)[0], kOperationHeader);
    EXPECT_NE(lines(text)[1].substr(lines(text)[1].size() - 3), ",45");
}

TEST_F(DownloadTest, LeavesNoFileAndServesOnlyBoardsWithLogs) {
    storeTransactionalLog("17", record(1), kTransactionLogKind);
    writeDay(kDay1, {0, 1, 2});
    const auto files = [&] { return wgtest::runOutput({"find", path("/vum/data/logs"), "-type", "f"}, 10); };
    const std::string before = files();
    std::string text;
    for (uint32_t kind : {0u, 1u, 2u}) ASSERT_EQ(download(kind, kDay1, kDay1 + 600, text), -8) << kind;
    EXPECT_EQ(files(), before) << "a download left a file behind";
    // A board the bus bridge keeps no log for is refused, and nothing is written for it.
    for (uint32_t kind : {0u, 1u, 2u}) {
        EXPECT_EQ(download(kind, kDay1, kDay1 + 600, text, 4000000000u), -4) << kind;
        EXPECT_EQ(member(text, "code"), "3") << text;
        EXPECT_EQ(member(text, "message"), "Download: no such board [4000000000]");
    }
    EXPECT_EQ(files(), before);
}

TEST_F(DownloadTest, ChecksOfTheClientAndItsTimeStamp) {
    const struct {
        const char* what;
        std::string token, endpoint;
        int result;
        const char* code;
        const char* message;
    } cases[] = {
        {"no token", "", "dl1", -10, "12", "Download: couldn't find user token"},
        {"no endpoint", kToken, "", -4, "13", "Download: couldn't find endpointId"},
        {"no session", kToken, "dl9", -4, "5", "Download: no active connection [dl9]"},
        {"other token", std::string(100, 'x'), "dl1", -10, "14", "Download: invalid user token"},
    };
    uint32_t stamp = 1000;
    for (const auto& c : cases) {
        std::string reply;
        EXPECT_EQ(gw->logDownload().wgw_api_download(c.token, c.endpoint, 17, 1, 0, 0, reply), c.result) << c.what;
        EXPECT_EQ(member(reply, "code"), c.code) << c.what;
        EXPECT_EQ(member(reply, "message"), c.message) << c.what;
        // Refused or not, the session's time stamp moves on when the endpoint names it.
        if (c.endpoint == "dl1") ++stamp;
        EXPECT_EQ(gw->sessions().table()[0].session_timestamp, stamp) << c.what;
        EXPECT_EQ(member(reply, "TimeStamp"), c.endpoint == "dl1" ? std::to_string(stamp) : "1") << c.what;
    }
    EXPECT_EQ(gw->sessions().table()[0].idling_timeout, 10);  // no check passed: no longer idle limit
    std::string reply;
    ASSERT_EQ(gw->logDownload().wgw_api_download(kToken, "dl1", 17, 1, 0, 0, reply), -8);
    ASSERT_EQ(gw->logDownload().wgw_api_download(kToken, "dl1", 17, 1, 0, 0, reply), -8);
    EXPECT_EQ(gw->sessions().table()[0].session_timestamp, stamp + 2);
    EXPECT_EQ(gw->sessions().table()[0].idling_timeout, 70);
    EXPECT_EQ(gw->sessions().table()[0].downloadLogCount, 6);  // 7, then one restart after the second
}

TEST_F(DownloadTest, ThroughTheDispatcherPlainAndSealed) {
    storeTransactionalLog("17", record(1), kTransactionLogKind);
    const WgApiCall call{"127.0.0.1", kToken, 1, "GET", "/api/v1/Endpoints/dl1/Download", "Jek=17&LogType=1", ""};
    std::string plain;
    ASSERT_EQ(mrs_api_handler(&gw->parts(), call, plain), -8);
    const std::string text = unpack(plain);
    ASSERT_EQ(lines(text).size(), 2u);
    EXPECT_EQ(lines(text)[0], kTransactionHeader);

    gw->enableEncryption = "True";
    std::string sealed;
    ASSERT_EQ(mrs_api_handler(&gw->parts(), call, sealed), -8);
    ASSERT_EQ(sealed.size(), plain.size() + crypto_aead_chacha20poly1305_ietf_ABYTES);
    unsigned char key[32], nonce[12];
    ASSERT_TRUE(qo_wgw_key_encryption(kToken, key, nonce));
    std::string opened(sealed.size(), '\0');
    unsigned long long length = 0;
    ASSERT_EQ(crypto_aead_chacha20poly1305_ietf_decrypt((unsigned char*)&opened[0], &length, nullptr,
                                                        (const unsigned char*)sealed.data(), sealed.size(), nullptr,
                                                        0, nonce, key),
              0);
    opened.resize((size_t)length);
    EXPECT_EQ(unpack(opened), text);
}

TEST_F(DownloadTest, OverHttpAsAGzipBody) {
    for (int i = 1; i <= 3; ++i) storeTransactionalLog("17", record(i), kTransactionLogKind);
    auto server = std::make_shared<wg_server>(&gw->parts());
    server->ip = "127.0.0.1";
    server->port = "8095";
    ASSERT_TRUE(server->start());
    const std::string url = "http://127.0.0.1:8095/api/v1/Endpoints/dl1/Download?Jek=17&LogType=1";
    const wgtest::CurlReply got = wgtest::curl({"-H", "User-Token: " + kToken, url});
    const wgtest::CurlReply refused = wgtest::curl({"-H", "User-Token: " + std::string(100, 'x'), url});
    server->stop();
    EXPECT_EQ(got.status, 200);
    for (const char* line : {"Content-Type: application/x-gunzip", "Connection: Keep - Alive",
                             "Server: RavazAzoroDudeve-VUM", "X-Frame-Options: DENY"})
        EXPECT_TRUE(got.hasHeader(line)) << line << "\n" << got.head;
    const std::vector<std::string> text = lines(unpack(got.body));
    ASSERT_EQ(text.size(), 4u);
    EXPECT_EQ(text[0], kTransactionHeader);
    EXPECT_NE(text[3].find(",r3,"), std::string::npos) << text[3];
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(member(refused.body, "code"), "14");
}

// The answer goes out from the download's own thread, and the client that has it may ask again
// at once, before that thread has ended: the first download's place is given back by then.
TEST_F(DownloadTest, TheNextDownloadFindsItsPlaceFreeOnceTheAnswerIsOut) {
    for (int i = 1; i <= 3; ++i) storeTransactionalLog("17", record(i), kTransactionLogKind);
    std::mutex lock;
    std::condition_variable woken;
    bool asked = false, secondAnswered = false;
    int again = 0;
    auto download = [&](std::function<void(int, std::string)> later) {
        std::string reply;
        return gw->logDownload().wgw_api_download(kToken, "dl1", 17, 1, 0, 0, reply, std::move(later));
    };
    const int first = download([&](int, std::string) {
        const int next = download([&](int, std::string) {
            std::lock_guard<std::mutex> guard(lock);
            secondAnswered = true;
            woken.notify_all();
        });
        std::lock_guard<std::mutex> guard(lock);
        again = next;
        asked = true;
        woken.notify_all();
    });
    EXPECT_EQ(first, WgResult::kAnswerLater);
    std::unique_lock<std::mutex> guard(lock);
    ASSERT_TRUE(woken.wait_for(guard, std::chrono::seconds(60), [&] { return asked; }));
    EXPECT_EQ(again, WgResult::kAnswerLater);
    if (again == WgResult::kAnswerLater) {
        EXPECT_TRUE(woken.wait_for(guard, std::chrono::seconds(60), [&] { return secondAnswered; }));
    }
}

// The download places: one download at a time per client, two at once for anyone, and one more
// kept for a session in which a passcode was given; a place is free again once its work ends.
// The work waits on a gate the test opens, so what runs while others run is certain.
TEST(WgDownloads, OnePerClientTwoForAnyoneAndAPlaceForThePasscode) {
    std::mutex gateLock;
    std::condition_variable gateOpened;
    bool open = false;
    std::atomic<int> ran{0};
    auto work = [&](const std::function<void()>&) {
        std::unique_lock<std::mutex> lock(gateLock);
        gateOpened.wait(lock, [&] { return open; });
        ++ran;
    };
    WgDownloads downloads;
    EXPECT_TRUE(downloads.start(work, "10.0.0.2", WgDownloads::kNoPasscode));
    EXPECT_FALSE(downloads.start(work, "10.0.0.2", WgDownloads::kPasscode));  // that address has one running
    EXPECT_TRUE(downloads.start(work, "10.0.0.3", WgDownloads::kNoPasscode));
    EXPECT_FALSE(downloads.start(work, "10.0.0.4", WgDownloads::kNoPasscode));  // a third while two run
    EXPECT_TRUE(downloads.start(work, "10.0.0.9", WgDownloads::kPasscode));    // the owner's place
    EXPECT_FALSE(downloads.start(work, "10.0.0.10", WgDownloads::kPasscode));
    EXPECT_EQ(downloads.running(), 3);
    {
        std::lock_guard<std::mutex> lock(gateLock);
        open = true;
    }
    gateOpened.notify_all();
    ASSERT_TRUE(qotest::waitUntil([&] { return downloads.running() == 0; }, 60000));
    EXPECT_EQ(ran, 3);
    EXPECT_TRUE(downloads.start(work, "10.0.0.4", WgDownloads::kNoPasscode));
}

// Three holders of the Basic passcode download at once, from three addresses (the local
// instance's clients) or as three sessions of the relay (the remote instance's): they hold
// every place they may take, and the Expert's download still starts. Nobody else's does.
TEST(WgDownloads, BasicHoldersNeverKeepTheExpertOut) {
    struct Case {
        const char* instance;
        std::vector<std::string> holders;
        std::string another, expert;
    };
    const Case cases[] = {
        {"local", {"10.0.0.2", "10.0.0.3", "10.0.0.4"}, "10.0.0.5", "10.0.0.9"},
        {"remote", {"session t2", "session t3", "session t4"}, "session t5", "session t9"},
    };
    for (const Case& c : cases) {
        std::mutex gateLock;
        std::condition_variable gateOpened;
        bool open = false;
        auto work = [&](const std::function<void()>&) {
            std::unique_lock<std::mutex> lock(gateLock);
            gateOpened.wait(lock, [&] { return open; });
        };
        WgDownloads downloads;
        for (const std::string& holder : c.holders)
            EXPECT_TRUE(downloads.start(work, holder, WgDownloads::kPasscode)) << c.instance << " " << holder;
        EXPECT_FALSE(downloads.start(work, c.another, WgDownloads::kPasscode)) << c.instance;
        EXPECT_FALSE(downloads.start(work, c.another, WgDownloads::kNoPasscode)) << c.instance;
        EXPECT_TRUE(downloads.start(work, c.expert, WgDownloads::kExpert)) << c.instance;
        EXPECT_FALSE(downloads.start(work, c.another, WgDownloads::kExpert)) << c.instance;  // all held now
        {
            std::lock_guard<std::mutex> lock(gateLock);
            open = true;
        }
        gateOpened.notify_all();
        ASSERT_TRUE(qotest::waitUntil([&] { return downloads.running() == 0; }, 60000)) << c.instance;
    }
}

// A client that has its answer asks again at once: its place was given back before the answer
// went, though the thread that sent it has not ended yet. It was "busy" for the owner's next
// download when the thread had not ended.
TEST(WgDownloads, APlaceGivenBackBeforeTheAnswerIsFreeForTheSameClient) {
    std::mutex gateLock;
    std::condition_variable gateOpened;
    bool given = false, open = false;
    auto answered = [&](const std::function<void()>& giveBack) {
        giveBack();
        std::unique_lock<std::mutex> lock(gateLock);
        given = true;
        gateOpened.notify_all();
        gateOpened.wait(lock, [&] { return open; });  // the answer still on its way
    };
    WgDownloads downloads;
    ASSERT_TRUE(downloads.start(answered, "10.0.0.9", WgDownloads::kPasscode));
    {
        std::unique_lock<std::mutex> lock(gateLock);
        ASSERT_TRUE(gateOpened.wait_for(lock, std::chrono::seconds(60), [&] { return given; }));
    }
    EXPECT_TRUE(downloads.start([](const std::function<void()>&) {}, "10.0.0.9", WgDownloads::kPasscode));
    // The places count only the downloads that hold one: the first holds none.
    EXPECT_TRUE(downloads.start([](const std::function<void()>&) {}, "10.0.0.2", WgDownloads::kNoPasscode));
    {
        std::lock_guard<std::mutex> lock(gateLock);
        open = true;
    }
    gateOpened.notify_all();
    ASSERT_TRUE(qotest::waitUntil([&] { return downloads.running() == 0; }, 60000));
}

}  // namespace
