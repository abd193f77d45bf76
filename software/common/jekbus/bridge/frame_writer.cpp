// The frame writer: each builder fills a zeroed frame and hands it to the link, which
// numbers, checks and repeats it.
#include <syslog.h>

#include <cstring>
#include <stdexcept>

#include "firmware_.h"
#include "frame_writer.h"
#include "p2p_if_tx.h"
#include "spare_io_table.h"

namespace {

constexpr uint8_t kTransactionHeader[8] = {1, 0, 1, 0xFA, 1, 1, 1, 1};  // payload bytes 4-11; 5 is the sub-type

// A new zeroed frame of this type with the payload header [destination][0x6C][type][n].
p2p_frame_ptr newFrame(uint8_t type, uint8_t destination, uint8_t declared) {
    p2p_frame_ptr frame = p2p_new_frame();
    frame->type = type;
    frame->payload[0] = destination;
    frame->payload[1] = VUM_ADDRESS;
    frame->payload[2] = type;
    // The count is the payload length less 3, so it includes this byte itself: 14 goes with a
    // 17-byte payload. Builders that use newFrame must change both numbers together.
    frame->payload[3] = declared;
    return frame;
}

// The type-6 transaction header; byte 4 only where the builder sets it.
void transactionHeader(p2p_msg_struct* frame, uint8_t subType, bool setByte4) {
    std::memcpy(frame->payload + 4, kTransactionHeader, sizeof kTransactionHeader);
    if (!setByte4) frame->payload[4] = 0;
    frame->payload[5] = subType;
}

constexpr uint16_t kTableRegister = kSpareIoTableRegister;
// Room offered to formPacket; with the 4 bytes in front the payload reaches 250 at most.
constexpr int kProtectedCapacity = 246;
constexpr int kProtectedBody = 4;  // payload offset of the enciphered block

// Turns the exceptions of stol, for text that is empty, not a number or out of range, into false
// and leaves value unchanged. Text after the digits is accepted: 12abc gives 12.
bool decimal(const std::string& text, long* value) {
    try {
        size_t used = 0;
        *value = std::stol(text, &used, 10);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

// The builders send through this call, which takes over the frame; length counts payload bytes. A
// frameSink, when set, gets the frames in place of the link; with neither the result is -1. A
// negative pollingKey marks a frame that is no poll.
int FrameWriter::sendFrame(int length, p2p_frame_ptr frame) {
    if (frameSink) return frameSink(length, std::move(frame));
    return txLink ? txLink->txData(length, std::move(frame), pollingKey < 0 ? p2p_if_tx::kNoPoll : pollingKey)
                  : -1;
}

bool FrameWriter::pollWaiting(int key) const { return txLink && txLink->pollWaiting(key); }

// Sends payload as it stands, with no header added, so callers supply the address bytes
// themselves. length must fit the frame's payload.
int FrameWriter::sendRequest(uint8_t type, const uint8_t* payload, int length, bool allBoards) {
    p2p_frame_ptr frame = p2p_new_frame();
    frame->type = type;
    if (allBoards) frame->control |= P2P_CTRL_BROADCAST_REQUEST;
    std::memcpy(frame->payload, payload, (size_t)length);
    return sendFrame(length, std::move(frame));
}

int FrameWriter::FormUnitGlobalTransactionPacket(PARAM_RECORD record) {
    syslog(LOG_DEBUG, " %s: adding global param ", "FormUnitGlobalTransactionPacket");
    p2p_frame_ptr frame = newFrame(eTRANSACTION, BROADCAST_ADDRESS, 14);
    transactionHeader(frame.get(), kTransactionGlobalParam, true);
    // The record follows 4 header bytes and the 8 of the transaction header, so it takes bytes 12
    // to 16 of the 17 sent.
    std::memcpy(frame->payload + 12, &record, sizeof record);
    return sendFrame(17, std::move(frame));
}

int FrameWriter::FormUnitGlobalDateTimeTransactionPacket(DATE_TIME_RECORD record) {
    syslog(LOG_DEBUG, "%s: entering... ", "FormUnitGlobalDateTimeTransactionPacket");
    // Goes out under the same sub-type as a global parameter; the longer record, bytes 12 to 18,
    // makes it 19 bytes.
    p2p_frame_ptr frame = newFrame(eTRANSACTION, BROADCAST_ADDRESS, 16);
    transactionHeader(frame.get(), kTransactionGlobalParam, true);
    std::memcpy(frame->payload + 12, &record, sizeof record);
    syslog(LOG_DEBUG, "%s: adding global param ", "FormUnitGlobalDateTimeTransactionPacket");
    return sendFrame(19, std::move(frame));
}

int FrameWriter::FormUnitLocalTransactionPacket(PARAM_RECORD record, uint8_t address) {
    syslog(LOG_DEBUG, "\t  %s: adding local param \n", "FormUnitLocalTransactionPacket");
    p2p_frame_ptr frame = newFrame(eLOCAL_TRANSACTION, address, 12);
    // This type has its own 6-byte header, so the record starts at 10, not 12, and the payload is
    // 15 bytes.
    const uint8_t header[6] = {3, 1, 1, 1, 1, 1};
    std::memcpy(frame->payload + 4, header, sizeof header);
    std::memcpy(frame->payload + 10, &record, sizeof record);
    return sendFrame(15, std::move(frame));
}

int FrameWriter::FormConfigurationTransactionPacket(CFG_RECORD record, uint8_t address) {
    syslog(LOG_DEBUG, "***Config packet to JEK***");
    p2p_frame_ptr frame = newFrame(eTRANSACTION, address, 32);
    transactionHeader(frame.get(), kTransactionConfigParam, false);
    std::memcpy(frame->payload + 12, &record, sizeof record);
    return sendFrame(35, std::move(frame));
}

int FrameWriter::FormClearAlarmTransactionPacket(ALARM_RECORD record, uint8_t address) {
    syslog(LOG_DEBUG, " %s: Sending Clear Alarm record \n", "FormClearAlarmTransactionPacket");
    p2p_frame_ptr frame = newFrame(eTRANSACTION, address, 26);
    transactionHeader(frame.get(), kTransactionAlarm, false);
    std::memcpy(frame->payload + 12, &record, sizeof record);
    return sendFrame(29, std::move(frame));
}

int FrameWriter::FormClearAllAlarmTransactionPacket() {
    syslog(LOG_DEBUG, " %s: Sending Clear all Alarm record \n", "FormClearAllAlarmTransactionPacket");
    // Same length as the clearing of a single alarm, but the record bytes stay 0; the sub-type
    // tells the two apart.
    p2p_frame_ptr frame = newFrame(eTRANSACTION, 0, 26);
    transactionHeader(frame.get(), kTransactionClearAllAlarms, false);
    return sendFrame(29, std::move(frame));
}

int FrameWriter::send_factory_reset_complete_as_ack_command() {
    p2p_frame_ptr frame = newFrame(eCOMMAND_ACK, BROADCAST_ADDRESS, 3);
    frame->payload[4] = VUM_ADDRESS;
    frame->payload[5] = 19;  // the command acknowledged: factory reset complete
    const int result = sendFrame(6, std::move(frame));
    syslog(LOG_DEBUG, " %s: ACK message sent ", "send_factory_reset_complete_as_ack_command");
    return result;
}

int FrameWriter::FormVumConnectionStatusPacket(const uint8_t flags[2]) {
    syslog(LOG_DEBUG, " %s: VUM_CONNECTION_STATUS byte %d %d ", "FormVumConnectionStatusPacket", flags[0], flags[1]);
    syslog(LOG_DEBUG, "RemoteStatus:vumConnectionStatusFlags %d %d ", flags[0], flags[1]);
    p2p_frame_ptr frame = newFrame(eVUM_CONNECTION_STATUS, BROADCAST_ADDRESS, 3);
    frame->payload[4] = flags[0];
    frame->payload[5] = flags[1];
    return sendFrame(6, std::move(frame));
}

int FrameWriter::FormSystemStatusPacket(const uint8_t* data, int n, uint8_t kind) {
    // The frame holds at most 43 data bytes after the kind.
    if (n < 0 || n > 43 || (n > 0 && !data)) {
        syslog(LOG_ERR, "%s: %d data bytes refused", "FormSystemStatusPacket", n);
        return -1;
    }
    // n counts data bytes alone: 43 of them declare 45 and send 48. n = 0 sends the kind by
    // itself, and data may then be null.
    p2p_frame_ptr frame = newFrame(eSYSTEM_STATUS, BROADCAST_ADDRESS, (uint8_t)(n + 2));
    frame->payload[4] = kind;
    if (n > 0) std::memcpy(frame->payload + 5, data, (size_t)n);
    const uint8_t* p = frame->payload;
    syslog(LOG_DEBUG, " %s: Packet formed byte %x %x %x %x %x %x ", "FormSystemStatusPacket", p[0], p[1], p[2], p[3],
           p[4], p[5]);
    syslog(LOG_DEBUG, "Packet length %d Total length %d %d ", n + 5, 55, 5);
    return sendFrame(n + 5, std::move(frame));
}

int FrameWriter::FormExvControlMsg(uint8_t value1, uint8_t value2) {
    syslog(LOG_DEBUG, "Entering FormExvControlMsg");
    p2p_frame_ptr frame = newFrame(eEXV_CONTROL, BROADCAST_ADDRESS, 3);
    frame->payload[4] = value1;
    frame->payload[5] = value2;
    return sendFrame(6, std::move(frame));
}

int FrameWriter::timer_vars_flash_to_identify(const std::string& addressText, uint8_t on) {
    uint8_t address;
    // An address that does not parse sends nothing and returns 0, unlike the spare-I/O builders,
    // which return -1.
    if (!jekbus_parse_address(addressText, &address)) return 0;
    syslog(LOG_DEBUG, "Entering timer_vars_flash_to_identify");
    p2p_frame_ptr frame = newFrame(eIDENTIFY, address, 3);
    // Byte 4 becomes 2 for any value of on but 0, while byte 5 carries it as given.
    frame->payload[4] = on ? 2 : 0;
    frame->payload[5] = on;
    return sendFrame(6, std::move(frame));
}

int FrameWriter::timer_vars_UI_lock(const std::string& addressText, uint8_t lock) {
    uint8_t address;
    if (!jekbus_parse_address(addressText, &address)) return 0;
    // The frame goes to destination 0 and names the board in byte 4, so the address is data here,
    // not the destination.
    p2p_frame_ptr frame = newFrame(eUI_LOCK, 0, 4);
    frame->payload[4] = address;
    frame->payload[5] = 0;
    frame->payload[6] = lock;
    return sendFrame(7, std::move(frame));
}

int FrameWriter::operate_manual_relay(const std::string& addressText, uint8_t relay, uint8_t state) {
    uint8_t address;
    if (!jekbus_parse_address(addressText, &address)) return 0;
    p2p_frame_ptr frame = newFrame(eMANUAL_RELAY, address, 3);
    frame->payload[4] = relay;
    frame->payload[5] = state;
    return sendFrame(6, std::move(frame));
}

// Fills record for the caller and sends a copy to the boards when sendToBoards is 1. Returns the
// record's length, 49 or 83, or 0 for a data type not handled or numbers that do not parse; in
// those two cases nothing is sent. The result of sending is not returned.
int FrameWriter::FormTransactionLog_messageType4(vumTransationLogTableElement element, const std::string& now,
                                                 const std::string& name, const std::string& oldValue,
                                                 const std::string& newValue, UNIT_TRANS_LOG* record) {
    uint8_t* r = record->bytes;
    // The gaps and the terminators of short texts below rely on these zeros.
    std::memset(r, 0, sizeof record->bytes);
    r[1] = VUM_ADDRESS;
    r[2] = eTRANSACTION_LOG;
    long seconds;
    if (decimal(now, &seconds)) {
        // The boards count seconds from another start, so the offset is taken off; an unreadable
        // time leaves these bytes 0.
        const uint32_t boardTime = (uint32_t)seconds - JEK_EPOCH_OFFSET;
        std::memcpy(r + 5, &boardTime, 4);
    } else {
        syslog(LOG_DEBUG, "\r\n ERROR: FormTransactionLog_messageType4 : stoi %s", now.c_str());
    }
    // The copy takes the terminator along while it fits: a name of 19 characters ends in 0, one of
    // 20 or more fills bytes 13 to 32.
    if (!name.empty())
        std::memcpy(r + 13, name.c_str(), std::min<size_t>(name.size() + 1, 20));
    std::memcpy(r + 33, "vum", 3);
    r[37] = 1;
    r[39] = (uint8_t)(element.requestId & 0xFF);
    r[40] = (uint8_t)((element.requestId >> 8) & 0xFF);
    int length = 0;
    switch (element.dataType) {
        case 3: {
            long before, after;
            // Both numbers must parse, or the record is marked with 0xFD in byte 3 and the
            // function stops before sending.
            if (!decimal(oldValue, &before) || !decimal(newValue, &after)) {
                syslog(LOG_DEBUG, "%s :: old: %s..new: %s   ", "FormTransactionLog_messageType4", oldValue.c_str(),
                       newValue.c_str());
                r[3] = 0xFD;
                return 0;
            }
            const int32_t a = (int32_t)before, b = (int32_t)after;
            std::memcpy(r + 41, &a, 4);
            std::memcpy(r + 45, &b, 4);
            r[3] = 46;
            length = 49;
            break;
        }
        case 15:
            std::strncpy((char*)r + 41, oldValue.c_str(), 20);
            std::strncpy((char*)r + 62, newValue.c_str(), 20);
            // strncpy writes no terminator after 20 characters, so the byte behind each text is
            // set: 41 + 20 = 61 and 62 + 20 = 82.
            r[61] = r[82] = 0;
            r[3] = 80;
            length = 83;
            syslog(LOG_DEBUG, "\r\nGET_TRANSACTION_RESPONSE_4 %s, string %s", oldValue.c_str(), newValue.c_str());
            break;
        case 16:
            // Values of this type are masked: six asterisks stand in for each text, and neither
            // one is logged here.
            std::memcpy(r + 41, "******", 7);
            std::memcpy(r + 53, "******", 7);
            r[3] = 80;
            length = 83;
            break;
        default:
            return 0;
    }
    if (element.sendToBoards == 1) {
        p2p_frame_ptr frame = p2p_new_frame();
        frame->type = eTRANSACTION_LOG;
        std::memcpy(frame->payload, r, (size_t)length);
        syslog(LOG_DEBUG, "\r\nFormTransactionLog_messageType4::GET_TRANSACTION_RESPONSE_4");
        sendFrame(length, std::move(frame));
    }
    return length;
}

int FrameWriter::timer_vars_request_global_param() {
    syslog(LOG_DEBUG, "\t  %s: adding global param \n", "timer_vars_request_global_param");
    // A bare request: the four header bytes with a count of 0, which does not follow the length
    // less 3 rule of newFrame. The next two requests are built alike.
    const uint8_t payload[] = {BROADCAST_ADDRESS, VUM_ADDRESS, eGLOBAL_PARAMS, 0};
    return sendRequest(eGLOBAL_PARAMS, payload, sizeof payload, true);
}

int FrameWriter::timer_vars_request_cfg_map() {
    syslog(LOG_DEBUG, "\t  %s: req config param \n", "timer_vars_request_cfg_map");
    const uint8_t payload[] = {BROADCAST_ADDRESS, VUM_ADDRESS, eCONFIG_MAP, 0};
    return sendRequest(eCONFIG_MAP, payload, sizeof payload, true);
}

int FrameWriter::timer_vars_sys_prot_request() {
    syslog(LOG_DEBUG, "\t  %s: req sys * data \n", "timer_vars_sys_prot_request");
    const uint8_t payload[] = {BROADCAST_ADDRESS, VUM_ADDRESS, eSYS_PROT_DATA, 0};
    return sendRequest(eSYS_PROT_DATA, payload, sizeof payload, true);
}

int FrameWriter::timer_vars_request_local_param(uint8_t address) {
    syslog(LOG_DEBUG, "\t  %s: req local param  %d \n", "timer_vars_request_local_param", address);
    const uint8_t payload[] = {address, VUM_ADDRESS, eLOCAL_PARAMS_REQUEST, 0};
    return sendRequest(eLOCAL_PARAMS_REQUEST, payload, sizeof payload, false);
}

int FrameWriter::timer_vars_read_local_sensor(uint8_t address) {
    syslog(LOG_DEBUG, "\t  %s: for %d \n", "timer_vars_read_local_sensor", address);
    // A Modbus read without the header of newFrame: first register 0x2700, then the count 0x001C,
    // that is 28 registers, high bytes first.
    const uint8_t payload[] = {address, kModbusReadRegisters, 0x27, 0x00, 0x00, 28};
    return sendRequest(eMODBUS_PDU, payload, sizeof payload, false);
}

int FrameWriter::timer_vars_ext_id_request(uint8_t address) {
    syslog(LOG_DEBUG, "\n  %s: for %d \n", "timer_vars_ext_id_request", address);
    // Modbus device identification: 14 is the MEI type, 3 asks for the extended objects and 0x80
    // is the first of them.
    const uint8_t payload[] = {address, kModbusDeviceIdentity, 14, 3, 0x80};
    return sendRequest(eMODBUS_PDU, payload, sizeof payload, false);
}

namespace {

// A register read request.
p2p_frame_ptr registerRead(uint8_t address, unsigned short first, unsigned short count) {
    p2p_frame_ptr frame = newFrame(eREGISTER_READ, address, 6);
    // High bytes first, as in Modbus, unlike the low-first fields of other frames: first register
    // 0x1800 and count 114 give 18 00 00 72 in bytes 5 to 8.
    frame->payload[4] = 1;
    frame->payload[5] = (uint8_t)(first >> 8);
    frame->payload[6] = (uint8_t)(first & 0xFF);
    frame->payload[7] = (uint8_t)(count >> 8);
    frame->payload[8] = (uint8_t)(count & 0xFF);
    return frame;
}

}  // namespace

int FrameWriter::_request_cfg_map_1(uint8_t masterAddress, unsigned short count) {
    syslog(LOG_DEBUG, "JEKBUS-->JEK[%d]: %s : request cfg map %d \n", masterAddress, "_request_cfg_map_1", count);
    p2p_frame_ptr frame = registerRead(masterAddress, 0x1700, count);
    // Logged before the send, since the move leaves frame empty.
    SpareIO_DEBUG_print("JEKBUS-->JEK[%d]: %s : request cfg map %y \n", masterAddress, "_request_cfg_map_1", 9,
                        frame->payload);
    return sendFrame(9, std::move(frame));
}

int FrameWriter::sendSpareIO_cfgRead_request(const std::string& addressText, unsigned short firstRegister, short count) {
    uint8_t address;
    if (!jekbus_parse_address(addressText, &address)) {
        syslog(LOG_ERR, "%s Addr not valid\n", "sendSpareIO_cfgRead_request");
        return -1;
    }
    syslog(LOG_DEBUG, "JEKBUS-->JEK[%d]: request local cfg  %d \n", address, count);
    p2p_frame_ptr frame = registerRead(address, firstRegister, (unsigned short)count);
    SpareIO_DEBUG_print("JEKBUS-->JEK[%d]: request local cfg  %y \n", address, 9, frame->payload);
    return sendFrame(9, std::move(frame));
}

int FrameWriter::sendSync(const std::string& schemaVersion) {
    // A SYNC has no address header: the protocol text starts at byte 0, the schema at 20 and three
    // words at 28, ending at 40. Gaps stay 0.
    p2p_frame_ptr frame = p2p_new_frame();
    frame->type = eSYNC;
    char protocol[21];
    std::snprintf(protocol, sizeof protocol, "%02d.%02d.%04d", 1, 3, 372);
    std::memcpy(frame->payload, protocol, std::strlen(protocol));
    // At most 4 characters go out: schema 1.25.3 is sent as 1.25.
    std::memcpy(frame->payload + 20, schemaVersion.data(), std::min<size_t>(schemaVersion.size(), 4));
    const uint32_t words[3] = {2, 4, 1000};
    std::memcpy(frame->payload + 28, words, sizeof words);
    return sendFrame(40, std::move(frame));
}

// Writes byteCount bytes to the board's table as a Modbus multiple-register write. The checks come
// before the frame is built, so a refusal sends nothing and returns -1. data must hold byteCount
// bytes.
int FrameWriter::FormSpareIO_cfgPacket(const std::string& address, unsigned short offset, unsigned short byteCount,
                                       const uint8_t* data) {
    if (offset > 0xE3) {
        syslog(LOG_ERR, "Error %s %d: offset is greater than memory map\n", "FormSpareIO_cfgPacket", offset);
        return -1;
    }
    uint8_t board = 0;
    if (!jekbus_parse_address(address, &board)) {
        syslog(LOG_ERR, "Error %s %d: invalid dest address\n", "FormSpareIO_cfgPacket", offset);
        return -1;
    }
    // Seven bytes precede the data, and p[6] holds the byte count in a single byte, hence both
    // limits.
    if (byteCount + 7 > P2P_MAX_PAYLOAD || byteCount > 255) {
        syslog(LOG_ERR, "Error %s %d: %d bytes do not fit one frame\n", "FormSpareIO_cfgPacket", offset, byteCount);
        return -1;
    }
    syslog(LOG_DEBUG, "%s for %d @ %x %d\n", "FormSpareIO_cfgPacket", board, offset, byteCount);
    p2p_frame_ptr frame = p2p_new_frame();
    frame->type = eMODBUS_PDU;
    uint8_t* p = frame->payload;
    // A register is two bytes: 10 bytes are 5 registers. byteCount must be even for this count and
    // p[6] to agree.
    const unsigned words = byteCount / 2u;
    p[0] = board;
    p[1] = kModbusWriteRegisters;
    p[2] = (uint8_t)(kTableRegister >> 8);
    // The offset takes the place of the low byte of the table's register; the limit of 0xE3 above
    // keeps it within one byte.
    p[3] = (uint8_t)(offset & 0xFF);
    p[4] = (uint8_t)(words >> 8);
    p[5] = (uint8_t)(words & 0xFF);
    p[6] = (uint8_t)byteCount;
    std::memcpy(p + 7, data, byteCount);
    SpareIO_DEBUG_print("JEKBUS-->JEK[%s]: write multiple register %y \n", address.c_str(), byteCount + 4, p);
    return sendFrame(byteCount + 7, std::move(frame));
}

int FrameWriter::FormCfgMapExt1UpdatePacket(const std::vector<uint8_t>& records) {
    // Records are 4 bytes each and a remainder is left out. Three records give a count byte of 19
    // and a payload of 22. The count byte has room for 62 records at most, as 4 * 62 + 7 = 255.
    const int count = (int)records.size() / 4;
    p2p_frame_ptr frame = p2p_new_frame();
    frame->type = eCONFIG_MAP_EXT_1;
    uint8_t* p = frame->payload;
    p[0] = BROADCAST_ADDRESS;
    p[1] = VUM_ADDRESS;
    p[2] = eCONFIG_MAP_EXT_1;
    p[3] = (uint8_t)(4 * count + 7);
    p[8] = (uint8_t)(count & 0xFF);
    p[9] = (uint8_t)(count >> 8);
    std::memcpy(p + 10, records.data(), 4 * (size_t)count);
    const int length = 4 * count + 10;
    SpareIO_DEBUG_print("JEKBUS-->JEK: %s: %y \n", "FormCfgMapExt1UpdatePacket", length, p);
    return sendFrame(length, std::move(frame));
}

int FrameWriter::sendOperatingModeRequest(uint8_t request, uint32_t mode) {
    p2p_frame_ptr frame = p2p_new_frame();
    frame->type = eOPERATING_MODE;
    frame->payload[1] = request;
    // Low byte first: mode 0x0102 is sent as 02 01 00 00. Byte 0 of the payload stays 0.
    for (int i = 0; i < 4; ++i) frame->payload[2 + i] = (uint8_t)(mode >> (8 * i));
    return sendFrame(6, std::move(frame));
}

int FrameWriter::sendTestModeRequest(uint8_t address, uint8_t action) {
    p2p_frame_ptr frame = p2p_new_frame();
    frame->type = eTEST_MODE;
    const uint8_t payload[] = {address, VUM_ADDRESS, eTEST_MODE, 2, action};
    std::memcpy(frame->payload, payload, sizeof payload);
    // Five bytes are filled and six sent; the last one is the frame's zero.
    return sendFrame(6, std::move(frame));
}

// The body is formed first, straight into the frame, because its length decides the count byte.
// data.sent() is called when sending returned 0 and not otherwise, so a failed send is not
// recorded as sent.
int FrameWriter::sendProtectedData(sysPROT_data& data, SYSPROT_FIELD_OFFSET selector) {
    p2p_frame_ptr frame = p2p_new_frame();
    int length = 0;
    // Nothing goes out before the boards have sent their own record.
    if (data.formPacket(frame->payload + kProtectedBody, &length, selector, kProtectedCapacity) != 0) return -1;
    frame->type = eSYS_PROT_DATA;
    frame->payload[0] = 0;
    frame->payload[1] = VUM_ADDRESS;
    frame->payload[2] = eSYS_PROT_DATA;
    frame->payload[3] = (uint8_t)(length + 1);
    const int result = sendFrame(length + kProtectedBody, std::move(frame));
    if (result == 0) data.sent();
    return result;
}

// The source goes out as 0 to 4, and any other value as 5.
int FrameWriter::FormFirmwareSourceUpdate(int address, QoFwmimageSource::sourceEnum source) {
    p2p_frame_ptr frame = p2p_new_frame();
    frame->type = eFIRMWARE_SOURCE;
    frame->payload[0] = (uint8_t)address;
    frame->payload[1] = VUM_ADDRESS;
    frame->payload[2] = eFIRMWARE_SOURCE;
    frame->payload[3] = 2;
    frame->payload[4] = (uint8_t)firmware_::convertFirmwareSource(source);
    return sendFrame(5, std::move(frame));
}

// Sends the current block and does not move on: another call repeats it until advance is called.
// Returns 0 without sending when there is no block to send.
int FrameWriter::FormFirmwareInstallPacket(firmware_& firmware) {
    if (firmware.getState() != firmware_::kTransferring) return 0;
    p2p_frame_ptr frame = p2p_new_frame();
    frame->type = eFIRMWARE_BLOCK;
    const int size = firmware.frameNextPacket(frame->payload);
    if (size == 0) return 0;
    return sendFrame(9 + size, std::move(frame));
}
