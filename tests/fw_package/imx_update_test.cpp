// The controller self-update on three ext4 file images attached to loop devices and linked
// as <root>/dev/mmcblk0p1..3, in a mount namespace of the test's own, with the real broker,
// fsck and tar; images are posted with pp_probe and the reports read from the broker.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "broker_test_support.h"
#include "fw_test_support.h"
#include "qo_program.h"

namespace fs = std::filesystem;
using qotest::readFile;
using qotest::writeFile;

namespace {

constexpr char kImage[] = "/vum/fw/VUM_01_04_0400/rootfs.tar.bz2";

class ImxUpdate : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0 || !qotest::enterOwnMountNamespace()) GTEST_SKIP() << "needs root and a mount namespace";
        rig_ = std::make_unique<fwtest::PackageRig>(
            std::vector<std::string>{"tar", "fsck", "mkfs.ext4", "losetup", "openssl"});
        rig_->addProgram("pp_probe", QO_PP_PROBE);
        ::setenv("QO_FW_BOOT_FSTYPES", "ext4", 1);
        ::setenv("QO_MQ_MAXMSG", "4", 1);
        ::setenv("QO_MQ_MSGSIZE", "4096", 1);
        fs::create_directories(at("/dev"));
        for (int n = 1; n <= 3; ++n) {
            loops_.push_back(std::make_unique<fwtest::LoopDevice>(*rig_, at("/part" + std::to_string(n) + ".img")));
            if (loops_.back()->device().empty()) GTEST_SKIP() << "losetup refused";
            fs::create_symlink(loops_.back()->device(), at("/dev/mmcblk0p" + std::to_string(n)));
            fs::create_directories(at("/media/mmcblk0p" + std::to_string(n)));
        }
        makeRootArchive(at(kImage));
        broker_ = std::make_unique<brokertest::BrokerProcess>();
        reports_ = std::make_unique<brokertest::Component>(QO_CMP_ID_USB_FWMGR, "/fwmgr_test");
        reports_->request("subscribe", "/fwm");
    }

    void TearDown() override {
        if (host_) host_->stop();
        host_.reset();
        for (int n = 3; n >= 1; --n) ::umount2(at("/media/mmcblk0p" + std::to_string(n)).c_str(), MNT_DETACH);
        reports_.reset();
        broker_.reset();
        loops_.clear();
        rig_.reset();
        ::unsetenv("QO_FW_BOOT_FSTYPES");
    }

    std::string at(const std::string& fixed) const { return rig_->root() + fixed; }

    // A small root file system: a release file, a program folder and a link.
    void makeRootArchive(const std::string& archive) {
        const std::string tree = at("/tree");
        fs::create_directories(tree + "/etc");
        fs::create_directories(tree + "/bin");
        writeFile(tree + "/etc/release", "VUM_01_04_0400\n");
        writeFile(tree + "/bin/app", std::string(50000, 'x'));
        fs::create_symlink("../etc/release", tree + "/bin/release.link");
        fs::create_directories(fs::path(archive).parent_path());
        ASSERT_EQ(rig_->run({"tar", "cjf", archive, "-C", tree, "."}).status, 0);
    }

    // Runs fn with partition n mounted on its folder, then unmounts it.
    template <class Fn>
    void onPartition(int n, Fn fn) {
        const std::string folder = at("/media/mmcblk0p" + std::to_string(n));
        const std::string device = at("/dev/mmcblk0p" + std::to_string(n));
        // A loop device just attached can be busy for a moment while parallel tests attach
        // and detach theirs: EBUSY is tried again for a while, any other error fails at once.
        int mounted = -1;
        const auto start = std::chrono::steady_clock::now();
        while ((mounted = ::mount(device.c_str(), folder.c_str(), "ext4", 0, nullptr)) != 0 && errno == EBUSY &&
               qotest::msSince(start) < 5000)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_EQ(mounted, 0) << std::strerror(errno);
        fn(folder);
        ASSERT_EQ(::umount(folder.c_str()), 0);
    }

    void setBoot(const std::string& primary, const std::string& status2, const std::string& status3) {
        onPartition(1, [&](const std::string& f) {
            writeFile(f + "/primary.boot", primary);
            writeFile(f + "/mmcblk0p2.boot", status2);
            writeFile(f + "/mmcblk0p3.boot", status3);
        });
    }

    struct Boot {
        std::string primary, status2, status3;
    };
    Boot boot() {
        Boot b;
        onPartition(1, [&](const std::string& f) {
            b.primary = readFile(f + "/primary.boot");
            b.status2 = readFile(f + "/mmcblk0p2.boot");
            b.status3 = readFile(f + "/mmcblk0p3.boot");
        });
        return b;
    }

    // Queue memory is shared with every other test of the machine: a queue that cannot be
    // made yet is tried again, as long as the patience lasts.
    void startHost() {
        const auto start = std::chrono::steady_clock::now();
        while (true) {
            host_ = std::make_unique<qotest::ProgramProcess>(
                "imx", rig_->root(), std::vector<std::string>{QO_IMX_HOST},
                std::map<std::string, std::string>{{"QO_FW_BOOT_FSTYPES", "ext4"}, {"QO_TIME_SCALE", "1000"}});
            host_->waitFor(
                [&] {
                    const std::string log = host_->log();
                    return log.find("IMX FWMgr: Subscribe success") != std::string::npos ||
                           log.find("Message queue failed to open") != std::string::npos;
                },
                brokertest::kPatienceMs);
            if (host_->log().find("IMX FWMgr: Subscribe success") != std::string::npos) break;
            host_->stop();
            ASSERT_LT(qotest::msSince(start), qotest::kQueueMemoryWaitMs) << host_->log();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        // The poster stands for the firmware manager's state machine; the broker takes
        // publications from registered components only.
        probe({"register", "0x40000011"});
    }

    void probe(const std::vector<std::string>& request) {
        std::vector<std::string> argv{"pp_probe", "-w", "0"};
        argv.insert(argv.end(), request.begin(), request.end());
        const auto start = std::chrono::steady_clock::now();
        qo::RunResult r;
        // Only a request that was not queued (1) is sent again: any other may have been taken.
        while ((r = rig_->run(argv)).status == 1 && qotest::msSince(start) < qotest::kQueueMemoryWaitMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ASSERT_EQ(r.status, 0) << r.output;
    }

    void post(const std::string& path, int size) {
        const std::string doc = "{\"fwm\":{\"fwmdevimages\":{\"binary\":[{\"id\":0,\"path\":\"" + path +
                                "\",\"size\":" + std::to_string(size) + "}]}}}";
        probe({"publish", "0x40000011", doc});
    }

    // The fwmdevupdate reports until one ends the installation (or the patience runs out).
    std::vector<std::string> reportsUntilEnd() {
        std::vector<std::string> statuses;
        while (true) {
            const std::string message = reports_->next();
            if (message.empty()) break;
            if (message.find("fwmdevupdate") == std::string::npos) continue;
            for (const char* s : {"IN_PROGRESS", "FIRMWARE_UPDATE_COMPLETE", "FIRMWARE_UPDATE_FAILED"})
                if (message.find(std::string("\"") + s + "\"") != std::string::npos) statuses.push_back(s);
            if (!statuses.empty() && statuses.back() != "IN_PROGRESS") break;
        }
        return statuses;
    }

    void expectInstalledOn3() {
        onPartition(3, [&](const std::string& f) {
            EXPECT_EQ(readFile(f + "/etc/release"), "VUM_01_04_0400\n");
            EXPECT_EQ(fs::file_size(f + "/bin/app"), 50000u);
            EXPECT_TRUE(fs::is_symlink(f + "/bin/release.link"));
            EXPECT_TRUE(fs::is_directory(f + "/lost+found"));
        });
    }

    const std::vector<std::string> kComplete{"IN_PROGRESS", "FIRMWARE_UPDATE_COMPLETE"};
    const std::vector<std::string> kFailed{"IN_PROGRESS", "FIRMWARE_UPDATE_FAILED"};
    std::unique_ptr<fwtest::PackageRig> rig_;
    std::vector<std::unique_ptr<fwtest::LoopDevice>> loops_;
    std::unique_ptr<brokertest::BrokerProcess> broker_;
    std::unique_ptr<brokertest::Component> reports_;
    std::unique_ptr<qotest::ProgramProcess> host_;
};

TEST_F(ImxUpdate, GoodPrimaryTwoInstallsIntoThree) {
    setBoot("2", "0", "0");
    onPartition(3, [&](const std::string& f) { writeFile(f + "/old-root-file", "stale"); });
    startHost();
    post(at(kImage), 1000);
    EXPECT_EQ(reportsUntilEnd(), kComplete) << host_->log() << broker_->log();
    const Boot b = boot();
    EXPECT_EQ(b.primary, "3");
    EXPECT_EQ(b.status3, "0");
    EXPECT_EQ(b.status2, "0");
    expectInstalledOn3();
    onPartition(3, [&](const std::string& f) { EXPECT_FALSE(fs::exists(f + "/old-root-file")); });
}

TEST_F(ImxUpdate, BadPrimaryThreeIsInstalledAgain) {
    setBoot("3", "0", "9");
    startHost();
    post(at(kImage), 1000);
    EXPECT_EQ(reportsUntilEnd(), kComplete) << host_->log();
    const Boot b = boot();
    EXPECT_EQ(b.primary, "3");
    EXPECT_EQ(b.status3, "0");
    expectInstalledOn3();
}

// An enciphered image is deciphered beside it, over an older and longer deciphered file.
TEST_F(ImxUpdate, EncipheredImageOverStaleDecipheredFile) {
    setBoot("2", "0", "0");
    const std::string lpk = at("/vum/fw/VUM_01_04_0400/image.tar.bz2.lpk");
    // The controller's own key and vector, given to the standard tool in hexadecimal.
    const std::string keyHex = fwtest::hexText("Vb8nTq3-KxR5wLz0JfYc6HdM2pUe7AsN");
    const std::string iv = fwtest::hexText("Gh4_tLmq9WcZr2Bs");
    ASSERT_EQ(rig_->run({"openssl", "enc", "-aes-256-cbc", "-K", keyHex, "-iv", iv, "-in", at(kImage), "-out", lpk})
                  .status,
              0);
    writeFile(at("/vum/fw/VUM_01_04_0400/image.tar.bz2"), std::string(fs::file_size(at(kImage)) * 3, 'z'));
    startHost();
    post(lpk, 1000);
    EXPECT_EQ(reportsUntilEnd(), kComplete) << host_->log();
    EXPECT_EQ(readFile(at("/vum/fw/VUM_01_04_0400/image.tar.bz2")), readFile(at(kImage)));
    EXPECT_EQ(boot().primary, "3");
    expectInstalledOn3();
}

TEST_F(ImxUpdate, DamagedArchiveFailsAndLeavesPartitionMarkedBad) {
    setBoot("2", "0", "0");
    std::string archive = readFile(at(kImage));
    archive.resize(archive.size() / 2);
    writeFile(at("/vum/fw/broken.tar.bz2"), archive);
    startHost();
    post(at("/vum/fw/broken.tar.bz2"), 1000);
    EXPECT_EQ(reportsUntilEnd(), kFailed) << host_->log();
    const Boot b = boot();
    EXPECT_EQ(b.primary, "2");
    EXPECT_EQ(b.status2, "0");
    EXPECT_EQ(b.status3, "9");
}

TEST_F(ImxUpdate, BadlyEncipheredImageFails) {
    setBoot("2", "0", "0");
    writeFile(at("/vum/fw/garbage.tar.bz2.lpk"), std::string(1000, 'g'));
    startHost();
    post(at("/vum/fw/garbage.tar.bz2.lpk"), 1000);
    EXPECT_EQ(reportsUntilEnd(), kFailed) << host_->log();
    EXPECT_EQ(boot().primary, "2");
    EXPECT_FALSE(fs::exists(at("/vum/fw/garbage.tar.bz2")));
}

TEST_F(ImxUpdate, BusyPartitionFailsAfterNineUnmountAttempts) {
    setBoot("2", "0", "0");
    const std::string folder = at("/media/mmcblk0p3");
    ASSERT_EQ(::mount(at("/dev/mmcblk0p3").c_str(), folder.c_str(), "ext4", 0, nullptr), 0);
    const int busy = ::open((folder + "/held").c_str(), O_CREAT | O_RDWR, 0644);
    ASSERT_GE(busy, 0);
    startHost();
    post(at(kImage), 1000);
    EXPECT_EQ(reportsUntilEnd(), kFailed) << host_->log();
    const std::string log = host_->log();
    const std::string firstTry = log.substr(0, log.find("umount error"));
    EXPECT_EQ(qotest::countOf(firstTry, "Warning Mountpoint busy -- attempt :"), 9) << log;
    EXPECT_NE(firstTry.find("attempt :9"), std::string::npos) << log;
    EXPECT_EQ(qotest::countOf(firstTry, " waiting..."), 8) << log;
    ::close(busy);
    ::umount(folder.c_str());
    EXPECT_EQ(boot().primary, "2");
}

// The empty entries posted at a reset get no report; an empty path with a size does.
TEST_F(ImxUpdate, EmptyEntriesGetNoReport) {
    setBoot("2", "0", "0");
    startHost();
    post("", 0);
    post("", 500);
    const std::string message = [&] {
        while (true) {
            const std::string m = reports_->next();
            if (m.empty() || m.find("fwmdevupdate") != std::string::npos) return m;
        }
    }();
    EXPECT_NE(message.find("FIRMWARE_UPDATE_FAILED"), std::string::npos) << message;
    // The report reaches the test before the manager logs that it posted it: the lines are
    // judged once the manager waits again after the second entry.
    const bool idle = qotest::waitUntil(
        [&] {
            const std::string log = host_->log();
            const size_t empty = log.rfind("imx: path found be empty");
            return qotest::countOf(log, "imx: path found be empty") == 2 &&
                   log.find("IMX : waiting for message...", empty) != std::string::npos;
        },
        30000);
    EXPECT_TRUE(idle) << host_->log();
    EXPECT_EQ(qotest::countOf(host_->log(), "imx: path found be empty"), 2) << host_->log();
    EXPECT_EQ(qotest::countOf(host_->log(), "QoFwmdevupdate  posted"), 1) << host_->log();
}

}  // namespace
