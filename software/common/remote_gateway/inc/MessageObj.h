// One request to the relay service as a message envelope: a data-tree change to publish, the
// firmware file list or a registration PIN. Made for one request, used by one thread, then
// destroyed; several objects may send at once, serialised by the connection.
#pragma once

#include "RgwHttpTypes.h"

#include <atomic>
#include <string>

class WebConnection;

class MessageObj {
public:
    // Counts every object made, for the envelope's "MessageID".
    static std::atomic<long> msgId;

    MessageObj(WebConnection* connection, const std::string& sender);
    ~MessageObj() = default;
    MessageObj(const MessageObj&) = delete;
    MessageObj& operator=(const MessageObj&) = delete;

    // The envelope, one unformatted JSON object, from the five texts.
    void MakeJson();
    bool SendPublishAPI(const std::string& target, const std::string& data);
    bool RequestFirmwareFileList(const std::string& target, std::string& list);
    bool RequestRegistrationPin(std::string& pin);
    bool RequestDataGeneric(const std::string& target, const std::string& additionalParameters);
    // The status number of the last reply, or 0.
    int GetResponseCode() const;
    bool ParseRegistrationPinData(std::string& pin) const;

    const std::string& Envelope() const { return envelope_; }
    const HTTP_RSP_STR& Reply() const { return reply_; }

private:
    bool post(const std::string& path);

    WebConnection* connection_;
    std::string sender_, target_, messageType_, data_, additionalParameters_;
    std::string envelope_;
    HTTP_RSP_STR reply_;
};
