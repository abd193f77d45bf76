// The two simulated unit boards of the chaos run (jek_sim with the bring-up scenario) and the
// alarms they hold: each toggle sends the board's own alarm record, set or clear, from the
// frames file, and the set of alarms active on the boards is kept here as the truth the
// tree must come back to.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <utility>

#include "chaos_tree_reader.h"
#include "link_rig.h"

namespace chaos {

class ChaosBoards {
public:
    ChaosBoards(const std::string& root, const std::map<std::string, std::string>& environment,
                const std::string& scenario, std::string framesFile);
    // Sets or clears one alarm of one board, chosen at random; false when the simulator
    // refused the command.
    bool toggle(std::mt19937& random);
    // The alarms active on the boards, as the tree names them.
    AlarmSet active() const;
    int toggles() const;
    std::string log() { return rig_.sim().log(); }

private:
    linktest::LinkRig rig_;
    const std::string framesFile_;
    mutable std::mutex lock_;  // guards alarms_ and toggles_: the run's reader compares with them
    std::map<std::pair<int, int>, bool> alarms_;  // (board, record's alarm id): active
    int toggles_ = 0;
};

// Two alarm sets as text, "1:6 2:1", for a line that says how they differ.
std::string describe(const AlarmSet& alarms);

}  // namespace chaos
