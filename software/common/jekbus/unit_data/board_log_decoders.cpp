// The pure decoders of the boards' log, alarm, sensor and protected-data frames: bytes in, a
// record out, nothing else touched.
#include <cstring>

#include "board_log_records.h"

namespace {

constexpr uint8_t kOperationalHead[] = {0x00, 0x25, 0x1B, 0x00, 54};  // bytes 6-10
// Frame position of the alarm record's byte 0; offsets into the local copy are relative to it, so
// frame byte 18 is record byte 2.
constexpr int kAlarmRecordAt = 16;

// Up to `width` bytes from `at`, ended by the first NUL.
std::string textAt(const uint8_t* frame, int at, size_t width) {
    // Takes no received length, so the caller's own length check must already cover at + width. A
    // field filled to its full width has no NUL and is taken whole.
    const void* end = std::memchr(frame + at, 0, width);
    const size_t n = end ? (size_t)(static_cast<const uint8_t*>(end) - (frame + at)) : width;
    return std::string(reinterpret_cast<const char*>(frame + at), n);
}

// Only from a frame that holds byte 41 at least.
TransactionLogHeader transactionHeader(const uint8_t* frame) {
    TransactionLogHeader header;
    header.boardAddress = frame[4];
    header.boardTime = unit_log_u32(frame, 9);
    header.unitLetter = frame[37];
    header.unitNumber = textAt(frame, 38, 2);
    header.changeSource = unit_log_u16(frame, 41);
    return header;
}

}  // namespace

FrameDecode decode_operational_log(const uint8_t* frame, int received, OperationalLogRecord& out) {
    if (received < kOperationLogHeadBytes) return FrameDecode::kCutShort;
    // Compared before the full length is demanded, so a short frame of another kind is answered as
    // not for us instead of as a damaged operational log.
    if (std::memcmp(frame + 6, kOperationalHead, sizeof kOperationalHead) != 0) return FrameDecode::kNotForUs;
    if (received < kOperationLogFrameBytes) return FrameDecode::kCutShort;
    out.boardAddress = frame[4];
    out.boardTime = unit_log_u32(frame, 15);
    out.operatingMode = unit_log_u16(frame, 21);
    out.boxTemperature = unit_log_u32(frame, 23);
    out.auxTemperature = unit_log_u32(frame, 27);
    out.superheat = unit_log_u32(frame, 31);
    out.suctionTemperature = unit_log_u32(frame, 35);
    out.suctionPressure = unit_log_u32(frame, 39);
    out.coilTemperature = unit_log_u32(frame, 43);
    out.boardVoltage = unit_log_u32(frame, 47);
    out.doorSwitch = unit_log_u32(frame, 51);
    out.defrostCycles = unit_log_u32(frame, 55);
    out.lastDefrostSeconds = unit_log_u32(frame, 59);
    out.evStepPosition = unit_log_u16(frame, 63);
    return FrameDecode::kRecord;
}

FrameDecode decode_local_sensors(const uint8_t* frame, int received, LocalSensorsRecord& out) {
    if (received < kLocalSensorsHeadBytes) return FrameDecode::kCutShort;
    out.boardAddress = frame[4];
    out.recordLength = frame[6];
    // A record of another length still counts as decoded, but only the address and the length are
    // filled. The handler must check recordLength before it uses a measurement.
    if (out.recordLength != kLocalSensorsRecordLength) return FrameDecode::kRecord;
    if (received < kLocalSensorsBytes) return FrameDecode::kCutShort;
    // The measurements sit four bytes earlier than in the operational log, box temperature at 19
    // against 23 and evStepPosition at 59 against 63. Bytes 47 to 50 are passed over.
    out.boxTemperature = unit_log_u32(frame, 19);
    out.auxTemperature = unit_log_u32(frame, 23);
    out.superheat = unit_log_u32(frame, 27);
    out.suctionTemperature = unit_log_u32(frame, 31);
    out.suctionPressure = unit_log_u32(frame, 35);
    out.coilTemperature = unit_log_u32(frame, 39);
    out.boardVoltage = unit_log_u32(frame, 43);
    out.defrostCycles = unit_log_u32(frame, 51);
    out.lastDefrostSeconds = unit_log_u32(frame, 55);
    out.evStepPosition = unit_log_u16(frame, 59);
    // The cast restores the sign: 0xFFF0 becomes -16, not 65520.
    out.sstSixteenths = (int16_t)unit_log_u16(frame, 61);
    return FrameDecode::kRecord;
}

FrameDecode decode_alarm_info(const uint8_t* frame, int received, AlarmInfoRecord& out) {
    if (received < kAlarmInfoBytes) return FrameDecode::kCutShort;
    // The record as far as it arrived; the bytes that did not read 0.
    uint8_t bytes[sizeof(ALARM_RECORD)] = {};
    // Relies on the length check above keeping received at 16 or more: a negative count would pass
    // the comparison below and turn into a huge copy size.
    const int available = received - kAlarmRecordAt;
    std::memcpy(bytes, frame + kAlarmRecordAt, available < (int)sizeof bytes ? (size_t)available : sizeof bytes);
    ALARM_RECORD& alarm = out.alarm;
    alarm.length = unit_log_u16(bytes, 0);
    alarm.address = unit_log_u16(bytes, 2);
    alarm.kind = bytes[4];
    alarm.alarmId = bytes[5];
    alarm.status = bytes[6];
    // Moves the board's time onto the epoch used on this side by adding a fixed offset.
    alarm.timeStamp = unit_log_u32(bytes, 7) + JEK_EPOCH_OFFSET;
    alarm.updateTime = unit_log_u32(bytes, 11);
    alarm.equipmentId = unit_log_u16(bytes, 15);
    out.boardAddress = frame[18];
    out.originArrived = received >= kAlarmInfoOriginBytes;
    out.received = received;
    out.listed = false;
    // Kinds 1 and 3 carry their table code with a base added. Kind 1 maps 101-200 to 1-100, and
    // kind 3 maps 201-255 to 1-55, so id 203 becomes 3. Kind 2 is listed with its id unchanged.
    // Anything else, such as kind 1 with id 50, keeps its id and stays unlisted.
    if (alarm.kind == 1 && alarm.alarmId >= 101 && alarm.alarmId <= 200) {
        alarm.alarmId = (uint8_t)(alarm.alarmId - 100);
        out.listed = true;
    } else if (alarm.kind == 3 && alarm.alarmId > 200) {
        alarm.alarmId = (uint8_t)(alarm.alarmId - 200);
        out.listed = true;
    } else if (alarm.kind == 2) {
        out.listed = true;
    }
    return FrameDecode::kRecord;
}

// Decides which of the two layouts a parameter log frame has. An id missing here has its text read
// as two 32-bit numbers.
bool transaction_log_text_parameter(unsigned parameterId) {
    return parameterId == 0x1512 || parameterId == 0xFE0D || parameterId == 0xFE0E || parameterId == 0xFE0F ||
           parameterId == 0xFE13 || parameterId == 0xFE14;
}

FrameDecode decode_parameter_log(const uint8_t* frame, int received, ParameterLogRecord& out) {
    if (received < kParameterLogFrameBytes) return FrameDecode::kCutShort;
    // Read ahead of the rest because the id decides how long the frame must be.
    out.parameterId = unit_log_u16(frame, 43);
    out.text = transaction_log_text_parameter(out.parameterId);
    if (out.text && received < kParameterTextLogFrameBytes) return FrameDecode::kCutShort;
    out.header = transactionHeader(frame);
    // Only one pair is filled, chosen by out.text. Texts take bytes 45-64 and 66-85, with byte 65
    // skipped; numbers start at 45 and 49.
    if (out.text) {
        out.oldText = textAt(frame, 45, 20);
        out.newText = textAt(frame, 66, 20);
    } else {
        out.oldValue = unit_log_u32(frame, 45);
        out.newValue = unit_log_u32(frame, 49);
    }
    return FrameDecode::kRecord;
}

FrameDecode decode_alarm_log(const uint8_t* frame, int received, AlarmLogRecord& out) {
    // This one check has to reach past byte 59, the furthest read below, and also covers what
    // transactionHeader needs.
    if (received < kAlarmLogFrameBytes) return FrameDecode::kCutShort;
    out.header = transactionHeader(frame);
    out.alarmCode = unit_log_u16(frame, 43);
    out.alarmKind = unit_log_u16(frame, 45);
    out.alarmNumber = unit_log_u16(frame, 47);
    out.alarmState = unit_log_u16(frame, 49);
    out.eventTime = unit_log_u32(frame, 51);
    out.originAddress = frame[59];
    return FrameDecode::kRecord;
}

FrameDecode decode_protected_data(const uint8_t* frame, int received, FramePayload& out) {
    // A frame that ends right where the block starts is refused as well, so the view handed out
    // has at least one byte.
    if (received <= kProtectedDataBlockAt) return FrameDecode::kNotForUs;
    return decode_payload_from<kProtectedDataBlockAt>(frame, received, out);
}
