// The chaos run's view of the data tree: gets through the broker as any component asks them
// (its own queue, registered again after each broker start), and the broker's saved tree,
// from which the next broker starts.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <utility>

#include "broker_test_support.h"

namespace chaos {

// (board address, alarm code as the tree holds it)
using AlarmSet = std::set<std::pair<int, int>>;

class TreeReader {
public:
    TreeReader(eQO_CMP_IDs_ id, std::string queue, long maxMsg, long msgSize);
    // A queue registered with the broker now serving (after each broker start).
    void reconnect();
    // The broker's answer to a get of the path, "" when none came within ms.
    std::string get(const std::string& path, int ms);

    // The number written last into the watched field, -1 when it holds no number of the run's;
    // false when the broker did not answer.
    bool writtenValue(long& value, int ms);
    // The alarms still active in /system/alarms; false when the broker did not answer.
    bool activeAlarms(AlarmSet& alarms, int ms);

    // The field's path in a Publish of the web API and the value it carries for number n.
    static std::string publishData(long n);
    // The number in the field of a saved tree file (-1: none of the run's; -2: no readable file).
    static long savedValue(const std::string& root);

private:
    eQO_CMP_IDs_ id_;
    std::string queue_;
    long maxMsg_, msgSize_;
    std::unique_ptr<brokertest::Component> component_;
    long tag_ = 0;
};

}  // namespace chaos
