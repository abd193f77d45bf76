// The USB manager: follows the platform's mount signals (SIGUSR1 mounted, SIGUSR2 removed),
// publishes usb.mounted and, on every mount, writes the controller's identity into the
// stick's "board_info.data" or, when the stick holds neither that file nor a firmware
// package, an enciphered dump of the data folder. The LED flashes while it writes.
#pragma once

#include <dirent.h>
#include <mqueue.h>
#include <signal.h>

#include <ctime>
#include <string>

typedef enum { FIRMWARE = 0, CONFIG = 1, PROFILE = 2 } USBData_t;
typedef enum { NOCHANGE = 0, MOUNTED = 1, UNMOUNTED = 2 } USBMountData_t;

class USBManager {
public:
    USBManager();
    USBManager(const USBManager&) = delete;
    USBManager& operator=(const USBManager&) = delete;

    // Start pause, the own queue (nothing is ever read from it); 0, or -1 without the queue.
    int USBmgr_init(const std::string& suffix);
    // Registration, the mount state found at start, then the signal loop; never returns.
    int USBmgr_execute(const std::string& suffix);
    void closeQueue();

    // One signal: the new state in `mount`; 0, or -1 for a failed wait or another signal.
    int UsbwaitOnsignal(USBData_t data, USBMountData_t* mount);
    int UsbPostMsg(USBData_t data, USBMountData_t mount);
    static void TurnOnOffFlashingLed(int on);
    // 0 when a line of the file contains the text; -1 otherwise or when it does not open.
    static int qo_usb_alreadyMountedChk(const std::string& file, const std::string& text);
    // A firmware package on the stick, by its name.
    static int file_select(const struct dirent* entry);

    // The dump's name for that moment (UTC) and serial: "<Y>-<M>-<D>-<serial>-dd.tar.zip",
    // the serial kept to letters, digits, "-" and "_".
    static std::string dumpName(time_t when, const std::string& serial);

private:
    // The writes of one mount signal.
    void writeToStick();
    void writeBoardInfo(const std::string& stick);
    void writeDump(const std::string& stick);

    mqd_t USBmgr_mq_handle = (mqd_t)0;
    USBData_t USB_Data = FIRMWARE;
    USBMountData_t USB_Mount = UNMOUNTED;
    sigset_t wait_Set;
};
