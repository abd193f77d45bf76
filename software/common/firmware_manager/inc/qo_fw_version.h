// Package names and versions: the device prefixes, the checks of a server file-list entry,
// the version parts and their comparison, and the version a package path carries.
#pragma once

#include <string>
#include <vector>

// Device types of packages.
enum { kFwDeviceVum = 0, kFwDeviceJek = 1, kFwDeviceError = 2 };

// The running controller version, "VUM_" + major + "_" + minor + "_" + build.
const char* qo_fw_running_version();

// The file-name prefix of a device type ("VUM_", "KRYOVANTEX_JEK_", ...), "" past the table.
const char* qo_fw_prefix(int deviceType);

// The name checks of a server file-list entry; 0 when it may be downloaded, else -1.
int qo_fw_checkServerEntry(const std::string& path, long size, int deviceType, int major, int minor, int build);

// The version parts after the prefix word: VUM_01_03_0372 gives 01, 03, 0372.
std::vector<std::string> get_version_numbers(const std::string& version);

// 1 when new is acceptable against running, else 0.
int compare_version(const std::string& running, const std::string& newVersion, bool override, bool repeatTest);

// The version a package path carries (from the last "JEK" for boards, the last "V" for the
// controller, to the last "."); "" when the path has none.
std::string qo_fw_pathVersion(const std::string& path, int deviceType);

// True for device types 0 to 2 (no model list is consulted for them).
bool check_model_number_white_list(int deviceType, const std::string& model);
