// Firmware upload: the package names, then the program taking a digest and a package from
// curl -F and announcing them in the fwm node, and what it refuses.
#include <gtest/gtest.h>

#include <chrono>

#include <dirent.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "wg_fw_files.h"
#include "wg_fw_receiver.h"
#include "wg_gateway_rig.h"

namespace {

using wgtest::CurlReply;
using wgtest::member;

TEST(FwFileNames, DestinationVersionAndUsableNames) {
    EXPECT_EQ(FindDestination("/vum/fw/VUM_01_02_0345.zip"), "VUM_01_02_0345.zip");
    EXPECT_EQ(FindDestination("VUM_01_02_0345.zip"), "VUM_01_02_0345.zip");
    EXPECT_EQ(FindDestination("/vum/fw/"), "");

    struct Case {
        const char* path;
        QoFwmFiles::deviceTypeEnum type;
        const char* version;
    } const versions[] = {
        {"/vum/fw/VUM_01_02_0345.zip", QoFwmFiles::kDeviceTypeVum, "01.02.0345"},
        {"/vum/fw/VUM_01_02_00003.zip", QoFwmFiles::kDeviceTypeVum, "01.02.0003"},
        {"/vum/fw/VUM_01_02_0000345", QoFwmFiles::kDeviceTypeVum, "01.02.0345"},  // no extension
        {"/vum/fw/VUM_01_2_345.zip", QoFwmFiles::kDeviceTypeVum, ""},             // 16 characters
        {"/vum/fw/KRYOVANTEX_JEK_03_04_0012.zip", QoFwmFiles::kDeviceTypeJek, "03.04.0012"},
        {"VUM_01_02_0345.zip", QoFwmFiles::kDeviceTypeVum, "01.02.0345"},
    };
    for (const Case& c : versions) EXPECT_EQ(FindBuildVersions(c.path, c.type), c.version) << c.path;

    for (const char* good : {"VUM_01_02_0345.zip", "VUM_01_02_0345.hash", "a-b.c_d.zip"})
        EXPECT_TRUE(WgFwReceiver::usableName(good)) << good;
    for (const char* bad : {".hash", ".x.zip", "a.sh", "x.zip.txt", "", "a b.zip", "a\\b.zip", "ä.zip", "x.ZIP"})
        EXPECT_FALSE(WgFwReceiver::usableName(bad)) << bad;
}

// The fwmdevupdate object of an fwm document (it holds no nested object).
std::string deviceUpdate(const std::string& fwm) {
    const size_t at = fwm.find("\"fwmdevupdate\"");
    return at == std::string::npos ? "" : fwm.substr(at, fwm.find('}', at) - at);
}

std::set<std::string> listing(const std::string& folder) {
    std::set<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.' || (std::string(entry->d_name) != "." && std::string(entry->d_name) != ".."))
                names.insert(entry->d_name);
        closedir(dir);
    }
    return names;
}

// A full disk in the middle of a part: 500 and no file, part or whole; a part cut by the
// connection's end: no file either. The folder is a small tmpfs in the test's mount namespace.
TEST(FwReceiver, AFailedWriteOrACutPartLeavesNoFile) {
    qotest::TempDir dir;
    ASSERT_EQ(mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=64k"), 0) << strerror(errno);
    {
        WgFwReceiver receiver(dir.path(), "/vum/fw");
        const std::string chunk(16384, 'p');
        receiver.start(1, "250");
        receiver.partBegin(1, "VUM_01_02_0345.zip");
        bool written = true;
        for (int i = 0; i < 8 && written; ++i) written = receiver.partData(1, chunk.data(), chunk.size());
        EXPECT_FALSE(written);
        receiver.partEnd(1);
        const qo::http::Reply reply = receiver.finish(1);
        EXPECT_EQ(reply.status, 500);
        EXPECT_EQ(reply.body, "");
        EXPECT_TRUE(reply.close);
        EXPECT_EQ(listing(dir.path()), std::set<std::string>{});

        receiver.start(2, "250");
        receiver.partBegin(2, "VUM_01_02_0345.hash");
        EXPECT_TRUE(receiver.partData(2, chunk.data(), 100));
        receiver.drop(2);
        EXPECT_EQ(listing(dir.path()), std::set<std::string>{});

        // Only the first part of a request is stored.
        receiver.start(3, "250");
        receiver.partBegin(3, "a.hash");
        receiver.partData(3, "1", 1);
        receiver.partEnd(3);
        receiver.partBegin(3, "b.hash");
        receiver.partData(3, "2", 1);
        receiver.partEnd(3);
        EXPECT_EQ(receiver.finish(3).status, 200);
        EXPECT_EQ(listing(dir.path()), std::set<std::string>{"a.hash"});
    }
    umount(dir.path().c_str());
}

class UploadTest : public wgtest::GatewayRig {
protected:
    void SetUp() override {
        GatewayRig::SetUp();
        probe = std::make_unique<brokertest::Component>((eQO_CMP_IDs_)1352, "/wgupprobe", 3, 8192);
        probe->request("subscribe", "/fwm");
        ASSERT_TRUE(probe->settle());
        local = broker->path("/upload-source");
        mkdir(local.c_str(), 0755);
    }
    // curl -F of a file with the content, sent under `sentName`, for the device.
    CurlReply upload(const std::string& device, const std::string& sentName, const std::string& content = "data",
                     const std::vector<std::string>& extra = {}) {
        const std::string file = local + "/content";
        qotest::writeFile(file, content);
        std::vector<std::string> args = {"-H", "User-Token: " + token, "-F", "file=@" + file + ";filename=" + sentName};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back("http://127.0.0.1/api/v1/Endpoints/web/Upload/Jek/" + device);
        return wgtest::curl(args);
    }
    std::string fw(const std::string& name = "") const { return broker->path("/vum/fw") + (name.empty() ? "" : "/" + name); }

    std::unique_ptr<brokertest::Component> probe;
    std::string local;
};

TEST_F(UploadTest, AnExpertUploadsDigestThenPackageAndTheManagerIsTold) {
    startGateway({"-e"});
    serve();
    publish(R"({"system":{"status":{"operatingMode":"Cooling"}}})");
    qotest::writeFile(fw("KRYOVANTEX_JEK_01_01_0001.zip"), "old");
    qotest::writeFile(fw("KRYOVANTEX_JEK_01_01_0001.hash"), "old");

    session("web", "Basic");
    CurlReply r = upload("250", "VUM_01_02_0345.hash");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(member(r.body, "code"), "6");
    EXPECT_EQ(member(r.body, "message"), "Upload: Access Restriction - Expert passcode required");
    EXPECT_EQ(listing(fw()).count("VUM_01_02_0345.hash"), 0u);
    api("DELETE", "Endpoints/web/Disconnect");

    session("web", "Expert");
    r = upload("250", "VUM_01_02_0345.hash", "digest");
    EXPECT_EQ(r.status, 200) << r.head << r.body;
    EXPECT_EQ(listing(fw()), (std::set<std::string>{"VUM_01_02_0345.hash"}));  // older board packages gone
    r = upload("250", "VUM_01_02_0345.zip", std::string(300000, 'z'));
    EXPECT_EQ(r.status, 200) << r.head << r.body;
    EXPECT_EQ(qotest::readFile(fw("VUM_01_02_0345.zip")), std::string(300000, 'z'));
    EXPECT_EQ(qotest::readFile(fw("VUM_01_02_0345.hash")), "digest");
    const std::string fwm = probe->next();
    EXPECT_NE(fwm.find(R"("source":{"source":"VUM"})"), std::string::npos) << fwm;
    EXPECT_NE(fwm.find(R"("path":"/vum/fw/VUM_01_02_0345.zip")"), std::string::npos) << fwm;
    EXPECT_NE(fwm.find(R"("deviceType":"vum")"), std::string::npos) << fwm;
    const std::string update = deviceUpdate(fwm);
    EXPECT_EQ(member(update, "upgradeSwRevision"), "01.02.0345") << fwm;
    EXPECT_EQ(member(update, "progress"), "25");
    EXPECT_EQ(member(update, "status"), "IN_PROGRESS");
    EXPECT_EQ(member(update, "deviceName"), "eKD");
    EXPECT_EQ(member(update, "deviceAddress"), "250");
    EXPECT_EQ(member(update, "id"), "0");

    // A board package outside the service mode; an address past 23 characters.
    r = upload("17", "KRYOVANTEX_JEK_01_02_0003.hash");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(member(r.body, "code"), "8");
    EXPECT_EQ(member(r.body, "message"), "Upload: Service Mode required to perform firmware upgrade");
    publish(R"({"system":{"status":{"operatingMode":"Service"}}})");
    r = upload(std::string(24, '1'), "KRYOVANTEX_JEK_01_02_0003.hash");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(member(r.body, "code"), "3");

    // In the service mode a board package is announced as not started.
    ASSERT_EQ(upload("17", "KRYOVANTEX_JEK_01_02_0003.hash").status, 200);
    ASSERT_EQ(upload("17", "KRYOVANTEX_JEK_01_02_0003.zip").status, 200);
    const std::string board = probe->next();
    const std::string boardUpdate = deviceUpdate(board);
    EXPECT_EQ(member(boardUpdate, "status"), "error") << board;
    EXPECT_EQ(member(boardUpdate, "progress"), "0");
    EXPECT_EQ(member(boardUpdate, "deviceName"), "eLM");
    EXPECT_EQ(member(boardUpdate, "deviceAddress"), "");
    EXPECT_NE(board.find(R"("deviceAddress":"17")"), std::string::npos) << board;  // in the package details
    EXPECT_NE(board.find(R"("deviceType":"jek")"), std::string::npos) << board;
}

// An accepted upload has its own bound, not the request's: a package whose body takes longer
// than the request bound of 10 s (250 KB, which curl paces at 10 KB/s) arrives whole.
TEST_F(UploadTest, AnAcceptedUploadSlowerThanTheRequestBoundArrivesWhole) {
    startGateway({"-e"});
    serve();
    session("web", "Expert");
    ASSERT_EQ(upload("250", "VUM_01_02_0346.hash", "digest").status, 200);
    const std::string package(250000, 'p');
    const auto begin = std::chrono::steady_clock::now();
    const CurlReply r = upload("250", "VUM_01_02_0346.zip", package, {"--limit-rate", "10K", "--max-time", "300"});
    EXPECT_EQ(r.status, 200) << r.head << r.body << gateway->log();
    EXPECT_GE(qotest::msSince(begin), 10000);  // it did take longer than the request bound
    const std::string written = qotest::readFile(fw("VUM_01_02_0346.zip"));
    EXPECT_TRUE(written == package) << written.size() << " bytes written of " << package.size();
}

TEST_F(UploadTest, NamesAndLinksCannotLeadOutsideTheFirmwareFolder) {
    startGateway({"-e"});
    serve();
    session("web", "Expert");
    const std::string outside = broker->path("/vum/outside.zip");
    qotest::writeFile(outside, "keep");
    symlink(outside.c_str(), fw("link.zip").c_str());

    // Only the name after the last "/" counts; a package without a digest before it is kept
    // but not announced.
    CurlReply r = upload("250", "../x.zip", "x");
    EXPECT_EQ(r.status, 200) << r.head;
    EXPECT_EQ(qotest::readFile(fw("x.zip")), "x");
    EXPECT_EQ(listing(broker->path("/vum")).count("x.zip"), 0u);
    r = upload("250", "link.zip", "new");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(qotest::readFile(outside), "keep");  // the link was replaced, not followed
    EXPECT_EQ(qotest::readFile(fw("link.zip")), "new");

    const std::set<std::string> before = listing(fw());
    for (const char* bad : {".hash", "a.sh", "..", "sub/..", "a b.zip"}) {
        r = upload("250", bad);
        EXPECT_EQ(r.status, 500) << bad;
        EXPECT_EQ(r.body, "") << bad;
        EXPECT_TRUE(r.hasHeader("Connection: close")) << bad << r.head;
    }
    EXPECT_EQ(listing(fw()), before);
    EXPECT_EQ(probe->drain(300).size(), 0u);

    // A connection cut in the middle of a part leaves nothing behind.
    r = upload("250", "VUM_09_09_0009.zip", std::string(400000, 'c'), {"--limit-rate", "50k", "-m", "1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(brokertest::waitUntil([&] { return listing(fw()) == before; }));
    EXPECT_EQ(listing(fw()), before);
}

}  // namespace
