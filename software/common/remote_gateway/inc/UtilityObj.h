// One request to the relay service about the service itself: the server time.
#pragma once

#include "RgwHttpTypes.h"

#include <cstdint>
#include <string>

class WebConnection;

class UtilityObj {
public:
    UtilityObj(WebConnection* connection, const std::string& sender);
    UtilityObj(const UtilityObj&) = delete;
    UtilityObj& operator=(const UtilityObj&) = delete;

    // True and the time (its low 32 bits) when the service answered with one.
    bool GetTimeFromServer(int32_t& time);
    void MakeJson();
    bool ParseDataTimeData(int32_t& time) const;

    const std::string& Envelope() const { return envelope_; }
    const HTTP_RSP_STR& Reply() const { return reply_; }

private:
    WebConnection* connection_;
    std::string sender_, infoType_, data_, additionalParameters_;
    std::string envelope_;
    HTTP_RSP_STR reply_;
};
