// What the bus bridge asks of the broker once it runs: publishes, gets and subscriptions,
// all as QO_CMPID_JEKBUS. The program talks through the broker client; the tests put a
// recorder in its place and read what the bridge would have sent.
#pragma once

#include <string>

class JekbusBroker {
public:
    virtual ~JekbusBroker() = default;
    virtual int publish(const std::string& document) = 0;
    // A get with an empty sender id and no packing.
    virtual int get(const std::string& path) = 0;
    // A get with this sender tag, no packing: the answer is "sender_id:" + tag + ";" + document.
    virtual int getTagged(const std::string& path, const std::string& tag) = 0;
    virtual int subscribe(const std::string& path, bool notifyOnChangeOnly) = 0;
    // Whether a publish of the document fits a message of the broker's queue; what does not
    // is published in pieces that do.
    virtual bool fits(const std::string& document) = 0;
};
