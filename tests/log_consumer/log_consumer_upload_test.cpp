// The log uploads over the HTTP kit against httpstub in upload mode, in a network namespace of
// the test's own: the request bytes, the reply and close outcomes with their two attempts,
// the relay's raw bytes and a whole pass that marks the sent files read-only.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "HttpLogUploader.h"
#include "LogConsumer.h"
#include "LogConsumerLogger.h"
#include "LogConsumerShared.h"
#include "LogUploadRequest.h"
#include "http_stub.h"
#include "log_consumer_types.h"
#include "qo_settings.h"
#include "qo_test_support.h"

namespace {

using qotest::HttpStub;

mode_t modeOf(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

bool connectFlag(servers server) {
    std::lock_guard<std::mutex> lock(logConsumerShared.logsMutex);
    return server == kDataUploadSrv ? logConsumerShared.dataUploadConnectDone : logConsumerShared.relayServerConnectDone;
}

// Bytes a compressed log might hold: binary, with CR, LF and NUL among them.
std::string gzLike(size_t size) {
    std::string bytes = std::string("\x1f\x8b\x08\x00", 4);
    for (size_t k = 0; bytes.size() < size; ++k) bytes.push_back(static_cast<char>((k * 131 + 7) & 0xFF));
    bytes.resize(size);
    return bytes;
}

// The value of a form part in a request ("" when absent).
std::string partValue(const std::string& request, const std::string& name) {
    const std::string key = "name=\"" + name + "\"\r\n\r\n";
    const size_t at = request.find(key);
    if (at == std::string::npos) return "";
    const size_t from = at + key.size();
    return request.substr(from, request.find("\r\n", from) - from);
}

// A root of its own, the program's time scaled by 10 (the idle close after 6 s: far beyond a
// reply's delay, and beyond the stub's idle gap that ends a raw upload), the shared state as
// a registered controller's.
class LogUploadTest : public ::testing::Test {
public:
    void SetUp() override {
        setenv("QO_ROOT", root_.path().c_str(), 1);
        useTimeScale("10");
        qo::reloadSettings();
        logConsumerShared.reset();
        std::lock_guard<std::mutex> lock(logConsumerShared.logsMutex);
        logConsumerShared.sysId = "VUM-0042";
    }
    void useTimeScale(const char* scale) {
        setenv("QO_TIME_SCALE", scale, 1);
        qo::reloadSettings();
    }
    void TearDown() override {
        unsetenv("QO_ROOT");
        unsetenv("QO_TIME_SCALE");
        qo::reloadSettings();
    }
    std::string file(const std::string& folder, const std::string& name, const std::string& content) {
        const std::string dir = root_.path() + "/vum/data/logs/" + folder;
        qotest::makeFolders(root_.path(), "/vum/data/logs/" + folder);
        qotest::writeFile(dir + "/" + name, content);
        chmod((dir + "/" + name).c_str(), 0644);
        return dir + "/" + name;
    }
    // The uploader started and connected to the stub for that server, as the pass does it.
    void connect(HttpLogUploader& uploader, servers server, int port) {
        {
            std::lock_guard<std::mutex> lock(logConsumerShared.logsMutex);
            logConsumerShared.dataUploadServerAddr = logConsumerShared.relayServerAddr = "127.0.0.1";
            logConsumerShared.dataUploadServerPort = logConsumerShared.relayServerPort = port;
        }
        uploader.start();
        uploader.connect(server, "127.0.0.1", port);
        ASSERT_TRUE(qotest::waitUntil([&] { return connectFlag(server); }, 10000));
    }

    qotest::TempDir root_;
};

TEST_F(LogUploadTest, DataUploadRequestByteForByte) {
    HttpStub::Options options;
    options.upload = true;
    HttpStub stub(HttpStub::uploadScript(), options);
    ASSERT_TRUE(stub.running());
    // A log file large enough to leave in many partial sends, and an empty one: its request
    // carries the parts and the closing boundary alone.
    for (const std::string& content : {gzLike(3u << 20), std::string()}) {
        SCOPED_TRACE(content.size());
        const std::string path = file("debug", "DEBG0007.LOG.gz", content);
        LogConsumerLogger transferLog;
        transferLog.enableLog();
        HttpLogUploader uploader;
        uploader.useTransferLog(transferLog);
        connect(uploader, kDataUploadSrv, stub.port());
        const int before = stub.requestCount();
        const long t0 = static_cast<long>(time(nullptr));
        EXPECT_EQ(uploader.sendFile(path, "Debug", kDataUploadSrv, "DEBG0007.LOG.gz"), 0);
        const long t1 = static_cast<long>(time(nullptr));
        ASSERT_EQ(stub.requestCount(), before + 1);
        const std::string got = stub.requestBytes(before + 1);

        const std::string createTime = partValue(got, "CreateTime");
        ASSERT_GE(std::atol(createTime.c_str()), t0);
        ASSERT_LE(std::atol(createTime.c_str()), t1);
        const std::string parts =
            "\r\n--acebdf13572468\r\nContent-Disposition: form-data; name=\"SenderId\"\r\n\r\nVUM-0042"
            "\r\n--acebdf13572468\r\nContent-Disposition: form-data; name=\"LogType\"\r\n\r\nDebug"
            "\r\n--acebdf13572468\r\nContent-Disposition: form-data; name=\"CreateTime\"\r\n\r\n" + createTime +
            "\r\n--acebdf13572468\r\nContent-Disposition: form-data; name=\"FileType\"\r\n\r\n.gz"
            "\r\n--acebdf13572468\r\nContent-Disposition: form-data; name=\"Data\"; filename=\"DEBG0007.LOG.gz\"\r\n"
            "Content-Type: application/octet-stream\r\n\r\n";
        const std::string body = parts + content + "\r\n--acebdf13572468--\r\n";
        const std::string header = "POST /v1/Upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                   std::to_string(body.size()) +
                                   "\r\nAccept: */*\r\nContent-Type: multipart/form-data;boundary=acebdf13572468\r\n\r\n";
        EXPECT_TRUE(got == header + body) << got.substr(0, 600);
        if (content.empty()) {
            // The parts' length plus the 22 bytes of the closing boundary.
            EXPECT_NE(got.find("Content-Length: " + std::to_string(parts.size() + 22) + "\r\n"), std::string::npos);
        }
        // The transfer log: the header, the size, the outcome.
        const std::string log = qotest::readFile(transferLog.currentPath());
        EXPECT_NE(log.find(header + "\nLogged filesize: " + std::to_string(content.size()) +
                           "\nLogged response: Send passed\n"),
                  std::string::npos)
            << log;
        uploader.stop();
    }
}

TEST_F(LogUploadTest, RelayGetsTheFileBytesAlone) {
    HttpStub::Options options;
    options.upload = true;
    HttpStub stub(HttpStub::uploadScript(), options);
    const std::string content = gzLike(300000);
    const std::string path = file("history/installation", "ireport_1.gz", content);
    HttpLogUploader uploader;
    connect(uploader, kRelaySrv, stub.port());
    EXPECT_EQ(uploader.sendFile(path, "ireport", kRelaySrv, "ireport_1.gz"), 0);
    ASSERT_EQ(stub.requestCount(), 1);
    EXPECT_TRUE(stub.requestBytes(1) == content);
    EXPECT_EQ(stub.recordCount("\"method\": \"RAW\""), 1);
    uploader.stop();
}

// Each failure takes two attempts, the second over a new connection when the first is gone.
TEST_F(LogUploadTest, RepliesAndClosesDecideEachAttempt) {
    struct Case {
        const char* name;
        const char* rule;
        int result;
        int requests;
        const char* logLine;
        long withinMs;  // the outcome comes from the reply or the close, well before the limit
        const char* timeScale;
    } cases[] = {
        {"201", "{\"status\": 201, \"reason\": \"Created\"}", 1, 2, "Got bad code from server: 201 Created", 5000, "10"},
        {"close without reply", "{\"drop\": true}", 1, 2, "Data upload connection closed", 5000, "10"},
        // The idle close (2 s at this scale) ends each attempt, not the send limit (6.03 s): no
        // "Timeout for send", and both within less than the two limits (12 s).
        {"silence", "{\"silence\": true}", 1, 2, "Data upload connection closed", 10000, "30"},
        // A length no reply can have makes the "200" no success.
        {"200 with a negative length", "{\"status\": 200, \"headers\": {\"Content-Length\": \"-5\"}}", 1, 2,
         "Got 200 with a bad Content-Length from server: -5", 5000, "10"},
        // A close after a good reply leaves the success as it was.
        {"200 then close", "{\"status\": 200, \"close\": true}", 0, 1, "Got 200 good resp from server", 5000, "10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        useTimeScale(c.timeScale);
        logConsumerShared.reset();
        HttpStub::Options options;
        options.upload = true;
        HttpStub stub(c.rule, options);
        const std::string path = file("debug", "DEBG0001.LOG.gz", gzLike(5000));
        qotest::StderrCapture log;
        HttpLogUploader uploader;
        connect(uploader, kDataUploadSrv, stub.port());
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(uploader.sendFile(path, "Debug", kDataUploadSrv, "DEBG0001.LOG.gz"), c.result);
        EXPECT_LT(qotest::msSince(start), c.withinMs);
        EXPECT_TRUE(stub.waitForRecord("\"event\": \"request\"", c.requests, 5000));
        EXPECT_EQ(stub.requestCount(), c.requests);
        EXPECT_NE(log.text().find(c.logLine), std::string::npos) << log.text();
        EXPECT_EQ(qotest::countOf(log.text(), "Timeout for send"), 0);
        EXPECT_EQ(qotest::countOf(log.text(), "Send error"), c.result == 0 ? 0 : 2);
        uploader.stop();
        EXPECT_EQ(modeOf(path), 0644u);
    }
}

TEST_F(LogUploadTest, Port443IsPlainTcp) {
    HttpStub::Options options;
    options.upload = true;
    options.port = 443;
    HttpStub stub(HttpStub::uploadScript(), options);
    ASSERT_EQ(stub.port(), 443);
    const std::string path = file("debug", "DEBG0002.LOG.gz", gzLike(100));
    HttpLogUploader uploader;
    connect(uploader, kDataUploadSrv, 443);
    EXPECT_EQ(uploader.sendFile(path, "Debug", kDataUploadSrv, "DEBG0002.LOG.gz"), 0);
    EXPECT_EQ(stub.requestCount(), 1);
    uploader.stop();
}

// A whole pass through the tunnel: each server gets its files, the finder's under their bare
// name, and every sent file becomes 0400.
TEST_F(LogUploadTest, APassSendsEachTypeToItsServerAndMarksTheFiles) {
    HttpStub::Options options;
    options.upload = true;
    HttpStub stub(HttpStub::uploadScript(), options);
    const std::string debug = file("debug", "DEBG0003.LOG.gz", gzLike(2000));
    const std::string measurement = file("measurements/board17", "meas_17.gz", gzLike(3000));
    const std::string report = file("history/installation", "ireport_2.gz", gzLike(4000));
    {
        std::lock_guard<std::mutex> lock(logConsumerShared.logsMutex);
        logConsumerShared.wifiAssociated = true;
    }
    LogConsumer consumer(std::make_unique<HttpLogUploader>());
    consumer.init(buildLogTypeTable(), 0, "127.0.0.1", stub.port());
    std::atomic<bool> ended{false};
    std::thread loop([&] {
        // A pass that finds a connection not up yet skips its server and ends in a reset; the
        // program then starts over (as the service manager restarts it): so does the test.
        for (;;) {
            consumer.execute();
            std::lock_guard<std::mutex> lock(logConsumerShared.logsMutex);
            if (logConsumerShared.inactivityExit || !logConsumerShared.resetLogConsumer) break;
            logConsumerShared.resetLogConsumer = false;
        }
        ended = true;
    });
    const bool allSent = qotest::waitUntil(
        [&] { return modeOf(debug) == 0400 && modeOf(measurement) == 0400 && modeOf(report) == 0400; }, 15000);
    {
        std::lock_guard<std::mutex> lock(logConsumerShared.logsMutex);
        logConsumerShared.inactivityExit = true;
    }
    loop.join();
    ASSERT_TRUE(allSent);
    ASSERT_EQ(stub.requestCount(), 3);
    int raw = 0, multipart = 0;
    for (int n = 1; n <= 3; ++n) {
        const std::string request = stub.requestBytes(n);
        if (request.compare(0, 5, "POST ") != 0) {
            ++raw;
            EXPECT_TRUE(request == qotest::readFile(report));
            continue;
        }
        ++multipart;
        const std::string name = request.find("filename=\"meas_17.gz\"") != std::string::npos ? "meas_17.gz" : "DEBG0003.LOG.gz";
        EXPECT_EQ(partValue(request, "LogType"), name == "meas_17.gz" ? "measmin" : "Debug");
        EXPECT_NE(request.find("filename=\"" + name + "\""), std::string::npos);
    }
    EXPECT_EQ(raw, 1);
    EXPECT_EQ(multipart, 2);
}

// The connections made once at start run before the addresses are stored, so a registered
// controller's attempts fail at name resolution; a bound one with the default id asks the
// broker thread to fetch its nodes again.
TEST_F(LogUploadTest, InitTimeConnectionsSeeTheStartValues) {
    struct Case {
        const char* state;
        const char* sysId;
        int resolutionFailures;
        const char* logLine;
        bool manualUpdate;
    } cases[] = {
        {"registered", "VUM-0042", 2, "Init data upload socket", false},
        {"bound", "MOQSerialNumber", 0, "Manually getting data from pushpull, bad state", true},
        {"unregistered", "VUM-0042", 0, "Might be MOQ not registered = 0 or sysid with default = VUM-0042", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        logConsumerShared.reset();
        {
            std::lock_guard<std::mutex> lock(logConsumerShared.logsMutex);
            logConsumerShared.wifiAssociated = true;
            logConsumerShared.aapStateStr = c.state;
            logConsumerShared.sysId = c.sysId;
        }
        qotest::StderrCapture log;
        auto owned = std::make_unique<HttpLogUploader>();
        HttpLogUploader* uploader = owned.get();
        LogConsumer consumer(std::move(owned));
        consumer.init(buildLogTypeTable(), 0, "127.0.0.1", 8080);
        EXPECT_EQ(qotest::countOf(log.text(), "getaddrinfo data upload failed"), c.resolutionFailures);
        EXPECT_NE(log.text().find(c.logLine), std::string::npos) << log.text();
        EXPECT_EQ(uploader->initSocket(kDataUploadSrv), -1);
        EXPECT_EQ(uploader->initSocket(kRelaySrv), -1);
        std::lock_guard<std::mutex> lock(logConsumerShared.logsMutex);
        EXPECT_EQ(logConsumerShared.manualUpdate, c.manualUpdate);
        EXPECT_FALSE(logConsumerShared.dataUploadConnectDone);
        EXPECT_EQ(logConsumerShared.dataUploadServerPort, 8080);
    }
}

}  // namespace
