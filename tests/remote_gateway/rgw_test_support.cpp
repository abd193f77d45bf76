#include "rgw_test_support.h"

#include "qo_json.h"
#include "qo_settings.h"

#include <cstdlib>
#include <sstream>

namespace rgwtest {

namespace {

void setOrUnset(const char* name, bool had, const std::string& value) {
    if (had)
        setenv(name, value.c_str(), 1);
    else
        unsetenv(name);
}

std::string member(JSONNODE* node, const char* name) {
    JSONNODE* m = json_get(node, name);
    if (m == nullptr) return "";
    json_char* text = json_as_string(m);
    std::string value = text != nullptr ? text : "";
    json_free(text);
    return value;
}

}  // namespace

ScopedSettings::ScopedSettings(long scale, const std::string& root) {
    if (const char* old = std::getenv("QO_TIME_SCALE")) {
        hadScale_ = true;
        oldScale_ = old;
    }
    if (const char* old = std::getenv("QO_ROOT")) {
        hadRoot_ = true;
        oldRoot_ = old;
    }
    setenv("QO_TIME_SCALE", std::to_string(scale).c_str(), 1);
    if (!root.empty()) setenv("QO_ROOT", root.c_str(), 1);
    qo::reloadSettings();
}

ScopedSettings::~ScopedSettings() {
    setOrUnset("QO_TIME_SCALE", hadScale_, oldScale_);
    setOrUnset("QO_ROOT", hadRoot_, oldRoot_);
    qo::reloadSettings();
}

std::string relayScript() { return qotest::readFile(RELAY_SCRIPT); }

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

RelayRig::RelayRig(const std::string& script, const CONN_PARAM_S& params, bool gateOpen)
    : settings_(kScale), gate_(gateOpen) {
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

RelayRig::~RelayRig() {
    loop_->Stop();
    loop_->Remove(connection_.get());
    connection_.reset();
    loop_.reset();
}

}  // namespace rgwtest
