/*
 * Checks a downloaded firmware package before it may be installed. ChkZipHash comes first: it
 * compares the archive with its digest file and unpacks it. Authenticate then reads key.txt from
 * the unpacked folder in passes, one for the dependency and one or two for the binaries, and
 * checks the device type against the model white list. A binary pass fills the caller's FWMUplData
 * only when every binary it names matches its digest. The versions used by the dependency check
 * are members that FWMgrCore sets from outside.
 */
#include "FWMPackageVerifier.h"

#include <syslog.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "QOProcessED25519Signature.h"
#include "qo_fw_files.h"
#include "qo_fw_version.h"
#include "qo_settings.h"

namespace {

constexpr size_t kSignedHashSize = 128;
constexpr size_t kDigestText = 64;
constexpr long kAfterUnzipMs = 3000;

// Cuts only a dot in the last path component: "/x/pkg.v1.zip" gives "/x/pkg.v1", while "/x.d/pkg"
// comes back unchanged because its dot lies before the slash.
std::string withoutLastDotPart(const std::string& path) {
    const size_t dot = path.rfind('.');
    const size_t slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path;
    return path.substr(0, dot);
}

// A bare file name gives "." and a file in the root gives "/", so the result can be used as a
// folder in each case.
std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// A binary named by the key file is one file of the package folder, nothing more.
bool binaryNameSafe(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    // The slash is not in the allowed set, so a name joined to the package folder is a direct
    // entry of it. The cast is needed because isalnum is undefined for negative char values.
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-') return false;
    return true;
}

// Returns -1 for a character that is not a hex digit; the constructor uses this to reject the
// whole key.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

FWMPackageVerifier::FWMPackageVerifier()
    : FWMPackageVerifier(std::make_unique<QOProcessED25519Signature>(), qo::settings().fwPubKeyHex) {}

// MOQ_Version starts as the running version, and FWMCore_init later replaces it with the version
// built into the core.
FWMPackageVerifier::FWMPackageVerifier(std::unique_ptr<QOIProcessSignature> signature, const std::string& publicKeyHex)
    : MOQ_Version(qo_fw_running_version()), signature_(std::move(signature)) {
    if (publicKeyHex.size() == 64) {
        havePublicKey_ = true;
        // Two characters make one byte, high half first: "a7" gives 10 << 4 | 7 = 167. A single
        // bad character clears havePublicKey_, and get_binary_hash then returns empty text without
        // trying a signature.
        for (size_t i = 0; i < 32; ++i) {
            const int hi = hexValue(publicKeyHex[2 * i]), lo = hexValue(publicKeyHex[2 * i + 1]);
            if (hi < 0 || lo < 0) havePublicKey_ = false;
            publicKey_[i] = static_cast<unsigned char>((hi << 4) | (lo & 0x0f));
        }
    }
}

// For "/x/pkg.zip" this is "/x/pkg". ChkZipHash unpacks into "/x", so the archive's content has to
// end up in a folder with the archive's own name.
std::string FWMPackageVerifier::packageFolder(const std::string& path) { return withoutLastDotPart(path); }

int FWMPackageVerifier::ChkZipHash(const FwmPackage& package) {
    syslog(LOG_DEBUG, "FWMGR-CORE:: Zip Hash File %s %d\n", package.hashPath.c_str(), package.deviceType);
    FILE* raw = nullptr;
    if (qo_fopen_s(&raw, package.hashPath.c_str(), "r") != 0 || !raw) {
        syslog(LOG_ERR, "FWMGR-CORE:: Zip Hash File not available\n");
        return -1;
    }
    char expected[kDigestText + 1] = {};
    if (std::fread(expected, kDigestText, 1, raw) != 1) syslog(LOG_ERR, "FWMGR-CORE:: Zip Hash file is bad \n");
    std::fclose(raw);
    if (SHA256CallByModelNumber(package.zipPath.c_str(), expected, package.deviceType != 0) != 0) {
        syslog(LOG_ERR, "FWMGR-CORE:: Issue in Hash generation of zip file\n");
        return -1;
    }
    // Unpacking follows the digest comparison, so an archive that fails it is never extracted.
    const int unpacked = UnZipFile(package.zipPath, package.deviceType, folderOf(package.zipPath));
    // Kept apart from the general -1 so that FWMgrCore::stepHashVerify can report a size failure
    // instead of a digest failure.
    if (unpacked == kUnzipTooLarge) {
        syslog(LOG_ERR, "FWMGR-CORE:: Package too large to unpack\n");
        return kUnzipTooLarge;
    }
    if (unpacked != 0) {
        syslog(LOG_ERR, "FWMGR-CORE:: Issue in extracting image\n");
        return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(qo::scaled(kAfterUnzipMs)));
    syslog(LOG_ERR, "FWMGR-CORE:: Zip hash verified and extracted \n");
    return 0;
}

// One pass over key.txt for one kind of line. Lines without the key are skipped, and the first bad
// line ends the pass with -1.
int FWMPackageVerifier::VerifyKeyData(const FwmPackage& package, const std::string& key, FWMUplData& table) {
    const std::string keyFile = packageFolder(package.zipPath) + "/key.txt";
    syslog(LOG_DEBUG, "FWMGR-CORE:: FWMCoreVerifyKeyData %s", package.zipPath.c_str());
    syslog(LOG_DEBUG, "FWMGR-CORE:: FWMCoreVerifyKeyData %s %s", keyFile.c_str(), key.c_str());
    std::ifstream in(keyFile);
    if (!in) {
        syslog(LOG_ERR, "FWMGR-CORE:: Key File not available\n");
        return -1;
    }
    // The spaces belong to the key, since the search is for the exact text: a line holding
    // BIN="a.bin" is not found by "BIN = ".
    const bool binaryPass = key == "BIN = " || key == "SEC = ";
    FWMUplData candidate;  // filled by this pass, kept only when the whole pass succeeds
    int binaries = 0;
    std::string line;
    while (std::getline(in, line)) {
        if (line.find(key) == std::string::npos) continue;
        // The value is what stands between the first and the last quote: BIN = "app.bin" gives
        // app.bin. A line with no quote, or with only one, ends the pass.
        const size_t first = line.find('"');
        const size_t last = line.rfind('"');
        if (first == std::string::npos || last == first) {
            syslog(LOG_ERR, "FWMGR-CORE:: BAD Key file content \n");
            return -1;
        }
        const std::string value = line.substr(first + 1, last - first - 1);
        if (binaryPass) {
            syslog(LOG_DEBUG, "FWMGR-CORE:: FWMCoreVerifyKeyData %s ", value.c_str());
            // Tested before the entry is written, because binaries is the next index into a table
            // with room for kMaxBins names.
            if (binaries == FWMUplData::kMaxBins) {
                syslog(LOG_ERR, "FWMGR-CORE:: More than 5 binaries not expected\n");
                return -1;
            }
            if (!binaryNameSafe(value)) {
                syslog(LOG_ERR, "FWMGR-CORE:: BAD Key file content \n");
                return -1;
            }
            if (VerifyBinaryHash(package, value, binaries, candidate) != 0) return -1;
            ++binaries;
        } else if (key == "DEP = ") {
            if (VerifyDependancy(package.deviceType, value) != 0) return -1;
        }
    }
    if (binaryPass) {
        // A pass that named no binary has verified nothing and must not let a device through.
        if (binaries == 0) {
            syslog(LOG_ERR, "FWMGR-CORE:: no binary named by '%s'", key.c_str());
            return -1;
        }
        // Copied only now, so a failed "BIN = " pass leaves the caller's table untouched for the
        // "SEC = " pass that Authenticate tries next.
        table.NoOfBins = candidate.NoOfBins;
        table.DevId = candidate.DevId;
        for (int i = 0; i < 2 * FWMUplData::kMaxBins; ++i) table.UpdImgStr[i] = candidate.UpdImgStr[i];
    }
    syslog(LOG_NOTICE, "FWM-CORE:: dependancy version & Binary verification success");
    return 0;
}

int FWMPackageVerifier::VerifyBinaryHash(const FwmPackage& package, const std::string& name, int index,
                                         FWMUplData& table) {
    if (index < 0 || index >= FWMUplData::kMaxBins) return -1;
    // The folder comes from hashPath here but from zipPath in VerifyKeyData. The two paths must
    // differ only in their last dot part, as "/x/pkg.zip" and "/x/pkg.hash" do, or key.txt and the
    // binaries would be sought in different folders.
    const std::string binary = withoutLastDotPart(package.hashPath) + "/" + name;
    syslog(LOG_NOTICE, "FWM-CORE:: FWMCoreVerifyBinaryHash %s %s", binary.c_str(), package.hashPath.c_str());
    if (::access(binary.c_str(), R_OK) != 0) {
        syslog(LOG_ERR, "FWMGR-CORE:: Binary File not available\n");
        return -1;
    }
    // The table has two halves: binary i sits in entry i and its ".hash" file in entry i +
    // kMaxBins. The entries are written before the digest is compared, which is why VerifyKeyData
    // passes a candidate table.
    table.UpdImgStr[index] = {binary, GetFileSize(binary.c_str()), ""};
    table.NoOfBins = static_cast<uint8_t>(index + 1);
    table.DevId = package.deviceType;
    if (package.deviceType >= 0 && package.deviceType < 2 * FWMUplData::kMaxBins)
        table.UpdImgStr[package.deviceType].deviceAddress = package.deviceAddress;
    table.UpdImgStr[index + FWMUplData::kMaxBins] = {binary + ".hash", 64, ""};
    syslog(LOG_NOTICE, "FWM-CORE:: FWMCoreVerifyBinaryHash %s ", (binary + ".hash").c_str());

    std::string expected;
    // Device types 0 and 1 take the expected digest from a signed file; other types read it as
    // plain text from the ".hash" file.
    if (package.deviceType == 0 || package.deviceType == 1) {
        syslog(LOG_INFO, "FWMGR-CORE:: Binary Hash - SIGNED");
        expected = get_binary_hash(binary);
    } else {
        syslog(LOG_INFO, "FWMGR-CORE:: Binary Hash - UNSIGNED");
        std::ifstream in(binary + ".hash", std::ios::binary);
        if (!in) {
            syslog(LOG_ERR, "FWMGR-CORE:: Binary Hash File not available\n");
            return -1;
        }
        char text[kDigestText] = {};
        in.read(text, kDigestText);
        // Only the first 64 characters count, so a trailing newline is left out; a shorter file
        // gives a shorter text.
        expected.assign(text, size_t(in.gcount()));
    }
    syslog(LOG_NOTICE, "FWM-CORE:: Hash read %s ", expected.c_str());
    if (expected.empty()) syslog(LOG_ERR, "FWMGR-CORE:: Binary Hash file is bad \n");
    if (SHA256Sum(binary.c_str(), expected.c_str()) != 0) {
        syslog(LOG_ERR, "FWMGR-CORE:: Binary Hash verification failed\n");
        return -1;
    }
    syslog(LOG_INFO, "FWMGR-CORE:: Binary Hash File Verification passed\n");
    return 0;
}

// Returns the digest text carried inside "<binary>.sign.hash" once its signature has opened with
// the public key, and empty text when the file is missing or the signature does not open.
std::string FWMPackageVerifier::get_binary_hash(const std::string& binaryPath) {
    std::ifstream in(binaryPath + ".sign.hash", std::ios::binary);
    if (!in) {
        syslog(LOG_ERR, "get_binary_hash: Binary Hash File not available\n");
        return "";
    }
    unsigned char signedHash[kSignedHashSize] = {};
    in.read(reinterpret_cast<char*>(signedHash), kSignedHashSize);
    const auto length = static_cast<unsigned long long>(in.gcount());
    unsigned char message[kSignedHashSize] = {};
    unsigned long long messageLength = 0;
    if (!havePublicKey_ || !signature_ ||
        signature_->open_signature(message, &messageLength, signedHash, length, publicKey_) != 0 ||
        messageLength > kSignedHashSize) {
        syslog(LOG_ERR, "get_binary_hash, Incorrect Signature\n");
        return "";
    }
    return std::string(reinterpret_cast<const char*>(message), size_t(messageLength));
}

// The result starts at -1, so a case not named here fails. Type 0 passes only with "NONE"; type 1
// passes with "NONE" or with a minimum version that is met.
int FWMPackageVerifier::VerifyDependancy(int deviceType, const std::string& requirement) const {
    int result = -1;
    if ((deviceType == 0 || deviceType == 1) && requirement == "NONE") {
        syslog(LOG_NOTICE, "**** FWMGR-CORE:: Dependancy Passed **** %d", deviceType);
        result = 0;
    } else if (deviceType == 1) {
        if (requirement.find('<') != std::string::npos ||
            (requirement.find('>') == std::string::npos && requirement.find('=') == std::string::npos)) {
            syslog(LOG_ERR, "FWMGR-CORE:: Less than Dependancy Verification failed");
        } else {
            // Strips the operator in two cuts: ">=VUM_01_02_0100" becomes "=VUM_01_02_0100" and
            // then "VUM_01_02_0100".
            std::string required = requirement;
            const size_t gt = required.find('>');
            if (gt != std::string::npos) required = required.substr(gt + 1);
            const size_t eq = required.find('=');
            if (eq != std::string::npos) required = required.substr(eq + 1);
            syslog(LOG_DEBUG, "**** FWMGR-CORE:: Dependancy  **** %s %s %s", required.c_str(), IP_MOQVersion.c_str(),
                   MOQ_Version.c_str());
            // While a controller version is being installed, the requirement is measured against
            // that version and not against the one still running.
            const bool installing = !IP_MOQVersion.empty();
            const std::string& inEffect = installing ? IP_MOQVersion : MOQ_Version;
            // This is a plain text comparison. It orders versions correctly because their fields
            // are zero-padded to a fixed width: "VUM_01_03_0372" is above "VUM_01_02_0400" at the
            // first differing character, 3 against 2.
            if (inEffect > required) {
                syslog(LOG_DEBUG, installing ? "**** FWMGR-CORE:: Dependancy  > IP_MOQVersion passed**** "
                                             : "**** FWMGR-CORE:: Dependancy MOQVersion > passed**** ");
                result = 0;
            } else if (inEffect == required) {
                syslog(LOG_DEBUG, installing ? "**** FWMGR-CORE:: Dependancy  = IP_MOQVersion passed**** "
                                             : "**** FWMGR-CORE:: Dependancy MOQVersion = passed**** ");
                result = 0;
            }
        }
    }
    syslog(LOG_DEBUG, "**** FWMGR-CORE:: Dependancy status = %ld **** ", long(result));
    return result;
}

int FWMPackageVerifier::Authenticate(int slot, const FwmPackage& package, FWMUplData& table) {
    static const char kDepFail[] = "DEPENDANCY FAIL - Dependancy failure found between Parlicon & TSTAT \n";
    if (VerifyKeyData(package, "DEP = ", table) != 0) {
        qo_statusUpdate_toUsb(true, slot, kDepFail, true);
        return -1;
    }
    // The "SEC = " lines are tried only when the "BIN = " pass failed, for whatever reason; one
    // successful pass is enough.
    if (VerifyKeyData(package, "BIN = ", table) != 0 && VerifyKeyData(package, "SEC = ", table) != 0) {
        qo_statusUpdate_toUsb(true, slot, kDepFail, true);
        return -1;
    }
    if (!check_model_number_white_list(package.deviceType, "")) {
        syslog(LOG_NOTICE, "FWMGR-CORE:: Image Model number doesnt match with Whitelist");
        qo_statusUpdate_toUsb(true, slot, kDepFail, true);
        return -1;
    }
    return 0;
}
