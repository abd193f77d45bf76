#include "rgw_test_support.h"

#include "qo_json.h"
#include "qo_settings.h"

#include "RgwWorkerThreads.h"

#include <fcntl.h>
#include <mqueue.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

namespace rgwtest {

namespace {

// A missing member reads as an empty string, so a record line without an event is passed over like
// one of another kind. The library's text is copied before it is freed.
std::string member(JSONNODE* node, const char* name) {
    JSONNODE* m = json_get(node, name);
    if (m == nullptr) return "";
    json_char* text = json_as_string(m);
    std::string value = text != nullptr ? text : "";
    json_free(text);
    return value;
}

}  // namespace

// Without a root, QO_ROOT is not touched and a value set by an enclosing scope stays in force.
ScopedSettings::ScopedSettings(long scale, const std::string& root) : scale_("QO_TIME_SCALE", std::to_string(scale)) {
    if (!root.empty()) root_.reset(new qotest::ScopedEnv("QO_ROOT", root));
}

std::string relayScript() { return qotest::readFile(RELAY_SCRIPT); }

// The record holds one JSON object per line. Lines that do not parse and events other than
// requests, such as connects, are skipped; the order of the rest is kept.
std::vector<Recorded> requestsOf(const qotest::HttpStub& stub) {
    std::vector<Recorded> requests;
    std::istringstream lines(stub.record());
    std::string line;
    while (std::getline(lines, line)) {
        JSONNODE* entry = json_parse(line.c_str());
        if (entry == nullptr) continue;
        if (member(entry, "event") == "request") {
            Recorded r;
            r.path = member(entry, "path");
            r.raw = member(entry, "raw");
            r.t = json_as_float(json_get(entry, "t"));
            r.conn = (int)json_as_int(json_get(entry, "conn"));
            requests.push_back(r);
        }
        json_delete(entry);
    }
    return requests;
}

CONN_PARAM_S relayParams(int backOffMs) {
    CONN_PARAM_S p;
    p.host = "127.0.0.1";
    p.port = 80;
    p.connectTimeout = 5000;
    p.respTimeout = 24000;
    p.backOffTime = backOffMs;
    p.connectRetryPeriod = 5000;
    p.maxConnectAttempts = 60;
    return p;
}

RelayRig::RelayRig(const std::string& script, const CONN_PARAM_S& params, bool gateOpen, long scale)
    : settings_(scale), gate_(gateOpen) {
    if (!script.empty()) {
        qotest::HttpStub::Options options;
        options.port = 80;
        stub_.reset(new qotest::HttpStub(script, options));
        EXPECT_TRUE(stub_->running());
    }
    loop_.reset(new RelayClientLoop([this] { return gate_.load(); }));
    connection_.reset(new WebConnection(loop_->Client(), params));
    loop_->Add(connection_.get());
    loop_->Start(true);
}

// The loop is stopped before the connection is taken from it, and the connection goes before the
// loop whose client it was given.
RelayRig::~RelayRig() {
    loop_->Stop();
    loop_->Remove(connection_.get());
    connection_.reset();
    loop_.reset();
}

void sendTo(const std::string& queue, const std::string& text) {
    ASSERT_TRUE(qotest::sendToQueue(queue, text)) << queue;
}

// Opened without O_CREAT, so that asking does not make the queue.
bool queueExists(const std::string& queue) {
    mqd_t mq = mq_open(qo::ipcName(queue).c_str(), O_WRONLY);
    if (mq == (mqd_t)-1) return false;
    mq_close(mq);
    return true;
}

const std::map<std::string, std::string> kBrokerGeometry = {{"QO_MQ_MAXMSG", "16"}, {"QO_MQ_MSGSIZE", "4096"}};

int publishesWith(const qotest::HttpStub& stub, const std::string& text) {
    int n = 0;
    for (const auto& r : requestsOf(stub))
        if (r.path == "/v1/Messages/Publish" && r.raw.find(text) != std::string::npos) ++n;
    return n;
}

// The queue sizes are set after settings_ has loaded, hence the second reload, and before the
// gateway exists or its thread runs.
RunningGateway::RunningGateway(long scale, const std::string& root) : settings_(scale, root) {
    setenv("QO_MQ_MAXMSG", "16", 1);
    setenv("QO_MQ_MSGSIZE", "4096", 1);
    qo::reloadSettings();
    gateway_.reset(new RemoteGateway(std::make_shared<RgwWorkerThreads>()));
    static char name[] = "qo_remote_gateway", e[] = "-e", sn[] = "SN1", s[] = "-s", host[] = "127.0.0.1";
    char* argv[] = {name, e, sn, s, host, nullptr};
    // Makes getopt start afresh when an earlier gateway in this process has already parsed its
    // arguments.
    optind = 0;
    EXPECT_EQ(gateway_->RGInit(5, argv), 1);
    runner_ = std::thread([this] {
        gateway_->RGExecute();
        ended_ = true;
    });
    EXPECT_TRUE(qotest::waitUntil([] { return queueExists("/rgw_DQ"); }, kPatienceMs));
    // The queue drops what it held when it is made: wait until the data thread answers.
    waitForDataThread();
}

// The counter is zeroed first, so a value above 100 was reached after this call. The message is
// repeated at every poll, since one sent before the queue was remade is lost.
void RunningGateway::waitForDataThread() {
    gateway_->LoadCounter(RGW_CNT_PUBLISH_THREAD, 0);
    EXPECT_TRUE(qotest::waitUntil(
        [this] {
            if (queueExists("/rgw_DQ")) sendTo("/rgw_DQ", "HealthCheckUp");
            return gateway_->GetCounterValue(RGW_CNT_PUBLISH_THREAD) > 100;
        },
        kPatienceMs, std::chrono::milliseconds(100)));
}

// The join must come before the reset, as the thread runs inside the gateway object.
RunningGateway::~RunningGateway() {
    if (!ended_ && queueExists("/rgw_CQ")) sendTo("/rgw_CQ", "exit");
    runner_.join();
    gateway_.reset();
    setenv("QO_MQ_MAXMSG", "8", 1);
    setenv("QO_MQ_MSGSIZE", "8192", 1);
    qo::reloadSettings();
}

}  // namespace rgwtest
