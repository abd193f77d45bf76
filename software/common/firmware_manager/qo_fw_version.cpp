/*
 * Reads the device type and version out of firmware package names and decides whether an offered
 * version is newer than the running one. A package name has the form VUM_01_02_003.zip: device
 * prefix, two-digit major and minor, then a build number. A listed package is vetted against that
 * form, its version text is cut out of the path, and two such texts are split at their underscores
 * and ranked part by part. No state is kept between calls, and text of another form is answered by
 * a return value rather than an exception.
 */
#include "qo_fw_version.h"

#include <syslog.h>

#include <cctype>
#include <cstdlib>

namespace {

#ifndef QO_VUM_VERSION
#error "QO_VUM_VERSION comes from the build"
#endif

// Indexed by device type, so the order of the entries must not change.
const char* const kPrefixes[] = {"VUM_", "KRYOVANTEX_JEK_", "WIFI_", "VEKT_", "YUX_", "YUX_", "PIWA_", "SOLB_"};

// Empty text is refused here, so callers may hand the text straight to strtol or strtoul.
bool allDigits(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// A two-digit version part; 0 only when written "00"; -1 when it is not one.
long twoDigits(const std::string& text) {
    if (text.size() != 2 || !allDigits(text)) return -1;
    return std::strtol(text.c_str(), nullptr, 10);
}

std::string fileName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A decimal part of a version; false when it is not one (no exception on foreign text).
bool number(const std::string& text, unsigned long& out) {
    // Nine digits at most keep the value below 1000000000, which fits even a 32-bit unsigned long.
    if (!allDigits(text) || text.size() > 9) return false;
    out = std::strtoul(text.c_str(), nullptr, 10);
    return true;
}

}  // namespace

const char* qo_fw_running_version() { return QO_VUM_VERSION; }

const char* qo_fw_prefix(int deviceType) {
    if (deviceType < 0 || deviceType >= int(sizeof kPrefixes / sizeof kPrefixes[0])) return "";
    return kPrefixes[deviceType];
}

// Returns 0 when the name has the expected form and -1 when it has not. Numbers that differ from
// major, minor or build are logged and do not change the result.
int qo_fw_checkServerEntry(const std::string& path, long size, int deviceType, int major, int minor, int build) {
    if (path.empty() || size <= 0 || (deviceType != kFwDeviceVum && deviceType != kFwDeviceJek)) {
        syslog(LOG_ERR, "FWMGR-CORE:: Bad 'fwmFiles' content File: %s, Size: %lu, DevId: %d", path.c_str(),
               static_cast<unsigned long>(size), deviceType);
        return -1;
    }
    const size_t dot = path.rfind('.');
    // The shortest accepted name, VUM_01_02_003.zip, has 17 characters; 18 allows for a slash in
    // front of it.
    if (path.size() < 18 || dot == std::string::npos || path.substr(dot + 1) != "zip") return -1;
    const std::string name = fileName(path);
    const std::string prefix = qo_fw_prefix(deviceType);
    if (name.size() < 17 || name.compare(0, prefix.size(), prefix) != 0) return -1;
    size_t at = prefix.size();
    const long fileMajor = twoDigits(name.substr(at, 2));
    if (fileMajor < 0) return -1;
    if (fileMajor != major)
        syslog(LOG_ERR, "FWMGR-CORE:: MOQ FW package 'major' version doesnt match with the input file name!");
    at += 2;
    if (at >= name.size() || name[at] != '_') return -1;
    ++at;
    const long fileMinor = twoDigits(name.substr(at, 2));
    if (fileMinor < 0) return -1;
    if (fileMinor != minor)
        syslog(LOG_ERR, "FWMGR-CORE:: MOQ FW package 'minor' version doesnt match with the input file name!");
    at += 2;
    if (at >= name.size() || name[at] != '_') return -1;
    const size_t lastUnderscore = name.rfind('_');
    const size_t lastDot = name.rfind('.');
    if (lastDot == std::string::npos || lastDot < lastUnderscore) return -1;
    // The build is what stands between the last underscore and the last dot, so
    // VUM_01_02_beta_7.zip yields build 7.
    const std::string buildText = name.substr(lastUnderscore + 1, lastDot - lastUnderscore - 1);
    if (!allDigits(buildText) || buildText.size() > 4) return -1;
    const long fileBuild = std::strtol(buildText.c_str(), nullptr, 10);
    // Zero counts as a build only when written "000"; "0" and "0000" are refused.
    if (fileBuild == 0 && buildText != "000") return -1;
    if (fileBuild != build)
        syslog(LOG_ERR, "FWMGR-CORE:: MOQ FW package 'build' version doesnt match with the input file name!");
    return 0;
}

std::vector<std::string> get_version_numbers(const std::string& version) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        const size_t end = version.find('_', start);
        parts.push_back(version.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    // Drops the word before the first underscore: VUM_01_02_003 leaves 01, 02 and 003. Text
    // without an underscore leaves an empty list.
    parts.erase(parts.begin());
    return parts;
}

// Returns 1 to take the offered version, 0 to stay. The first differing part decides: from
// 01_02_003 to 01_03_001 the minor is higher, so the build is not looked at. Equal or unreadable
// versions give 0.
int compare_version(const std::string& running, const std::string& newVersion, bool override, bool repeatTest) {
    if (override || repeatTest) return 1;
    const auto have = get_version_numbers(running);
    const auto offered = get_version_numbers(newVersion);
    if (have.size() != 3 || offered.size() != 3) return 0;
    for (size_t i = 0; i < 3; ++i) {
        unsigned long a = 0, b = 0;
        if (!number(have[i], a) || !number(offered[i], b)) return 0;
        if (b < a) return 0;
        if (b > a) return 1;
    }
    return 0;
}

// For a JEK package the cut starts at "JEK", not at the full prefix, because get_version_numbers
// drops just one leading word.
std::string qo_fw_pathVersion(const std::string& path, int deviceType) {
    size_t start;
    if (deviceType == kFwDeviceJek)
        start = path.rfind("JEK");
    else if (deviceType == kFwDeviceVum)
        start = path.rfind('V');
    else
        return "";
    if (start == std::string::npos || start == 0) return "";
    const size_t dot = path.rfind('.');
    const size_t slash = path.rfind('/');
    if (dot == std::string::npos || dot < start) return "";
    if (slash != std::string::npos && slash + 2 > dot) return "";
    return path.substr(start, dot - start);
}

bool check_model_number_white_list(int deviceType, const std::string& /*model*/) {
    // Only the device types this system processes reach here; they carry no model list.
    return deviceType >= 0 && deviceType <= 2;
}
