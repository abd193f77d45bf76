// The firmware manager program's main object: start-up (pause, core, self-update and USB
// threads, the queue "/fwmgr", the EEPROM serial), registration, gets and subscriptions, the
// receive loop with its dispatch and the admission of new requests, and the running version
// in the ports list.
#pragma once

#include <mqueue.h>

#include <memory>
#include <string>

#include "FWMgrCore.h"
#include "imxFwmgr.h"
#include "qo_pushpull_api.h"
#include "usbFw.h"

class FirmwareManager {
public:
    FirmwareManager();
    ~FirmwareManager();
    FirmwareManager(const FirmwareManager&) = delete;
    FirmwareManager& operator=(const FirmwareManager&) = delete;

    // 0, or -1 when the main queue cannot be created (the program then ends).
    int fwmgr_init(const std::string& sub_queue_name, int destination, const std::string& serial);
    // Registration and the receive loop; returns only when the queue fails for good.
    int fwmgr_execute(const std::string& sub_queue_name);
    // Handles one received text (a broker document).
    void handleMessage(const std::string& text);

    FWMgrCore& core() { return *pFWMgrCore; }

private:
    void handleFwm(const QoFwm& fwm);
    void newRequest(const QoFwm& fwm, bool usb);

    mqd_t fwmgr_mq_handle = (mqd_t)-1;
    std::unique_ptr<QoPushpullApi> pushpull_api;
    std::unique_ptr<FWMgrCore> pFWMgrCore;
    std::unique_ptr<imxFwmgr> pImxFwmgr;
    std::unique_ptr<usbFw> pUsbFw;
    std::string queueName_;
};

// Publishes the running controller version as element 8 of system.ports.
void publishVUMVersionToPorts(const std::string& version);
