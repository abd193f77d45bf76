// The quick setup: the exchange with the master board while the system is configured and
// brought into operation. The boards report state, addresses and configuration in type-128
// frames, which become system.status, system.ports, the devices list and (unconfigured) the
// default passcodes; the bridge sends the network settings, the configuration record, the
// global record and state changes back. Everything runs on the main thread, like the rest
// of the bridge (its handlers and the ticks of the main loop's timers): no lock.
#pragma once

#include <cstdint>
#include <string>

#include "qo_system_status.h"

class FrameWriter;
class JEK_Data_Check;
class JekbusBroker;
class QoDevicesWrapper;
class QoParameterUpdate;
class QoSystem;

// Board states as the boards number them.
enum QO_SYSTEM_STATES : uint8_t {
    kQoStatePowerUp = 1,
    kQoStateConfiguration = 2,
    kQoStateOperation = 4,
    kQoStateOperation2 = 8,
};

// Board sub-state flags (one expected at a time).
enum QO_SYSTEM_SUB_STATES : uint32_t {
    kQoSubPowerUp = 0x0000,
    kQoSubUnconfigured = 0x0001,
    kQoSubAutoAddressing = 0x0002,
    kQoSubEvSettings = 0x0004,
    kQoSubConfigured = 0x0008,
    kQoSubOff = 0x0020,
    kQoSubDelay = 0x0040,
    kQoSubCooling = 0x0080,
    kQoSubPumpDown = 0x0100,
    kQoSubDefrost = 0x0200,
    kQoSubDrain = 0x0400,
    kQoSubBoxLoad = 0x0800,
    kQoSubServiceMode = 0x1000,
    kQoSubTestMode = 0x2000,
};

// The EV configuration as the master board reports it (payload of a type-128 frame).
struct p2p_EV_config {
    uint8_t subType;
    uint8_t role;
    uint8_t masterAddress;
    uint8_t boardCount;
    uint8_t state[4];  // little-endian: sub-state flags bits 0-23, state bits 24-31
};

// The system state report (sub-type 4).
struct p2p_system_state {
    uint8_t subType;
    uint8_t state[4];  // little-endian word as above
};

// The EV system configuration (sub-type 1): the boards' addresses follow the header.
struct p2p_EV_systemConfig {
    uint8_t subType;
    uint8_t addr;
    uint8_t dev_addr;
    uint8_t n;
    uint8_t notRead[4];
    uint8_t addresses[8];
};

// What the boards' reports change in the core, the quick setup's one way back into it (the
// bridge implements it).
class QuickSetupCore {
public:
    // Publishes a system document and merges it into the system copy.
    virtual void publishSystem(const QoSystem& document) = 0;
    virtual bool getSystemState(QoSystemStatus::stateEnum* state) const = 0;
    virtual void ReceivedEvConfig() = 0;
    virtual int setPrimaryEvap(int address, int sensor) = 0;
    // Starts the polling tick (one already running stays, with the timer's log line).
    virtual void startPolling() = 0;
    // The master board's address and the number of boards, as the master reports them.
    virtual void setMasterAddress(uint8_t address) = 0;
    virtual void setBoardCount(uint8_t count) = 0;

protected:
    ~QuickSetupCore() = default;
};

class Quick_Setup {
public:
    static constexpr int kCfgLength = 65;
    static constexpr int kGlobalLength = 65;
    static constexpr int kBoardRecord = 5;

    // Frames go out through `frames`; the records read the bridge's held system copy; the
    // boards' devices are merged into the held devices copy; the data check is (re)started;
    // the broker gets and publishes the documents besides the system's. What else the boards
    // report goes back to the core: the system documents it merges, the polling it starts,
    // the master's address and the board count.
    Quick_Setup(QuickSetupCore& core, FrameWriter& frames, const QoSystem& system, QoDevicesWrapper& devices,
                JEK_Data_Check& dataCheck, JekbusBroker* broker)
        : core_(core), frames_(frames), system_(system), devices_(devices), dataCheck_(dataCheck), broker_(broker) {}

    // ---- to the boards
    int quickSetup_request_EV_config();
    int quickSetup_msg_to_JEK();
    int quickSetup_updateJEK_system_state(QO_SYSTEM_STATES state, QO_SYSTEM_SUB_STATES subState);
    // The wired interface's static addresses as dotted texts (one not valid goes as 0).
    int quickSetup_send_IP(const std::string& ip, const std::string& subnetMask, const std::string& router,
                           const std::string& dns);
    int quickSetup_send_CFG();
    int quickSetup_send_global();
    int quickSetup_broadcast_global_EXT1();

    // ---- from the boards (payload from frame byte 4, holding what each reads: the frame
    // table's decoders drop a report cut short)
    void quickSetup_process_system_state(const p2p_system_state* report);
    void quickSetup_process_EV_system_config(const p2p_EV_systemConfig* config);
    void quickSetup_process_EV_config(const p2p_EV_config* config);

    // ---- parameter updates during configuration, and what they publish back
    void updateParameter(QoParameterUpdate* update);
    void quickSetup_update_BoxSP_By_DefrostType(unsigned char defrostType);
    void quickSetup_update_EXV_type_back(std::string value);

    // Every system document the bridge receives passes here: the first one's
    // localSetRtcTime counts as seen, a later different one is a user's new time that the
    // next global record applies to the controller's clock.
    void systemDocumentReceived(const QoSystem& document);

    // For the tests: the records as last built.
    const uint8_t* cfgRecord() const { return cfg_; }

private:
    void publishDerivedParameter(int id, const std::string& value, const char* what);
    // Sets the controller's clock to `seconds` (digits only, checked) and stores it in the
    // hardware clock.
    void setControllerClock(const std::string& seconds);

    QuickSetupCore& core_;
    FrameWriter& frames_;
    const QoSystem& system_;
    QoDevicesWrapper& devices_;
    JEK_Data_Check& dataCheck_;
    JekbusBroker* broker_;
    // All fields are the main thread's.
    bool data_check_started = false;        // EV configuration path
    bool stateDataCheckStarted_ = false;    // system-state path
    // The global record's fields.
    uint8_t refrigerant_ = 0;    // pid 1030
    uint8_t defrostStyle_ = 0;   // pid 1004
    uint8_t defrostType_ = 0;    // pid 1003
    uint8_t enableDst_ = 0;
    uint16_t country_ = 0;
    uint16_t tz_ = 0;
    int16_t offsetMinutes_ = 0;
    uint16_t boxSetPoint_ = 0;   // pid 1024, fixed point with 4 fraction bits
    int16_t dstMinutes_ = 0;
    uint32_t clock_ = 0;
    uint16_t exvType_ = 0;       // pid 1054
    uint8_t cfg_[kCfgLength] = {};
    // The last localSetRtcTime seen in a system document, and whether a new one waits.
    bool rtcSeen_ = false;
    std::string rtcLastSeen_;
    bool rtcPending_ = false;
};
