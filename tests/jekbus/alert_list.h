// One alert list of the tree (/system/alarms, /system/infoalerts) as the broker answers a get
// of its parts, for the tests that hold the tree's lists against the boards'.
#pragma once

#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace bridgetest {

// What a list counts.
struct AlertCounts {
    std::map<int, int> active;  // board address: its still-active entries
    int total = -1;             // meta.numActiveAlerts
    std::map<int, int> slots;   // board address: devices[].meta.numActiveAlerts
    bool operator==(const AlertCounts& other) const {
        return active == other.active && total == other.total && slots == other.slots;
    }
};

struct AlertList {
    AlertCounts counts;
    std::map<int, std::set<int>> codes;  // board address: the codes of its still-active entries
};

// The same codes active per board, count and slots' counts.
bool sameCodes(const AlertList& a, const AlertList& b);

std::ostream& operator<<(std::ostream& out, const AlertCounts& counts);
std::ostream& operator<<(std::ostream& out, const AlertList& list);

// The paths of a get asking for each named list ("alarms", "infoalerts") part by part: with its
// history a whole list is more than a message holds.
std::string alertListParts(const std::vector<std::string>& lists);

// Fills each named list from pp_probe's printed answers to that get, sent with -s `tag`;
// false unless every part of every list was answered.
bool readAlertLists(const std::string& printed, const std::string& tag,
                    const std::map<std::string, AlertList*>& lists);

}  // namespace bridgetest
