// qo_download_manager as it runs: the real broker, httpstub as the download server (plain
// HTTP on port 80, TLS on other ports) and the test as the firmware manager, in the test's own
// IPC and network namespaces. One program start serves a table of downloads one after the
// other, as the program goes back to idle after each request.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mqueue.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>
#include <memory>
#include <utility>
#include <vector>

#include "broker_test_support.h"
#include "http_stub.h"
#include "qo_fwm.h"
#include "qo_fwmdownloadinfo.h"
#include "qo_fwmdownloadinfo_wrapper.h"
#include "qo_json_obj.h"
#include "qo_file_trace.h"
#include "qo_program.h"
#include "qo_settings.h"
#include "qo_test_support.h"

namespace {

using brokertest::kPatienceMs;

const char* const kTunnelUp = "{\"interfaces\":[{\"id\":0},{\"id\":1,\"wifiStatus\":{\"status\":\"associated\"}}]}";
// What the program logs when a request's reply time-out ends.
const char kNoReply[] = "Server not responding to request";
const char* const kHash = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08\n";

// httpstub's pattern bytes (its "body_size").
std::string pattern(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + 3) & 0xFF);
    return bytes;
}

long sizeOf(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? long(st.st_size) : -1;
}

// A request of two entries as the firmware manager publishes it: a package and its digest.
std::string request(const std::string& stem, size_t zipSize) {
    const std::string hashSize = std::to_string(std::string(kHash).size());
    return "{\"fwm\":{\"fwmdownloadinfo\":["
           "{\"id\":0,\"Qid\":0,\"src\":\"/fw/" + stem + ".zip\",\"dst\":\"/vum/fw/" + stem + ".zip\",\"totalbytes\":" +
           std::to_string(zipSize) + ",\"currentbytes\":0,\"downloadstatus\":\"DL_INIT\"},"
           "{\"id\":1,\"Qid\":1,\"src\":\"/fw/" + stem + ".hash\",\"dst\":\"/vum/fw/" + stem + ".hash\",\"totalbytes\":" +
           hashSize + ",\"currentbytes\":0,\"downloadstatus\":\"DL_INIT\"}]}}";
}

// The same with the package's destination as given (the digest's stays in /vum/fw).
std::string requestTo(const std::string& stem, const std::string& dst, size_t zipSize) {
    std::string text = request(stem, zipSize);
    const std::string own = "\"dst\":\"/vum/fw/" + stem + ".zip\"";
    return text.replace(text.find(own), own.size(), "\"dst\":\"" + dst + "\"");
}

// The rule that serves a stem's digest.
std::string hashRule(const std::string& stem) {
    return "{\"path\": \"/fw/" + stem + ".hash\", \"ranges\": true, \"body\": \"" +
           std::string(kHash, std::string(kHash).size() - 1) + "\\n\"}\n";
}

// Whether the ranges asked are the expected ones once `late` repeats are taken out: a request
// the server answered later than the program's reply time-out (a stalled machine) is asked
// again, and only that, right after it.
bool sameAsked(const std::vector<std::string>& asked, const std::vector<std::string>& expected, int late) {
    if (asked == expected) return true;
    for (size_t k = 1; late > 0 && k < asked.size(); ++k) {
        if (asked[k] != asked[k - 1]) continue;
        std::vector<std::string> fewer = asked;
        fewer.erase(fewer.begin() + long(k));
        if (sameAsked(fewer, expected, late - 1)) return true;
    }
    return false;
}

// Requests waiting in the broker's queue.
long waitingInBroker() {
    const mqd_t mq = mq_open(qo::ipcName("/pushpull").c_str(), O_RDONLY | O_NONBLOCK);
    if (mq == (mqd_t)-1) return 0;
    struct mq_attr attributes {};
    mq_getattr(mq, &attributes);
    mq_close(mq);
    return attributes.mq_curmsgs;
}

class DownloadManagerProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        qotest::makeFolders(broker_.root(), "/vum/fw");
        watcher_.request("subscribe", "/dlm;/fwm");
    }

    // `tracer`: a command the program runs under (strace).
    void start(const std::map<std::string, std::string>& extra = {}, const std::vector<std::string>& tracer = {}) {
        // Scaled by 20: start-up 1 s, reply time-out 1.5 s, back-off 3 s; the 120-s progress
        // report (6 s) stays out of the short downloads.
        std::map<std::string, std::string> environment{
            {"QO_TIME_SCALE", "20"}, {"QO_MQ_MAXMSG", "4"}, {"QO_MQ_MSGSIZE", "4096"}};
        for (const auto& item : extra) environment[item.first] = item.second;
        // Queue memory is shared with every test of the machine: a start that finds none for
        // its two queues is tried again.
        const auto begin = std::chrono::steady_clock::now();
        for (;;) {
            // The old log goes first: the new process truncates it only once it runs.
            unlink((broker_.root() + "/download_manager.log").c_str());
            traced_ = !tracer.empty();
            std::vector<std::string> argv = tracer;
            argv.push_back(QO_DOWNLOAD_MANAGER_PROGRAM);
            program_ = std::make_unique<qotest::ProgramProcess>("download_manager", broker_.root(), argv, environment);
            ASSERT_TRUE(program_->waitForLog("DLMAIN: Download Manager initialized", kPatienceMs)) << program_->log();
            if (program_->log().find("Message queue failed to open") == std::string::npos) break;
            traced_ ? qotest::stopTraced(*program_) : program_->stop();
            ASSERT_LT(qotest::msSince(begin), qotest::kQueueMemoryWaitMs) << "no queue memory for the program";
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        ASSERT_TRUE(program_->waitForLog("DLMGR-FW:: Subscribe success", kPatienceMs)) << program_->log();
        ASSERT_TRUE(program_->waitForLog("DLMGR-MAIN:: Subscribe success", kPatienceMs)) << program_->log();
    }

    void TearDown() override {
        if (program_ && traced_) qotest::stopTraced(*program_);
    }

    void publish(const std::string& document) { fwm_.request("publish", document); }

    void serverAt(const std::string& url) {
        publish("{\"serverAssigned\":{\"urlsSec\":{\"firmwareDownload\":\"" + url +
                "\"},\"security\":{\"moqToken\":{\"encoded\":\"s3cr3t-t0ken\"}}}}");
    }

    // Reads what the watcher got so far.
    void pump() {
        for (std::string message = watcher_.next(20); !message.empty(); message = watcher_.next(20))
            seen_.push_back(message);
    }

    // Every status report seen so far: (id, status), in order.
    std::vector<std::pair<int, std::string>> reports() {
        pump();
        std::vector<std::pair<int, std::string>> found;
        for (const std::string& text : seen_) {
            QoJsonObjFactory factory;
            const std::shared_ptr<qoJsonObj> object = factory.makeObj(text);
            if (!object || object->objType != kFwmObj) continue;
            QoFwmdownloadinfoWrapper* array = nullptr;
            if (!static_cast<const QoFwm&>(*object).getFwmdownloadinfo(&array) || !array) continue;
            for (const auto& entry : array->fwmdownloadinfo) {
                int id = -1;
                QoFwmdownloadinfo::downloadstatusEnum status;
                if (entry && entry->getId(&id) && entry->getDownloadstatus(&status) &&
                    status != QoFwmdownloadinfo::kDownloadstatusDL_INIT)
                    found.emplace_back(id, QoFwmdownloadinfo::getDownloadstatusStr(status));
            }
        }
        return found;
    }

    // Waits until a request's second entry is reported complete; the reports of that request.
    std::vector<std::pair<int, std::string>> waitDone(size_t from) {
        std::vector<std::pair<int, std::string>> got;
        qotest::waitUntil(
            [&] {
                got = reports();
                for (size_t k = from; k < got.size(); ++k)
                    if (got[k] == std::make_pair(1, std::string("DL_COMPLETE"))) return true;
                return false;
            },
            kPatienceMs * 2, std::chrono::milliseconds(50));
        return std::vector<std::pair<int, std::string>>(got.begin() + long(std::min(from, got.size())), got.end());
    }

    // The last report of id 0 among these.
    static std::string finalOfZip(const std::vector<std::pair<int, std::string>>& got) {
        std::string last;
        for (const auto& report : got)
            if (report.first == 0) last = report.second;
        return last;
    }

    std::string fwFile(const std::string& name) const { return broker_.root() + "/vum/fw/" + name; }

    brokertest::BrokerProcess broker_;
    brokertest::Component fwm_{QO_CMP_ID_FWMGR_MNRT, "/dl_fwmgr", 4, 4096};
    brokertest::Component watcher_{QO_CMP_ID_IMX_FWMGR, "/dl_watch", 6, 4096};
    std::vector<std::string> seen_;
    std::unique_ptr<qotest::ProgramProcess> program_;
    bool traced_ = false;  // program_ is strace, the program its child
};

TEST_F(DownloadManagerProgramTest, APackageAndItsDigestArriveWhole) {
    qotest::HttpStub::Options plain;
    plain.port = 80;
    qotest::HttpStub stub("{\"path\": \"/fw/VUM_01_04_0400.zip\", \"ranges\": true, \"body_size\": 30000, \"delay\": 0.2}\n" +
                              hashRule("VUM_01_04_0400"),
                          plain);
    ASSERT_TRUE(stub.running());
    // strace records the package's file calls: each range is on the disk before the next is asked for.
    const std::string calls = broker_.root() + "/calls.txt";
    ASSERT_NO_FATAL_FAILURE(start({}, qotest::fileTraceCommand(calls, {fwFile("VUM_01_04_0400.zip")})));
    publish(kTunnelUp);
    serverAt("http://127.0.0.1:80");

    // One entry is no request; nor is a second request while the first is worked.
    publish("{\"fwm\":{\"fwmdownloadinfo\":[{\"id\":0,\"src\":\"/fw/a.zip\",\"dst\":\"/vum/fw/a.zip\",\"totalbytes\":5}]}}");
    ASSERT_TRUE(program_->waitForLog("DLMGR-MAIN:: Received empty DL Info", kPatienceMs)) << program_->log();
    publish(request("VUM_01_04_0400", 30000));
    ASSERT_TRUE(program_->waitForLog("DLMGR-MAIN:: Processed DLInfo received from FWMGR", kPatienceMs));
    publish(request("VUM_01_04_0400", 30000));
    ASSERT_TRUE(program_->waitForLog("DLMGR-MAIN:: Download queue is already full SetFlag 0", kPatienceMs));

    auto got = waitDone(0);
    // Progress reports come at the machine's pace (every 6 s here, and when a range is asked
    // again): the outcomes are judged.
    got.erase(std::remove(got.begin(), got.end(), std::make_pair(0, std::string("DL_IN_PROGRESS"))), got.end());
    ASSERT_EQ(got, (std::vector<std::pair<int, std::string>>{{0, "DL_COMPLETE"}, {1, "DL_COMPLETE"}}))
        << program_->log();
    EXPECT_TRUE(qotest::readFile(fwFile("VUM_01_04_0400.zip")) == pattern(30000));
    EXPECT_EQ(qotest::readFile(fwFile("VUM_01_04_0400.hash")), kHash);

    // Three ranges over one kept-alive connection, each request exactly as sent. A range the
    // server answered later than the 1.5-s reply time-out (a stalled machine) is asked again
    // after the back-off, over a new connection (two connects, the first of which the program
    // closes at once).
    const std::string record = stub.record();
    const int late = qotest::countOf(program_->log(), kNoReply);
    const std::string head = "GET /fw/VUM_01_04_0400.zip HTTP/1.1\\r\\nHost: 127.0.0.1\\r\\nConnection: Keep-Alive\\r\\n";
    const auto times = [&](const std::string& text, int count, int perLate = 1) {
        const int found = qotest::countOf(record, text);
        EXPECT_TRUE(found >= count && found <= count + perLate * late)
            << text << ": " << found << ", " << late << " answered late\n" << record;
    };
    times(head + "Range: bytes=0-10239\\r\\n\\r\\n\"", 1);
    times(head + "Range: bytes=10240-20479\\r\\n\\r\\n\"", 1);
    times(head + "Range: bytes=20480-29999\\r\\n\\r\\n\"", 1);
    times("Range: bytes=0-64\\r\\n", 1);
    times("\"event\": \"request\"", 4);
    times("\"event\": \"connect\"", 2, 2);  // one per file
    EXPECT_EQ(qotest::appendSyncFault(qotest::readFile(calls), fwFile("VUM_01_04_0400.zip")), "")
        << qotest::readFile(calls);
    // The file is opened refusing a link, for the look at what an earlier run left and for each
    // of the three ranges: one put in the file's place after its path was checked is not
    // written through.
    int writingOpens = 0;
    for (const qotest::TraceCall& call : qotest::traceCalls(qotest::readFile(calls))) {
        if ((call.name != "open" && call.name != "openat") || call.arguments.find("O_WRONLY") == std::string::npos)
            continue;
        ++writingOpens;
        EXPECT_NE(call.arguments.find("O_NOFOLLOW"), std::string::npos) << call.arguments;
    }
    EXPECT_TRUE(writingOpens >= 4 && writingOpens <= 4 + late) << writingOpens << qotest::readFile(calls);

    // The worker is stopped at the end; the tree holds both entries complete.
    ASSERT_TRUE(qotest::waitUntil([&] {
        pump();
        return !seen_.empty() && seen_.back().find("\"init_dl\":false") != std::string::npos;
    }, kPatienceMs)) << seen_.back();
    fwm_.request("get", "/fwm/fwmdownloadinfo");
    const std::string tree = fwm_.next();
    EXPECT_EQ(qotest::countOf(tree, "\"downloadstatus\":\"DL_COMPLETE\""), 2) << tree;
    EXPECT_NE(tree.find("\"currentbytes\":30000"), std::string::npos) << tree;
    fwm_.request("get", "/rgw/command");
    EXPECT_NE(fwm_.next().find("getUrls"), std::string::npos);
    // serverAssigned's token went through the log redacted.
    EXPECT_EQ(qotest::countOf(program_->log(), "s3cr3t"), 0);
}

TEST_F(DownloadManagerProgramTest, ResumesRetriesAndFailsAsTheServerAnswers) {
    qotest::HttpStub::Options plain;
    plain.port = 80;
    qotest::HttpStub stub("", plain);
    ASSERT_TRUE(stub.running());
    ASSERT_NO_FATAL_FAILURE(start());
    publish(kTunnelUp);
    serverAt("http://127.0.0.1:80");

    const std::string ranges = "\"ranges\": true, \"body_size\": 30000";
    struct Case {
        const char* name;
        size_t prefill;       // pattern bytes already in the destination
        std::string rules;    // for the package; the digest is always served
        const char* final;    // the package's last report
        std::vector<std::string> rangesAsked;  // in order
        const char* logText;  // "" for none
        size_t fileSize;      // the destination at the end
    } cases[] = {
        {"resume", 15000, "{" + ranges + "}", "DL_COMPLETE", {"15000-25239", "25240-29999"}, "partially downloaded", 30000},
        {"whole", 30000, "{" + ranges + "}", "DL_COMPLETE", {}, "completely downloaded, so skipping", 30000},
        {"close", 0, "{" + ranges + ", \"times\": 1, \"close\": true}\n{" + ranges + "}", "DL_COMPLETE",
         {"0-10239", "10240-20479", "20480-29999"}, "RetryCount: 63", 30000},
        {"gone", 0, "{\"status\": 416}", "DL_FAILED", {"0-10239"}, "Bad URI code: 416", 0},
        {"busy", 0, "{\"status\": 503, \"close\": true, \"times\": 1}\n{" + ranges + "}", "DL_COMPLETE",
         {"0-10239", "0-10239", "10240-20479", "20480-29999"}, "Bad URI code Server: 503", 30000},
        // A range that starts elsewhere than asked is not stored, and retried like any failed range.
        {"shifted", 15000, "{" + ranges + ", \"range_shift\": 1, \"times\": 1}\n{" + ranges + "}", "DL_COMPLETE",
         {"15000-25239", "15000-25239", "25240-29999"}, "Response and Request start index doesnt match", 30000},
        {"shifted_back", 15000, "{" + ranges + ", \"range_shift\": -1, \"times\": 1}\n{" + ranges + "}", "DL_COMPLETE",
         {"15000-25239", "15000-25239", "25240-29999"}, "Response and Request start index doesnt match", 30000},
        {"empty", 0, "{\"status\": 206, \"body\": \"\", \"times\": 1}\n{" + ranges + "}", "DL_COMPLETE",
         {"0-10239", "0-10239", "10240-20479", "20480-29999"}, "without content", 30000},
        // A reply begun and never ended, a byte every 50 ms for a minute: the bytes keep the
        // connection from the HTTP kit's idle limit (3 s here), which a silent server would
        // meet first on a loaded machine, whose late 5-ms ticks stretch the reply time-out.
        {"stalled", 0,
         "{\"raw\": \"HTTP/1.1 206 Partial Content\\r\\nX-Pad: " + std::string(1200, '.') +
             "\", \"chunk\": 1, \"chunk_delay\": 0.05, \"times\": 1}\n{" + ranges + "}",
         "DL_COMPLETE", {"0-10239", "0-10239", "10240-20479", "20480-29999"}, "Server not responding to request", 30000},
    };
    int goneLate = 0;  // the refusing answers that came after the reply time-out
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string stem = std::string("pkg_") + c.name;
        std::string script;
        for (size_t at = 0; at < c.rules.size();) {
            const size_t end = c.rules.find('\n', at);
            const std::string rule = c.rules.substr(at, end == std::string::npos ? std::string::npos : end - at);
            script += "{\"path\": \"/fw/" + stem + ".zip\", " + rule.substr(1) + "\n";
            at = end == std::string::npos ? c.rules.size() : end + 1;
        }
        ASSERT_TRUE(stub.setScript(script + hashRule(stem)));
        if (c.prefill) qotest::writeFile(fwFile(stem + ".zip"), pattern(c.prefill));
        const size_t before = reports().size();
        const int timeOutsBefore = qotest::countOf(program_->log(), kNoReply);
        const size_t logBefore = program_->log().size();
        publish(request(stem, 30000));
        const auto got = waitDone(before);
        ASSERT_FALSE(got.empty()) << program_->log();
        EXPECT_EQ(finalOfZip(got), c.final) << program_->log();
        std::vector<std::string> asked;
        const std::string record = stub.record();
        const std::string key = "GET /fw/" + stem + ".zip HTTP/1.1\\r\\nHost: 127.0.0.1\\r\\nConnection: Keep-Alive\\r\\nRange: bytes=";
        for (size_t at = record.find(key); at != std::string::npos; at = record.find(key, at + 1)) {
            const size_t from = at + key.size();
            asked.push_back(record.substr(from, record.find('\\', from) - from));
        }
        // The reply time-out is 1.5 s here: a time-out the case does not script is the
        // server's answer come late, and its range asked again.
        const int scripted = std::string(c.name) == "stalled" ? 1 : 0;
        const int late = std::max(0, qotest::countOf(program_->log(), kNoReply) - timeOutsBefore - scripted);
        if (std::string(c.name) == "gone") goneLate = late;
        EXPECT_TRUE(sameAsked(asked, c.rangesAsked, late))
            << ::testing::PrintToString(asked) << " against " << ::testing::PrintToString(c.rangesAsked) << ", "
            << late << " answered late";
        // This case's own lines; what a late answer would have made the program write is
        // missing, as the program had stopped waiting for it.
        if (*c.logText && late == 0) {
            EXPECT_NE(program_->log().find(c.logText, logBefore), std::string::npos)
                << c.logText << "\n" << program_->log().substr(logBefore) << "\nthe server's record:\n" << stub.record();
        }
        EXPECT_EQ(sizeOf(fwFile(stem + ".zip")), long(c.fileSize));
        if (c.fileSize) {
            EXPECT_TRUE(qotest::readFile(fwFile(stem + ".zip")) == pattern(c.fileSize));
        }
        EXPECT_EQ(qotest::readFile(fwFile(stem + ".hash")), kHash);
    }
    const std::string log = program_->log();
    // A refusal fails the download without retry; a refusal that came late was ignored, and
    // its time-out retried.
    EXPECT_EQ(qotest::countOf(log, "Download Failed for file: /fw/pkg_gone.zip"), 1 + goneLate);
    EXPECT_EQ(qotest::countOf(log, "DL-RETRY:: Download Failed for file: /fw/pkg_gone.zip"), goneLate);
}

// A destination is taken only inside /vum/fw, after "." and "..", and not through a link; any
// other fails at once, with nothing fetched for it, and the queue goes on with the digest.
TEST_F(DownloadManagerProgramTest, DestinationsOutsideTheFirmwareFolderFailAtOnce) {
    qotest::HttpStub::Options plain;
    plain.port = 80;
    qotest::HttpStub stub("{\"ranges\": true, \"body_size\": 30000}\n", plain);
    ASSERT_TRUE(stub.running());
    const std::string root = broker_.root();
    // Beside the root, where "/vum/fw/../../../" leads from it.
    const std::string escape = root.substr(0, root.rfind('/')) + "/escape_" + std::to_string(getpid()) + ".zip";
    unlink(escape.c_str());
    qotest::makeFolders(root, "/outside");
    qotest::makeFolders(root, "/vum/fw/sub");
    qotest::writeFile(root + "/outside/target.zip", "kept");
    ASSERT_EQ(symlink((root + "/outside").c_str(), (root + "/vum/fw/away").c_str()), 0);
    ASSERT_EQ(symlink((root + "/outside/target.zip").c_str(), (root + "/vum/fw/linked.zip").c_str()), 0);
    ASSERT_EQ(symlink((root + "/outside").c_str(), (root + "/vum/fw/sub/back").c_str()), 0);
    ASSERT_NO_FATAL_FAILURE(start());
    publish(kTunnelUp);
    serverAt("http://127.0.0.1:80");

    struct Case {
        const char* stem;
        std::string dst;
        const char* final;   // the package's last report
        std::string written;  // the file that holds it afterwards ("" for none)
        const char* why;      // the refusal's reason ("" when taken)
    } cases[] = {
        {"climbs", "/vum/fw/../../../" + escape.substr(escape.rfind('/') + 1), "DL_FAILED", "", "lies outside /vum/fw"},
        {"beside", "/vum/fwx/beside.zip", "DL_FAILED", "", "lies outside /vum/fw"},
        {"folder", "/vum/fw", "DL_FAILED", "", "lies outside /vum/fw"},
        {"relative", "vum/fw/relative.zip", "DL_FAILED", "", "is no absolute path"},
        {"through", "/vum/fw/away/through.zip", "DL_FAILED", "", "passes through a link"},
        {"linked", "/vum/fw/linked.zip", "DL_FAILED", "", "passes through a link"},
        {"back", "/vum/fw/sub/back/../back.zip", "DL_COMPLETE", root + "/vum/fw/sub/back.zip", ""},
        {"dotted", "/vum/fw/sub/./../dotted.zip", "DL_COMPLETE", root + "/vum/fw/dotted.zip", ""},
        {"rooted", root + "/vum/fw/sub/rooted.zip", "DL_COMPLETE", root + "/vum/fw/sub/rooted.zip", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stem);
        ASSERT_TRUE(stub.setScript("{\"path\": \"/fw/" + std::string(c.stem) +
                                   ".zip\", \"ranges\": true, \"body_size\": 30000}\n" + hashRule(c.stem)));
        const size_t before = reports().size();
        publish(requestTo(c.stem, c.dst, 30000));
        const auto got = waitDone(before);
        EXPECT_EQ(finalOfZip(got), c.final) << program_->log();
        const int asked = stub.recordCount("GET /fw/" + std::string(c.stem) + ".zip ");
        if (*c.why) {
            EXPECT_NE(program_->log().find("Destination " + c.dst + " " + c.why + ": reported DL_FAILED without retry"),
                      std::string::npos)
                << program_->log();
            EXPECT_EQ(asked, 0);
            EXPECT_EQ(qotest::countOf(program_->log(), "DL-RETRY:: Download Failed for file: /fw/" + std::string(c.stem)),
                      0);
        } else {
            EXPECT_EQ(asked, 3);
            EXPECT_TRUE(qotest::readFile(c.written) == pattern(30000)) << c.written;
        }
        EXPECT_EQ(qotest::readFile(fwFile(std::string(c.stem) + ".hash")), kHash);
    }
    // Nothing was made or changed outside the folder.
    EXPECT_EQ(sizeOf(escape), -1);
    EXPECT_EQ(qotest::readFile(root + "/outside/target.zip"), "kept");
    EXPECT_EQ(sizeOf(root + "/outside/through.zip"), -1);
    EXPECT_EQ(sizeOf(root + "/vum/fwx/beside.zip"), -1);
    EXPECT_EQ(sizeOf(root + "/vum/fw/relative.zip"), -1);
}

TEST_F(DownloadManagerProgramTest, SixtyFourRetriesWhileTheTunnelIsUp) {
    // A whole file in one 200 reply is more than a range: the first try and each of the 64
    // retries fail the same way, then the package is reported failed.
    qotest::HttpStub::Options plain;
    plain.port = 80;
    qotest::HttpStub stub("{\"path\": \"/fw/big.zip\", \"status\": 200, \"body_size\": 30000}\n" + hashRule("big"), plain);
    ASSERT_TRUE(stub.running());
    ASSERT_NO_FATAL_FAILURE(start());
    publish(kTunnelUp);
    serverAt("http://127.0.0.1:80");
    publish(request("big", 30000));
    const auto got = waitDone(0);
    EXPECT_EQ(finalOfZip(got), "DL_FAILED") << program_->log();
    const std::string log = program_->log();
    EXPECT_EQ(qotest::countOf(log, "DL-RETRY:: Download Failed for file: /fw/big.zip"), 64);
    EXPECT_EQ(qotest::countOf(log, "RetryCount: 63 "), 1);
    EXPECT_EQ(qotest::countOf(log, "RetryCount: 0 "), 1);
    EXPECT_EQ(qotest::countOf(log, "Download Failed for file: /fw/big.zip"), 65);
    EXPECT_EQ(stub.recordCount("GET /fw/big.zip"), 65);
    // Every report but the last says the package is still being fetched.
    EXPECT_EQ(std::count(got.begin(), got.end(), std::make_pair(0, std::string("DL_FAILED"))), 1);
}

TEST_F(DownloadManagerProgramTest, AnEmptyListIsNoAnswerAndStopEndsTheQueue) {
    qotest::HttpStub::Options plain;
    plain.port = 80;
    qotest::HttpStub stub("{\"path\": \"/fw/slow.zip\", \"ranges\": true, \"body_size\": 30000, \"delay\": 0.5}\n" +
                              hashRule("slow") + hashRule("after") +
                              "{\"path\": \"/fw/after.zip\", \"ranges\": true, \"body_size\": 30000}\n",
                          plain);
    ASSERT_TRUE(stub.running());
    ASSERT_NO_FATAL_FAILURE(start());
    publish(kTunnelUp);
    serverAt("http://127.0.0.1:80");
    publish(request("slow", 30000));
    // The first range is stored: the download is in progress.
    ASSERT_TRUE(stub.waitForRecord("Range: bytes=10240-20479", 1, kPatienceMs)) << program_->log();
    // Any publisher's dl_done stops the transfer and makes the main component read the list;
    // an empty list arriving first must not end the program, nor be taken for the answer. Both
    // wait in the broker's queue before it reads either, so the empty list reaches the program
    // before the answer to its own read, which the broker takes only after them.
    ASSERT_EQ(kill(broker_.pid(), SIGSTOP), 0);
    publish("{\"dlm\":{\"dlmFw\":{\"dl_done\":true}}}");
    publish("{\"fwm\":{\"fwmdownloadinfo\":[]}}");
    ASSERT_EQ(kill(broker_.pid(), SIGCONT), 0);
    ASSERT_TRUE(program_->waitForLog("this post is from the GetQuery for DL status update", kPatienceMs))
        << program_->log();
    EXPECT_EQ(qotest::countOf(program_->log(), "report skipped"), 0) << program_->log();
    EXPECT_NE(program_->log().find("Download queue is already full SetFlag 0"), std::string::npos) << program_->log();
    ASSERT_TRUE(program_->waitForLog("DLMGR-FW: Failed to PollForClient", kPatienceMs)) << program_->log();
    EXPECT_TRUE(program_->running());

    // The firmware manager cancels: the flag is reset in the tree and the queue is free again.
    publish("{\"fwm\":{\"fwminternal\":{\"stop_dl\":true}}}");
    ASSERT_TRUE(program_->waitForLog("DLMAIN: Commanded MG to shut down", kPatienceMs)) << program_->log();
    ASSERT_TRUE(qotest::waitUntil([&] {
        fwm_.request("get", "/fwm/fwminternal");
        return fwm_.next().find("\"stop_dl\":false") != std::string::npos;
    }, kPatienceMs));
    // The queue is free after the cancel's pause: a request sent during it is dropped, so it
    // is sent again until one is taken.
    const size_t before = reports().size();
    ASSERT_TRUE(qotest::waitUntil([&] {
        publish(request("after", 30000));
        return program_->waitFor([&] {
            return qotest::countOf(program_->log(), "Processed DLInfo received from FWMGR") >= 2;
        }, 1500);
    }, kPatienceMs)) << program_->log();
    const auto got = waitDone(before);
    EXPECT_EQ(finalOfZip(got), "DL_COMPLETE") << program_->log();
    EXPECT_TRUE(qotest::readFile(fwFile("after.zip")) == pattern(30000));
}

TEST_F(DownloadManagerProgramTest, FailuresWhileTheTunnelIsDownUseNoRetry) {
    qotest::HttpStub::Options plain;
    plain.port = 80;
    qotest::HttpStub stub("{\"path\": \"/fw/quiet.zip\", \"silence\": true}\n" + hashRule("quiet"), plain);
    ASSERT_TRUE(stub.running());
    ASSERT_NO_FATAL_FAILURE(start());
    publish(kTunnelUp);
    serverAt("http://127.0.0.1:80");
    publish(request("quiet", 30000));
    ASSERT_TRUE(stub.waitForRecord("Range: bytes=0-10239", 1, kPatienceMs)) << program_->log();
    // The tunnel goes while the request waits for its reply: the attempt times out and fails,
    // and the retry it gets uses up nothing; no connection is opened without the tunnel.
    publish("{\"interfaces\":[{\"id\":1,\"wifiStatus\":{\"status\":\"disassociated\"}}]}");
    ASSERT_TRUE(program_->waitForLog("DL-RETRY:: Download Failed for file: /fw/quiet.zip: RetryCount: 0 ", kPatienceMs))
        << program_->log();
    ASSERT_TRUE(program_->waitForLog("DLMGR-FW: DL Init called when no active wifi connection..", kPatienceMs));
    EXPECT_EQ(qotest::countOf(program_->log(), "RetryCount: 63"), 0);
    EXPECT_EQ(stub.recordCount("\"event\": \"connect\""), 1);
}

// The read after the last file's dl_done and the 120-s read cross: both answers come back after
// the queue went idle on the first. The second is no request of the firmware manager: nothing
// is fetched again, and the next real request is taken as one and fetched whole.
TEST_F(DownloadManagerProgramTest, AnAnswerToARepeatedReadIsNoNewRequest) {
    qotest::HttpStub::Options plain;
    plain.port = 80;
    qotest::HttpStub stub("{\"path\": \"/fw/cross.zip\", \"ranges\": true, \"body_size\": 30000}\n"
                          "{\"path\": \"/fw/cross.hash\", \"ranges\": true, \"delay\": 3, \"body\": \"" +
                              std::string(kHash, std::string(kHash).size() - 1) + "\\n\"}\n" + hashRule("next") +
                              "{\"path\": \"/fw/next.zip\", \"ranges\": true, \"body_size\": 20000}\n",
                          plain);
    ASSERT_TRUE(stub.running());
    // Scaled by 5: the digest's answer comes 3 s after it is asked and 3 s before its 6-s reply
    // time-out, room on both sides for a loaded machine; the 120-s read comes every 24 s.
    ASSERT_NO_FATAL_FAILURE(start({{"QO_TIME_SCALE", "5"}}));
    publish(kTunnelUp);
    serverAt("http://127.0.0.1:80");
    publish(request("cross", 30000));
    // The digest, the last file, is asked for: the broker is held while its answer comes, so
    // the worker's dl_done waits in the broker's queue until the 120-s read joins it.
    ASSERT_TRUE(stub.waitForRecord("/fw/cross.hash", 1, kPatienceMs)) << program_->log();
    ASSERT_EQ(kill(broker_.pid(), SIGSTOP), 0);
    const bool crossed = program_->waitForLog("DLMGR-FW:: ****POSTMSGTOMAIN posted****", kPatienceMs) &&
                         qotest::waitUntil([] { return waitingInBroker() >= 2; }, 2 * kPatienceMs,
                                           std::chrono::milliseconds(20));
    ASSERT_EQ(kill(broker_.pid(), SIGCONT), 0);
    ASSERT_TRUE(crossed) << waitingInBroker() << "\n" << program_->log();
    // A reply later than the time-out would have retried the digest: not the case looked at.
    ASSERT_EQ(qotest::countOf(program_->log(), kNoReply), 0) << program_->log();

    EXPECT_TRUE(program_->waitForLog("DLMGR-MAIN:: answer to a read already answered, dropped", kPatienceMs))
        << program_->log();
    ASSERT_TRUE(qotest::waitUntil([&] {
        pump();
        return !seen_.empty() && seen_.back().find("\"init_dl\":false") != std::string::npos;
    }, kPatienceMs)) << program_->log();
    const size_t before = reports().size();
    publish(request("next", 20000));
    const auto got = waitDone(before);
    EXPECT_EQ(finalOfZip(got), "DL_COMPLETE") << program_->log();
    EXPECT_TRUE(qotest::readFile(fwFile("next.zip")) == pattern(20000));
    EXPECT_TRUE(qotest::readFile(fwFile("cross.zip")) == pattern(30000));
    EXPECT_EQ(stub.recordCount("GET /fw/next.zip "), 2);
    EXPECT_EQ(stub.recordCount("GET /fw/cross.zip "), 3);
    EXPECT_EQ(qotest::countOf(program_->log(), "Processed DLInfo received from FWMGR"), 2) << program_->log();
}

TEST_F(DownloadManagerProgramTest, TlsServersMustChainToTheConfiguredAuthority) {
    qotest::TempDir certs;
    ASSERT_TRUE(qotest::HttpStub::makeCertificates(certs.path()));
    qotest::HttpStub::Options trusted;
    trusted.port = 8443;
    trusted.tlsCert = certs.path() + "/server.pem";
    trusted.tlsKey = certs.path() + "/server.key";
    qotest::HttpStub::Options selfSigned;
    selfSigned.port = 9443;
    selfSigned.tlsCert = certs.path() + "/selfsigned.pem";
    selfSigned.tlsKey = certs.path() + "/selfsigned.key";
    const std::string rules = "{\"path\": \"/fw/tls.zip\", \"ranges\": true, \"body_size\": 30000}\n" + hashRule("tls");
    qotest::HttpStub good(rules, trusted);
    qotest::HttpStub bad(rules, selfSigned);
    ASSERT_TRUE(good.running() && bad.running());
    // The override file wins over serverAssigned.
    qotest::makeFolders(broker_.root(), "/moq/data/fw");
    const std::string overrideFile = broker_.root() + "//moq/data/fw/ConnUrl.txt";
    qotest::writeFile(overrideFile, "URL=\"https://127.0.0.1:8443\"\n");
    ASSERT_NO_FATAL_FAILURE(start({{"QO_CA_FILE", certs.path() + "/ca.pem"}}));
    publish(kTunnelUp);
    serverAt("http://127.0.0.1:80");
    publish(request("tls", 30000));
    const auto got = waitDone(0);
    EXPECT_EQ(finalOfZip(got), "DL_COMPLETE") << program_->log();
    EXPECT_TRUE(qotest::readFile(fwFile("tls.zip")) == pattern(30000));
    EXPECT_EQ(good.recordCount("Range: bytes=20480-29999"), 1);

    // A server whose certificate chains to no trusted authority gets no request.
    qotest::writeFile(overrideFile, "URL=\"https://127.0.0.1:9443\"\n");
    publish(request("tls2", 30000));
    ASSERT_TRUE(bad.waitForRecord("tls_failed", 1, kPatienceMs)) << bad.record();
    ASSERT_TRUE(program_->waitForLog("Unable to Connect to Server. Will reconnect in 30 sec", kPatienceMs))
        << program_->log();
    EXPECT_EQ(bad.recordCount("\"event\": \"request\""), 0);
    EXPECT_EQ(sizeOf(fwFile("tls2.zip")), 0);
}

}  // namespace

// Without QO_LOG_LEVEL the program writes what the system log keeps: the tree's
// logs.debugloglevel ("notice" in the default tree), followed as soon as it changes. With
// the setting, the setting decides. Its main loop's debug line before each message shows it.
TEST_F(DownloadManagerProgramTest, ItsLogLevelFollowsTheTreeUnlessTheSettingNamesOne) {
    const char* const kDebugLine = "DLMGR-MAIN:: waiting for message...";
    const char* const kSyncLine = "DLMGR-MAIN:: Received empty DL Info";  // an error: always written
    // Returns once the program has handled everything published before.
    auto sync = [&] {
        const int before = qotest::countOf(program_->log(), kSyncLine);
        publish("{\"fwm\":{\"fwmdownloadinfo\":[{\"id\":0,\"src\":\"/fw/a.zip\",\"dst\":\"/vum/fw/a.zip\","
                "\"totalbytes\":5}]}}");
        ASSERT_TRUE(program_->waitFor([&] { return qotest::countOf(program_->log(), kSyncLine) > before; },
                                      kPatienceMs))
            << program_->log();
    };
    // Whether the debug line shows between two syncs, when the level holds all along.
    auto debugWritten = [&] {
        sync();
        sync();
        const std::string log = program_->log();
        const size_t last = log.rfind(kSyncLine);
        const size_t previous = log.rfind(kSyncLine, last - 1);
        return log.substr(previous, last - previous).find(kDebugLine) != std::string::npos;
    };
    auto level = [&](const char* text) { publish(std::string("{\"logs\":{\"debugloglevel\":\"") + text + "\"}}"); };

    ASSERT_NO_FATAL_FAILURE(start({{"QO_LOG_LEVEL", ""}}));
    sync();  // the answer to the program's get of the level comes before the next ones
    EXPECT_FALSE(debugWritten()) << "the default tree's notice";
    const struct {
        const char* level;
        bool debug;
    } steps[] = {{"debug", true}, {"notice", false}, {"info", false}, {"error", true}, {"warning", false}};
    for (const auto& step : steps) {
        level(step.level);
        EXPECT_EQ(debugWritten(), step.debug) << step.level;
    }

    program_->stop();
    program_.reset();
    ASSERT_NO_FATAL_FAILURE(start({{"QO_LOG_LEVEL", "info"}}));
    level("debug");
    sync();
    EXPECT_EQ(qotest::countOf(program_->log(), kDebugLine), 0) << program_->log();
}
