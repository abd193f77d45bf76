// The bus bridge's main object: its copies of the data tree and the dispatch of broker
// documents and of frames received from the boards. The parts that own their state are
// members, each given what it uses: the held tree (`tree`, the copies of the data tree and
// their publishing), the frame writer (`frames`), the alert book (`alerts`), the unit logs
// (`logs`) and the board poller (`poller`, SYNC and polling). Every field is private: the
// main loop, the frame table and the tests use the verbs below. One instance per program,
// never destroyed.
//
// Threads: the main thread runs both dispatches, every handler and every timer's tick (the
// timers are deadlines of its loop, `timers`), so the state below needs no lock. The link's
// receive thread only queues frames, hands log records to `heldFile` (which has its own lock)
// and wakes the main loop (DataRcv_IF_exe); the broker client's hook only posts to the
// bridge's queue (post_broker_restarted).
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "JEK_Data_Check.h"
#include "alert_book.h"
#include "board_frame_result.h"
#include "board_poller.h"
#include "board_frame_records.h"
#include "board_param_records.h"
#include "Quick_Setup.h"
#include "firmware_.h"
#include "frame_writer.h"
#include "held_board_records.h"
#include "held_records_file.h"
#include "held_tree.h"
#include "jekbus_broker.h"
#include "jekbus_records.h"
#include "unit_status_records.h"
#include "jekbus_timer.h"
#include "p2p_frame.h"
#include "qo_devices_wrapper.h"
#include "qo_remote_status.h"
#include "qo_system_command_request.h"
#include "qo_system.h"
#include "qo_system_status.h"
#include "spare_io_table.h"
#include "sysPROT_data.h"
#include "unit_logs.h"
#include "wired_addressing.h"
#include "wifi_direct_info.h"

class p2p_if_rx;
class p2p_if_tx;
class qoJsonObj;
class QoVersion;
class QoSystem;
class QoDevicesWrapper;
class QoAlerts;
class QoParameterUpdate;
class QoInterfacesWrapper;
class QoVumLog;
class QoCommand;
class QoPrivateNode;
class QoRgw;
class QoServerAssigned;
class QoFwmdevimages;
class QoFwmdevupdate;
class QoSpareIOWrapper;
class QoPrimarySpareIOWrapper;

class JEKBUS final : public QuickSetupCore, public BoardPollerCore, public HeldTreeCore, public UnitLogsCore {
public:
    // The link sides and the broker stay the caller's; the receive callback is registered.
    JEKBUS(JekbusBroker* broker, p2p_if_tx* transmitSide, p2p_if_rx* receiveSide, uint8_t checkPeriod = 10);
    ~JEKBUS();
    JEKBUS(const JEKBUS&) = delete;
    JEKBUS& operator=(const JEKBUS&) = delete;

    // ---- dispatch (main thread)
    void process_data_object(qoJsonObj* object);
    // The answer to one of the bridge's own tagged gets; false (nothing done) for any other tag.
    bool process_tagged_reply(const std::string& tag, const std::string& document);
    // A get's "path:{}" answer (the node missing, or more than a message of the queue holds):
    // true when it answers the bridge's get of the whole /system or of one of its parts.
    // (The main loop's entries into the held tree.)
    bool process_unanswered_get(const std::string& text) { return tree.process_unanswered_get(text); }
    // The tag of the get of the whole /system (held_tree.h).
    static constexpr auto& kSystemTag = HeldTree::kSystemTag;
    void periodic_poll_recv_data();
    // The main loop's timers (it waits for their deadlines and runs their ticks) and its queue,
    // fixed at construction.
    QoLoopTimers& loopTimers() { return timers; }
    const std::string& queue() const { return queueName; }
    // The parts below are reached through these and then their own verbs.
    const HeldTree& heldTree() const { return tree; }

    // ---- a broker that started anew: the hook of the broker client posts kBrokerRestarted to
    // the bridge's queue (any thread); the main thread then publishes the status and the
    // active alerts it holds again
    static const char kBrokerRestarted[];
    void post_broker_restarted();
    void republish_held_data() { tree.republish_held_data(ethernetMac, tunnelIp); }
    JekbusBroker& brokerLink() { return *broker; }

    // ---- wake-up (receive thread)
    void DataRcv_IF_exe();

    // ---- broker documents
    void pdo_VersionObj(QoVersion* version) { poller.pdo_VersionObj(version); }
    void pdo_SystemObj(QoSystem* system);
    // The copies, read only; the handlers apply the documents to them. The current time the
    // last system document gave.
    const QoSystem& systemCopy() const { return system; }
    uint32_t currentTime() const { return lastCurrentTime; }
    const QoDevicesWrapper& devicesCopy() const { return devices; }
    // The held tree took the first system copy: what the core does with it.
    void systemCopyTaken(QoSystem& whole) override;
    void pdo_DevicesObj(QoDevicesWrapper* devices);
    void pdo_ParameterUpdateObj(QoParameterUpdate* update);
    void pdo_InterfacesObj(QoInterfacesWrapper* interfaces);
    void pdo_vumLogObj(QoVumLog* log);
    // What an active alert of the system copy holds (alert_book.h).
    int pdo_getAlarmId(int kind, int id, uint8_t* out) { return alerts.pdo_getAlarmId(kind, id, out); }
    int pdo_getEquipAddress(int kind, int id, uint8_t* out) { return alerts.pdo_getEquipAddress(kind, id, out); }
    int pdo_getEquipId(int kind, int id, uint8_t* out) { return alerts.pdo_getEquipId(kind, id, out); }
    // ---- command node, PINs and identity for the boards, remote status, factory reset
    void pdo_CommandObj(QoCommand* command);
    // A privateNode notice: asks the tree for the passcodes it names.
    void pdo_privateNodeObj(QoPrivateNode* node);
    // The tree's privateNode, answering that get: the named passcodes go to the boards.
    void pdo_privateNodeFromTree(QoPrivateNode* node, bool basic, bool expert);
    // The tag of the get for these named passcodes; the named ones of a tag (false: not one).
    static const char* privateNodeTag(bool basic, bool expert);
    static bool privateNodeTagNames(const std::string& tag, bool& basic, bool& expert);
    void pdo_RgwObj(QoRgw* rgw);
    void pdo_ServerAssignObj(QoServerAssigned* assigned);
    const std::string& systemId() const { return sysId; }
    void pdo_RemoteStatusObj(QoRemoteStatus* received);
    const QoRemoteStatus& remoteStatusCopy() const { return remoteStatus; }
    void pdo_systemCommandRequest(QoSystemCommandRequest* request);
    void defaultPublish();
    // A document that leaves the boards' protected data as they have it: logged, nothing sent.
    static void protectedDataUnchanged(SYSPROT_FIELD_OFFSET selector);

    // ---- SYNC and polling: owned by `poller` (board_poller.h)
    // What the quick setup sets in the polling: its tick started, the master and board count.
    void startPolling() override { poller.startPolling(); }
    void setMasterAddress(uint8_t address) override { masterAddress = address; }
    void setBoardCount(uint8_t count) override { jekCount = count; }
    BoardPoller& boardPoller() { return poller; }
    uint8_t boardCount() const { return jekCount; }
    uint8_t masterBoard() const { return masterAddress; }

    // ---- frames to the boards: built and sent by `frames` (frame_writer.h); these forward
    // with what the frames need from the held data.
    FrameWriter& frameWriter() { return frames; }
    int FormUnitGlobalTransactionPacket(PARAM_RECORD record) { return frames.FormUnitGlobalTransactionPacket(record); }
    int FormUnitGlobalDateTimeTransactionPacket(DATE_TIME_RECORD record) {
        return frames.FormUnitGlobalDateTimeTransactionPacket(record);
    }
    int FormUnitLocalTransactionPacket(PARAM_RECORD record, uint8_t address) {
        return frames.FormUnitLocalTransactionPacket(record, address);
    }
    int FormConfigurationTransactionPacket(CFG_RECORD record, uint8_t address) {
        return frames.FormConfigurationTransactionPacket(record, address);
    }
    int FormClearAlarmTransactionPacket(ALARM_RECORD record, uint8_t address) {
        return frames.FormClearAlarmTransactionPacket(record, address);
    }
    int FormClearAllAlarmTransactionPacket() { return frames.FormClearAllAlarmTransactionPacket(); }
    int send_factory_reset_complete_as_ack_command() { return frames.send_factory_reset_complete_as_ack_command(); }
    int FormVumConnectionStatusPacket(const uint8_t flags[2]) { return frames.FormVumConnectionStatusPacket(flags); }
    int FormSystemStatusPacket(const uint8_t* data, int n, uint8_t kind) {
        return frames.FormSystemStatusPacket(data, n, kind);
    }
    int FormExvControlMsg(uint8_t value1, uint8_t value2) { return frames.FormExvControlMsg(value1, value2); }
    // Nothing while the system copy's status holds no state.
    int timer_vars_flash_to_identify(const std::string& address, uint8_t on);
    int timer_vars_UI_lock(const std::string& address, uint8_t lock) { return frames.timer_vars_UI_lock(address, lock); }
    int operate_manual_relay(const std::string& address, uint8_t relay, uint8_t state) {
        return frames.operate_manual_relay(address, relay, state);
    }
    // With the system copy's current time (nothing without one) and unit name.
    int FormTransactionLog_messageType4(vumTransationLogTableElement element, const std::string& source,
                                        const std::string& oldValue, const std::string& newValue,
                                        UNIT_TRANS_LOG* record);
    int sendSpareIO_cfgRead_request(const std::string& address, unsigned short firstRegister, short count) {
        return frames.sendSpareIO_cfgRead_request(address, firstRegister, count);
    }

    // ---- the handlers of the frame table (board_frame_routes.cpp): each takes its frame's
    // record and says what became of it (FrameResult)
    // What the boards report (the least of it the polling needs).
    FrameResult update_config_map(const ConfigMapRecord& map);
    FrameResult update_global_param(const GlobalParamsRecord& record);
    FrameResult update_system_protected_data(const FramePayload& block);
    FrameResult update_encap_if(const ExtendedIdRecord& record);

    // ---- unit data: system status and features, board identity and sensors (main thread)
    FrameResult update_status_updateMsg(const StatusUpdateRecord& record);
    FrameResult update_operating_mode(const OperatingModeRecord& record);
    FrameResult update_screen_lock(const ScreenLockRecord& record);
    FrameResult systemCompatibleVersionUpdate(const STRUCT_CONFIGURABLE_SYSTEM_STATUS& record);
    void setsystemDefaultCompatibleVersion();
    // The feature bits the boards' compatible version gave.
    uint8_t featureBits() const { return compatibleFeatureBits; }
    void setFeatureBits(uint8_t bits) { compatibleFeatureBits = bits; }
    int getSystemCompatibleVersion() const { return systemCompatibleVersion; }
    void setSystemCompatibleVersion(int value) { systemCompatibleVersion = value; }
    FrameResult systemRemoteStatusUpdate(const STRUCT_CONFIGURABLE_SYSTEM_STATUS& record);
    void RemoteStatusJsonPacket();
    FrameResult systemStatusUpdate(const STRUCT_CONFIGURABLE_SYSTEM_STATUS_EXTN& record);
    unsigned productLoadMinutes() const { return productLoadTimerValue; }
    void setProductLoadMinutes(unsigned minutes) { productLoadTimerValue = minutes; }
    // These two read nothing of their frames; the factory reset ends in a reboot request.
    FrameResult do_factory_reset(const FramePayload& payload);
    FrameResult request_registration_pin(const FramePayload& payload);
    void system_command_request_reboot(QoSystemCommandRequest::rebootEnum value);
    FrameResult update_local_sensors(const LocalSensorsRecord& record);
    void updt_unit_state(const uint8_t* payload, int payloadLength);

    // ---- the alert lists, their counters and board slots: owned by `alerts` (alert_book.h);
    // the core checks the boards' alarm records and stale reports and hands them on
    FrameResult update_alarm_info(const AlarmInfoRecord& record);
    // Also has the poller ask the board's identity and spare-I/O table again.
    FrameResult remove_stale_alarms(const StaleAlarmsRecord& record);
    void reset_alarm_meta() { alerts.reset_alarm_meta(); }
    void remove_all_spare_io_errors() { alerts.remove_all_spare_io_errors(); }

    void ReceivedEvConfig() override;
    bool evConfigSeen() const { return evConfigReceived; }
    void setEvConfigSeen(bool seen) { evConfigReceived = seen; }
    bool getSystemState(QoSystemStatus::stateEnum* state) const override;
    // The poller's request of the boards' EV configuration, through the quick setup.
    void requestEvConfig() override { quickSetup->quickSetup_request_EV_config(); }
    Quick_Setup& quickSetupPart() { return *quickSetup; }
    // Publishes a system document and merges it into the system copy.
    void publishSystem(const QoSystem& document) override { tree.publishSystem(document); }

    // ---- spare I/O: the boards' register table, the primary spare I/O, the humidity reading
    STRUCT_SPARE_IO_CFG_TABLE pdo_SpareIoObj(std::string address, QoSpareIOWrapper* spareIO,
                                             STRUCT_SPARE_IO_CFG_TABLE* base, bool send);
    int FormSpareIO_cfgPacket(std::string address, unsigned short offset, unsigned short byteCount,
                              const uint8_t* data) {
        return frames.FormSpareIO_cfgPacket(address, offset, byteCount, data);
    }
    void parseSpareIO_cfg_from(const uint8_t* payload);
    int update_spareio_cfg_fromJEK_data(const uint8_t* payload, STRUCT_SPARE_IO_CFG_TABLE* table);
    // `available`: the record's bytes that arrived; records past them are not read.
    void update_cfg_map_1(const STRUCT_CFG_MAP_EXT_1* record, int available);
    void update_sensor_status_spareio(const uint8_t* payload, int length);
    // The last humidity reading of the primary spare I/O, and whether its sensors' timer runs.
    uint32_t humidity() const { return lastHumidityValue; }
    void setHumidity(uint32_t value) { lastHumidityValue = value; }
    bool spareIoSensorsTimed() const { return spareIoTimer.is_timer_running(); }
    static void _timer_spareio_sensorValues_callback(void* bridge);
    void timer_spareio_sensorValues_callback();
    // The entries that differ from the stored ones go to the boards in one frame.
    void FormCfgMapExt1UpdatePacket(QoPrimarySpareIOWrapper* write);
    // The devices handler's spareIOWrite of the entry at this id.
    void writeSpareIo(int entryId, const std::string& addressText, QoSpareIOWrapper* spareWrite);
    // ---- Wi-Fi Direct relay
    _wifiDirect_info& wifiDirectRelay() { return wifiDirect; }
    bool documentsPutOff() const override { return interfacesDeferred || devicesDeferred; }
    bool factoryResetDone() const override { return factoryResetComplete; }
    PollInputs pollInputs() const override { return {evConfigReceived, jekCount, masterAddress, compatibleFeatureBits}; }
    JEK_Data_Check& dataChecker() { return dataCheck; }

    // ---- Records and documents that wait for the bridge's data
    // Keeps a record that waits; one dropped for room is marked in the file.
    void keepWaiting(std::unique_ptr<p2p_if_msg> record);
    // Dispatches the record by the table of received frames (board_frame_routes.h) and,
    // unless it is held (a record the bridge cannot apply yet), marks it written in the file.
    // `again`: a held record tried once more.
    FrameResult applyRecord(p2p_if_msg* record, bool again = false);
    // Applies the held records that can be now, and asks once more for the documents put
    // off while the system copy had no state, once it has one. After every input.
    void applyWhatWaited() override;
    // The bridge has no system copy, or its copy's status holds no state: asked again with a
    // growing pause (one log line), until it has both (held_tree.h).
    void askSystemAgain() { tree.askSystemAgain(); }
    size_t recordsWaiting() const { return heldRecords.size(); }

    // ---- unit data: global, local and configuration parameters, the configuration map
    FrameResult update_global_single_param(const GlobalSingleParamRecord& record);
    FrameResult update_global_ext1_param(const GlobalExt1ParamRecord& record);
    // The record starts at frame byte 4, whole as far as its three values (the frame table
    // asks for them).
    void update_global_ext_1(const uint8_t* record);
    bool update_extModbus_bacnet_parameter(QoDeviceParametersWrapper** out, int pid, const std::string& value);
    void set_extModbus_bacnet_parameter_todefault(int which);
    FrameResult update_local_params(const LocalParamsRecord& record);
    FrameResult update_local_single_param(const LocalSingleParamRecord& record);
    int setPrimaryEvap(int address, int sensor) override;
    FrameResult update_config_single_param(const ConfigParamRecord& record);
    // Interfaces entry 0 as the boards set it: static with the given texts in mode 1, else DHCP.
    void publishWiredInterface(uint8_t mode, const std::string& ip, const std::string& mask,
                               const std::string& dns, const std::string& router, bool fromMap);
    // The wired interface's addressing as the boards set it: the mode (1 static, 2 DHCP) and
    // the static address and mask held.
    uint8_t ipMode() const { return addressing.mode; }
    void setIpMode(uint8_t mode) { addressing.mode = addressing.lastMode = mode; }
    const std::string& staticAddress() const { return addressing.ip; }
    void setStaticAddress(const std::string& address) { addressing.ip = address; }
    const std::string& staticMask() const { return addressing.mask; }
    void applyConfigMap(const ConfigMapRecord& map);
    // The eight slots' addresses, as the configuration map gives them.
    const uint8_t* boardAddressList() const { return boardAddresses; }
    void setBoardAddresses(const uint8_t (&addresses)[8]) { std::copy(addresses, addresses + 8, boardAddresses); }

    // ---- the transaction, alarm, operation and sensor CSV logs and their backup after the
    // clock went back: owned by `logs` (unit_logs.h); these forward
    LogInputs logInputs() const override;
    UnitLogs& unitLogs() { return logs; }
    FrameResult update_parameter_transactional_log(const ParameterLogRecord& record) {
        logs.update_parameter_transactional_log(record);
        return FrameResult::kApplied;
    }
    FrameResult update_Alarm_transactional_log(const AlarmLogRecord& record) {
        logs.update_Alarm_transactional_log(record);
        return FrameResult::kApplied;
    }
    FrameResult update_operational_log(const OperationalLogRecord& record) {
        logs.update_operational_log(record);
        return FrameResult::kApplied;
    }

    // ---- board firmware transfer (main thread, the timer's tick too)
    void pdo_fwmdevimagesObj(QoFwmdevimages* images);
    FrameResult update_fwm_status(const FirmwareStatusRecord& record);
    static void timer_fwm_callback(void* bridge);
    int FormFirmwareSourceUpdate(int address, QoFwmimageSource::sourceEnum source) {
        return frames.FormFirmwareSourceUpdate(address, source);
    }
    int FormFirmwareInstallPacket() { return frames.FormFirmwareInstallPacket(firmware); }
    const firmware_& firmwareTransfer() const { return firmware; }

private:
    void publishFwmdevupdate(const QoFwmdevupdate& update);
    void endFirmwareTransfer();

    // The timers of the main loop: the loop waits for their deadlines and runs their ticks.
    // Before every timer of the bridge and its parts.
    QoLoopTimers timers;
    jekbus_timer spareIoTimer{timers, "spareIo"};
    // ---- Wi-Fi Direct relay
    _wifiDirect_info wifiDirect;

    JekbusBroker* broker;
    p2p_if_tx* txLink;
    p2p_if_rx* rxLink;
    // The frames to the boards, on txLink (the test's sink: frameWriter().frameSink).
    FrameWriter frames{txLink};

    // ---- the copies of the data tree: the handlers apply the documents to them, and the
    // parts are given them (declared before those parts). How the first copies are taken,
    // the gets of the system copy and the system documents published: `tree` (held_tree.h).
    QoSystem system{"system"};
    QoDevicesWrapper devices{"devices"};
    QoSystemStatus status{"status"};
    QoRemoteStatus remoteStatus{"remoteStatus"};  // merged remote-connection state
    HeldTree tree{timers, *this, broker, system, devices};
    // The alert lists of the system copy, their counters and board slots.
    AlertBook alerts{system, devices, broker};
    bool evConfigReceived = false;
    // ---- Records and documents that wait for the bridge's data
    HeldBoardRecords heldRecords;
    // The records of the unit logs, held in a file from before their ACK until their row is
    // written; what the last bridge left is taken again at construction.
    HeldRecordsFile heldFile;
    // Documents put off while the system copy had no state.
    bool interfacesDeferred = false, devicesDeferred = false;
    sysPROT_data protData;
    // A board asked for a registration PIN: the next one goes to the boards even unchanged.
    bool registrationPinAsked = false;
    int claimStatus = 0;
    std::string sysId = "000000";
    uint8_t jekCount = 0;
    WiredAddressing addressing;
    uint8_t masterAddress = 0;
    uint32_t lastHumidityValue = 300;
    uint32_t lastCurrentTime = 0;
    int systemCompatibleVersion = 0;
    uint8_t compatibleFeatureBits = 0;
    std::string tunnelIp = "0.0.0.0";
    std::string ethernetMac;
    std::string queueName = "/jekbus";
    std::unique_ptr<Quick_Setup> quickSetup;
    JEK_Data_Check dataCheck;
    // ---- SYNC, the polling tick and the re-query table: owned by `poller`
    BoardPoller poller{timers, *this, frames, broker, system, dataCheck};
    // ---- unit data (status, features, identity, alerts)
    unsigned productLoadTimerValue = 0;           // minutes, from the global parameters
    int lastSequence = -1;  // duplicate suppression of received frames (main thread)
    // Set once a factory reset is complete: nothing more is handled and no timer runs.
    bool factoryResetComplete = false;
    uint8_t boardAddresses[8] = {};
    // ---- the transaction, alarm, operation and sensor CSV logs and their backup after the
    // clock went back: owned by `logs` (unit_logs.h)
    UnitLogs logs{timers, *this, system, devices, alerts};
    firmware_ firmware;
    jekbus_timer fwmTimer{timers, "fwm"};
};

// The link's receive callback: wakes the main loop.
void DataRcv_IF_callback(void* bridge);
