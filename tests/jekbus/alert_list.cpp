/*
 * Turns the broker's printed answers into AlertList values that tests can compare and print.
 * alertListParts writes the paths to ask for; readAlertLists picks out the answers by their tag,
 * passes each list it finds to readList and counts them. One answer fills just the parts it
 * carries, so a list builds up over several lines. Both the paths and the expected count come from
 * kParts, so the two must stay in step.
 */
#include "alert_list.h"

#include <sstream>

#include "qo_json.h"

namespace bridgetest {

namespace {

const char* const kParts[] = {"meta", "devices", "active"};

// Gives -1 for a missing node or field, so that an absent count cannot pass for a real 0.
int intOf(JSONNODE* node, const char* name) {
    JSONNODE* found = node ? json_get(node, name) : nullptr;
    return found ? (int)json_as_int(found) : -1;
}

void readList(JSONNODE* list, AlertList& into) {
    if (JSONNODE* meta = json_get(list, "meta")) into.counts.total = intOf(meta, "numActiveAlerts");
    JSONNODE* devices = json_get(list, "devices");
    for (json_index_t i = 0; devices && i < json_size(devices); ++i) {
        JSONNODE* slot = json_at(devices, i);
        const int address = intOf(slot, "equipmentAddress");
        // Adds rather than assigns, so slots sharing an address are summed; an address of 0 or a
        // missing one (-1) is skipped.
        if (address > 0) into.counts.slots[address] += intOf(json_get(slot, "meta"), "numActiveAlerts");
    }
    JSONNODE* active = json_get(list, "active");
    for (json_index_t i = 0; active && i < json_size(active); ++i) {
        JSONNODE* alert = json_get(json_at(active, i), "alert");
        JSONNODE* still = alert ? json_get(alert, "isStillActive") : nullptr;
        // An entry without the flag counts as no longer active.
        if (!still || !json_as_bool(still)) continue;
        const int address = intOf(alert, "equipmentAddress");
        ++into.counts.active[address];
        into.codes[address].insert(intOf(alert, "code"));
    }
}

}  // namespace

// Leaves counts.active out: two active entries of one code on one board count 2 there but are a
// single code in the set.
bool sameCodes(const AlertList& a, const AlertList& b) {
    return a.codes == b.codes && a.counts.total == b.counts.total && a.counts.slots == b.counts.slots;
}

std::ostream& operator<<(std::ostream& out, const AlertCounts& counts) {
    out << "active {";
    for (const auto& board : counts.active) out << " " << board.first << ":" << board.second;
    out << " } total " << counts.total << " slots {";
    for (const auto& board : counts.slots) out << " " << board.first << ":" << board.second;
    return out << " }";
}

std::ostream& operator<<(std::ostream& out, const AlertList& list) { return out << list.counts; }

std::string alertListParts(const std::vector<std::string>& lists) {
    std::string paths;
    for (const std::string& list : lists)
        for (const char* part : kParts) paths += (paths.empty() ? "" : ";") + ("/system/" + list + "/") + part;
    return paths;
}

bool readAlertLists(const std::string& printed, const std::string& tag,
                    const std::map<std::string, AlertList*>& lists) {
    // Emptied first, because readList adds to what a list already holds.
    for (const auto& named : lists) *named.second = AlertList();
    const std::string prefix = "sender_id:" + tag + ";";
    size_t answered = 0;
    std::istringstream lines(printed);
    for (std::string line; std::getline(lines, line);) {
        if (line.compare(0, prefix.size(), prefix) != 0) continue;
        JSONNODE* document = json_parse(line.c_str() + prefix.size());
        JSONNODE* system = document ? json_get(document, "system") : nullptr;
        for (const auto& named : lists) {
            JSONNODE* list = system ? json_get(system, named.first.c_str()) : nullptr;
            if (!list) continue;
            ++answered;
            readList(list, *named.second);
        }
        json_delete(document);
    }
    // Two lists need 2 x 3 = 6 answers; a part answered twice breaks the equality too.
    return answered == lists.size() * (sizeof kParts / sizeof kParts[0]);
}

}  // namespace bridgetest
