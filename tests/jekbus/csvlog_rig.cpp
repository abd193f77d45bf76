/*
 * Lays out log frames field by field and passes them through the bridge in process, so a test can
 * read the log files they leave. Each builder starts from a zero-filled LogFrame and writes at
 * offsets counted from the type byte, so an unset field reads as zero. send() turns such a frame
 * into a type, a rolling sequence number and a payload, then polls the bridge once to have it
 * handled. The path helpers work under the fixture's root, and folders() has to run before a frame
 * whose log file is expected.
 */
#include "csvlog_rig.h"

#include <sys/stat.h>

#include <cstring>

#include "qo_test_support.h"

namespace csvtest {

// Low byte first: 0x2007 at 43 puts 0x07 in byte 43 and 0x20 in byte 44.
void LogFrame::u16(int at, uint16_t v) {
    bytes[(size_t)at] = (uint8_t)v;
    bytes[(size_t)at + 1] = (uint8_t)(v >> 8);
}

void LogFrame::u32(int at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[(size_t)(at + i)] = (uint8_t)(v >> (8 * i));
}

// Adds no terminator: a shorter text ends at the zeros already there, and the caller keeps at +
// size inside the frame.
void LogFrame::text(int at, const std::string& v) { std::memcpy(bytes.data() + at, v.data(), v.size()); }

LogFrame parameterFrame(uint8_t address, uint32_t boardTime, char letter, const char* number, uint16_t source,
                        uint16_t parameterId, uint32_t oldValue, uint32_t newValue) {
    // 86 bytes leave room for the text form, whose second text of up to 20 characters starts at
    // 66; the numeric form ends at byte 52.
    LogFrame f(7, 86);
    f.u8(4, address);
    f.u8(5, 0x6C);
    f.u32(9, boardTime);
    f.u8(37, (uint8_t)letter);
    f.text(38, number);
    f.u16(41, source);
    f.u16(43, parameterId);
    f.u32(45, oldValue);
    f.u32(49, newValue);
    return f;
}

LogFrame textParameterFrame(uint8_t address, uint32_t boardTime, uint16_t parameterId, const std::string& oldText,
                            const std::string& newText) {
    LogFrame f = parameterFrame(address, boardTime, 'C', "01", 1, parameterId, 0, 0);
    f.u32(45, 0);
    f.u32(49, 0);
    f.text(45, oldText);
    f.text(66, newText);
    return f;
}

LogFrame alarmFrame(uint8_t address, uint32_t boardTime, char letter, const char* number, uint16_t source,
                    uint16_t code, uint16_t kind, uint16_t alarmNumber, uint16_t state, uint32_t eventTime,
                    uint8_t origin) {
    LogFrame f(8, 61);
    f.u8(4, address);
    f.u32(9, boardTime);
    f.u8(37, (uint8_t)letter);
    f.text(38, number);
    f.u16(41, source);
    f.u16(43, code);
    f.u16(45, kind);
    f.u16(47, alarmNumber);
    f.u16(49, state);
    f.u32(51, eventTime);
    f.u16(59, origin);
    return f;
}

LogFrame operationFrame(uint8_t address, uint32_t boardTime) {
    LogFrame f(0, 65);
    f.u8(4, address);
    f.u8(5, 16);
    f.u8(6, 0x00);
    f.u8(7, 0x25);
    f.u8(8, 0x1B);
    f.u8(9, 0x00);
    f.u8(10, 54);
    f.u32(15, boardTime);
    const uint32_t f35 = 30124933u + 35u * 65536u;
    for (int at : {23, 27, 31, 35, 43}) f.u32(at, f35);
    return f;
}

LogRig::LogRig(const std::string& systemJson, const std::string& devicesJson) {
    // A state, as the tree's system node always holds one: without it the devices handler
    // asks for the devices node again instead of taking the document.
    if (!systemJson.empty()) document("{\"system\":{\"status\":{\"state\":\"OPERATION\"}," + systemJson + "}}");
    if (!devicesJson.empty()) document("{\"devices\":" + devicesJson + "}");
}

void LogRig::folders(int address) {
    for (const char* kind : {"transaction", "alarm", "operation", "sensors"}) {
        std::string path = root() + "/vum/data/logs/" + kind + "/jek" + std::to_string(address);
        // Makes every prefix in turn, as mkdir creates one level only; a level that exists just
        // makes that call fail, which is ignored.
        for (size_t at = 1; at <= path.size(); ++at) {
            if (at == path.size() || path[at] == '/') mkdir(path.substr(0, at).c_str(), 0755);
        }
    }
}

void LogRig::send(const LogFrame& frame) {
    // Bytes 1 to 3 are not passed on, so a frame needs at least four bytes.
    std::vector<uint8_t> payload(frame.bytes.begin() + 4, frame.bytes.end());
    sequence_ = (sequence_ + 1) % 4;
    inject(frame.bytes[0], sequence_, payload);
    bridge().periodic_poll_recv_data();
}

std::string LogRig::file(const std::string& fixedPath) const { return qotest::readFile(root() + fixedPath); }

bool LogRig::exists(const std::string& fixedPath) const {
    struct stat info {};
    return stat((root() + fixedPath).c_str(), &info) == 0;
}

void LogRig::put(const std::string& fixedPath, const std::string& content) const {
    qotest::writeFile(root() + fixedPath, content);
}

}  // namespace csvtest
