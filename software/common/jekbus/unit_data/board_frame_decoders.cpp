// The pure decoders of the boards' frames: bytes in, a record out, nothing else touched.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "board_frame_records.h"
#include "unit_data_util.h"

namespace {

// Where each link type with sub-types carries it; width 2 is a big-endian word.
struct SubTypeField {
    uint8_t type;
    int position;
    int width;
};
// The dispatch and the minimum length both come from this table, so a type added here is covered
// by board_frame_sub_type and board_frame_sub_type_end alike.
constexpr SubTypeField kSubTypeFields[] = {
    {eMODBUS_PDU, 5, 1},  {eTRANSACTION, 9, 1},   {eSYSTEM_STATUS, 8, 1},
    {eREGISTER_DATA, 9, 2}, {eQUICK_SETUP_, 4, 1},
};

const SubTypeField* sub_type_field(uint8_t type) {
    for (const SubTypeField& field : kSubTypeFields)
        if (field.type == type) return &field;
    return nullptr;
}

constexpr int32_t kRankineOffset = 30124933;  // 459.67 x 65536

// Copies the record of `size` bytes from frame byte 4; what did not arrive stays 0.
void copy_from_payload(const uint8_t* frame, int received, void* out, size_t size) {
    std::memset(out, 0, size);
    const int available = received - P2P_HEADER;
    // The cast to size_t is sound only after the test for a positive count, since a negative one
    // would become huge. The smaller of the two sizes keeps the copy inside both the record and
    // the bytes that arrived.
    if (available > 0) std::memcpy(out, frame + P2P_HEADER, std::min(size, (size_t)available));
}

}  // namespace

// Reads the type from frame[0] before any length test, so the caller must pass at least one byte.
int board_frame_sub_type(const uint8_t* frame, int received) {
    const SubTypeField* field = sub_type_field(frame[0]);
    if (!field) return kNoSubType;
    // A register frame needs 9 + 2 = 11 bytes here; with 10 it is reported as missing its sub-type
    // instead of being matched on half a word.
    if (received < field->position + field->width) return kSubTypeMissing;
    if (field->width == 2) return frame[field->position] * 256 + frame[field->position + 1];
    return frame[field->position];
}

int board_frame_sub_type_end(uint8_t type) {
    const SubTypeField* field = sub_type_field(type);
    return field ? field->position + field->width : 0;
}

FrameDecode decode_status_update(const uint8_t* frame, int received, StatusUpdateRecord& out) {
    if (received < kStatusUpdateBytes) return FrameDecode::kCutShort;
    out.doorClosed = frame[9] == 0;
    // The wire value is signed 16.16 fixed point. For 70 degrees Fahrenheit it is 30124933 + 70 x
    // 65536 = 34712453; the subtraction is done in 64 bits because a very negative raw value would
    // overflow 32.
    const int32_t raw = (int32_t)unit_le32(frame + 10);
    const float t = (float)((double)((int64_t)raw - kRankineOffset) / 65536.0);
    const float scaled = (float)((double)t * 10000.0);
    // Rounding drops the noise of the binary fraction: a difference of 6554 is 0.100006 degrees,
    // scales to 1000.06 and comes out as 0.1.
    out.fahrenheit = std::round(scaled) / 10000.0f;
    return FrameDecode::kRecord;
}

FrameDecode decode_operating_mode(const uint8_t* frame, int received, OperatingModeRecord& out) {
    if (received < kOperatingModeBytes) return FrameDecode::kCutShort;
    if (frame[5] != 0) return FrameDecode::kNotForUs;  // a request, not a report
    out.mode = unit_le32(frame + 6);
    // The mode is stored before it is judged, so a refused value such as 12 is still in the
    // record; callers must go by the result.
    return out.mode > 11 ? FrameDecode::kNotForUs : FrameDecode::kRecord;
}

FrameDecode decode_screen_lock(const uint8_t* frame, int received, ScreenLockRecord& out) {
    if (received < kScreenLockBytes) return FrameDecode::kCutShort;
    if (frame[8] != BROADCAST_ADDRESS) return FrameDecode::kNotForUs;
    out.locked = frame[10] == 1;
    return FrameDecode::kRecord;
}

FrameDecode decode_stale_alarms(const uint8_t* frame, int received, StaleAlarmsRecord& out) {
    if (received < kStaleAlarmsBytes) return FrameDecode::kCutShort;
    out.boardAddress = frame[8];
    return FrameDecode::kRecord;
}

FrameDecode decode_system_status(const uint8_t* frame, int received, STRUCT_CONFIGURABLE_SYSTEM_STATUS& out) {
    if (received < kSystemStatusBytes) return FrameDecode::kCutShort;
    copy_from_payload(frame, received, &out, sizeof out);
    return FrameDecode::kRecord;
}

FrameDecode decode_system_status_extn(const uint8_t* frame, int received,
                                      STRUCT_CONFIGURABLE_SYSTEM_STATUS_EXTN& out) {
    // The product-load kind needs both value bytes; the others are read by their first.
    const int needed = frame[8] == SYSTEM_STATUS_PRODUCT_LOAD ? kProductLoadStatusBytes : kSystemStatusBytes;
    if (received < needed) return FrameDecode::kCutShort;
    copy_from_payload(frame, received, &out, sizeof out);
    return FrameDecode::kRecord;
}

FrameDecode decode_register_data(const uint8_t* frame, int received, RegisterDataRecord& out) {
    if (received < kRegisterDataBytes) return FrameDecode::kCutShort;
    out.boardAddress = frame[4];
    out.word = (uint16_t)(frame[9] * 256 + frame[10]);
    // The payload points into the frame and owns nothing, so the record must not outlive the
    // receive buffer.
    decode_payload_from<P2P_HEADER>(frame, received, out.payload);
    return FrameDecode::kRecord;
}

FrameDecode decode_firmware_status(const uint8_t* frame, int received, FirmwareStatusRecord& out) {
    if (received < kFirmwareStatusBytes) return FrameDecode::kCutShort;
    // Indexes below count from the payload, so p[0] is frame byte 4. The last word ends at p[10],
    // which is what the minimum length covers.
    const uint8_t* p = frame + P2P_HEADER;
    out.boardAddress = p[0];
    out.status = p[5];
    out.progress = p[6];
    out.answered = unit_le16(p + 7);
    out.boardTotal = unit_le16(p + 9);
    return FrameDecode::kRecord;
}

FrameDecode decode_ev_system_config(const uint8_t* frame, int received, FramePayload& out) {
    if (received < kEvSystemConfigBytes) return FrameDecode::kCutShort;
    // A count of 9 or more asks for no address bytes, so such a frame passes with the fixed part
    // alone. The view handed out still holds the raw count, and its reader has to apply the same
    // limit.
    const int boards = frame[7] > 8 ? 0 : frame[7];
    // With 3 boards the payload must hold 8 + 3 = 11 bytes, the addresses being the last three.
    if (received - P2P_HEADER < 8 + boards) return FrameDecode::kCutShort;
    return decode_payload_from<P2P_HEADER>(frame, received, out);
}

// Entries are appended and cut is only ever set to true, so the caller must pass a fresh record.
FrameDecode decode_extended_id(const uint8_t* frame, int received, ExtendedIdRecord& out) {
    if (received < kExtendedIdBytes) return FrameDecode::kCutShort;
    if (frame[7] != 3) return FrameDecode::kNotForUs;
    out.boardAddress = frame[4];
    out.count = frame[11];
    out.received = received;
    int at = 12;
    for (int r = 0; r < out.count; ++r) {
        // The first half guards the read of the length byte in the second. With 20 bytes received
        // and a record at 12, a length of 6 ends exactly at 20 and fits, while 7 is cut.
        if (at + 2 > received || at + 2 + frame[at + 1] > received) {
            out.cut = true;
            break;
        }
        const int length = frame[at + 1];
        const uint8_t* value = frame + at + 2;
        ExtendedIdEntry entry;
        entry.tag = frame[at];
        entry.value.assign(value, value + length);
        // The text stops at 29 characters even if no NUL was found, whereas value keeps the full
        // length. A zero length gives an empty text and still advances by the two head bytes.
        const uint8_t* nul = std::find(value, value + std::min(length, 29), 0);
        entry.text.assign(reinterpret_cast<const char*>(value), (size_t)(nul - value));
        out.entries.push_back(std::move(entry));
        at += length + 2;
    }
    return FrameDecode::kRecord;
}
