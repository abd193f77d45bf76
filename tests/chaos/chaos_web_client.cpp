#include "chaos_web_client.h"

#include <pthread.h>

#include <vector>

#include "chaos_tree_reader.h"
#include "wg_test_support.h"

namespace chaos {

namespace {

// The gateway's answer codes that matter here.
const std::string kCodeOk = "1";
const std::string kCodeNoSession = "5";  // a gateway started anew, or a session timed out
const std::string kCodeInvalidToken = "14";

std::string reasonOf(const wgtest::CurlReply& reply, const std::string& request) {
    if (reply.status == 0) return request + ": no answer";
    const std::string message = wgtest::member(reply.body, "message");
    return request + ": HTTP " + std::to_string(reply.status) + " code " + wgtest::member(reply.body, "code") +
           (message.empty() ? "" : " \"" + message.substr(0, message.find(" [")) + "\"");
}

}  // namespace

ChaosWebClient::ChaosWebClient(std::string baseUrl, WriteLedger& ledger, Clock::duration period)
    : base_(std::move(baseUrl)), ledger_(ledger), period_(period), endpoint_("chaos1") {}

ChaosWebClient::~ChaosWebClient() { stop(); }

void ChaosWebClient::start() {
    stop_ = false;
    thread_ = std::thread([this] { run(); });
    pthread_setname_np(thread_.native_handle(), "chaos-web");
}

void ChaosWebClient::stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

void ChaosWebClient::run() {
    Clock::time_point next = Clock::now();
    while (!stop_) {
        writeOnce();
        // Once a period, as the page writes; a write that took longer is followed at once.
        next += period_;
        const Clock::time_point now = Clock::now();
        if (next < now) next = now;
        while (!stop_ && Clock::now() < next) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool ChaosWebClient::connect(std::string& failure) {
    const wgtest::CurlReply reply = wgtest::curl({"-X", "POST", base_ + "/api/v1/Endpoints/" + endpoint_ + "/Connect"});
    const std::string token = wgtest::member(reply.body, "token");
    if (reply.status == 200 && !token.empty()) {
        token_ = token;
        ++sessions_;
        return true;
    }
    // A session of this name that the client no longer holds the token of (its Connect answer
    // was lost): the next Connect takes a new name, and the old session times out.
    if (reply.status == 200) endpoint_ = "chaos" + std::to_string(++endpointNumber_);
    failure = reasonOf(reply, "Connect");
    return false;
}

void ChaosWebClient::writeOnce() {
    const long n = ledger_.send();
    std::string failure;
    if (token_.empty() && !connect(failure)) {
        ledger_.answered(n, false, failure);
        return;
    }
    const std::string body = "{\"TimeStamp\":" + std::to_string(++stamp_) + ",\"SenderID\":\"" + endpoint_ +
                             "\",\"TargetID\":\"VUM\",\"Data\":" + TreeReader::publishData(n) + "}";
    const wgtest::CurlReply reply =
        wgtest::curl({"-X", "POST", base_ + "/api/v1/Messages/" + endpoint_ + "/Publish", "-H", "User-Token: " + token_,
                      "-H", "Content-Type: application/octet-stream", "--data-binary", body});
    const std::string code = wgtest::member(reply.body, "code");
    const bool acknowledged = reply.status == 200 && code == kCodeOk &&
                              wgtest::member(reply.body, "message").compare(0, 16, "Publish: success") == 0;
    if (code == kCodeNoSession || code == kCodeInvalidToken) token_.clear();
    ledger_.answered(n, acknowledged, acknowledged ? "" : reasonOf(reply, "Publish"));
}

}  // namespace chaos
