// The ".bak" copies of the operation and sensor day logs, made once 300 s after a board set
// the clock back, so the rows written before the change survive their replacement.
#include <syslog.h>

#include "JEKBUS.h"
#include "csv_log_files.h"
#include "qo_settings.h"

namespace {

constexpr int64_t kDay = 86400;
constexpr int64_t kMostDaysBack = 5184000;

void backUp(const std::string& path) {
    // In process and through a whole new file: the copy is the old ".bak" or the new one.
    if (fileExists(path) && !copyFile(path, path + ".bak"))
        syslog(LOG_WARNING, "backupOPerationalLog: %s.bak not written", path.c_str());
}

}  // namespace

void JEKBUS::backupOPerationalLog(void* context) {
    JEKBUS* bridge = static_cast<JEKBUS*>(context);
    // The timer delivers under bridgeLock; held again here so a direct call is as safe and
    // no frame's write to the same day files interleaves with a copy.
    std::lock_guard<std::recursive_timed_mutex> guard(bridge->bridgeLock);
    bridge->backupTimer.Delete();
    const int feature = bridge->compatibleFeatureBits & 1;
    const uint32_t oldTime = bridge->oldTime, newTime = bridge->newTime;
    syslog(LOG_DEBUG, "\r\n backupOPerationalLog - START oldTime = %d newTime = %d humiditySensorFeature = %d\r\n",
           (int)oldTime, (int)newTime, feature);
    if (newTime < oldTime) {
        int64_t first = (int64_t)newTime - newTime % kDay;
        const int64_t last = (int64_t)oldTime - oldTime % kDay;
        if (last - first > kMostDaysBack) first = last - kMostDaysBack;
        for (int64_t day = first; day <= last; day += kDay) {
            std::string name;
            getArchiveName(day, name);
            for (uint8_t board : bridge->boardAddresses) {
                if (!board) continue;
                const std::string b = std::to_string((unsigned)board);
                backUp(qo::path("/vum/data/logs/operation/jek") + b + "/operation." + name);
                if (feature) backUp(qo::path("/vum/data/logs/sensors/jek") + b + "/sensors." + name);
            }
        }
    }
    syslog(LOG_DEBUG, "\r\n backupOPerationalLog - STOP\r\n");
}
