// What every part of the gateway needs of its instance: who it is, fixed at start-up before any
// other thread runs (read by any thread without a lock), and the controller's state the main
// thread shares with the serving and download threads, under `lock`. The core's gateway object
// is one (WebserverGateway); each part is given it at construction and keeps a reference.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "qo_cmp_ids.h"
#include "qo_system_status.h"

class QoPushpullApi;

struct WgInstance {
    enum eQO_WGW_Types : int32_t { WGW_LOCAL = 0, WGW_REMOTE = 1, WGW_WIFID = 2 };

    // ---- Fixed at start-up ----
    eQO_WGW_Types remoteWebserver = WGW_LOCAL;
    std::string instance_name = "/wgw";
    std::string serverType = "Local";
    std::string enableEncryption = "True";
    eQO_CMP_IDs_ cmpID = QO_CMPID_WEBSERVER_GATEWAY;
    int fwmStatus = 6;  // QoFwmdevupdate's "error"; reported by the loop-back test mode (-f)
    // The process's broker client: never changed once the other threads run; not owned (null
    // in tests without a broker).
    QoPushpullApi* pushpull = nullptr;
    // The remote instance, whose every client is the relay.
    bool remote() const { return remoteWebserver == WGW_REMOTE; }

    // The one lock of the gateway. It guards the fields below and the sessions part's table,
    // quick-setup owner, passcodes and guard, and the data-tree part's level pacer. A plain
    // mutex: a step that holds it calls only the `_locked` steps of the parts, never one that
    // takes it again, and nothing that waits for a thread of the gateway runs under it.
    mutable std::mutex lock;
    uint32_t currentTime = 0;
    QoSystemStatus::stateEnum state = QoSystemStatus::kStateError;
    QoSystemStatus::operatingModeEnum operatingMode = QoSystemStatus::kOperatingModeError;
    bool spareIO_feature_enable = false;
};
