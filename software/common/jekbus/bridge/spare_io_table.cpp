// The spare-I/O conversions between the data tree's enumerations and the board's values, and
// the spare-I/O debug log.
#include "spare_io_table.h"

#include <sys/stat.h>
#include <syslog.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "qo_settings.h"

namespace {

// Data-tree port (enumeration value) and the board's port word, in the same order.
constexpr uint16_t kPorts[] = {0, 0x100, 0x101, 0x200, 0x201, 0x300, 0x400};
// Seven entries, so indexes 0 to 6 are valid. A port added at the end widens both conversions by
// itself, but its place must equal its enumeration value.
constexpr int kPortCount = (int)(sizeof kPorts / sizeof kPorts[0]);

}  // namespace

uint16_t spareio_status_to_board(QoSpareIO::spareIOActiveStatusEnum value) {
    return value == QoSpareIO::kSpareIOActiveStatusEnabled ? 1 : 0;
}

QoSpareIO::spareIOActiveStatusEnum spareio_status_from_board(uint16_t value) {
    // Any nonzero word counts as enabled, so a 5 read from a board would go back as 1.
    return value == 0 ? QoSpareIO::kSpareIOActiveStatusDisabled : QoSpareIO::kSpareIOActiveStatusEnabled;
}

uint16_t spareio_port_to_board(QoSpareIO::spareIOPortEnum value) {
    const int index = (int)value;
    // Value 3 gives 0x200. Value 0 and anything outside the table give 0, so an unexpected
    // enumeration value never reads past the array.
    return index >= 1 && index < kPortCount ? kPorts[index] : 0;
}

QoSpareIO::spareIOPortEnum spareio_port_from_board(uint16_t value) {
    // Starts at 1 because word 0 means no port; a word missing from the table, such as 0x102, ends
    // as None too.
    for (int index = 1; index < kPortCount; ++index)
        if (kPorts[index] == value) return (QoSpareIO::spareIOPortEnum)index;
    return QoSpareIO::kSpareIOPortNone;
}

uint16_t spareio_sensor_type_to_board(QoSensorDefinition::sensorTypeEnum value) {
    const int index = (int)value;
    if (index >= 1 && index <= 4) return (uint16_t)index;
    // The three contact and thermistor kinds are all read by the board's first input kind.
    if (index >= QoSensorDefinition::kSensorTypeNtc10kohm && index <= QoSensorDefinition::kSensorTypeOdc10mA) return 1;
    return 0;
}

QoSensorDefinition::sensorTypeEnum spareio_sensor_type_from_board(uint16_t value) {
    // Not a full inverse of the other direction: a kind folded into 1 on its way to the board
    // comes back as the enumerator numbered 1.
    return value >= 1 && value <= 4 ? (QoSensorDefinition::sensorTypeEnum)value : QoSensorDefinition::kSensorTypeNone;
}

uint16_t spareio_function_to_board(QoSensorFunction::functionEnum value) {
    const int index = (int)value;
    // Both sides share the numbers 1 to 10; 11 or a negative value becomes 0, which reads back as
    // None.
    return index >= 1 && index <= 10 ? (uint16_t)index : 0;
}

QoSensorFunction::functionEnum spareio_function_from_board(uint16_t value) {
    return value >= 1 && value <= 10 ? (QoSensorFunction::functionEnum)value : QoSensorFunction::kFunctionNone;
}

uint16_t spareio_threshold_status_to_board(QoSensorThreshold::statusEnum value) {
    return value == QoSensorThreshold::kStatusEnabled ? 1 : 0;
}

QoSensorThreshold::statusEnum spareio_threshold_status_from_board(uint16_t value) {
    return value == 0 ? QoSensorThreshold::kStatusDisabled : QoSensorThreshold::kStatusEnabled;
}

uint16_t spareio_threshold_type_to_board(QoSensorThreshold::typeEnum value) {
    // The board's numbers are 1 for maximum and 2 for minimum; they are mapped by name here, so
    // the enumeration's own numbering does not matter.
    if (value == QoSensorThreshold::kTypeMin) return 2;
    if (value == QoSensorThreshold::kTypeMax) return 1;
    return 0;
}

QoSensorThreshold::typeEnum spareio_threshold_type_from_board(uint16_t value) {
    if (value == 1) return QoSensorThreshold::kTypeMax;
    if (value == 2) return QoSensorThreshold::kTypeMin;
    return QoSensorThreshold::kTypeNone;
}

uint16_t spareio_threshold_units_to_board(QoSensorThreshold::unitsEnum value) {
    return value == QoSensorThreshold::kUnitsPercentage ? 1 : 0;
}

QoSensorThreshold::unitsEnum spareio_threshold_units_from_board(uint16_t value) {
    // Only exactly 1 is a percentage, unlike the status words, where any nonzero value counts.
    return value == 1 ? QoSensorThreshold::kUnitsPercentage : QoSensorThreshold::kUnitsNone;
}

uint16_t spareio_threshold_action_to_board(QoSensorThreshold::actionEnum value) {
    if (value == QoSensorThreshold::kActionGenErr1) return 1;
    if (value == QoSensorThreshold::kActionGenErr2) return 2;
    // Every other action is sent as 0, which reads back as kActionUnknown.
    return 0;
}

QoSensorThreshold::actionEnum spareio_threshold_action_from_board(uint16_t value) {
    if (value == 1) return QoSensorThreshold::kActionGenErr1;
    if (value == 2) return QoSensorThreshold::kActionGenErr2;
    return QoSensorThreshold::kActionUnknown;
}

bool spareio_decimal(const std::string& text, long long* value) {
    if (text.empty()) return false;
    // strtoll sets errno on overflow but does not clear it on success, so an old error would
    // reject a good number.
    errno = 0;
    char* end = nullptr;
    // long long: the range reaches UINT32_MAX, which a 32-bit long (the controller's) cannot hold.
    const long long read = std::strtoll(text.c_str(), &end, 10);
    // Refuses overflow, trailing text ("12a"), text without digits, and values out of range:
    // 4294967295 passes, 4294967296 does not. The caller's value is left untouched on refusal.
    if (errno || !end || *end || end == text.c_str() || read < INT_MIN || read > (long long)UINT32_MAX) return false;
    *value = read;
    return true;
}

namespace {

// Compared before a message is written, so the file can exceed the limit by the message that
// crosses it.
constexpr long kLogLimit = 2097152;  // 2 MiB

// Guards the two flags below and the file itself. The text is built before the lock is taken, so
// only the writing is serialized.
std::mutex logLock;
bool logOpened = false;
bool logFailed = false;

void appendDump(std::string& out, int count, const unsigned char* bytes) {
    char line[32];
    std::snprintf(line, sizeof line, "\n dump[%d]:", count);
    out += line;
    if (!bytes) {
        out += "invalid memory\n";
        return;
    }
    // A zero or negative count prints just the heading and the line end.
    for (int k = 0; k < count; ++k) {
        std::snprintf(line, sizeof line, "%02x  ", bytes[k]);
        out += line;
    }
    out += "\n";
}

}  // namespace

int SpareIO_DEBUG_print(const char* format, ...) {
    std::string text;
    va_list arguments;
    va_start(arguments, format);
    char item[64];
    for (const char* at = format; at && *at; ++at) {
        // A lone % at the end of the format is copied as it is, and a null format yields empty
        // text.
        if (*at != '%' || !at[1]) {
            text += *at;
            continue;
        }
        // Exactly one character follows the %, with no widths or length modifiers: "%5d" prints
        // "5d" and takes no argument, so the later conversions would read the wrong ones.
        switch (*++at) {
            case 'd':
            case 'i':
                std::snprintf(item, sizeof item, "%d", va_arg(arguments, int));
                text += item;
                break;
            case 'x':
            case 'X':
                std::snprintf(item, sizeof item, "%x", va_arg(arguments, unsigned));
                text += item;
                break;
            case 'p':
                std::snprintf(item, sizeof item, "%p", va_arg(arguments, void*));
                text += item;
                break;
            case 's': {
                const char* s = va_arg(arguments, const char*);
                text += s ? s : "(null)";
                break;
            }
            case 'y': {
                // Read in its own statement because the order in which call arguments are
                // evaluated is unspecified; two va_arg in one call could swap count and pointer.
                const int count = va_arg(arguments, int);
                appendDump(text, count, va_arg(arguments, const unsigned char*));
                break;
            }
            default:
                // Also how "%%" prints a single percent sign.
                text += *at;
                break;
        }
    }
    va_end(arguments);

    std::lock_guard<std::mutex> guard(logLock);
    const std::string path = qo::path("/vum/data/spareio.log");
    const char* mode = "a";
    struct stat info;
    // Emptied at the first message of a run, and again once it has grown past the bound.
    if (!logOpened || (stat(path.c_str(), &info) == 0 && info.st_size > kLogLimit)) mode = "w";
    FILE* file = std::fopen(path.c_str(), mode);
    if (!file) {
        // Reported to syslog once per run, so a file that cannot be opened does not flood it;
        // later messages still try again.
        if (!logFailed) syslog(LOG_ERR, "error: > %s Failed to open spareio log file", path.c_str());
        logFailed = true;
        return 0;
    }
    // Set only after a successful open, so if the first attempts fail, the first one that works
    // still empties the file.
    logOpened = true;
    const size_t written = std::fwrite(text.data(), 1, text.size(), file);
    // Closing on every call flushes the text, so the next call's stat sees the real size.
    std::fclose(file);
    return (int)written;
}
