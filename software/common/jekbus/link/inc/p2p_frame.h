// The frame of the board link: the record every sender builds and the receive side hands
// to the main loop, the control byte's fields and the frame types.
#pragma once

#include <cstdint>
#include <memory>

// Largest frame on the link: type, control, CRC and up to 250 payload bytes.
constexpr int P2P_MAX_FRAME = 254;
constexpr int P2P_HEADER = 4;
constexpr int P2P_MAX_PAYLOAD = P2P_MAX_FRAME - P2P_HEADER;

constexpr uint8_t BROADCAST_ADDRESS = 0xFA;
constexpr uint8_t VUM_ADDRESS = 0x6C;

// Control byte: sequence in bits 7-6, kind in bits 3-2, bit 1 on every frame written, bit 0
// in the broadcast requests.
enum p2p_kind : uint8_t { P2P_KIND_DATA = 0, P2P_KIND_NAK = 1, P2P_KIND_ACK = 2, P2P_KIND_IGNORED = 3 };
constexpr uint8_t P2P_CTRL_WRITTEN = 0x02;
constexpr uint8_t P2P_CTRL_BROADCAST_REQUEST = 0x01;

inline int p2p_sequence(uint8_t control) { return control >> 6; }
inline int p2p_kind_of(uint8_t control) { return (control >> 2) & 3; }
inline uint8_t p2p_control(int sequence, int kind) { return (uint8_t)(((sequence & 3) << 6) | ((kind & 3) << 2)); }

// One name for every frame type on the link, in or out.
enum p2p_frame_type : uint8_t {
    eMODBUS_PDU = 0,
    eTRANSACTION = 6,
    ePARAMETER_LOG_RECORD = 7,  // GET_TRANSACTION_RESPONSE_2
    eALARM_LOG_RECORD = 8,      // GET_TRANSACTION_RESPONSE_3
    eLOCAL_TRANSACTION = 9,
    eIDENTIFY = 12,
    eCONFIG_MAP = 13,
    eGLOBAL_PARAMS = 14,
    eSYS_PROT_DATA = 15,
    eUI_LOCK = 16,
    eTEST_MODE = 17,
    eFACTORY_RESET = 19,
    eSTATUS_UPDATE = 20,
    eFIRMWARE_BLOCK = 21,
    eFIRMWARE_STATUS = 22,
    eLOCAL_PARAMS_REQUEST = 23,
    eLOCAL_PARAMS = 24,
    eCOMMAND_ACK = 25,
    eMANUAL_RELAY = 26,
    eREGISTRATION_PIN = 27,  // REMOTE_SYSTEM_REQUEST
    eSTALE_ALARMS = 32,
    eVUM_CONNECTION_STATUS = 33,
    eSYSTEM_STATUS = 34,
    eGLOBAL_EXT_1 = 36,
    eSPARE_IO_SENSOR_STATUS = 37,
    eCONFIG_MAP_EXT_1 = 38,
    eREGISTER_READ = 39,
    eREGISTER_DATA = 40,
    eFIRMWARE_SOURCE = 41,
    eEXV_CONTROL = 43,
    eWIFI_DIRECT = 44,
    eTRANSACTION_LOG = 45,
    eQUICK_SETUP_ = 128,
    eSYNC = 129,
    eOPERATING_MODE = 130,
};

// The kind of a transaction (type 6, payload byte 5 out, frame byte 9 in): the boards answer
// a change with the kind it went out with.
enum p2p_transaction_kind : uint8_t {
    kTransactionConfigParam = 0,
    kTransactionGlobalParam = 2,  // also the date and time
    kTransactionLocalParam = 3,
    kTransactionAlarm = 4,        // out: clear one alarm; in: an alarm record
    kTransactionClearAllAlarms = 5,
    kTransactionGlobalExt1Param = 7,
};

// The Modbus function of a type-0 frame (frame byte 5).
enum p2p_modbus_function : uint8_t {
    kModbusReadRegisters = 3,      // out: the sensor read; in: the sensor values
    kModbusWriteRegisters = 16,    // out: the spare-I/O table; in: an operational log record
    kModbusDeviceIdentity = 43,    // read device identification (MEI type 14), and its answer
};

// The kind of a quick-setup frame (type 128, frame byte 4) that the boards report, or that
// both sides send.
enum p2p_quick_setup_kind : uint8_t {
    kQuickSetupEvSystemConfig = 1,  // in: the EV system configuration
    kQuickSetupEvConfig = 2,        // out: its request to all boards; in: a board's EV configuration
    kQuickSetupSystemState = 4,     // out and in: the system state and sub-state
};

// One frame as built for sending or as received: always one zeroed 254-byte allocation.
struct p2p_msg_struct {
    uint8_t type;
    uint8_t control;
    uint8_t crc[2];  // CRC-16/MODBUS of the payload, low byte first
    uint8_t payload[P2P_MAX_PAYLOAD];
    uint8_t* bytes() { return &type; }
    const uint8_t* bytes() const { return &type; }
};
static_assert(sizeof(p2p_msg_struct) == P2P_MAX_FRAME, "a frame buffer is 254 bytes");

using p2p_frame_ptr = std::unique_ptr<p2p_msg_struct>;

// A new frame buffer, all zero.
inline p2p_frame_ptr p2p_new_frame() { return p2p_frame_ptr(new p2p_msg_struct()); }

// A received data frame for the main loop: payload length (received bytes minus 4) and the
// frame. The receiver's keeper may tag it: its entry in what the receiver holds durably (0:
// none), and whether it may have been applied already (taken again after a restart).
struct p2p_if_msg {
    int length = 0;
    p2p_frame_ptr frame;
    long heldId = 0;
    bool takenAgain = false;
};
