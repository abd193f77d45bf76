/*
 * Asks the relay for its time: a ReadDateTime request is packed into a JSON envelope, sent over a
 * borrowed WebConnection, and the number is read from the reply's body. GetTimeFromServer blocks
 * until the exchange ends, and writes the caller's time only when it returns true.
 */
#include "UtilityObj.h"

#include "RelayEnvelope.h"
#include "WebConnection.h"
#include "qo_json.h"

#include <cerrno>
#include <cstdlib>

UtilityObj::UtilityObj(WebConnection* connection, const std::string& sender)
    : connection_(connection), sender_(sender) {}

void UtilityObj::MakeJson() {
    JSONNODE* envelope = json_new(JSON_NODE);
    json_push_back(envelope, json_new_a("SenderId", sender_.c_str()));
    json_push_back(envelope, json_new_a("InfoType", infoType_.c_str()));
    RelayEnvelopeAddJson(envelope, "Data", data_);
    RelayEnvelopeAddJson(envelope, "AdditionalParameters", additionalParameters_);
    envelope_ = RelayEnvelopeText(envelope);
}

bool UtilityObj::GetTimeFromServer(int32_t& time) {
    // During a back-off SendHTTPRequest would block until it had passed and a connect was tried,
    // so the call gives up at once.
    if (connection_->IsBackingOff()) return false;
    infoType_ = "ReadDateTime";
    MakeJson();
    connection_->SendHTTPRequest("POST /v1/Utility HTTP/1.1", &envelope_, &reply_, WebConnection::kContentJson);
    if (reply_.codeText != "200") return false;
    return ParseDataTimeData(time);
}

bool UtilityObj::ParseDataTimeData(int32_t& time) const {
    JSONNODE* body = json_parse_n(reply_.body.data(), reply_.body.size());
    if (body == nullptr) return false;
    bool found = false;
    if (JSONNODE* member = json_get(body, "ReadDateTime")) {
        json_char* text = json_as_string(member);
        if (text != nullptr && text[0] != '\0') {
            errno = 0;
            char* end = nullptr;
            const long long value = std::strtoll(text, &end, 10);
            // A text that is no decimal number, or beyond 64 bits, gives no time.
            if (end != text && *end == '\0' && errno == 0) {
                // Only the low 32 bits are kept: 4294967295 is accepted as a 64-bit number and
                // stored as -1.
                time = (int32_t)(uint32_t)(unsigned long long)value;
                found = true;
            }
        }
        json_free(text);
    }
    json_delete(body);
    return found;
}
