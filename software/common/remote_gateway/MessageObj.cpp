/*
 * Builds JSON envelopes for the relay, posts them over a WebConnection and interprets the replies.
 * The publish and data requests fill the member fields, turn them into envelope_ and post it,
 * leaving the answer in reply_ for the status and body checks. The registration pin request goes
 * to the connection directly. One object therefore serves one request at a time.
 */
#include "MessageObj.h"

#include "RelayEnvelope.h"
#include "WebConnection.h"
#include "qo_json.h"

#include <cstdlib>

std::atomic<long> MessageObj::msgId{0};

MessageObj::MessageObj(WebConnection* connection, const std::string& sender)
    : connection_(connection), sender_(sender) {
    ++msgId;
}

// Reads the member fields, so callers set them first; a field the caller does not set goes out as
// it stands.
void MessageObj::MakeJson() {
    JSONNODE* envelope = json_new(JSON_NODE);
    json_push_back(envelope, json_new_i("MessageID", (json_int_t)msgId.load()));
    json_push_back(envelope, json_new_a("SenderID", sender_.c_str()));
    json_push_back(envelope, json_new_a("TargetID", target_.c_str()));
    json_push_back(envelope, json_new_a("MessageType", messageType_.c_str()));
    RelayEnvelopeAddJson(envelope, "Data", data_);
    RelayEnvelopeAddJson(envelope, "AdditionalParameters", additionalParameters_);
    envelope_ = RelayEnvelopeText(envelope);
}

bool MessageObj::post(const std::string& path) {
    connection_->SendHTTPRequest("POST " + path + " HTTP/1.1", &envelope_, &reply_, WebConnection::kContentJson);
    // Only the exact text "200" counts as success; another 2xx code such as "204" returns false.
    return reply_.codeText == "200";
}

bool MessageObj::SendPublishAPI(const std::string& target, const std::string& data) {
    // During a back-off the call fails at once, before any field is changed or anything is sent.
    if (connection_->IsBackingOff()) return false;
    messageType_ = "PropertyChange";
    data_ = data;
    target_ = target;
    MakeJson();
    return post("/v1/Messages/Publish");
}

bool MessageObj::RequestDataGeneric(const std::string& target, const std::string& additionalParameters) {
    if (connection_->IsBackingOff()) return false;
    messageType_ = "RequestData";
    target_ = target;
    additionalParameters_ = additionalParameters;
    MakeJson();
    return post("/v1/Messages/RequestData");
}

bool MessageObj::RequestFirmwareFileList(const std::string& target, std::string& list) {
    JSONNODE* parameters = json_new(JSON_NODE);
    // The request is marked by the member's name; its value is an empty string.
    json_push_back(parameters, json_new_a("ReadFileList", ""));
    RequestDataGeneric(target, RelayEnvelopeText(parameters));
    // Emptied before the status check, so a failed request does not leave the caller with an older
    // list.
    list.clear();
    if (reply_.codeText != "200") return false;
    list = reply_.body;
    return true;
}

bool MessageObj::RequestRegistrationPin(std::string& pin) {
    // Cleared first so that the answer to an earlier request cannot be taken for this one.
    reply_.clear();
    // No envelope of its own: the connection sends the body its previous request left, and
    // the request waits out a back-off instead of failing.
    connection_->SendHTTPRequest("POST /v1/getRegistrationPin HTTP/1.1", nullptr, &reply_,
                                 WebConnection::kContentJson);
    if (reply_.codeText != "200") return false;
    return ParseRegistrationPinData(pin);
}

// Writes pin only when the body parses and holds a non-empty "pin"; in every other case the
// caller's value stays and false is returned.
bool MessageObj::ParseRegistrationPinData(std::string& pin) const {
    JSONNODE* body = json_parse_n(reply_.body.data(), reply_.body.size());
    if (body == nullptr) return false;
    bool found = false;
    if (JSONNODE* member = json_get(body, "pin")) {
        json_char* text = json_as_string(member);
        if (text != nullptr && text[0] != '\0') {
            // Copied before the buffer is freed below.
            pin = text;
            found = true;
        }
        json_free(text);
    }
    json_delete(body);
    return found;
}

// Gives 0 for an empty code or one longer than three characters; "404" gives 404, and text without
// leading digits also ends as 0 through atoi.
int MessageObj::GetResponseCode() const {
    const size_t n = reply_.codeText.size();
    if (n < 1 || n > 3) return 0;
    return std::atoi(reply_.codeText.c_str());
}
