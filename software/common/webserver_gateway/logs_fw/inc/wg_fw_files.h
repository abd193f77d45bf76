// A firmware package uploaded from a web page, handed to the firmware manager: the names the
// package files carry and the announcement in the fwm node.
#pragma once

#include <string>

#include "qo_fwm_files.h"

struct WgInstance;

// The text after the last "/" (the whole text when there is none; "" for a trailing "/").
std::string FindDestination(const std::string& path);

// "%02d.%02d.%04d" of the major, minor and build numbers in the package's name; "" for a
// name of 16 characters or fewer.
std::string FindBuildVersions(const std::string& filePath, QoFwmFiles::deviceTypeEnum deviceType);

// Announces the package (fwmusbupdate) and the start of its update (fwmdevupdate) under the
// instance's identifier; nothing when any text is empty or there is no instance. Always 1.
int mrs_publish_fw_files(WgInstance* instance, const std::string& deviceAddress, const std::string& zipPath,
                         const std::string& hashPath);
