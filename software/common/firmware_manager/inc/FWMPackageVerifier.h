// The checks a firmware package passes before its image is handed to an installer: the zip
// digest and unpacking, the key file with its dependency, binaries and signed digests, and
// the install table of the binaries that passed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "QOIProcessSignature.h"

// One downloaded or copied package: the zip and its digest file, both in one folder.
struct FwmPackage {
    std::string zipPath;
    std::string hashPath;
    int deviceType = 2;
    std::string deviceAddress;
};

struct fwm_UpdImgStr_t {
    std::string FilePath;
    long size = 0;
    std::string deviceAddress;
};

// Install table of one device: entries 0 to 4 the verified binaries in key-file order,
// entries 5 to 9 their digest files.
struct FWMUplData {
    static constexpr int kMaxBins = 5;
    std::string status = "error";
    uint8_t NoOfBins = 0;
    fwm_UpdImgStr_t UpdImgStr[2 * kMaxBins];
    int DevId = 2;  // device type; 2 is "error"
};

class FWMPackageVerifier {
public:
    // The signature check and the Ed25519 public key (QO_FW_PUBKEY by default).
    FWMPackageVerifier();
    FWMPackageVerifier(std::unique_ptr<QOIProcessSignature> signature, const std::string& publicKeyHex);

    // Running controller version, and the controller version being installed in this update.
    std::string MOQ_Version;
    std::string IP_MOQVersion;

    // Digest of the zip against its digest file, then unpacking into the zip's folder: 0, -1,
    // or kUnzipTooLarge when the package would unpack to more than the limit or the free space.
    int ChkZipHash(const FwmPackage& package);
    // Every line of the key file that holds key ("DEP = ", "BIN = ", "SEC = "). A binary pass
    // succeeds only when it checked at least one binary and all it named; the table then holds
    // exactly those binaries and is left as it was otherwise.
    int VerifyKeyData(const FwmPackage& package, const std::string& key, FWMUplData& table);
    int VerifyBinaryHash(const FwmPackage& package, const std::string& name, int index, FWMUplData& table);
    int VerifyDependancy(int deviceType, const std::string& requirement) const;
    // Dependency, then the "BIN = " binaries or failing those the "SEC = " ones, then the
    // model list; USB status lines for slot on failure. 0 when the package is authenticated.
    int Authenticate(int slot, const FwmPackage& package, FWMUplData& table);

    // The digest signed in binaryPath + ".sign.hash" (64 characters), or "" when the file is
    // missing or the signature fails.
    std::string get_binary_hash(const std::string& binaryPath);

    // "<folder>/<stem>" of a package path: where its entries are unpacked.
    static std::string packageFolder(const std::string& path);

private:
    std::unique_ptr<QOIProcessSignature> signature_;
    unsigned char publicKey_[32] = {};
    bool havePublicKey_ = false;
};
