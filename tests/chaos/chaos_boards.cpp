/*
 * Flips random alarms on the simulated boards and remembers the state each should now have. A flip
 * is recorded only once the simulator accepts its frame, so a refused command changes neither the
 * alarms nor the count.
 */
#include "chaos_boards.h"

namespace chaos {

namespace {

// The records' alarm ids (101 High Box Tmp, 102 Low Box Tmp, 106 Door Open): the tree names
// an alarm by its id less 100.
constexpr int kAlarmIds[] = {101, 102, 106};
constexpr int kBoards[] = {1, 2};
constexpr int kAlarmBase = 100;

}  // namespace

ChaosBoards::ChaosBoards(const std::string& root, const std::map<std::string, std::string>& environment,
                         const std::string& scenario, std::string framesFile)
    : rig_({"--scenario", scenario}, environment, false, {}, root), framesFile_(std::move(framesFile)) {
    for (int board : kBoards)
        for (int id : kAlarmIds) alarms_[{board, id}] = false;
}

bool ChaosBoards::toggle(std::mt19937& random) {
    std::pair<int, int> alarm;
    bool set = false;
    {
        // The choice is copied out and the lock released before the simulator is called, so a slow
        // command does not block active() or toggles().
        std::lock_guard<std::mutex> guard(lock_);
        auto chosen = alarms_.begin();
        // The map is ordered by board, then id, so index 3 of the six entries is board 2, alarm
        // 101; if clear, its frame is "alarm_101_set_board2".
        std::advance(chosen, std::uniform_int_distribution<int>(0, (int)alarms_.size() - 1)(random));
        alarm = chosen->first;
        set = !chosen->second;
    }
    const std::string frame = "alarm_" + std::to_string(alarm.second) + (set ? "_set" : "_clear") + "_board" +
                              std::to_string(alarm.first);
    if (rig_.ctl("frames " + framesFile_ + " " + frame).compare(0, 2, "ok") != 0) return false;
    std::lock_guard<std::mutex> guard(lock_);
    alarms_[alarm] = set;
    ++toggles_;
    return true;
}

int ChaosBoards::toggles() const {
    std::lock_guard<std::mutex> guard(lock_);
    return toggles_;
}

AlarmSet ChaosBoards::active() const {
    std::lock_guard<std::mutex> guard(lock_);
    AlarmSet result;
    // Board 1 with record alarm 106 active becomes {1, 6}, the form compared with the tree.
    for (const auto& alarm : alarms_)
        if (alarm.second) result.insert({alarm.first.first, alarm.first.second - kAlarmBase});
    return result;
}

std::string describe(const AlarmSet& alarms) {
    std::string text;
    for (const auto& alarm : alarms)
        text += (text.empty() ? "" : " ") + std::to_string(alarm.first) + ":" + std::to_string(alarm.second);
    return text.empty() ? "none" : text;
}

}  // namespace chaos
