// qo_firmware_manager as it runs: started by pid under a temporary root with the real broker,
// packages made by fwpack with a key made at run time, and test components standing in for
// the download manager, the bus bridge, the remote gateway and the USB thread.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "broker_test_support.h"
#include "fw_test_support.h"
#include "qo_program.h"

namespace fs = std::filesystem;
using brokertest::kPatienceMs;
using qotest::countOf;
using qotest::readFile;
using qotest::writeFile;

namespace {

constexpr char kBoardZip[] = "/vum/fw/KRYOVANTEX_JEK_03_01_0050.zip";
constexpr char kControllerZip[] = "/vum/fw/VUM_01_04_0400.zip";

std::string usbRequest(const std::vector<std::pair<int, std::string>>& packages) {
    std::string doc = "{\"fwm\":{\"fwmusbupdate\":{\"source\":{\"source\":\"USB\"},\"packagedetails\":[";
    for (size_t i = 0; i < packages.size(); ++i) {
        if (i) doc += ",";
        doc += "{\"id\":" + std::to_string(packages[i].first) + ",\"path\":\"" + packages[i].second +
               "\",\"size\":1000,\"deviceAddress\":\"1\"}";
    }
    return doc + "]}}}";
}

std::string devUpdate(int id, const std::string& status, const std::string& path) {
    return "{\"fwm\":{\"fwmdevupdate\":{\"id\":" + std::to_string(id) + ",\"status\":\"" + status + "\",\"path\":\"" +
           path + "\",\"deviceAddress\":\"1\"}}}";
}

// A devices document whose board 0 holds the features given as (id, fid, value).
std::string devicesDoc(const std::vector<std::tuple<int, int, std::string>>& features) {
    std::string doc = "{\"devices\":[{\"id\":0,\"device\":{\"features\":[";
    for (size_t i = 0; i < features.size(); ++i) {
        if (i) doc += ",";
        doc += "{\"id\":" + std::to_string(std::get<0>(features[i])) + ",\"feature\":{\"fid\":" +
               std::to_string(std::get<1>(features[i])) + ",\"values\":[{\"id\":0,\"value\":\"" +
               std::get<2>(features[i]) + "\"}]}}";
    }
    return doc + "]}}]}";
}

std::string timeDoc(time_t seconds) {
    return "{\"system\":{\"clock\":{\"offset\":0,\"dstOffset\":0},\"time\":{\"currentTime\":\"" +
           std::to_string(seconds) + "\"}}}";
}

class FwManager : public ::testing::Test {
protected:
    void SetUp() override {
        rig_ = std::make_unique<fwtest::PackageRig>();
        rig_->addProgram("systemctl", std::string(QO_TEST_STANDINS) + "/systemctl");
        broker_ = std::make_unique<brokertest::BrokerProcess>();
        peer_ = std::make_unique<brokertest::Component>(QO_CMP_ID_FW_DLMGR, "/fwt_peer");
        watch_ = std::make_unique<brokertest::Component>(QO_CMP_ID_USBMGR, "/fwt_watch", 24, 2048);
        watch_->request("subscribe", "/fwm;/rgw;/usb");
        ASSERT_TRUE(watch_->settle());
    }

    void TearDown() override {
        if (program_) program_->stop();
        program_.reset();
        watch_.reset();
        peer_.reset();
        broker_.reset();
        rig_.reset();
    }

    std::string at(const std::string& fixed) const { return rig_->root() + fixed; }

    // Starts the program at the time scale and waits until its loop runs; queue memory held by
    // other tests is waited for. `answeredMs`, when given, gets the time from the program's
    // register (after its own start pause) to its first start-up answer handled, as seen in
    // its log.
    void start(long scale, std::vector<std::string> args = {}, std::map<std::string, std::string> env = {},
               long* answeredMs = nullptr) {
        args.insert(args.begin(), QO_FWMGR_PROGRAM);
        const auto begin = std::chrono::steady_clock::now();
        std::chrono::steady_clock::time_point registered;
        while (true) {
            // A log file of its own per start: an earlier run's lines must not satisfy a wait.
            env.insert({{"QO_TIME_SCALE", std::to_string(scale)}, {"QO_MQ_MAXMSG", "6"}, {"QO_MQ_MSGSIZE", "8192"}});
            program_ = std::make_unique<qotest::ProgramProcess>("fwmgr" + std::to_string(++starts_), rig_->root(),
                                                                args, env);
            bool registerSeen = false;
            program_->waitFor(
                [&] {
                    const std::string log = program_->log();
                    if (!registerSeen && log.find("FWMGR-MAIN:: Register success") != std::string::npos) {
                        registerSeen = true;
                        registered = std::chrono::steady_clock::now();
                    }
                    return log.find("Ports data =") != std::string::npos ||
                           log.find("Message queue failed to open") != std::string::npos;
                },
                kPatienceMs);
            if (program_->log().find("Ports data =") != std::string::npos) break;
            program_->stop();
            ASSERT_LT(qotest::msSince(begin), qotest::kQueueMemoryWaitMs) << program_->log();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        // The start-up answers have been handled once the stale template was cleared.
        ASSERT_TRUE(waitLog("node is stale, clean it up"));
        if (answeredMs) *answeredMs = qotest::msSince(registered);
    }

    bool waitLog(const std::string& text, int count = 1, int ms = kPatienceMs) {
        return program_->waitFor([&] { return countOf(program_->log(), text) >= count; }, ms);
    }

    void publish(const std::string& doc) {
        peer_->request("publish", doc);
        ASSERT_TRUE(peer_->settle());
    }

    std::string get(const std::string& path) {
        peer_->request("get", path);
        return peer_->next();
    }

    // The next notification on the watcher holding every text, or "".
    std::string watchFor(const std::vector<std::string>& texts, int ms = kPatienceMs) {
        const auto begin = std::chrono::steady_clock::now();
        while (qotest::msSince(begin) < ms) {
            const std::string m = watch_->next(int(ms - qotest::msSince(begin)));
            if (m.empty()) return "";
            bool all = true;
            for (const auto& t : texts) all = all && m.find(t) != std::string::npos;
            if (all) return m;
        }
        return "";
    }

    // The image path posted for a device, read from the notification.
    std::string postedPath(int id) {
        const std::string m = watchFor({"fwmdevimages", "\"id\":" + std::to_string(id), "\"path\":\"/"});
        const size_t p = m.find("\"path\":\"");
        if (p == std::string::npos) return "";
        const size_t start = p + 8;
        return m.substr(start, m.find('"', start) - start);
    }

    // A package with one generated binary "app.bin", or the binaries the extra options name.
    std::string pack(const std::string& type, const std::string& version, std::vector<std::string> extra = {}) {
        std::vector<std::string> args{"--type", type, "--version", version};
        if (extra.empty()) args.insert(args.end(), {"--bin", "app.bin"});
        args.insert(args.end(), extra.begin(), extra.end());
        const std::string zip = rig_->pack(args, at("/vum/fw"));
        if (zip.empty()) {
            std::vector<std::string> argv{"fwpack", "--key", rig_->key()};
            argv.insert(argv.end(), args.begin(), args.end());
            argv.insert(argv.end(), {"--out", at("/vum/fw")});
            ADD_FAILURE() << "fwpack: " << rig_->run(argv).output;
        }
        return zip;
    }

    std::string standins() const { return readFile(at("/standins.log")); }

    std::unique_ptr<fwtest::PackageRig> rig_;
    std::unique_ptr<brokertest::BrokerProcess> broker_;
    std::unique_ptr<brokertest::Component> peer_, watch_;
    std::unique_ptr<qotest::ProgramProcess> program_;
    int starts_ = 0;
};

// ---- Start-up ----

TEST_F(FwManager, StartPublishesVersionAndClearsOnlyTheExactStaleText) {
    for (const char* value : {"yes", "no"}) {
        SCOPED_TRACE(value);
        start(1000, {"-l", value});
        EXPECT_TRUE(waitLog(std::string("Log option read as ") + (value[0] == 'y' ? "1" : "0"))) << program_->log();
        const std::string ports = get("/system/ports");
        EXPECT_NE(ports.find("{\"id\":8,\"port\":{"), std::string::npos) << ports;
        for (const char* field : {"\"swRevision\":\"01.03.0372\"", "\"name\":\"VUM\"", "\"type\":\"VUM\""})
            EXPECT_NE(ports.find(field), std::string::npos) << ports;
        const int stale = countOf(program_->log(), "node is stale, clean it up");
        publish("{\"fwm\":{\"fwmdevimagesInt\": {\"binary\": [{\"id\":0,\"path\":\"x\"}]}}}");
        publish("{\"fwm\":{\"fwmdevimagesInt\":{\"binary\":[{\"id\":0,\"path\":\"x\"}]}}}");
        EXPECT_TRUE(waitLog("node is stale, clean it up", stale + 1));
        ASSERT_TRUE(waitLog("FWM-FWMGR-CORE:: Reset entered", 1));
        EXPECT_EQ(countOf(program_->log(), "node is stale, clean it up"), stale + 1) << program_->log();
        program_->stop();
    }
}

TEST_F(FwManager, MainQueueThatCannotBeMadeEndsTheProgram) {
    program_ = std::make_unique<qotest::ProgramProcess>(
        "fwmgr", rig_->root(), std::vector<std::string>{QO_FWMGR_PROGRAM},
        std::map<std::string, std::string>{{"QO_TIME_SCALE", "1000"}, {"QO_MQ_MSGSIZE", "99000000"}});
    EXPECT_EQ(program_->waitExit(kPatienceMs), 1) << program_->log();
    EXPECT_NE(program_->log().find("cannot create the queue /fwmgr"), std::string::npos);
}

// Killed while the broker keeps sending to it (its clock, ten times a second): once its queue
// is full, the broker keeps what does not fit, finds no process holding it and lets it go,
// so the other programs' requests are answered at once while it is down, and the program
// started again is answered as soon as it asks (it registers and subscribes anew).
TEST_F(FwManager, KilledBehindAFullQueueIsLetGoAndAnsweredAtOnceWhenBack) {
    constexpr long kScale = 5;  // the start's pause of 10 s takes 2 s
    start(kScale);
    // A slow start (the sanitizers) may fill its queue for a moment while it lives: only what
    // follows the kill counts.
    const std::string waitLine = "\"/fwmgr\" queue : queue full, its messages wait in the broker";
    const int fullBefore = countOf(broker_->log(), waitLine);
    ASSERT_EQ(kill(program_->pid(), SIGKILL), 0);
    ASSERT_EQ(program_->waitExit(kPatienceMs), 128 + SIGKILL);
    for (int i = 0; i < 30; ++i) {
        peer_->request("publish", timeDoc(1700000000 + i));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Thirty notifications for a queue of six: no waiting at all, and the dead one let go. A
    // broker that waited on the dead queue would answer its wait late for each of the 24 that
    // do not fit: bounded at 10 s, which a slow machine's answer stays well within.
    constexpr long kAtOnceMs = 10000;
    auto answeredWithin = [&](const char* tag) {
        const auto asked = std::chrono::steady_clock::now();
        watch_->request("get", "/version", tag);
        const std::string answer = watchFor({std::string("sender_id:") + tag + ";"}, 30000);
        EXPECT_FALSE(answer.empty()) << broker_->log();
        return qotest::msSince(asked);
    };
    EXPECT_LT(answeredWithin("down"), kAtOnceMs) << broker_->log();
    const std::string id = std::to_string((int)QO_CMP_ID_FWMGR_MNRT);
    // One stretch, one line: at once, or at the end of the broker's minute when a start's
    // stretch was told within it (then summed with anything still untold).
    EXPECT_TRUE(qotest::waitUntil([&] { return countOf(broker_->log(), waitLine) > fullBefore; },
                                  60000 + kPatienceMs))
        << broker_->log();
    EXPECT_EQ(countOf(broker_->log(), waitLine), fullBefore + 1) << broker_->log();
    EXPECT_EQ(countOf(broker_->log(), "mq_send: failed"), 0) << broker_->log();
    EXPECT_EQ(countOf(broker_->log(), "Component " + id + " let go: no process holds its queue"), 1)
        << broker_->log();

    // Back: its start-up gets are answered at once, and what it follows reaches it again.
    // Timed from its register, not from its start: the start's pause is its own, and so is
    // the time a loaded machine takes to start a process (a second or two under the
    // sanitizers). A broker still behind on its waits for the dead queue shows as seconds.
    long answered = 0;
    start(kScale, {}, {}, &answered);
    EXPECT_LT(answered, kAtOnceMs) << program_->log();
    const int stale = countOf(program_->log(), "node is stale, clean it up");
    publish("{\"fwm\":{\"fwmdevimagesInt\":{\"binary\":[{\"id\":0,\"path\":\"x\"}]}}}");
    EXPECT_TRUE(waitLog("node is stale, clean it up", stale + 1)) << program_->log();
    EXPECT_LT(answeredWithin("back"), kAtOnceMs) << broker_->log();
}

// ---- Local board package ----

TEST_F(FwManager, BoardPackagePostedCompletedAndNextRequestTaken) {
    ASSERT_FALSE(pack("jek", "03_01_0050").empty());
    start(50);
    publish(usbRequest({{1, kBoardZip}}));
    const std::string path = postedPath(1);
    ASSERT_FALSE(path.empty()) << program_->log();
    EXPECT_NE(get("/fwm/fwmdevimages").find("\"id\":1"), std::string::npos);

    publish(usbRequest({{1, kBoardZip}}));
    EXPECT_TRUE(waitLog("cannot preempt on going USB update")) << program_->log();

    publish(devUpdate(1, "FIRMWARE_UPDATE_COMPLETE", "/vum/fw/other.bin"));
    EXPECT_TRUE(waitLog("not matching with saved path"));
    EXPECT_TRUE(fs::exists(at(kBoardZip)));

    // The start-up reset logged the same line: the next one is the reset after this report,
    // which empties the firmware folder before the next package may be made there.
    const int resets = countOf(program_->log(), "FWM-FWMGR-CORE:: Reset entered from state: 0");
    publish(devUpdate(1, "FIRMWARE_UPDATE_COMPLETE", path));
    const std::string details = watchFor({"fwmversiondetails"});
    for (const char* field : {"\"id\":1", "\"major\":3", "\"minor\":1", "\"build\":50", "\"deviceType\":\"jek\""})
        EXPECT_NE(details.find(field), std::string::npos) << details;
    ASSERT_TRUE(waitLog("FWM-FWMGR-CORE:: Reset entered from state: 0", resets + 1));
    EXPECT_FALSE(fs::exists(at(kBoardZip)));

    ASSERT_FALSE(pack("jek", "03_01_0051").empty());
    publish(usbRequest({{1, "/vum/fw/KRYOVANTEX_JEK_03_01_0051.zip"}}));
    EXPECT_NE(postedPath(1).find("KRYOVANTEX_JEK_03_01_0051"), std::string::npos) << program_->log();
}

// A failed report and a board that never reports both end the update, remove the packages and
// switch the LED off; the machine then takes requests again.
TEST_F(FwManager, BoardFailureAndSilenceEndTheUpdate) {
    for (const bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "no report" : "FAILED");
        ASSERT_FALSE(pack("jek", "03_01_0050").empty());
        start(silent ? 1000 : 50);
        publish(usbRequest({{1, kBoardZip}}));
        const std::string path = postedPath(1);
        ASSERT_FALSE(path.empty()) << program_->log();
        if (!silent) {
            publish(devUpdate(1, "FIRMWARE_UPDATE_FAILED", path));
        }
        EXPECT_FALSE(watchFor({"fwmUI", "\"flashLED\":false"}).empty());
        if (silent) {
            EXPECT_TRUE(waitLog("No complete/fail status received from TSTAT, so removing image from SD"));
        }
        EXPECT_TRUE(program_->waitFor([&] { return !fs::exists(at(kBoardZip)); }, kPatienceMs));
        ASSERT_FALSE(pack("jek", "03_01_0050").empty());
        publish(usbRequest({{1, kBoardZip}}));
        EXPECT_FALSE(postedPath(1).empty()) << program_->log();
        program_->stop();
        fs::remove_all(at("/vum/fw"));
        fs::create_directories(at("/vum/fw"));
        watch_->drain();
    }
}

// ---- Board version from the devices node ----

TEST_F(FwManager, BoardVersionTable) {
    start(1000);
    struct Case {
        std::vector<std::tuple<int, int, std::string>> features;
        std::string expect;
    };
    const std::vector<Case> cases = {
        {{{0, 11, "3.1.120"}}, "TSTAT version  received= TSTAT_03_01_120"},
        {{{0, 11, "3.1.1200"}}, "TSTAT version  received= TSTAT_03_01_1200"},
        {{{0, 5, "x"}, {1, 11, "3.1.50"}}, "TSTAT version  received= TSTAT_03_01_050"},
        {{{0, 5, "x"}, {1, 6, "y"}, {3, 11, "4.0.100"}}, "featuresId=2 not found"},
        {{{0, 11, "v3.1.1"}}, "error in reading version = v3.1.1"},
    };
    for (const auto& c : cases) {
        publish(devicesDoc(c.features));
        EXPECT_TRUE(waitLog(c.expect)) << c.expect;
    }
    EXPECT_EQ(countOf(program_->log(), "TSTAT_04_00_100"), 0);
    publish("{\"system\":{\"time\":{\"currentTime\":\"abc\"}}}");
    EXPECT_TRUE(waitLog("currentTime is not a number"));
    publish(devicesDoc({{0, 11, "3.1.121"}}));
    EXPECT_TRUE(waitLog("TSTAT_03_01_121"));
    EXPECT_TRUE(program_->running());
}

// ---- A board update pending since before a restart ----

TEST_F(FwManager, PendingBoardUpdateEndsByVersionOrTimeOut) {
    for (const bool reported : {false, true}) {
        SCOPED_TRACE(reported ? "board reports the version" : "time-out");
        writeFile(at("/vum/fw/TstatDevStatus.txt"), "JEK_03_01_0050\n");
        ASSERT_FALSE(pack("jek", "03_01_0060").empty());
        start(reported ? 50 : 1000);
        publish(usbRequest({{1, "/vum/fw/KRYOVANTEX_JEK_03_01_0060.zip"}}));
        EXPECT_TRUE(waitLog("Rejected a new FW update request USB IP: 1")) << program_->log();
        if (reported) {
            publish(devicesDoc({{0, 11, "3.1.50"}}));
            EXPECT_TRUE(waitLog("Cancelled the TSTAT FW update")) << program_->log();
        } else {
            EXPECT_TRUE(waitLog("FWM-FWMGR-CORE:: Reset entered from state: 9")) << program_->log();
        }
        EXPECT_TRUE(program_->waitFor([&] { return !fs::exists(at("/vum/fw/TstatDevStatus.txt")); }, kPatienceMs));
        ASSERT_FALSE(pack("jek", "03_01_0060").empty());
        publish(usbRequest({{1, "/vum/fw/KRYOVANTEX_JEK_03_01_0060.zip"}}));
        EXPECT_FALSE(postedPath(1).empty()) << program_->log();
        program_->stop();
        fs::remove_all(at("/vum/fw"));
        fs::create_directories(at("/vum/fw"));
        watch_->drain();
    }
}

// ---- Remote updates ----

TEST_F(FwManager, ClaimedControllerPollsOnTheFirstTickAndTheNextTwo) {
    publish("{\"serverAssigned\":{\"claimStatus\":\"claimed\",\"security\":{\"moqToken\":{\"encoded\":\"SeCrEtTok3n\"}}}}");
    publish("{\"fwm\":{\"fwmAutoOn\":{\"auto_on\":true}}}");
    start(1000);
    EXPECT_TRUE(waitLog("PollTimerCallBack auto", 6));
    int polls = 0;
    while (!watchFor({"getFirmwareList"}, 300).empty()) ++polls;
    EXPECT_EQ(polls, 3) << program_->log();
    EXPECT_EQ(program_->log().find("SeCrEtTok3n"), std::string::npos);
}

TEST_F(FwManager, UnclaimedControllerNeverPolls) {
    publish("{\"fwm\":{\"fwmAutoOn\":{\"auto_on\":true}}}");
    start(1000);
    publish("{\"fwm\":{\"fwmUI\":{\"check_fw\":true}}}");
    EXPECT_TRUE(waitLog("PollTimerCallBack auto", 5));
    EXPECT_TRUE(watchFor({"getFirmwareList"}, 300).empty());
    EXPECT_GE(countOf(program_->log(), "not sent as system is not claimed yet"), 1);
}

// The ticks the log shows before the nth line holding the text.
int ticksBefore(const std::string& log, const std::string& text, int nth) {
    size_t at = 0;
    for (int i = 0; i < nth; ++i) {
        at = log.find(text, i == 0 ? 0 : at + 1);
        if (at == std::string::npos) return -1;
    }
    return countOf(log.substr(0, at), "PollTimerCallBack auto");
}

std::string filesDoc(const std::string& path, int type, int size, int major, int minor, int build) {
    return "{\"fwm\":{\"fwmFiles\":[{\"id\":0,\"deviceType\":\"" + std::string(type == 0 ? "vum" : "jek") +
           "\",\"path\":\"https://fw.example.invalid/files/" + path + "\",\"size\":" + std::to_string(size) +
           ",\"major\":" + std::to_string(major) + ",\"minor\":" + std::to_string(minor) +
           ",\"build\":" + std::to_string(build) + ",\"description\":\"d\",\"deviceModel\":\"m\"}]}}";
}

std::string downloadReport(int id, int qid, const std::string& dst, const std::string& status) {
    return "{\"fwm\":{\"fwmdownloadinfo\":[{\"id\":" + std::to_string(id) + ",\"Qid\":" + std::to_string(qid) +
           ",\"dst\":\"" + dst + "\",\"downloadstatus\":\"" + status + "\"}]}}";
}

TEST_F(FwManager, RemoteControllerListDownloadsAndEndsInTheImage) {
    const std::string zip = pack("vum", "01_04_0400");
    ASSERT_FALSE(zip.empty());
    start(1000);
    publish(filesDoc("VUM_01_04_0400.zip", 0, 5000, 1, 4, 400));
    const std::string request = watchFor({"fwmdownloadinfo", "DL_INIT"});
    ASSERT_FALSE(request.empty()) << program_->log();
    for (const char* field :
         {"\"id\":0", "\"id\":1", "\"Qid\":0", "\"dst\":\"/vum/fw/VUM_01_04_0400.zip\"", "\"Qid\":2", "\"totalbytes\":64",
          "\"dst\":\"/vum/fw/VUM_01_04_0400.hash\"", "\"src\":\"https://fw.example.invalid/files/VUM_01_04_0400.zip\""})
        EXPECT_NE(request.find(field), std::string::npos) << field << "\n" << request;
    EXPECT_LT(request.find("\"Qid\":0"), request.find("\"Qid\":2"));
    publish(downloadReport(0, 0, kControllerZip, "DL_COMPLETE"));
    publish(downloadReport(1, 2, "/vum/fw/VUM_01_04_0400.hash", "DL_COMPLETE"));
    const std::string path = postedPath(0);
    EXPECT_NE(path.find("/vum/fw/VUM_01_04_0400/app.bin"), std::string::npos) << program_->log();
}

TEST_F(FwManager, RemoteDownloadFailureResetsAndKeepsTheFiles) {
    ASSERT_FALSE(pack("vum", "01_04_0400").empty());
    start(1000);
    publish(filesDoc("VUM_01_04_0400.zip", 0, 5000, 1, 4, 400));
    ASSERT_FALSE(watchFor({"fwmdownloadinfo", "DL_INIT"}).empty());
    publish(downloadReport(0, 0, kControllerZip, "DL_FAILED"));
    EXPECT_TRUE(waitLog("Reset entered from state: 3")) << program_->log();
    EXPECT_TRUE(fs::exists(at(kControllerZip)));
    // A new list is taken at once.
    publish(filesDoc("VUM_01_04_0400.zip", 0, 5000, 1, 4, 400));
    EXPECT_FALSE(watchFor({"fwmdownloadinfo", "DL_INIT"}).empty());
}

// A controller package whose zip digest fails is asked for again 30 ticks later, at most
// twice.
TEST_F(FwManager, DigestFailureRetriedAfterThirtyTicksTwiceAtMost) {
    publish("{\"serverAssigned\":{\"claimStatus\":\"claimed\"}}");
    publish("{\"fwm\":{\"fwmAutoOn\":{\"auto_on\":true}}}");
    start(2000);
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        watch_->drain(20);  // a full watcher queue would hold the broker up
        ASSERT_FALSE(pack("vum", "01_04_0400", {"--bin", "app.bin", "--upper-hash"}).empty());
        publish(filesDoc("VUM_01_04_0400.zip", 0, 5000, 1, 4, 400));
        ASSERT_FALSE(watchFor({"fwmdownloadinfo", "DL_INIT"}).empty()) << program_->log();
        publish(downloadReport(0, 0, kControllerZip, "DL_COMPLETE"));
        publish(downloadReport(1, 2, "/vum/fw/VUM_01_04_0400.hash", "DL_COMPLETE"));
        ASSERT_TRUE(waitLog("Issue in Hash generation of zip file", round)) << program_->log();
        watch_->drain(20);
        if (round < 3) {
            ASSERT_TRUE(waitLog("Polling rmeote update due to hash fail", round)) << program_->log();
            // Ticks are counted in the program's own log, so a slow test cannot miscount them.
            const std::string log = program_->log();
            const int waited = ticksBefore(log, "Polling rmeote update due to hash fail", round) -
                               ticksBefore(log, "Issue in Hash generation of zip file", round);
            EXPECT_EQ(waited, 29) << log;  // the count set at the failure reaches 30 on the 29th tick
        } else {
            const int ticks = countOf(program_->log(), "PollTimerCallBack auto");
            EXPECT_TRUE(waitLog("PollTimerCallBack auto", ticks + 35));
            EXPECT_EQ(countOf(program_->log(), "Polling rmeote update due to hash fail"), 2);
        }
    }
}

// A new request while a remote download runs.
TEST_F(FwManager, PreemptionOfARunningDownload) {
    struct Case {
        const char* name;
        std::string request;
        bool inProgressVersion;
        const char* expect;
    };
    const std::vector<Case> cases = {
        {"controller list", filesDoc("VUM_01_05_0500.zip", 0, 5000, 1, 5, 500), true, "Cancelled the previous download"},
        {"board-only list", filesDoc("KRYOVANTEX_JEK_03_01_0050.zip", 1, 5000, 3, 1, 50), true,
         "Rejected a new FW update request USB IP: 0"},
        {"no version in progress", filesDoc("VUM_01_05_0500.zip", 0, 5000, 1, 5, 500), false,
         "MOQ IP Version is empty"},
    };
    start(1000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A running download: of a controller package (a version in progress), or of a board
        // package alone (none).
        publish(c.inProgressVersion ? filesDoc("VUM_01_04_0400.zip", 0, 5000, 1, 4, 400)
                                    : filesDoc("KRYOVANTEX_JEK_03_01_0040.zip", 1, 5000, 3, 1, 40));
        ASSERT_FALSE(watchFor({"fwmdownloadinfo", "DL_INIT"}).empty()) << program_->log();
        const int before = countOf(program_->log(), c.expect);
        publish(c.request);
        EXPECT_TRUE(waitLog(c.expect, before + 1)) << program_->log();
        // Back to idle for the next case.
        const int resets = countOf(program_->log(), "Reset entered from state: 3");
        publish(downloadReport(0, 0, "/vum/fw/x.zip", "DL_FAILED"));
        ASSERT_TRUE(waitLog("Reset entered from state: 3", resets + 1)) << program_->log();
        watch_->drain();
        peer_->drain();
    }
}

// The daily poll falls on the first tick of hour 4 (tree time) whose minute is not below the
// tick's draw; once in that hour.
TEST_F(FwManager, DailyPollAtFourOnce) {
    publish("{\"serverAssigned\":{\"claimStatus\":\"claimed\"}}");
    publish("{\"fwm\":{\"fwmAutoOn\":{\"auto_on\":true}}}");
    start(1000);
    publish(timeDoc(time_t(86400) * 19000 + 3 * 3600 + 59 * 60));
    EXPECT_TRUE(waitLog("Hour: 3 Min: 59"));
    publish(timeDoc(time_t(86400) * 19000 + 4 * 3600 + 59 * 60));
    EXPECT_TRUE(waitLog("Remote Download Polled")) << program_->log();
    const int ticks = countOf(program_->log(), "Hour: 4 Min: 59");
    EXPECT_TRUE(waitLog("Hour: 4 Min: 59", ticks + 4));
    EXPECT_EQ(countOf(program_->log(), "Remote Download Polled"), 1);
}

TEST_F(FwManager, UserCheckAsksForTheList) {
    publish("{\"serverAssigned\":{\"claimStatus\":\"claimed\"}}");
    publish("{\"fwm\":{\"fwmAutoOn\":{\"auto_on\":false}}}");
    start(1000);
    publish("{\"fwm\":{\"fwmAutoOn\":{\"auto_on\":false}}}");
    publish("{\"fwm\":{\"fwmUI\":{\"check_fw\":true}}}");
    EXPECT_FALSE(watchFor({"getFirmwareList"}).empty()) << program_->log();
}

// Started with -o and its own serial (the default record: no EEPROM, the serial from
// snum_mac.txt), the controller mounts the stick again on the second tick after an installation.
TEST_F(FwManager, RepeatTestRemountsAfterAnInstallation) {
    fs::create_directories(at("/dev"));
    fs::create_directories(at("/vum/data"));
    writeFile(at("/dev/i2c-0"), "");
    writeFile(at("/vum/data/snum_mac.txt"), "SN0012345678ABCD\n00:11:22:33:44:55\n");
    ASSERT_FALSE(pack("jek", "03_01_0050").empty());
    start(100, {"-o", "VUM_5678ABCD"});
    ASSERT_TRUE(waitLog("Serial number from EEPROM: VUM_5678ABCD")) << program_->log();
    publish(usbRequest({{1, kBoardZip}}));
    const std::string path = postedPath(1);
    ASSERT_FALSE(path.empty()) << program_->log();
    publish(devUpdate(1, "FIRMWARE_UPDATE_COMPLETE", path));
    EXPECT_FALSE(watchFor({"\"usb\"", "\"mounted\":true"}).empty()) << program_->log();
    // The program logs the post after sending it: the message can arrive first.
    EXPECT_TRUE(waitLog("Posted Mounted JSON")) << program_->log();
    EXPECT_EQ(countOf(program_->log(), "Posted Mounted JSON"), 1);
}

}  // namespace

// ---- USB package thread ----

namespace {

std::vector<int> progressValues(const std::vector<std::string>& messages) {
    std::vector<int> values;
    const std::string key = "\"percentagedownload\":";
    for (const auto& m : messages)
        for (size_t at = m.find(key); at != std::string::npos; at = m.find(key, at + 1)) {
            const int v = std::atoi(m.c_str() + at + key.size());
            if (v != 0) values.push_back(v);  // 0 is the main loop's reset
        }
    return values;
}

}  // namespace

// What a stick holds decides what is copied and announced. The machine waits in FWM_DEVUPD
// meanwhile, so the main loop refuses the announcements and leaves the copies alone.
TEST_F(FwManager, StickContentsTable) {
    struct Case {
        const char* name;
        std::vector<std::string> files;
        std::vector<int> progress;
        std::string announced;  // the packagedetails paths' file names ("|" between), "" for none
    };
    const std::vector<Case> cases = {
        {"controller pair", {"VUM_01_03_0400.zip", "VUM_01_03_0400.hash"}, {10, 30, 50, 100}, "VUM_01_03_0400.zip"},
        {"board pair", {"KRYOVANTEX_JEK_03_00_012.zip", "KRYOVANTEX_JEK_03_00_012.hash"}, {10, 100},
         "KRYOVANTEX_JEK_03_00_012.zip"},
        {"both", {"VUM_01_03_0400.zip", "VUM_01_03_0400.hash", "KRYOVANTEX_JEK_03_00_012.zip", "KRYOVANTEX_JEK_03_00_012.hash"},
         {10, 30, 50, 100}, "VUM_01_03_0400.zip|KRYOVANTEX_JEK_03_00_012.zip"},
        {"zip without its digest", {"VUM_01_03_0400.zip", "VUM_01_03_0372.hash"}, {10, 100}, ""},
        {"failing name", {"VUM_1_03_0400.zip", "VUM_1_03_0400.hash"}, {10, 100}, ""},
        {"two controller zips", {"VUM_01_03_0372.zip", "VUM_01_03_0372.hash", "VUM_01_03_0400.zip", "VUM_01_03_0400.hash"},
         {10, 30, 50, 100}, "VUM_01_03_0400.zip"},
        {".zip inside the name", {"VUM_01.zip.txt", "VUM_01.hash"}, {10, 100}, ""},
        {".zip.zip", {"VUM_01_03_0400.zip.zip", "VUM_01_03_0400.zip.hash"}, {10, 30, 50, 100}, "VUM_01_03_0400.zip.zip"},
        {"shell text in the name", {"VUM_01_03_0400.zip;touch ran;.zip", "VUM_01_03_0400.zip;touch ran;.hash"},
         {10, 30, 50, 100}, "VUM_01_03_0400.zip;touch ran;.zip"},
    };
    writeFile(at("/vum/fw/TstatDevStatus.txt"), "JEK_03_01_0050\n");
    start(20);  // the pending board update outlasts the table
    ASSERT_TRUE(waitLog("USB FWMgr: Subscribe success"));
    const std::string stick = at("/media/usbstorage");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(stick);
        fs::create_directories(stick);
        for (const auto& f : c.files) writeFile(stick + "/" + f, std::string("content of ") + f);
        watch_->drain(20);
        const int loops = countOf(program_->log(), "USB FW: waiting for message...");
        publish("{\"usb\":{\"mounted\":false}}");
        publish("{\"usb\":{\"mounted\":true}}");
        ASSERT_TRUE(waitLog("USB FW: waiting for message...", loops + 2)) << program_->log();
        ASSERT_TRUE(peer_->settle());  // the thread's publications have reached the watcher
        const std::vector<std::string> messages = watch_->drain(50);
        EXPECT_EQ(progressValues(messages), c.progress);
        std::string announcement;
        for (const auto& m : messages)
            if (m.find("\"fwmusbupdate\"") != std::string::npos) announcement = m;
        if (c.announced.empty()) {
            EXPECT_EQ(announcement, "");
            continue;
        }
        EXPECT_NE(announcement.find("\"source\":\"USB\""), std::string::npos) << announcement;
        EXPECT_NE(announcement.find("\"size\":150000000"), std::string::npos) << announcement;
        for (size_t from = 0; from < c.announced.size();) {
            const size_t space = c.announced.find('|', from);
            const std::string name = c.announced.substr(from, space == std::string::npos ? std::string::npos : space - from);
            EXPECT_NE(announcement.find("/" + name + "\""), std::string::npos) << name << "\n" << announcement;
            from = space == std::string::npos ? c.announced.size() : space + 1;
        }
        EXPECT_NE(announcement.find("\"path\":\"/vum/fw/"), std::string::npos) << announcement;
    }
    // A stick whose folder cannot be listed: nothing found, no progress.
    fs::remove_all(stick);
    watch_->drain(20);
    const int loops = countOf(program_->log(), "USB FW: waiting for message...");
    publish("{\"usb\":{\"mounted\":false}}");
    publish("{\"usb\":{\"mounted\":true}}");
    ASSERT_TRUE(waitLog("USB FW: waiting for message...", loops + 2));
    ASSERT_TRUE(peer_->settle());
    EXPECT_TRUE(progressValues(watch_->drain(50)).empty());
    EXPECT_EQ(countOf(program_->log(), "USB FW Mgr: FW images NOT FOUND"), 1);
    EXPECT_GE(countOf(program_->log(), "UNMOUNTED JSON, Nothing to do"), int(cases.size()) + 1);
    // Each zip went with the digest of its own stem, and nothing the names held ran.
    EXPECT_EQ(countOf(program_->log(), "qo_usb_fw_copyImage call with VUM_01_03_0372.hash"), 0);
    EXPECT_FALSE(fs::exists(at("/ran")));
    EXPECT_FALSE(fs::exists("ran"));
}

TEST_F(FwManager, StickPackageEndsInThePostedImage) {
    ASSERT_FALSE(pack("jek", "03_01_0050").empty());
    for (const char* f : {"KRYOVANTEX_JEK_03_01_0050.zip", "KRYOVANTEX_JEK_03_01_0050.hash"})
        fs::rename(at(std::string("/vum/fw/") + f), at(std::string("/media/usbstorage/") + f));
    start(100);
    ASSERT_TRUE(waitLog("USB FWMgr: Subscribe success"));
    publish("{\"usb\":{\"mounted\":true}}");
    const std::string path = postedPath(1);
    EXPECT_NE(path.find("/KRYOVANTEX_JEK_03_01_0050/app.bin"), std::string::npos) << program_->log();
}

// ---- Hostile packages ----

// Packages whose zip digest is good but whose content is not: a key file that is a link
// (marked as made on VMS) to a key file outside, and a package over the unpack limit.
// Nothing of them is unpacked or read and no image is posted; the size refusal is told as
// such, not as a digest failure.
TEST_F(FwManager, HostilePackagesRefusedBeforeAnythingInThemIsRead) {
    const std::string stem = "KRYOVANTEX_JEK_03_01_0050";
    writeFile(at("/outside-key.txt"), "DEP = \"NONE\"\nBIN = \"app.bin\"\n");
    struct Case {
        const char* what;
        std::string entries;
        const char* logLine;
        const char* usbLine;
    };
    const Case cases[] = {
        {"key file linked outside",
         "[{\"name\":\"" + stem + "/app.bin\",\"text\":\"x\"},{\"name\":\"" + stem + "/key.txt\",\"text\":\"" +
             at("/outside-key.txt") + "\",\"system\":2,\"mode\":41471}]",
         "key.txt is neither a file nor a folder", "HASH FAIL"},
        {"over the unpack limit",
         "[{\"name\":\"" + stem + "/key.txt\",\"text\":\"DEP = \\\"NONE\\\"\"},{\"name\":\"" + stem +
             "/app.bin\",\"zeros\":2000000}]",
         "Package too large to unpack", "SIZE FAIL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(rig_->craft(at(kBoardZip), c.entries));
        start(50, {}, {{"QO_FW_UNPACK_MAX", "1000000"}});
        publish(usbRequest({{1, kBoardZip}}));
        EXPECT_FALSE(watchFor({"fwmdevupdate", "FIRMWARE_HASH_FAIL"}).empty()) << program_->log();
        EXPECT_TRUE(waitLog(c.logLine)) << program_->log();
        const std::string log = program_->log();
        EXPECT_EQ(countOf(log, "Issue in Hash generation"), 0) << log;
        EXPECT_EQ(countOf(log, "FWMCoreVerifyKeyData"), 0) << log;
        EXPECT_EQ(countOf(log, "DevImage publish Succeeded"), 0) << log;
        EXPECT_NE(readFile(at("/media/usbstorage/FWM_STATUS.txt")).find(c.usbLine), std::string::npos);
        EXPECT_FALSE(fs::exists(fs::symlink_status(at("/vum/fw/" + stem + "/key.txt"))));
        program_->stop();
        fs::remove_all(at("/vum/fw"));
        fs::create_directories(at("/vum/fw"));
        fs::remove(at("/media/usbstorage/FWM_STATUS.txt"));
        watch_->drain();
    }
}

namespace {

std::string systemProgram(const std::string& name) {
    for (const char* dir : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}) {
        const std::string p = std::string(dir) + "/" + name;
        if (::access(p.c_str(), X_OK) == 0) return p;
    }
    return "";
}

// The controller's own installation into the spare root partition: three ext4 images on
// loop devices linked as <root>/dev/mmcblk0p1..3, in a mount namespace of the test's own.
class FwManagerInstall : public FwManager {
protected:
    void SetUp() override {
        if (::geteuid() != 0 || !qotest::enterOwnMountNamespace()) GTEST_SKIP() << "needs root and a mount namespace";
        for (const char* name : {"tar", "fsck", "mkfs.ext4", "losetup"})
            if (systemProgram(name).empty()) GTEST_SKIP() << "no " << name;
        FwManager::SetUp();
        for (const char* name : {"tar", "fsck", "mkfs.ext4", "losetup"}) rig_->addProgram(name, systemProgram(name));
        fs::create_directories(at("/dev"));
        for (int n = 1; n <= 3; ++n) {
            loops_.push_back(std::make_unique<fwtest::LoopDevice>(*rig_, at("/part" + std::to_string(n) + ".img")));
            if (loops_.back()->device().empty()) GTEST_SKIP() << "losetup refused";
            fs::create_symlink(loops_.back()->device(), at("/dev/mmcblk0p" + std::to_string(n)));
            fs::create_directories(at("/media/mmcblk0p" + std::to_string(n)));
        }
        const std::string folder = at("/media/mmcblk0p1");
        ASSERT_EQ(::mount(at("/dev/mmcblk0p1").c_str(), folder.c_str(), "ext4", 0, nullptr), 0);
        writeFile(folder + "/primary.boot", "2");
        writeFile(folder + "/mmcblk0p2.boot", "0");
        writeFile(folder + "/mmcblk0p3.boot", "0");
        ASSERT_EQ(::umount(folder.c_str()), 0);
        const std::string tree = at("/tree");
        fs::create_directories(tree + "/etc");
        writeFile(tree + "/etc/release", "VUM_01_04_0400\n");
        ASSERT_EQ(rig_->run({"tar", "cjf", at("/rootfs.tar.bz2"), "-C", tree, "."}).status, 0);
        ::setenv("QO_FW_BOOT_FSTYPES", "ext4", 1);
        fs::create_directories(at("/vum/data"));
    }
    void TearDown() override {
        if (program_) program_->stop();
        for (int n = 3; n >= 1 && rig_; --n) ::umount2(at("/media/mmcblk0p" + std::to_string(n)).c_str(), MNT_DETACH);
        loops_.clear();  // detached with the rig's losetup
        FwManager::TearDown();
        ::unsetenv("QO_FW_BOOT_FSTYPES");
    }
    std::string controllerPackage() {
        return pack("vum", "01_04_0400", {"--bin-file", "rootfs.tar.bz2=" + at("/rootfs.tar.bz2")});
    }

    std::vector<std::unique_ptr<fwtest::LoopDevice>> loops_;
};

TEST_F(FwManagerInstall, ControllerPackageInstalledThenMarkersAndReboot) {
    ASSERT_FALSE(controllerPackage().empty());
    start(50);  // six ticks outlast the installation
    publish(usbRequest({{0, kControllerZip}}));
    const std::string path = postedPath(0);
    EXPECT_NE(path.find("/vum/fw/VUM_01_04_0400/"), std::string::npos) << program_->log();
    EXPECT_FALSE(watchFor({"fwmdevupdate", "IN_PROGRESS", "\"progress\":50"}).empty()) << program_->log();
    EXPECT_TRUE(waitLog("Rebooting Parlicon due to firmware upgrade")) << program_->log();
    EXPECT_TRUE(program_->waitFor([&] { return standins().find("systemctl isolate reboot.target") != std::string::npos; },
                                  kPatienceMs));
    EXPECT_TRUE(fs::is_directory(at("/vum/data/FwR/VUM_01_04_0400")));
    EXPECT_FALSE(fs::exists(at(kControllerZip)));
    const std::string images = get("/fwm/fwmdevimages");
    EXPECT_EQ(countOf(images, "\"path\":\"\""), 2) << images;
}

// Controller and board in one request: the board's version is recorded for after the reboot,
// both packages stay, and the restarted program refuses requests until the board reports it.
TEST_F(FwManagerInstall, CombinedPackageRecordsTheBoardForAfterTheReboot) {
    ASSERT_FALSE(controllerPackage().empty());
    ASSERT_FALSE(pack("jek", "03_01_0050").empty());
    start(50);
    publish(usbRequest({{0, kControllerZip}, {1, kBoardZip}}));
    EXPECT_TRUE(waitLog("Rebooting Parlicon due to firmware upgrade")) << program_->log();
    EXPECT_EQ(readFile(at("/vum/fw/TstatDevStatus.txt")), "JEK_03_01_0050\n");
    EXPECT_TRUE(fs::exists(at(kControllerZip)));
    EXPECT_TRUE(fs::exists(at(kBoardZip)));
    EXPECT_EQ(countOf(program_->log(), "UPDATE SAVED"), 0);  // a USB status line, not a log line
    program_->stop();
    start(50);
    publish(usbRequest({{1, kBoardZip}}));
    EXPECT_TRUE(waitLog("Rejected a new FW update request USB IP: 1")) << program_->log();
    publish(devicesDoc({{0, 11, "3.1.50"}}));
    EXPECT_TRUE(waitLog("Cancelled the TSTAT FW update")) << program_->log();
}

}  // namespace
