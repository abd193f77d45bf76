// The frames the bridge sends to the boards: each builder fills a zeroed frame and hands it
// to the link, which numbers, checks and repeats it. The writer owns the link's transmit
// side, the test's sink and the poll key of the frames sent now; whatever else a frame
// carries (the master's address, the protected record, the firmware block, the held clock
// and unit name) is passed in by its caller. No lock: its fields, like the bridge's, are
// used on the bridge's main thread only (handlers and timer ticks).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "jekbus_records.h"
#include "p2p_frame.h"
#include "qo_fwmimage_source.h"
#include "sysPROT_data.h"

class p2p_if_tx;
class firmware_;

class FrameWriter {
public:
    explicit FrameWriter(p2p_if_tx* link) : txLink(link) {}
    FrameWriter(const FrameWriter&) = delete;
    FrameWriter& operator=(const FrameWriter&) = delete;

    // Every builder ends here: the frame goes to the link (or to the test's sink), as a poll
    // of `pollingKey` while the polling tick sends.
    int sendFrame(int length, p2p_frame_ptr frame);
    // Whether a poll of this key still waits in the link for the boards' acknowledgement.
    bool pollWaiting(int key) const;

    // ---- transactions, alarms, status
    int FormUnitGlobalTransactionPacket(PARAM_RECORD record);
    int FormUnitGlobalDateTimeTransactionPacket(DATE_TIME_RECORD record);
    int FormUnitLocalTransactionPacket(PARAM_RECORD record, uint8_t address);
    int FormConfigurationTransactionPacket(CFG_RECORD record, uint8_t address);
    int FormClearAlarmTransactionPacket(ALARM_RECORD record, uint8_t address);
    int FormClearAllAlarmTransactionPacket();
    int send_factory_reset_complete_as_ack_command();
    int FormVumConnectionStatusPacket(const uint8_t flags[2]);
    int FormSystemStatusPacket(const uint8_t* data, int n, uint8_t kind);
    int FormExvControlMsg(uint8_t value1, uint8_t value2);
    // `currentTime`: the held clock's seconds; `unitName`: the held unit name ("" for none).
    int FormTransactionLog_messageType4(vumTransationLogTableElement element, const std::string& currentTime,
                                        const std::string& unitName, const std::string& oldValue,
                                        const std::string& newValue, UNIT_TRANS_LOG* record);

    // ---- one board: identify, screen lock, relays, operating and test modes
    int timer_vars_flash_to_identify(const std::string& address, uint8_t on);
    int timer_vars_UI_lock(const std::string& address, uint8_t lock);
    int operate_manual_relay(const std::string& address, uint8_t relay, uint8_t state);
    // Asks the boards to enter (1) or leave (2) an operating mode.
    int sendOperatingModeRequest(uint8_t request, uint32_t mode);
    // Test mode for one board: 8 enters, 7 leaves.
    int sendTestModeRequest(uint8_t address, uint8_t action);

    // ---- requests the polling sends
    int timer_vars_request_global_param();
    int timer_vars_request_cfg_map();
    int timer_vars_sys_prot_request();
    int timer_vars_request_local_param(uint8_t address);
    int timer_vars_read_local_sensor(uint8_t address);
    int timer_vars_ext_id_request(uint8_t address);
    int _request_cfg_map_1(uint8_t masterAddress, unsigned short count);
    int sendSync(const std::string& schemaVersion);

    // ---- spare I/O: the register table and the primary spare I/O records (4 bytes each)
    int sendSpareIO_cfgRead_request(const std::string& address, unsigned short firstRegister, short count);
    int FormSpareIO_cfgPacket(const std::string& address, unsigned short offset, unsigned short byteCount,
                              const uint8_t* data);
    int FormCfgMapExt1UpdatePacket(const std::vector<uint8_t>& records);

    // ---- protected data and firmware
    // The protected-data frame with this selector; -1 (nothing sent) until the boards' record.
    // Once it is queued, the record counts as the boards' (sysPROT_data::sent).
    int sendProtectedData(sysPROT_data& data, SYSPROT_FIELD_OFFSET selector);
    int FormFirmwareSourceUpdate(int address, QoFwmimageSource::sourceEnum source);
    // The transfer's next block; 0 (nothing sent) outside a transfer or after the last block.
    int FormFirmwareInstallPacket(firmware_& firmware);

    std::function<int(int, p2p_frame_ptr)> frameSink;  // set by tests before frames flow
    // The frames sent until endPoll() are polls of this key: a board's address, or the
    // bridge's key for all boards plus the request's type.
    void beginPoll(int key) { pollingKey = key; }
    void endPoll() { pollingKey = -1; }

private:
    p2p_if_tx* txLink;
    int pollingKey = -1;  // -1 outside the polling tick
    int sendRequest(uint8_t type, const uint8_t* payload, int length, bool allBoards);
};
