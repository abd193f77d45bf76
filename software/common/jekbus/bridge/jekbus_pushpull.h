// The bridge's requests through the one broker client of the program.
#pragma once

#include "jekbus_broker.h"

class QoPushpullApi;

class JekbusPushpull : public JekbusBroker {
public:
    explicit JekbusPushpull(QoPushpullApi* client) : client_(client) {}
    int publish(const std::string& document) override;
    int get(const std::string& path) override;
    int getTagged(const std::string& path, const std::string& tag) override;
    int subscribe(const std::string& path, bool notifyOnChangeOnly) override;
    bool fits(const std::string& document) override;

private:
    QoPushpullApi* client_;
};
