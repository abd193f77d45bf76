// Shared by the remote gateway's tests: the relay stand-in on port 80 of the test's network
// namespace, a relay connection on its own poll loop and tick, and the stand-in's record read
// back as requests.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "RelayClientLoop.h"
#include "RemoteGateway.h"
#include "WebConnection.h"
#include "http_stub.h"
#include "qo_test_support.h"

namespace rgwtest {

// Every wait for something that must happen.
constexpr int kPatienceMs = 20000;
// The time scale of these tests: a second of the connection's timing is 50 ms.
constexpr long kScale = 20;

// Sets QO_TIME_SCALE (and QO_ROOT when given) for one scope, settings reloaded both ways.
class ScopedSettings {
public:
    explicit ScopedSettings(long scale, const std::string& root = "");

private:
    qotest::ScopedEnv scale_;
    std::unique_ptr<qotest::ScopedEnv> root_;
};

// The stub script of the relay service (relay_script.jsonl).
std::string relayScript();

// One request as the stand-in recorded it.
struct Recorded {
    std::string path;
    std::string raw;
    double t = 0;
    int conn = 0;
};
std::vector<Recorded> requestsOf(const qotest::HttpStub& stub);

// Parameters of the relay connection of the tests (times in ms).
CONN_PARAM_S relayParams(int backOffMs = 60000);

// The stand-in on 127.0.0.1:80 and a relay connection to it, driven by a loop with its own
// tick. gateOpen false holds every connect back (no tunnel). An empty script starts no stand-in.
// `scale`: the time scale of the connection's timing while the rig lives.
class RelayRig {
public:
    explicit RelayRig(const std::string& script, const CONN_PARAM_S& params = relayParams(), bool gateOpen = true,
                      long scale = kScale);
    ~RelayRig();

    qotest::HttpStub& stub() { return *stub_; }
    WebConnection& connection() { return *connection_; }
    void openGate() { gate_ = true; }

private:
    ScopedSettings settings_;
    std::unique_ptr<qotest::HttpStub> stub_;
    std::atomic<bool> gate_;
    std::unique_ptr<RelayClientLoop> loop_;
    std::unique_ptr<WebConnection> connection_;
};

// One text sent to a queue of the test's namespace (with its NUL).
void sendTo(const std::string& queue, const std::string& text);
bool queueExists(const std::string& queue);

// The broker makes a registered queue that is missing with its own geometry: the same as the
// gateway's, so a queue it made in a race with the gateway's start holds the start-up burst.
extern const std::map<std::string, std::string> kBrokerGeometry;

// Publish requests the stand-in recorded that hold the text.
int publishesWith(const qotest::HttpStub& stub, const std::string& text);

// The gateway object run on a thread of its own, as the program runs it, with -e SN1 -s
// 127.0.0.1 and queues deep enough for the start-up burst. Ends with "exit" unless the
// gateway ended by itself.
class RunningGateway {
public:
    explicit RunningGateway(long scale, const std::string& root = "");
    ~RunningGateway();
    // The data thread has handled everything sent to its queue before.
    void waitForDataThread();
    // The run has ended (RGExecute returned).
    bool ended() const { return ended_; }
    RemoteGateway& operator*() { return *gateway_; }
    RemoteGateway* operator->() { return gateway_.get(); }

private:
    ScopedSettings settings_;
    std::unique_ptr<RemoteGateway> gateway_;
    std::atomic<bool> ended_{false};
    std::thread runner_;
};

}  // namespace rgwtest
