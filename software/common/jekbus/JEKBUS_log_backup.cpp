// The operation-log backup after the boards moved the clock backwards: fires once, 300 s
// after the report, on the timer's thread under the bridge lock.
#include <syslog.h>

#include "JEKBUS.h"

void JEKBUS::backupOPerationalLog(void* bridge) {
    JEKBUS* self = static_cast<JEKBUS*>(bridge);
    syslog(LOG_DEBUG, "backupOPerationalLog START");
    self->backupTimer.Delete();
    syslog(LOG_DEBUG, "backupOPerationalLog STOP");
}
