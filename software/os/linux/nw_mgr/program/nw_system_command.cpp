#include "nw_system_command.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <thread>
#include <vector>

#include "qo_delete_dotted_files.h"
#include "qo_json_obj_all.h"
#include "qo_pushpull_api.h"
#include "qo_runner.h"
#include "qo_settings.h"

namespace {

const std::vector<std::string> kApplicationPrograms = {
    "qo_webserver_gateway", "qo_remote_gateway",   "qo_log_consumer", "qo_usb",
    "qo_download_manager",  "qo_firmware_manager", "qo_debug_logger"};

void runProgram(const std::vector<std::string>& argv) { qo::run(argv); }

}  // namespace

std::string clockRequestSeconds(const std::string& command) {
    static const std::string kForm = "date +%s -s @";
    if (command.compare(0, kForm.size(), kForm) != 0) return "";
    const std::string seconds = command.substr(kForm.size());
    if (seconds.empty() || seconds.size() > 19) return "";
    for (char c : seconds)
        if (!std::isdigit((unsigned char)c)) return "";
    return seconds;
}

void update_system_command_reboot_request_status(QoPushpullApi* api, const std::string& status) {
    QoSystemCommandRequest report("systemCommandRequest");
    report.setReboot_status(status == "CLEARED_FACTORY_DATA" ? QoSystemCommandRequest::kReboot_statusCLEARED_FACTORY_DATA
                            : status == "SHUTING_DOWN"       ? QoSystemCommandRequest::kReboot_statusSHUTING_DOWN
                            : status == "NONE"               ? QoSystemCommandRequest::kReboot_statusNONE
                                                             : QoSystemCommandRequest::kReboot_statusError);
    std::string document;
    report.toJson(document);
    if (api) api->publish(QO_CMP_ID_NETWORK_MANAGER, document);
}

void process_system_command_request(QoPushpullApi* api, QoSystemCommandRequest& request, bool replayed) {
    std::string date;
    if (request.getDate(&date)) {
        const std::string seconds = clockRequestSeconds(date);
        if (replayed) {
            syslog(LOG_NOTICE, "systemCommandRequest: date from before the start ignored");
        } else if (seconds.empty()) {
            syslog(LOG_ERR, "systemCommandRequest: date refused, not a clock setting: %s", date.c_str());
        } else {
            runProgram({"date", "+%s", "-s", "@" + seconds});
            runProgram({"sync"});
            runProgram({"hwclock", "--systohc"});
            runProgram({"sync"});
            syslog(LOG_DEBUG, "QoSystemCommandRequest::date =%s  \n", date.c_str());
        }
    }
    QoSystemCommandRequest::rebootEnum reboot = QoSystemCommandRequest::kRebootNONE;
    if (!request.getReboot(&reboot) || reboot > QoSystemCommandRequest::kRebootFACTORY_RESET) return;

    std::vector<std::string> killApplications = {"killall", "-15"};
    killApplications.insert(killApplications.end(), kApplicationPrograms.begin(), kApplicationPrograms.end());
    runProgram(killApplications);
    if (reboot == QoSystemCommandRequest::kRebootFACTORY_RESET) {
        syslog(LOG_WARNING, "ALERT: VUM Factory Reset in progress...\n");
        if (!qo_delete_dotted_files(qo::path("/vum/data"))) syslog(LOG_ERR, "Change Current Working DIR failed \n");
        sync();
        update_system_command_reboot_request_status(api, "CLEARED_FACTORY_DATA");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(qo::scaled(2000L)));
    runProgram({"killall", "-15", "qo_pushpull_data"});
    runProgram({"killall", "-15", "qo_JEKBUS"});
    runProgram({"reboot"});
}
