// The chaos run's clock: its pauses and periods are the controller's, divided by the time
// scale the programs run at (QO_TIME_SCALE), so a short run shows what a long one would.
#pragma once

#include <chrono>

namespace chaos {

using Clock = std::chrono::steady_clock;

class TimeScale {
public:
    explicit TimeScale(double scale) : scale_(scale > 0 ? scale : 1) {}
    double scale() const { return scale_; }
    // `seconds` of the controller's time as a wall-clock duration.
    Clock::duration of(double seconds) const {
        return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds / scale_));
    }
    // A wall-clock duration in the controller's seconds.
    double seconds(Clock::duration wall) const { return std::chrono::duration<double>(wall).count() * scale_; }

private:
    double scale_;
};

inline double wallSeconds(Clock::duration wall) { return std::chrono::duration<double>(wall).count(); }

}  // namespace chaos
