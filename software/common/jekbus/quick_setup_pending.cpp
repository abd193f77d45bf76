// Stand-ins for the quick setup's configuration sends until they land: each only logs.
#include <syslog.h>

#include "Quick_Setup.h"

int Quick_Setup::quickSetup_send_IP() {
    syslog(LOG_DEBUG, "%s: not available", "quickSetup_send_IP");
    return 0;
}
int Quick_Setup::quickSetup_send_CFG() {
    syslog(LOG_DEBUG, "%s: not available", "quickSetup_send_CFG");
    return 0;
}
int Quick_Setup::quickSetup_send_global() {
    syslog(LOG_DEBUG, "%s: not available", "quickSetup_send_global");
    return 0;
}
void Quick_Setup::updateParameter(QoParameterUpdate*) { syslog(LOG_DEBUG, "%s: not available", "updateParameter"); }
