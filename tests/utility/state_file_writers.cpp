// Runs one program's writer of a small state file, for the state-file tests under strace:
// `state_file_writers WRITER` under the root QO_ROOT names.
#include <cstdio>
#include <string>

#include "DebugLogRing.h"
#include "SyslogLevelConf.h"
#include "nw_wfd_network.h"
#include "qo_imx_partition.h"
#include "qo_settings.h"

int main(int argc, char** argv) {
    const std::string writer = argc == 2 ? argv[1] : "";
    if (writer == "boot-bad") return qo_imx_markFallBackToBad(2) == 0 ? 0 : 1;
    if (writer == "boot-select") return update_boot_config_files(3) == 0 ? 0 : 1;
    if (writer == "udhcpd") {
        createUDHCPDFile();
        return 0;
    }
    if (writer == "debug-ring") return DebugLogRing(qo::path("/vum/data/logs/debug")).start() == 0 ? 0 : 1;
    if (writer == "syslog-conf")
        return SyslogLevelConf(qo::path("/etc/syslog.conf"), "/vum/data/logs/debug/syslog.txt").apply(7) ? 0 : 1;
    std::fprintf(stderr, "usage: state_file_writers boot-bad|boot-select|udhcpd|debug-ring|syslog-conf\n");
    return 2;
}
