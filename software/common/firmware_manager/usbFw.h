// The USB package thread: on every usb.mounted true it looks in the stick's top folder for a
// controller and a board package (each "<stem>.zip" with its "<stem>.hash"), copies the pairs
// into a new folder /vum/fw/<seconds>, reports the progress in fwm.fwmUsbDlInfo, lets the LED
// flash and announces the packages in fwm.fwmusbupdate. Its own queue "/usbFwMgr" and id
// 0x40000017; it shares nothing with the main loop but the data tree.
#pragma once

#include <mqueue.h>

#include <atomic>
#include <string>
#include <thread>

struct qo_usb_fw_FileStruct {
    bool foundStatus = false;
    std::string usb_fw_zipFileName;
    std::string usb_fw_hashFileName;
};

class usbFw {
public:
    usbFw();
    ~usbFw();  // wakes and joins the thread, closes the queue
    usbFw(const usbFw&) = delete;
    usbFw& operator=(const usbFw&) = delete;

    // Creates "/usbFwMgr" + sub and starts the thread; -1 (no thread) when the queue cannot
    // be made.
    int usbFw_init(const std::string& sub_queue_name);

    // One scan of the folder for packages of the type; 0, or -1 when it cannot be listed.
    int qo_usb_getFileName(const std::string& folder, int type);
    // The package type of a zip name (0 or 1) whose version characters up to `end` pass; -1.
    static int qo_usb_checkFwFile(const std::string& name, size_t end);
    // Copies the pair from the stick into the folder, in code; 0 or -1.
    int qo_usb_fw_copyImage(const std::string& zip, const std::string& digest, const std::string& target);
    int qo_usb_send_msg_to_fwmgr(const std::string& folderTime);

    qo_usb_fw_FileStruct qo_fw_fileObj[2];  // thread only

private:
    void qo_usb_fw_thread_exec();
    void handle(const std::string& text);

    std::string subQueue_;
    mqd_t usbFwmgr_mq_handle = (mqd_t)-1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void SwitchlashingLed(bool on);
