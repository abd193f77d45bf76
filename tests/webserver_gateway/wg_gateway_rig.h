// The broker and one qo_webserver_gateway under a temporary root, reached with curl in the
// test's network namespace, and a stand-in network manager that publishes into the tree.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "broker_test_support.h"
#include "wg_test_support.h"

namespace wgtest {

// A node as the tree holds it, read by a component of the test's.
inline std::string treeGet(brokertest::Component& reader, const std::string& path) {
    reader.drain(50);
    reader.request("get", path);
    return reader.next();
}

class GatewayRig : public testing::Test {
protected:
    // Small queues: queue memory is shared with every test running now.
    static std::map<std::string, std::string> geometry() { return {{"QO_MQ_MAXMSG", "3"}, {"QO_MQ_MSGSIZE", "8192"}}; }

    void SetUp() override {
        broker = std::make_unique<brokertest::BrokerProcess>(std::vector<std::string>{}, geometry());
        for (const char* folder : {"/vum/html", "/vum/data", "/vum/data/logs", "/vum/fw"})
            mkdir(broker->path(folder).c_str(), 0755);
        nm = std::make_unique<brokertest::Component>((eQO_CMP_IDs_)1351, "/wgrignm", 3, 8192);
    }
    void TearDown() override {
        if (gateway) {
            EXPECT_EQ(gateway->log().find("ThreadSanitizer"), std::string::npos) << gateway->log();
        }
    }
    // `queueLength`: a shortened tick makes the start-up replies and the first publications
    // arrive together, which a queue of three may not hold. `settings`: more QO_* settings.
    void startGateway(const std::vector<std::string>& options, const std::string& timeScale = "1",
                      const std::string& queueLength = "3", const std::map<std::string, std::string>& settings = {}) {
        std::vector<std::string> argv = {GATEWAY_PROGRAM};
        argv.insert(argv.end(), options.begin(), options.end());
        auto environment = geometry();
        environment.insert(settings.begin(), settings.end());
        environment["QO_TIME_SCALE"] = timeScale;
        environment["QO_MQ_MAXMSG"] = queueLength;
        for (const auto& setting : extraEnvironment) environment[setting.first] = setting.second;
        // A gateway started again finds the last one's subscription in the broker's log.
        const std::string subscribed = "Subscription Passed for \"/errorRecovery/resetProcess\"";
        const int subscribedBefore = qotest::countOf(broker->log(), subscribed);
        const auto begin = std::chrono::steady_clock::now();
        for (int attempt = 1;; ++attempt) {
            gateway = std::make_unique<qotest::ProgramProcess>("gateway", broker->root(), argv, environment);
            const auto started = std::chrono::steady_clock::now();
            gateway->waitFor([&] { return registered() || !gateway->running(); }, brokertest::kPatienceMs);
            const long waited = qotest::msSince(started);
            if (registered()) break;
            const bool noMemory = gateway->log().find("Unable to open message queue") != std::string::npos;
            // A start that failed otherwise tells how it ended: its exit status (-1 while it
            // still runs, 126 or 127 when it could not be started), where it waits, its state
            // (state, threads, processor ticks: /proc's stat line), the system call it is in,
            // its time on a processor and waiting for one (ns) with its number of turns, its log.
            const std::string proc = "/proc/" + std::to_string(gateway->pid());
            ASSERT_TRUE(noMemory && qotest::msSince(begin) < qotest::kQueueMemoryWaitMs)
                << "start " << attempt << " after " << qotest::msSince(begin) << " ms, waited " << waited
                << " ms, exit status " << gateway->waitExit(0) << ", waiting in " << qotest::readFile(proc + "/wchan")
                << ", stat " << qotest::readFile(proc + "/stat") << ", system call "
                << qotest::readFile(proc + "/syscall") << ", run and wait " << qotest::readFile(proc + "/schedstat")
                << ", running " << qotest::readFile(proc + "/cmdline") << ", log:\n" << gateway->log();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        ASSERT_TRUE(brokertest::waitUntil([&] { return qotest::countOf(broker->log(), subscribed) > subscribedBefore; }))
            << broker->log();
    }
    // Brings the local server up on 127.0.0.1. The rig's short queues do not hold the
    // gateway's start-up answers and this notification at once: the broker drops it after
    // its 1-s wait when the gateway starts slowly, so it is published again until served.
    void serve() {
        const auto served = [] { return statusOf("http://127.0.0.1/none") != 0; };
        const auto begin = std::chrono::steady_clock::now();
        do {
            publish(R"({"interfaces":[{"id":0,"wifiStatus":{"status":"associated"},"info":{"status":{"ip":"127.0.0.1"}}}]})");
            if (brokertest::waitUntil(served, 3000)) return;
        } while (qotest::msSince(begin) < brokertest::kPatienceMs);
        FAIL() << gateway->log() << broker->log();
    }
    void publish(const std::string& document) {
        nm->request("publish", document);
        ASSERT_TRUE(nm->settle());
    }
    // Publishes a privateNode document and waits until the gateway has taken the passcodes
    // from the tree's answer to the get that the notice led to.
    void publishPasscodes(const std::string& document) {
        const int seen = wgtest::receipts(gateway->log(), document);
        publish(document);
        ASSERT_TRUE(brokertest::waitUntil([&] { return wgtest::passcodesTaken(gateway->log(), document, seen + 1); }))
            << gateway->log();
    }
    // One API request with the session's token and, for a body, a time stamp above the last.
    CurlReply api(const char* method, const std::string& path, std::string body = "") {
        std::vector<std::string> args = {"-X", method, "http://127.0.0.1/api/v1/" + path};
        if (!token.empty()) args.insert(args.end(), {"-H", "User-Token: " + token});
        if (!body.empty()) {
            body.insert(1, "\"TimeStamp\":" + std::to_string(++stamp) + ",");
            args.insert(args.end(), {"-H", "Content-Type: application/octet-stream", "--data-binary", body});
        }
        return curl(args);
    }
    // A session for the endpoint at the access level ("Basic" or "Expert"), without sealing.
    void session(const std::string& endpoint, const std::string& access) {
        CurlReply r = api("POST", "Endpoints/" + endpoint + "/Connect");
        ASSERT_EQ(r.status, 200) << r.body;
        token = member(r.body, "token");
        publishPasscodes(kPasscodes);
        const std::string pin = access == "Expert" ? kExpert : kBasic;
        r = api("POST", "Endpoints/" + endpoint + "/Access",
                R"({"userAccess":{"passcode":{"pin":")" + pin + R"(","access":")" + access + R"("}}})");
        ASSERT_EQ(r.status, 200) << r.body;
    }

#ifdef QO_PYTHON3
    // Runs a python script as a client on the test's network would, its output in `out`. The
    // test fails, fatally (call it in ASSERT_NO_FATAL_FAILURE), unless the script ends with 0.
    void runScript(const std::string& script, int seconds, std::string* out = nullptr) {
        int status = -1;
        const std::string text = runOutput({QO_PYTHON3, "-c", script}, seconds, &status);
        if (out) *out = text;
        ASSERT_EQ(status, 0) << text << gateway->log();
    }
#endif

    bool registered() const { return gateway->log().find("pushpull register success") != std::string::npos; }

    std::unique_ptr<brokertest::BrokerProcess> broker;
    std::unique_ptr<brokertest::Component> nm;
    std::unique_ptr<qotest::ProgramProcess> gateway;
    std::string token;
    uint32_t stamp = 4000000000u;  // above any controller time a test sets
    // More settings of the gateway started next.
    std::map<std::string, std::string> extraEnvironment;
};

}  // namespace wgtest
