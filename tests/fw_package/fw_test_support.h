// Shared by the firmware package tests: a runner folder holding the real programs a test
// needs (zip, unzip, tar, fsck, the package tools), key pairs made at run time, and
// packages made with fwpack.
#pragma once

#include <string>
#include <vector>

#include "qo_runner.h"
#include "qo_test_support.h"

namespace fwtest {

// A temporary root (QO_ROOT) and runner folder (QO_RUNNER_DIR) for this process and the
// programs it starts, with links to the named real programs (searched in PATH and /sbin) and
// to fwpack and fwcheck; a key pair "k" and a second one "other". QO_TIME_SCALE is 1000.
// Bytes as lower-case hexadecimal, as the standard tools take keys on their command line.
std::string hexText(const std::string& bytes);

class PackageRig {
public:
    explicit PackageRig(const std::vector<std::string>& realPrograms = {"zip", "unzip"});
    ~PackageRig();
    PackageRig(const PackageRig&) = delete;
    PackageRig& operator=(const PackageRig&) = delete;

    const std::string& root() const { return root_.path(); }
    std::string key(const std::string& name = "k") const { return keys_.path() + "/" + name; }
    std::string publicKey(const std::string& name = "k") const;
    // Links one more program into the runner folder.
    void addProgram(const std::string& name, const std::string& path);
    // fwpack with the arguments (--key is added unless given); the zip's path, or "" on failure.
    std::string pack(const std::vector<std::string>& args, const std::string& out);
    // A zip made by hand with zipcraft.py (its header tells the entries' JSON), and its digest
    // file beside it; false on failure.
    bool craft(const std::string& zip, const std::string& entriesJson);
    qo::RunResult run(const std::vector<std::string>& argv) const { return qo::run(argv); }

private:
    qotest::TempDir root_, runner_, keys_;
    std::vector<std::pair<std::string, std::string>> saved_;
    void setEnv(const std::string& name, const std::string& value);
};

// An 8 MiB ext4 file image on a loop device, detached (by the name losetup printed) when
// destroyed; device() is empty when the machine refused one.
class LoopDevice {
public:
    LoopDevice(PackageRig& rig, const std::string& file);
    ~LoopDevice();
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;
    const std::string& device() const { return device_; }

private:
    PackageRig& rig_;
    std::string device_;
};

}  // namespace fwtest
