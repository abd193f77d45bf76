// The held tree: the bridge's copies of the nodes it works from (the system node, the
// devices array, the remote status) and how the first system copy is made. That copy is
// only a whole node, the answer to the bridge's own tagged get of /system; when a message of
// the bridge's queue cannot hold the whole node (the broker answers "/system:{}"), its
// members are asked in one get, each answered alone, and the copy is made of them. While the
// bridge has no copy, or its copy's status holds no state, it is asked again with a growing
// pause (one log line): the whole /system while there is no copy, /system/status after. The
// system documents the bridge makes are published and merged into the copy here, and a
// broker that started anew gets the status and the alert lists held (active entries and
// counters) published again.
//
// The tree takes the first system copy itself, from the whole node, and then tells the core
// (systemCopyTaken) for what the core does with it; what the bridge published before the
// copy came stays on top of it (the broker may have answered the get first). The later documents are applied by the
// core's handlers (pdo_SystemObj to the copy, pdo_DevicesObj the devices copy). On the main
// loop like the rest of the bridge: the ask timer is one of the loop's timers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "jekbus_timer.h"
#include "qo_devices_wrapper.h"
#include "qo_remote_status.h"
#include "qo_alerts.h"
#include "qo_system.h"
#include "qo_system_status.h"

class JekbusBroker;

// What the held tree asks of the core (the bridge implements it).
class HeldTreeCore {
public:
    virtual ~HeldTreeCore() = default;
    // The first system copy was taken from `whole` (the node as it came): the core's own
    // steps that follow it.
    virtual void systemCopyTaken(QoSystem& whole) = 0;
    virtual bool getSystemState(QoSystemStatus::stateEnum* state) const = 0;
    // Applies the held board records that can be now, and asks for the documents put off
    // while the copy had no state.
    virtual void applyWhatWaited() = 0;
    // Whether the core put off a document (/interfaces, /devices) until the copy has a state.
    virtual bool documentsPutOff() const = 0;
    // A factory reset is complete: nothing more is taken.
    virtual bool factoryResetDone() const = 0;
};

class HeldTree {
public:
    // The tags of the gets of the whole /system and of its parts.
    static constexpr char kSystemTag[] = "jekbus_system";
    static constexpr char kSystemPartTag[] = "jekbus_system_part";

    // The copies are the core's (its handlers apply the later documents to them); the tree
    // takes the first ones into them and publishes the system documents it is given.
    HeldTree(QoLoopTimers& timers, HeldTreeCore& core, JekbusBroker* broker, QoSystem& system,
             QoDevicesWrapper& devices)
        : systemAskTimer(timers, "systemAsk"), core(core), broker(broker), system(system), devices(devices) {}
    HeldTree(const HeldTree&) = delete;
    HeldTree& operator=(const HeldTree&) = delete;

    // The answer to the bridge's get of the whole /system or of its parts; false (nothing
    // done) for any other tag.
    bool process_tagged_reply(const std::string& tag, const std::string& document);
    // A get's "path:{}" answer (the node missing, or more than a message of the queue holds):
    // true when it answers the get of the whole /system or of one of its parts.
    bool process_unanswered_get(const std::string& text);

    // No system copy, or no state in it: asked again until there is (see above).
    void askSystemAgain();
    // The documents put off came again: no more asking.
    void stopAsking() { systemAskTimer.Delete(); }
    // Whether it still asks, and the pause before its next ask.
    bool asking() const { return systemAskTimer.is_timer_running(); }
    int askPauseMs() const { return systemAskMs; }
    // The ask timer's callback (a HeldTree*).
    static void systemAskCallback(void* tree);

    // ---- the copies: any system document before the copy is a fragment, not taken
    bool hasSystemCopy() const { return systemObjReceived; }
    bool hasDevicesCopy() const { return devicesObjReceived; }
    // The first devices document is the devices copy.
    void takeDevicesCopy(const QoDevicesWrapper& document) {
        document.copyAll(devices);
        devicesObjReceived = true;
    }

    // Publishes a system document and merges it into the system copy.
    void publishSystem(const QoSystem& document);
    // After a broker restart: the system status, the alert lists' active arrays and counters
    // (meta, devices) and the remote connection's addresses the core holds, published again;
    // each list in as many documents as a message of the broker's queue needs.
    void republish_held_data(const std::string& ethernetMac, const std::string& tunnelIp);

private:
    // One held list (1 alarms, 2 errors, 3 info alerts) published again in pieces that fit;
    // the number of its active entries.
    size_t republishList(uint8_t type, QoAlerts& held);
    void askWholeSystem();
    void askSystemParts();
    // One answer of the parts' get, in the order asked: a document, or none for "path:{}".
    void takeSystemPart(const QoSystem* part);
    // The whole node (asked whole, or made of its parts) becomes the system copy.
    void takeWholeSystem(QoSystem& whole);

    bool systemObjReceived = false, devicesObjReceived = false;
    jekbus_timer systemAskTimer;
    int systemAskMs = 0;
    // The reason last logged for asking again (0: none yet, 1: no copy, 2: no state): a
    // reason that changes while the timer runs gets its own line.
    int systemAskLogged = 0;
    std::unique_ptr<QoSystem> systemParts;
    size_t systemPartsAnswered = 0;

    HeldTreeCore& core;
    JekbusBroker* broker;
    QoSystem& system;
    QoDevicesWrapper& devices;
};
