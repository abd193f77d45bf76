// Runs the firmware manager's checks on one package and prints each verdict:
//   fwcheck [--running VERSION] [--installing VERSION] [--repeat] DIR/<stem>.zip
// The digest file is DIR/<stem>.hash; the public key comes from QO_FW_PUBKEY. The status
// is 0 only when every check passes.
#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "FWMPackageVerifier.h"
#include "qo_fw_files.h"
#include "qo_fw_version.h"
#include "qo_settings.h"

namespace {

bool verdict(const char* check, bool passed) {
    std::printf("%-12s %s\n", check, passed ? "pass" : "FAIL");
    return passed;
}

int deviceTypeOf(const std::string& name) {
    for (int type : {kFwDeviceVum, kFwDeviceJek}) {
        const std::string prefix = qo_fw_prefix(type);
        if (name.compare(0, prefix.size(), prefix) == 0) return type;
    }
    return kFwDeviceError;
}

}  // namespace

// The entry's own version numbers, as the server list would give them: the last three parts.
void versionOf(const std::string& name, int parts[3]) {
    const auto numbers = get_version_numbers(qo_fw_stem(name));
    for (size_t i = 0; i < 3 && numbers.size() >= 3; ++i)
        parts[i] = std::atoi(numbers[numbers.size() - 3 + i].c_str());
}

int main(int argc, char** argv) {
    qo::openLog("fwcheck", 0, LOG_USER);
    FWMPackageVerifier verifier;
    bool repeat = false;
    std::string zip;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--running" && i + 1 < argc)
            verifier.MOQ_Version = argv[++i];
        else if (a == "--installing" && i + 1 < argc)
            verifier.IP_MOQVersion = argv[++i];
        else if (a == "--repeat")
            repeat = true;
        else if (zip.empty() && !a.empty() && a[0] != '-')
            zip = a;
        else {
            std::cerr << "usage: fwcheck [--running V] [--installing V] [--repeat] DIR/<stem>.zip\n";
            return 2;
        }
    }
    if (zip.empty()) {
        std::cerr << "usage: fwcheck [--running V] [--installing V] [--repeat] DIR/<stem>.zip\n";
        return 2;
    }
    FwmPackage package;
    package.zipPath = zip;
    package.hashPath = FWMPackageVerifier::packageFolder(zip) + ".hash";
    const std::string name = zip.substr(zip.rfind('/') == std::string::npos ? 0 : zip.rfind('/') + 1);
    package.deviceType = deviceTypeOf(name);

    int version[3] = {-1, -1, -1};
    versionOf(name, version);
    bool ok = verdict("name", qo_fw_checkServerEntry(zip, GetFileSize(zip.c_str()), package.deviceType, version[0],
                                                     version[1], version[2]) == 0);
    if (package.deviceType == kFwDeviceVum)
        ok = verdict("version", compare_version(verifier.MOQ_Version, qo_fw_pathVersion(zip, package.deviceType), false,
                                                repeat) == 1) && ok;
    const int zipChecked = verifier.ChkZipHash(package);
    // The digest passed when the package is refused for what it unpacks to.
    if (zipChecked == kUnzipTooLarge) {
        verdict("zip-digest", true);
        verdict("unpack-size", false);
        return 1;
    }
    if (!verdict("zip-digest", zipChecked == 0)) return 1;
    FWMUplData table;
    if (!verdict("dependency", verifier.VerifyKeyData(package, "DEP = ", table) == 0)) return 1;
    const bool bin = verdict("binaries", verifier.VerifyKeyData(package, "BIN = ", table) == 0);
    if (!bin && !verdict("secondary", verifier.VerifyKeyData(package, "SEC = ", table) == 0)) return 1;
    for (int i = 0; i < table.NoOfBins; ++i)
        std::printf("install      %s %ld\n", table.UpdImgStr[i].FilePath.c_str(), table.UpdImgStr[i].size);
    return ok ? 0 : 1;
}
