/*
 * Turns mount signals into published USB state and starts the writes to the stick. USBmgr_init has
 * to run first; USBmgr_execute then loops on one thread: UsbwaitOnsignal blocks for a signal,
 * UsbPostMsg publishes the new state, and writeToStick runs after a mount. USB_Mount carries the
 * state between these steps. A signal that arrives during a long write stays pending until the
 * loop waits again.
 */
#include "USBManager.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdio>
#include <thread>

#include "qo_json_obj_all.h"
#include "qo_kx4_eeprom.h"
#include "qo_pushpull_api.h"
#include "qo_settings.h"

namespace {

constexpr char kQueueName[] = "/usbmgr";
constexpr char kStick[] = "/media/usbstorage";
constexpr long kStartPauseMs = 6000;
constexpr int kRegisterAttempts = 10;
constexpr long kRegisterWaitMs = 5000;

void pause(long ms) { std::this_thread::sleep_for(std::chrono::milliseconds(qo::scaled(ms))); }

}  // namespace

USBManager::USBManager() {
    syslog(LOG_NOTICE, "***USB-MANAGER STARTS***");
    // wait_Set has no initial value, so it must be emptied before signals are added. Both the
    // thread's mask and sigwait use it later.
    sigemptyset(&wait_Set);
    sigaddset(&wait_Set, SIGUSR1);
    sigaddset(&wait_Set, SIGUSR2);
}

int USBManager::USBmgr_init(const std::string& suffix) {
    QoPushpullApi client;
    client.init(suffix);
    pause(kStartPauseMs);
    syslog(LOG_INFO, "Firmware Manager MessageQueue: open the queue %s", kQueueName);
    struct mq_attr attributes {};
    attributes.mq_maxmsg = qo::settings().mqMaxMsg;
    attributes.mq_msgsize = qo::settings().mqMsgSize;
    USBmgr_mq_handle = QoPushpullApi::message_queue_create_and_error_handling(kQueueName + suffix, O_CREAT | O_RDWR,
                                                                               0660, &attributes);
    syslog(LOG_INFO, "USB Manager : MQ: %x", unsigned(USBmgr_mq_handle));
    // The outcome is kept rather than returned at once, so that client.terminate() runs on both
    // paths.
    const bool failed = USBmgr_mq_handle == (mqd_t)-1;
    if (failed)
        syslog(LOG_ERR, "USB Manager MQ: %s Message queue failed to open", "/fwmgr");
    else
        syslog(LOG_INFO, "USB Manager MQ: %s Message queue successfully opened", "/fwmgr");
    syslog(LOG_INFO, "USB Manager initialized");
    client.terminate();
    return failed ? -1 : 0;
}

// Both -1 (failed open) and 0 are skipped, and the handle ends at 0, so a repeated call does
// nothing.
void USBManager::closeQueue() {
    // 0 means it was never opened; the descriptor is closed once.
    if (USBmgr_mq_handle != (mqd_t)-1 && USBmgr_mq_handle != (mqd_t)0) mq_close(USBmgr_mq_handle);
    USBmgr_mq_handle = (mqd_t)0;
}

int USBManager::USBmgr_execute(const std::string& suffix) {
    QoPushpullApi client;
    client.init(suffix);
    bool registered = false;
    for (int attempt = 0; attempt < kRegisterAttempts && !registered; ++attempt) {
        registered = client.comp_register(QO_CMP_ID_USBMGR, kQueueName, nullptr) == 0;
        // No wait follows the last attempt: 10 attempts give at most nine waits of 5000 ms, 45
        // seconds before scaling. The signal loop starts even if none succeeded.
        if (!registered && attempt + 1 < kRegisterAttempts) pause(kRegisterWaitMs);
    }
    syslog(LOG_DEBUG, registered ? "USBMgr: Register success" : "USBMgr: Register failed");

    // Only reported: a stick found mounted at start is written to on its next signal.
    if (qo_usb_alreadyMountedChk("/proc/mounts", qo::path(kStick)) == 0) {
        // Without a match nothing is published at start, and USB_Mount keeps its initial
        // UNMOUNTED.
        USB_Mount = MOUNTED;
        UsbPostMsg(USB_Data, USB_Mount);
    }
    // The signals are blocked for the whole process from main on; this keeps the thread's
    // mask as the loop needs it whoever calls it.
    pthread_sigmask(SIG_BLOCK, &wait_Set, nullptr);

    for (;;) {
        syslog(LOG_INFO, "USBMGR : waiting on signal...");
        if (UsbwaitOnsignal(USB_Data, &USB_Mount) == -1) {
            syslog(LOG_ERR, "write the relevant error code %lu %d", (unsigned long)-1, 62600);
            // USB_Mount still holds the previous state here; going on would publish it again and,
            // if it was MOUNTED, write to the stick again.
            continue;
        }
        // Published before the write, which can take long. The result is not checked, so a failed
        // publish does not hold back the write.
        UsbPostMsg(USB_Data, USB_Mount);
        if (USB_Mount == MOUNTED) writeToStick();
    }
    return 0;
}

int USBManager::UsbwaitOnsignal(USBData_t, USBMountData_t* mount) {
    syslog(LOG_DEBUG, "\n Waiting...");
    int signal = 0;
    // Blocked signals wait here instead of ending the process by their default action. They do not
    // queue: two SIGUSR1 sent during one write are taken as one.
    if (sigwait(&wait_Set, &signal) != 0) {
        syslog(LOG_ERR, "\n received Signal failed");
        return -1;
    }
    syslog(LOG_DEBUG, "\n received Signal : %d", signal);
    if (signal == SIGUSR1) {
        *mount = MOUNTED;
        syslog(LOG_INFO, "\n sending mount JSON \n");
        return 0;
    }
    if (signal == SIGUSR2) {
        *mount = UNMOUNTED;
        syslog(LOG_INFO, "\n sending unmount JSON \n");
        return 0;
    }
    syslog(LOG_INFO, "\n unexpected signal received \n");
    return -1;
}

int USBManager::UsbPostMsg(USBData_t, USBMountData_t mount) {
    if (mount == NOCHANGE) return 0;
    // setMounted only gets a comparison with MOUNTED, so without this check a value such as 3
    // would be published as unmounted.
    if (mount != MOUNTED && mount != UNMOUNTED) return -1;
    QoUsb usb;
    usb.setMounted(mount == MOUNTED);
    std::string text;
    usb.toJson(text);
    if (QoPushpullApi::publish_once(QO_CMP_ID_USBMGR, text) != 0) {
        syslog(LOG_ERR, "Publish USB update Data Failed\n");
        return -1;
    }
    syslog(LOG_INFO, "Publish USB update Succeeded...");
    syslog(LOG_INFO, "****USB update posted****");
    return 0;
}

// Any non-zero value means on. The request is published as JSON, and a failure is only logged, so
// the caller's write goes on.
void USBManager::TurnOnOffFlashingLed(int on) {
    QoFwmUI ui;
    ui.setFlashLED(on != 0);
    QoFwm fwm;
    fwm.setFwmUI(ui);
    std::string text;
    fwm.toJson(text);
    if (QoPushpullApi::publish_once(QO_CMP_ID_USBMGR, text) != 0)
        syslog(LOG_ERR, " FWMGR-CORE:: FlashLED publish failed\n");
    else
        syslog(LOG_DEBUG, "FWMGR-CORE:: FlashLED publish Succeeded...");
}

int USBManager::qo_usb_alreadyMountedChk(const std::string& file, const std::string& text) {
    FILE* in = std::fopen(file.c_str(), "re");
    if (!in) {
        syslog(LOG_ERR, "qo_usb_alreadyMountedChk - Failed to open file %s\n", file.c_str());
        return -1;
    }
    char line[512];
    int result = -1;
    // The result is tested before each read, so reading stops at the first match.
    while (result != 0 && std::fgets(line, sizeof line, in))
        if (std::strstr(line, text.c_str())) result = 0;
    std::fclose(in);
    if (result == 0) syslog(LOG_INFO, "USB already mounted\n");
    return result;
}

// Filter for scandir: 1 keeps the entry. The match is case-sensitive and covers the prefix only,
// so "VUM_1" is kept and "vum_1" is not. writeToStick makes a dump only when the count is 0, so a
// prefix added here also suppresses the dump.
int USBManager::file_select(const struct dirent* entry) {
    static const char* const kPrefixes[] = {"VUM_", "TSTAT_", "WIFI_"};
    syslog(LOG_DEBUG, "\n Function start %s", entry->d_name);
    for (const char* prefix : kPrefixes) {
        const size_t length = strlen(prefix);
        syslog(LOG_DEBUG, "\n Function before strncmp %s %d", entry->d_name, int(length));
        if (strncmp(entry->d_name, prefix, length) == 0) {
            syslog(LOG_INFO, "\n Function %s", entry->d_name);
            return 1;
        }
    }
    return 0;
}
