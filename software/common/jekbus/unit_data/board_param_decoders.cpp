// The pure decoders of the parameter and configuration frames: bytes in, a record out.
#include <algorithm>
#include <cstring>

#include "board_param_records.h"

namespace {

constexpr int kFirstPortField = 28;
constexpr int kPortFields = 6;
constexpr int kNameOffset = 18;
constexpr int kRecordData = 8;

// Low byte first: 0x34, 0x12 gives 0x1234.
uint16_t le16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }

// Up to `width` characters from position, ending at the first NUL or the frame's end.
std::string text_at(const uint8_t* frame, int received, int position, int width) {
    std::string out;
    for (int i = 0; i < width && position + i < received && frame[position + i] != 0; ++i)
        out += (char)frame[position + i];
    return out;
}

// Value bytes a configuration field is read by.
int config_value_bytes(int fieldOffset, int* row) {
    // From offset 28 on, fields repeat in groups of six and are not looked up in the table, so
    // *row is left as it was. Offset 30 is field 2 and needs two bytes, 32 is field 4 and needs
    // one, and 34 starts the next group.
    if (fieldOffset >= kFirstPortField) {
        const int field = (fieldOffset - kFirstPortField) % kPortFields;
        return field == 0 || field == 4 ? 1 : field == 2 ? 2 : 0;
    }
    const ConfigParamTableEntry& entry = find_row_by_offset(configParamTable, fieldOffset, row);
    // One byte is enough for a name, which may be short; the caller copies whatever else arrived.
    if (entry.fieldOffset == kNameOffset) return 1;
    // The row with offset -1 ends the table and stands for "not found". Neither it nor a row
    // without a mirror pid demands value bytes, so such a frame is not called cut short.
    if (entry.fieldOffset == -1 || entry.mirrorPid == -1) return 0;
    return std::max(2, fieldBytesRead((QO_DATATYPES)entry.dataType));
}

// The fields of a table in order from frame byte 8, as far as they arrived whole.
template <class Row>
bool read_fields(const Row* table, const uint8_t* frame, int received, std::vector<ParamField>& out) {
    // Returns true when the frame ended before the table did. With widths 2 and 4 and 12 bytes
    // received, the first field takes bytes 8-9, the second would end at 14, and one field is
    // returned. Only the row's width is checked against the frame, so it must cover what the
    // conversion reads.
    int position = kRecordData;
    for (int row = 0; table[row].fieldOffset != -1; ++row) {
        if (position + table[row].width > received) return true;
        out.push_back({convert32_To_string((QO_DATATYPES)table[row].dataType, frame + position), frame[position]});
        position += table[row].width;
    }
    return false;
}

}  // namespace

FrameDecode decode_config_param(const uint8_t* frame, int received, ConfigParamRecord& out) {
    if (received < kSingleParamBytes) return FrameDecode::kCutShort;
    out.recordLength = le16(frame + 16);
    out.fieldOffset = frame[18];
    // The call also sets out.row, so the row may already be filled when the frame is turned down
    // as too short.
    if (received < kSingleValue + config_value_bytes(out.fieldOffset, &out.row)) return FrameDecode::kCutShort;
    // May be zero or negative for a field that demands no value bytes, hence the test before the
    // copy.
    const int present = std::min(received - kSingleValue, kConfigValueBytes);
    if (present > 0) std::memcpy(out.value, frame + kSingleValue, (size_t)present);
    return FrameDecode::kRecord;
}

FrameDecode decode_global_single_param(const uint8_t* frame, int received, GlobalSingleParamRecord& out) {
    if (received < kSingleParamBytes) return FrameDecode::kCutShort;
    out.fieldOffset = frame[18];
    const ParamTableEntry& entry = find_row_by_offset(globalParamTable, out.fieldOffset, &out.row);
    // An unknown offset is still a record, with its text left unset, so the handler can tell it
    // from a damaged frame.
    if (entry.fieldOffset == -1) return FrameDecode::kRecord;
    const QO_DATATYPES type = (QO_DATATYPES)entry.dataType;
    if (received < kSingleValue + fieldBytesRead(type)) return FrameDecode::kCutShort;
    out.text = convert32_To_string(type, frame + kSingleValue);
    out.firstByte = received > kSingleValue ? frame[kSingleValue] : 0;
    return FrameDecode::kRecord;
}

FrameDecode decode_local_single_param(const uint8_t* frame, int received, LocalSingleParamRecord& out) {
    // The only length check here: the constant has to leave room for the widest type the table can
    // name, since the conversion below is not told where the frame ends.
    if (received < kLocalSingleParamBytes) return FrameDecode::kCutShort;
    out.boardAddress = frame[11];
    out.fieldOffset = frame[18];
    const ParamTableEntry& entry = find_row_by_offset(localParamTable, out.fieldOffset, &out.row);
    if (entry.fieldOffset != -1) out.text = convert32_To_string((QO_DATATYPES)entry.dataType, frame + kSingleValue);
    return FrameDecode::kRecord;
}

FrameDecode decode_global_ext1_param(const uint8_t* frame, int received, GlobalExt1ParamRecord& out) {
    if (received < kGlobalExt1ParamBytes) return FrameDecode::kCutShort;
    out.fieldOffset = frame[18];
    find_row_by_offset(globalExt1_paramTable, out.fieldOffset, &out.row);
    out.low = frame[kSingleValue];
    out.high = frame[kSingleValue + 1];
    // The same two bytes as a signed number: low 0xFE and high 0xFF give -2.
    out.value = (int16_t)le16(frame + kSingleValue);
    return FrameDecode::kRecord;
}

FrameDecode decode_global_params(const uint8_t* frame, int received, GlobalParamsRecord& out) {
    out.received = received;
    // No minimum length is asked for: a frame too short for the first row gives an empty list with
    // cut set.
    out.cut = read_fields(globalParamTable, frame, received, out.fields);
    return FrameDecode::kRecord;
}

FrameDecode decode_local_params(const uint8_t* frame, int received, LocalParamsRecord& out) {
    if (received < kLocalParamsBytes) return FrameDecode::kCutShort;
    out.received = received;
    // read_fields starts at byte 8 again, so these two bytes are also the start of the table's
    // first field.
    out.address = convert32_To_string(QO_DT_INT16, frame + kRecordData);
    out.cut = read_fields(localParamTable, frame, received, out.fields);
    return FrameDecode::kRecord;
}

// Reads each part only if it arrived and leaves the rest empty, so the result is kRecord even for
// a short frame; shortOf tells the handler how long the frame should have been.
FrameDecode decode_config_map(const uint8_t* frame, int received, ConfigMapRecord& out) {
    auto has = [received](int position, int width) { return position + width <= received; };
    auto u16 = [&](int position) -> std::optional<uint16_t> {
        if (!has(position, 2)) return std::nullopt;
        return le16(frame + position);
    };
    auto address = [&](int position) -> std::optional<std::string> {
        if (!has(position, 4)) return std::nullopt;
        std::string text;
        convert_bytes_to_ipformat(frame + position, text);
        return text;
    };
    out.received = received;
    if (has(13, 1)) {
        out.evAddress = frame[10];
        out.sensor = frame[13];
    }
    out.condenser = u16(14);
    out.bacnet = u16(16);
    // A bacnet word that is zero or did not arrive selects Modbus. A non-zero one sets modbus to 0
    // and leaves parity empty, while the baud rate is read either way.
    out.modbusSelected = !out.bacnet || *out.bacnet == 0;
    if (out.bacnet) {
        out.modbus = out.modbusSelected ? u16(18) : std::optional<uint16_t>(0);
        out.baud = u16(20);
        if (out.modbusSelected) out.parity = u16(22);
    }
    out.ip = address(24);
    out.mask = address(28);
    out.gateway = address(32);
    out.dns = address(36);
    if (has(40, 1)) out.mode = frame[40];
    if (has(42, 1)) out.count = frame[42];
    if (has(44, 20)) out.name = text_at(frame, received, 44, 20);
    if (received < kConfigMapUnitsAt) out.shortOf = kConfigMapUnitsAt;
    // A count that is missing, zero or above the maximum yields no units, but out.count keeps the
    // value received.
    const int n = out.count.value_or(0);
    if (n < 1 || n > kConfigMapMaxUnits) return FrameDecode::kRecord;
    for (int i = 0; i < n; ++i) {
        const int at = kConfigMapUnitsAt + kConfigMapUnitBytes * i;
        if (!has(at, kConfigMapUnitBytes)) {
            // Records cut off are left out whole.
            if (!out.shortOf) out.shortOf = kConfigMapUnitsAt + kConfigMapUnitBytes * n;
            break;
        }
        ConfigMapUnit unit;
        unit.enabled = frame[at] == 1;
        unit.integrationCard = (frame[at + 2] & 0x40) != 0;
        unit.address = frame[at + 4];
        unit.typeLetter = frame[at + 8];
        unit.suffix = text_at(frame, received, at + 9, 2);
        out.units.push_back(unit);
    }
    return FrameDecode::kRecord;
}
