/*
 * Sets up a private environment for package tests, drives the packing tools inside it and puts the
 * process environment back afterwards. The PackageRig constructor links programs, sets the
 * variables and reloads the settings twice, since the public key exists only once fwpack has run.
 * Later calls start programs by bare name through qo::run, so a program is linked before it is
 * used. LoopDevice keeps a reference to its rig and must be destroyed before it.
 */
#include "fw_test_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "qo_settings.h"

namespace fs = std::filesystem;

namespace fwtest {

namespace {

// Tries these four folders in order, not PATH, and returns the first executable match.
std::string findProgram(const std::string& name) {
    for (const char* dir : {"/usr/bin", "/bin", "/usr/sbin", "/sbin"}) {
        const std::string p = std::string(dir) + "/" + name;
        if (::access(p.c_str(), X_OK) == 0) return p;
    }
    throw std::runtime_error("no program " + name);
}

}  // namespace

std::string hexText(const std::string& bytes) {
    std::string out;
    char b[3];
    // Unsigned, so byte 0xff prints as "ff"; a negative char would widen to ffffffff and be cut to
    // fit b.
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, "%02x", c);
        out += b;
    }
    return out;
}

PackageRig::PackageRig(const std::vector<std::string>& realPrograms) {
    // Linking comes first: a missing program throws here, before a variable is changed, and a
    // constructor that throws gets no destructor call to restore them.
    for (const auto& name : realPrograms) addProgram(name, findProgram(name));
    addProgram("fwpack", QO_FWPACK);
    addProgram("fwcheck", QO_FWCHECK);
    setEnv("QO_ROOT", root_.path());
    setEnv("QO_RUNNER_DIR", runner_.path());
    setEnv("QO_TIME_SCALE", "1000");
    fs::create_directories(root_.path() + "/media/usbstorage");
    fs::create_directories(root_.path() + "/vum/fw");
    // The runner folder must be in effect before the keys are made with it.
    qo::reloadSettings();
    for (const char* name : {"k", "other"}) qo::run({"fwpack", "--keygen", key(name)});
    setEnv("QO_FW_PUBKEY", publicKey());
    qo::reloadSettings();
}

PackageRig::~PackageRig() {
    // Newest first, so a name saved more than once would end with its earliest value.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second == "\x01")
            ::unsetenv(it->first.c_str());
        else
            ::setenv(it->first.c_str(), it->second.c_str(), 1);
    }
    qo::reloadSettings();
}

void PackageRig::setEnv(const std::string& name, const std::string& value) {
    const char* old = std::getenv(name.c_str());
    // The marker \x01 stands for a variable that was not set, which keeps it apart from one set to
    // an empty string.
    saved_.emplace_back(name, old ? old : "\x01");
    ::setenv(name.c_str(), value.c_str(), 1);
}

std::string PackageRig::publicKey(const std::string& name) const {
    std::string text = qotest::readFile(key(name) + ".pub");
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

void PackageRig::addProgram(const std::string& name, const std::string& path) {
    std::error_code ec;
    // create_symlink fails on an existing name, so an old link goes first; craft relinks python3
    // on each call.
    fs::remove(runner_.path() + "/" + name, ec);
    fs::create_symlink(path, runner_.path() + "/" + name);
}

std::string PackageRig::pack(const std::vector<std::string>& args, const std::string& out) {
    std::vector<std::string> argv{"fwpack"};
    bool hasKey = false;
    for (const auto& a : args) hasKey = hasKey || a == "--key";
    if (!hasKey) argv.insert(argv.end(), {"--key", key()});
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), {"--out", out});
    const qo::RunResult r = qo::run(argv);
    if (r.status != 0) return "";
    std::string zip = r.output;
    while (!zip.empty() && zip.back() == '\n') zip.pop_back();
    return zip;
}

bool PackageRig::craft(const std::string& zip, const std::string& entriesJson) {
    addProgram("python3", findProgram("python3"));
    const qo::RunResult r = qo::run({"python3", QO_ZIPCRAFT, zip, entriesJson, "--hash"});
    if (r.status != 0) std::fprintf(stderr, "zipcraft: status %d %s\n", r.status, r.output.c_str());
    return r.status == 0;
}

LoopDevice::LoopDevice(PackageRig& rig, const std::string& file) : rig_(rig) {
    qotest::writeFile(file, "");
    if (::truncate(file.c_str(), 8L << 20) != 0) return;
    if (rig.run({"mkfs.ext4", "-q", "-F", file}).status != 0) return;
    const qo::RunResult r = rig.run({"losetup", "-f", "--show", file});
    // An earlier return, or a failure here, leaves device_ empty, and the destructor then detaches
    // nothing.
    if (r.status == 0) device_ = r.output.substr(0, r.output.find('\n'));
}

LoopDevice::~LoopDevice() {
    if (!device_.empty()) rig_.run({"losetup", "-d", device_});
}

}  // namespace fwtest
