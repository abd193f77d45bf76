// qo_usb as it runs: started by pid under a temporary root with the real broker, a tmpfs
// mounted at <root>/media/usbstorage as the stick (so /proc/mounts names it), the real tar,
// gzip and openssl in the runner folder, and the default manufacturing record (a plain file
// at <root>/dev/i2c-0, the serial from snum_mac.txt). The mount signals are sent by pid.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <chrono>
#include <ctime>
#include <functional>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <thread>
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

constexpr char kWaiting[] = "USBMGR : waiting on signal...";
constexpr char kNoQueue[] = "Message queue failed to open";
constexpr char kDefaultPhrase[] = "VarnikOp5173";
// 5 March 2024, 12:00 UTC.
constexpr time_t kFifthOfMarch = 1709640000;

class UsbManager : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0 || !qotest::enterOwnMountNamespace()) GTEST_SKIP() << "needs root and a mount namespace";
        rig_ = std::make_unique<fwtest::PackageRig>(std::vector<std::string>{"tar", "gzip", "openssl", "zip", "unzip"});
        rig_->addProgram("systemctl", std::string(QO_TEST_STANDINS) + "/systemctl");
        fs::create_directories(at("/dev"));
        fs::create_directories(at("/vum/data/logs"));
        fs::create_directories(at("/media/mmcblk0p6/vum"));
        writeFile(at("/dev/i2c-0"), "");
        writeFile(at("/vum/data/snum_mac.txt"), "SN0012345678ABCD\n00:11:22:33:44:55\n");
        writeFile(at("/vum/data/logs/one.log"), "a log line\n");
        clock_.set(kFifthOfMarch - std::time(nullptr));
        broker_ = std::make_unique<brokertest::BrokerProcess>();
        watch_ = std::make_unique<brokertest::Component>(QO_CMPID_LOG_CONSUMER, "/usbt_watch", 16, 1024);
        watch_->request("subscribe", "/usb;/fwm");
        ASSERT_TRUE(watch_->settle());
    }

    void TearDown() override {
        for (auto& p : programs_) p->stop();
        programs_.clear();
        watch_.reset();
        broker_.reset();
        if (mounted_) ::umount2(stick().c_str(), MNT_DETACH);
        rig_.reset();
    }

    std::string at(const std::string& fixed) const { return rig_->root() + fixed; }
    std::string stick() const { return at("/media/usbstorage"); }

    void mountStick(const char* size = "size=64m") {
        ASSERT_EQ(::mount("tmpfs", stick().c_str(), "tmpfs", 0, size), 0) << strerror(errno);
        mounted_ = true;
    }

    // Starts qo_usb and waits until its loop waits for a signal; `atStart` runs once its first
    // line is logged. Without its own queue (queue memory held by other tests) the broker
    // cannot register it, so it is started again.
    void startUsb(std::map<std::string, std::string> environment = {},
                  const std::function<void()>& atStart = nullptr) {
        environment.insert({{"QO_TIME_SCALE", "100"}, {"QO_MQ_MAXMSG", "2"}, {"QO_MQ_MSGSIZE", "1024"},
                            {"QO_CLOCK_FILE", clock_.path()}});
        const auto begin = std::chrono::steady_clock::now();
        for (;;) {
            programs_.push_back(std::make_unique<qotest::ProgramProcess>("usb" + std::to_string(programs_.size()),
                                                                         rig_->root(),
                                                                         std::vector<std::string>{QO_USB_PROGRAM},
                                                                         environment));
            usb_ = programs_.back().get();
            if (atStart) {
                ASSERT_TRUE(usb_->waitForLog("***USB-MANAGER STARTS***", kPatienceMs)) << usb_->log();
                atStart();
            }
            ASSERT_TRUE(usb_->waitFor(
                [&] {
                    const std::string log = usb_->log();
                    return log.find(kWaiting) != std::string::npos || log.find(kNoQueue) != std::string::npos;
                },
                kPatienceMs))
                << usb_->log();
            if (usb_->log().find(kNoQueue) == std::string::npos) return;
            usb_->stop();
            ASSERT_LT(qotest::msSince(begin), qotest::kQueueMemoryWaitMs) << usb_->log();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }

    // Sends the signal and waits until the loop has handled it and waits again.
    void signal(int number) {
        const int before = countOf(usb_->log(), kWaiting);
        ASSERT_EQ(::kill(usb_->pid(), number), 0);
        ASSERT_TRUE(usb_->waitFor([&] { return countOf(usb_->log(), kWaiting) > before; }, kPatienceMs)) << usb_->log();
    }

    // Every notification so far (kept, so later waits see earlier ones too).
    const std::vector<std::string>& seen() {
        for (const auto& m : watch_->drain(50)) seen_.push_back(m);
        return seen_;
    }
    // Waits for a notification holding every text; its index in seen(), or -1.
    int waitSeen(const std::vector<std::string>& texts, size_t from = 0) {
        int found = -1;
        brokertest::waitUntil([&] {
            const auto& all = seen();
            for (size_t i = from; i < all.size() && found < 0; ++i) {
                bool every = true;
                for (const auto& t : texts) every = every && all[i].find(t) != std::string::npos;
                if (every) found = int(i);
            }
            return found >= 0;
        });
        return found;
    }

    std::set<std::string> stickNames() const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(stick())) names.insert(e.path().filename().string());
        return names;
    }
    void clearStick() {
        for (const auto& e : fs::directory_iterator(stick())) fs::remove_all(e.path());
    }

    // The dump opened with the phrase: the member names of the gzip-compressed tar inside,
    // or "" when it does not open.
    std::string openDump(const std::string& dump, const std::string& phrase) {
        const std::string plain = at("/opened.tgz");
        const qo::RunResult dec = rig_->run({"openssl", "enc", "-d", "-aes-128-cbc", "-md", "md5", "-pass",
                                             "pass:" + phrase, "-in", dump, "-out", plain});
        if (dec.status != 0) return "";
        const std::string bytes = readFile(plain);
        if (bytes.size() < 2 || (unsigned char)bytes[0] != 0x1f || (unsigned char)bytes[1] != 0x8b) return "";
        const qo::RunResult list = rig_->run({"tar", "-tzf", plain});
        return list.status == 0 ? list.output : "";
    }

    std::unique_ptr<fwtest::PackageRig> rig_;
    qotest::ClockFile clock_;
    std::unique_ptr<brokertest::BrokerProcess> broker_;
    std::unique_ptr<brokertest::Component> watch_;
    std::vector<std::unique_ptr<qotest::ProgramProcess>> programs_;
    qotest::ProgramProcess* usb_ = nullptr;
    std::vector<std::string> seen_;
    bool mounted_ = false;
};

const char kMountedTrue[] = "{\"usb\":{\"mounted\":true}}";
const char kMountedFalse[] = "{\"usb\":{\"mounted\":false}}";

// A stick mounted before the start is reported, and nothing is written to it until the next
// SIGUSR1.
TEST_F(UsbManager, StickMountedAtStartIsReportedAndWrittenOnlyAfterTheNextSignal) {
    mountStick();
    ASSERT_NO_FATAL_FAILURE(startUsb());
    EXPECT_GE(waitSeen({kMountedTrue}), 0) << usb_->log();
    EXPECT_TRUE(stickNames().empty());
    EXPECT_EQ(countOf(usb_->log(), "Compression starts"), 0);
    signal(SIGUSR1);
    EXPECT_EQ(stickNames(), std::set<std::string>{"2024-3-5-VUM_5678ABCD-dd.tar.zip"}) << usb_->log();
}

// board_info.data takes precedence over a dump and packages: rewritten whole, with the LED
// flashing meanwhile; SIGUSR2 only reports.
TEST_F(UsbManager, BoardInfoRewrittenThenRemovalOnlyReported) {
    mountStick();
    writeFile(stick() + "/board_info.data", "an old text that is longer than the new one\n\n\n\n\n\n\n");
    writeFile(stick() + "/VUM_01_04_0400.zip", "package");
    ASSERT_NO_FATAL_FAILURE(startUsb());
    size_t from = seen().size();
    signal(SIGUSR1);
    const int mounted = waitSeen({kMountedTrue}, from);
    const int on = waitSeen({"\"flashLED\":true"}, from);
    const int off = waitSeen({"\"flashLED\":false"}, from);
    ASSERT_GE(mounted, 0);
    EXPECT_LT(mounted, on);
    EXPECT_LT(on, off);
    EXPECT_EQ(readFile(stick() + "/board_info.data"),
              "Serial#:\tVUM_5678ABCD\nModel#:\t53027164\nHW Version:\tA\nSW Version:\t01.03.0372\n");
    EXPECT_EQ(stickNames(), (std::set<std::string>{"board_info.data", "VUM_01_04_0400.zip"}));

    // A link of that name on the stick is not followed off it.
    writeFile(at("/outside.txt"), "outside\n");
    fs::remove(stick() + "/board_info.data");
    fs::create_symlink(at("/outside.txt"), stick() + "/board_info.data");
    signal(SIGUSR1);
    EXPECT_EQ(readFile(at("/outside.txt")), "outside\n");

    from = seen().size();
    const auto before = stickNames();
    signal(SIGUSR2);
    EXPECT_GE(waitSeen({kMountedFalse}, from), 0);
    EXPECT_EQ(stickNames(), before);
    EXPECT_EQ(countOf(usb_->log(), "Compression starts"), 0);
}

// Whether a dump is written depends on the package names the stick holds; a dump opens with
// the default phrase to a gzip-compressed tar of the data folder.
TEST_F(UsbManager, DumpUnlessTheStickHoldsAPackage) {
    struct Case {
        const char* name;
        std::vector<std::string> files;
        bool dump;
    };
    const std::vector<Case> cases = {
        {"empty stick", {}, true},
        {"lower-case vum_", {"vum_01_04_0400.zip"}, true},
        {"other files", {"notes.txt", "KRYOVANTEX_JEK_03_01_0050.zip"}, true},
        {"VUM_", {"VUM_01_04_0400.zip"}, false},
        {"TSTAT_", {"TSTAT_x"}, false},
        {"WIFI_", {"WIFI_x"}, false},
    };
    const std::string dumpName = "2024-3-5-VUM_5678ABCD-dd.tar.zip";
    mountStick();
    ASSERT_NO_FATAL_FAILURE(startUsb());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clearStick();
        for (const auto& f : c.files) writeFile(stick() + "/" + f, "content");
        const size_t from = seen().size();
        signal(SIGUSR1);
        ASSERT_GE(waitSeen({kMountedTrue}, from), 0) << usb_->log() << broker_->log();
        EXPECT_EQ(stickNames().count(dumpName), c.dump ? 1u : 0u);
        if (!c.dump) continue;
        EXPECT_GE(waitSeen({"\"flashLED\":false"}, from), 0);
        const std::string members = openDump(stick() + "/" + dumpName, kDefaultPhrase);
        EXPECT_NE(members.find("vum/data/snum_mac.txt"), std::string::npos) << members;
        EXPECT_NE(members.find("vum/data/logs/one.log"), std::string::npos) << members;
        EXPECT_EQ(openDump(stick() + "/" + dumpName, "wrong phrase"), "");
    }
    // The temporary tar is gone, and the phrase reached no log line.
    EXPECT_TRUE(fs::is_empty(at("/media/mmcblk0p6/vum")));
    EXPECT_EQ(countOf(usb_->log(), kDefaultPhrase), 0);
}

// The serial is kept to letters, digits, "-" and "_" in the dump's name, and the phrase of
// the setting is the one that opens it.
TEST_F(UsbManager, SerialFilteredAndPhraseFromTheSetting) {
    writeFile(at("/vum/data/snum_mac.txt"), "SN00x;y/../Z9\n00:11:22:33:44:55\n");  // serial VUM_;y/../Z9
    mountStick();
    ASSERT_NO_FATAL_FAILURE(startUsb({{"QO_USB_DUMP_PASSPHRASE", "a phrase of the site 42"}}));
    signal(SIGUSR1);
    EXPECT_EQ(stickNames(), std::set<std::string>{"2024-3-5-VUM_yZ9-dd.tar.zip"}) << usb_->log();
    EXPECT_NE(openDump(stick() + "/2024-3-5-VUM_yZ9-dd.tar.zip", "a phrase of the site 42").find("vum/data/"),
              std::string::npos);
    EXPECT_EQ(openDump(stick() + "/2024-3-5-VUM_yZ9-dd.tar.zip", kDefaultPhrase), "");
    EXPECT_EQ(countOf(usb_->log(), "a phrase of the site"), 0);
}

// On a stick too small for the dump nothing that looks like a dump stays behind: it is written
// under a hidden name and removed, with the reason in the log. With room, the same stick gets
// the dump under its own name and nothing else.
TEST_F(UsbManager, AFullStickKeepsNoPartialDump) {
    // Bytes that do not compress: the dump is about as large as they are.
    std::string noise(512 * 1024, '\0');
    std::mt19937 bytes(7);
    for (char& c : noise) c = static_cast<char>(bytes());
    writeFile(at("/vum/data/noise.bin"), noise);
    mountStick("size=256k");
    writeFile(stick() + "/notes.txt", "a note\n");
    ASSERT_NO_FATAL_FAILURE(startUsb());
    const std::string dumpName = "2024-3-5-VUM_5678ABCD-dd.tar.zip";
    signal(SIGUSR1);
    EXPECT_EQ(stickNames(), std::set<std::string>{"notes.txt"}) << usb_->log();
    EXPECT_NE(usb_->log().find("USB: no dump " + dumpName + " on the stick: openssl returned 1"), std::string::npos)
        << usb_->log();
    EXPECT_TRUE(fs::is_empty(at("/media/mmcblk0p6/vum")));

    fs::remove(at("/vum/data/noise.bin"));
    signal(SIGUSR1);
    EXPECT_EQ(stickNames(), (std::set<std::string>{"notes.txt", dumpName})) << usb_->log();
    EXPECT_NE(openDump(stick() + "/" + dumpName, kDefaultPhrase).find("vum/data/snum_mac.txt"), std::string::npos);
    EXPECT_EQ(countOf(usb_->log(), "USB: no dump"), 1);
}

// While the dump is written the stick holds no file of its name: a stick pulled then holds no
// dump that looks whole. openssl, which writes it, lists the stick when it is done.
TEST_F(UsbManager, DumpTakesItsNameOnlyOnceWhole) {
    const std::string runner = std::getenv("QO_RUNNER_DIR");
    const std::string real = fs::read_symlink(runner + "/openssl").string();
    const std::string listing = at("/stick-while-sealing");
    writeFile(at("/openssl-lister"), "#!/bin/sh -p\n\"" + real + "\" \"$@\"; status=$?\nls -A \"" + stick() + "\" > \"" +
                                         listing + "\"\nexit $status\n");
    fs::permissions(at("/openssl-lister"), fs::perms::owner_all);
    rig_->addProgram("openssl", at("/openssl-lister"));
    mountStick();
    ASSERT_NO_FATAL_FAILURE(startUsb());
    const std::string dumpName = "2024-3-5-VUM_5678ABCD-dd.tar.zip";
    signal(SIGUSR1);
    const std::string whileSealing = readFile(listing);
    EXPECT_EQ(whileSealing.find(dumpName + "\n"), std::string::npos) << whileSealing;
    EXPECT_NE(whileSealing.find(dumpName), std::string::npos) << whileSealing;  // under another name
    EXPECT_EQ(stickNames(), std::set<std::string>{dumpName}) << usb_->log();
}

// A mount signal sent during the start-up pause neither ends the program nor is lost.
TEST_F(UsbManager, SignalDuringTheStartIsTakenByTheLoop) {
    ASSERT_NO_FATAL_FAILURE(startUsb({{"QO_TIME_SCALE", "2"}}, [this] { ASSERT_EQ(::kill(usb_->pid(), SIGUSR1), 0); }));
    EXPECT_GE(waitSeen({kMountedTrue}), 0) << usb_->log() << broker_->log();
    EXPECT_TRUE(usb_->running());
    EXPECT_EQ(countOf(usb_->log(), "USB already mounted"), 0);
}

// With the firmware manager: a mount signal brings a stick's package into /vum/fw/<time>/ with
// the USB thread's progress, and a board package ends in the posted image.
class UsbWithFirmwareManager : public UsbManager {
protected:
    void startBoth() {
        const auto begin = std::chrono::steady_clock::now();
        for (int attempt = 0;; ++attempt) {
            programs_.push_back(std::make_unique<qotest::ProgramProcess>(
                "fwmgr" + std::to_string(attempt), rig_->root(), std::vector<std::string>{QO_FWMGR_PROGRAM},
                std::map<std::string, std::string>{
                    {"QO_TIME_SCALE", "100"}, {"QO_MQ_MAXMSG", "3"}, {"QO_MQ_MSGSIZE", "8192"}}));
            fwmgr_ = programs_.back().get();
            fwmgr_->waitFor(
                [&] {
                    const std::string log = fwmgr_->log();
                    return (log.find("node is stale, clean it up") != std::string::npos &&
                            log.find("USB FWMgr: Subscribe success") != std::string::npos) ||
                           log.find("Message queue failed to open") != std::string::npos;
                },
                kPatienceMs);
            const std::string log = fwmgr_->log();
            if (log.find("Message queue failed to open") == std::string::npos &&
                log.find("USB FWMgr: Subscribe success") != std::string::npos)
                break;
            // Queue memory held by other tests: try again.
            fwmgr_->stop();
            ASSERT_LT(qotest::msSince(begin), qotest::kQueueMemoryWaitMs) << log;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        ASSERT_TRUE(fwmgr_->waitForLog("node is stale, clean it up", kPatienceMs)) << fwmgr_->log();
        ASSERT_NO_FATAL_FAILURE(startUsb());
    }

    std::vector<int> progress(size_t from) {
        std::vector<int> values;
        const std::string key = "\"percentagedownload\":";
        const auto& all = seen();
        for (size_t i = from; i < all.size(); ++i)
            for (size_t p = all[i].find(key); p != std::string::npos; p = all[i].find(key, p + 1)) {
                const int v = std::atoi(all[i].c_str() + p + key.size());
                if (v != 0) values.push_back(v);  // 0 is the main loop's reset
            }
        return values;
    }

    // Moves a package made by fwpack onto the stick. Made in a folder of the test's own: the
    // running firmware manager cleans /vum/fw of what it does not know, and on a slow machine
    // it took a package made there before it was copied.
    void packOntoStick(const std::string& type, const std::string& version, const std::string& stem) {
        const std::string made = at("/packed");
        fs::create_directories(made);
        ASSERT_FALSE(rig_->pack({"--type", type, "--version", version, "--bin", "app.bin"}, made).empty());
        for (const char* ext : {".zip", ".hash"}) {
            fs::copy_file(made + "/" + stem + ext, stick() + "/" + stem + ext);
            fs::remove(made + "/" + stem + ext);
        }
    }

    qotest::ProgramProcess* fwmgr_ = nullptr;
};

TEST_F(UsbWithFirmwareManager, ControllerPackageCopiedWithProgress) {
    // A board update pending: the main loop refuses the announcement and leaves the copies.
    writeFile(at("/vum/fw/TstatDevStatus.txt"), "JEK_03_01_0050\n");
    // The stick arrives while both run, as in the field.
    ASSERT_NO_FATAL_FAILURE(startBoth());
    mountStick();
    ASSERT_NO_FATAL_FAILURE(packOntoStick("vum", "01_04_0400", "VUM_01_04_0400"));
    const size_t from = seen().size();
    signal(SIGUSR1);
    EXPECT_GE(waitSeen({"\"percentagedownload\":100"}, from), 0) << fwmgr_->log();
    EXPECT_EQ(progress(from), (std::vector<int>{10, 30, 50, 100}));
    // The copies sit in one new folder named by the time, byte for byte the stick's.
    std::vector<fs::path> folders;
    for (const auto& e : fs::directory_iterator(at("/vum/fw")))
        if (e.is_directory() && e.path().filename().string().find_first_not_of("0123456789") == std::string::npos)
            folders.push_back(e.path());
    ASSERT_EQ(folders.size(), 1u);
    for (const char* f : {"VUM_01_04_0400.zip", "VUM_01_04_0400.hash"})
        EXPECT_EQ(readFile(folders[0].string() + "/" + f), readFile(stick() + "/" + f)) << f;
    // A stick with a package gets no dump.
    EXPECT_EQ(countOf(usb_->log(), "Compression starts"), 0);
}

TEST_F(UsbWithFirmwareManager, BoardPackageEndsInThePostedImage) {
    // The stick arrives while both run, as in the field.
    ASSERT_NO_FATAL_FAILURE(startBoth());
    mountStick();
    ASSERT_NO_FATAL_FAILURE(packOntoStick("jek", "03_01_0050", "KRYOVANTEX_JEK_03_01_0050"));
    const size_t from = seen().size();
    signal(SIGUSR1);
    const int posted = waitSeen({"fwmdevimages", "\"path\":\"/"}, from);
    ASSERT_GE(posted, 0) << ::testing::PrintToString(seen());
    EXPECT_NE(seen()[size_t(posted)].find("/KRYOVANTEX_JEK_03_01_0050/app.bin"), std::string::npos) << seen()[size_t(posted)];
}

}  // namespace
