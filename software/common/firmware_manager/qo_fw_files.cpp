#include "qo_fw_files.h"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "qo_fw_zip_check.h"
#include "qo_kx4_eeprom.h"
#include "qo_runner.h"
#include "qo_settings.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kHashBlock = 32768;
constexpr size_t kModelNumberMax = 16;
// Kept free when a package is unpacked, so the folder's status records can still be written.
constexpr uint64_t kUnpackReserve = 4u << 20;

struct FileCloser {
    void operator()(FILE* f) const { if (f) std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// The digest as lower-case text, or "" on a read error; `why` names the failing step.
std::string digestFile(const std::string& path, const char** why) {
    FilePtr file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        *why = "FWMGR-CORE:: SHA256Sum::Could not open zip file";
        return "";
    }
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[kHashBlock]);
    if (!buffer) {
        *why = "FWMGR-CORE:: SHA256Sum::malloc failed";
        return "";
    }
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
        *why = "FWMGR-CORE:: SHA256Sum::digest init failed";
        return "";
    }
    size_t n;
    while ((n = std::fread(buffer.get(), 1, kHashBlock, file.get())) > 0) EVP_DigestUpdate(ctx.get(), buffer.get(), n);
    if (std::ferror(file.get())) {
        *why = "FWMGR-CORE:: SHA256Sum::read failed";
        return "";
    }
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &length);
    char text[65];
    sha256_hash_string(digest, text);
    return text;
}

bool syncAll() {
    ::sync();
    return true;
}

// Removes what a path names (folders with their content), never following links.
bool removeEntry(const fs::path& p) {
    std::error_code ec;
    fs::remove_all(p, ec);
    return !ec;
}

// The package folders and files whose names begin with one of the prefixes.
int removeByPrefix(const std::string& folder, const std::vector<std::string>& prefixes) {
    std::error_code ec;
    int result = 0;
    fs::directory_iterator it(folder, ec);
    if (ec) return 0;
    std::vector<fs::path> doomed;
    for (const auto& entry : it) {
        const std::string name = entry.path().filename().string();
        for (const auto& prefix : prefixes)
            if (name.compare(0, prefix.size(), prefix) == 0) doomed.push_back(entry.path());
    }
    for (const auto& p : doomed)
        if (!removeEntry(p)) result = -1;
    return result;
}

// Whether the folder's partition can take what the package unpacks to and keep the reserve
// free; the refusal is logged.
bool roomToUnpack(const std::string& zip, const std::string& folder, uint64_t unpacked) {
    struct statvfs vfs {};
    if (::statvfs(folder.c_str(), &vfs) != 0) {
        syslog(LOG_ERR, "FWMGR-OS:: UnZipFile.. refused %s: free space of %s unknown: %s", zip.c_str(), folder.c_str(),
               std::strerror(errno));
        return false;
    }
    const uint64_t freeBytes = uint64_t(vfs.f_bavail) * vfs.f_frsize;
    if (unpacked + kUnpackReserve > freeBytes) {
        syslog(LOG_ERR,
               "FWMGR-OS:: UnZipFile.. refused %s: it unpacks to %llu bytes, %s has %llu bytes free and keeps %llu "
               "in reserve",
               zip.c_str(), static_cast<unsigned long long>(unpacked), folder.c_str(),
               static_cast<unsigned long long>(freeBytes), static_cast<unsigned long long>(kUnpackReserve));
        return false;
    }
    return true;
}

// The first thing under the folder that is neither a plain file nor a folder (looked at
// without following links), or "" when there is none.
std::string firstOddEntry(const std::string& folder) {
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::file_type type = it->symlink_status(ec).type();
        if (ec) break;
        if (type != fs::file_type::regular && type != fs::file_type::directory) return it->path().string();
    }
    return ec ? folder + " (" + ec.message() + ")" : "";
}

// Moves everything at the top of staging into the folder, replacing what is there by those
// names (links are replaced, never followed); on failure what was moved is removed again.
bool moveInto(const std::string& staging, const std::string& folder) {
    std::error_code ec;
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(staging, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        entries.push_back(it->path());
    if (ec) return false;
    std::vector<fs::path> moved;
    for (const auto& from : entries) {
        const fs::path to = fs::path(folder) / from.filename();
        const bool cleared = removeEntry(to);
        if (cleared) fs::rename(from, to, ec);
        if (!cleared || ec) {
            syslog(LOG_ERR, "FWMGR-OS:: UnZipFile.. cannot move %s into %s", from.c_str(), folder.c_str());
            for (const auto& p : moved) removeEntry(p);
            return false;
        }
        moved.push_back(to);
    }
    return true;
}

}  // namespace

int qo_fopen_s(FILE** file, const char* name, const char* mode) {
    if (!file || !name || !mode) return 0;
    *file = std::fopen(name, mode);
    return *file ? 0 : -1;
}

void sha256_hash_string(const unsigned char digest[32], char out[65]) {
    static const char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 32; ++i) {
        out[2 * i] = kHex[digest[i] >> 4];
        out[2 * i + 1] = kHex[digest[i] & 0x0f];
    }
    out[64] = '\0';
}

std::string qo_fw_sha256_file(const std::string& path) {
    const char* why = nullptr;
    return digestFile(path, &why);
}

int SHA256Sum(const char* path, const char* expected) {
    if (!path || !*path) {
        syslog(LOG_ERR, "FWMGR-CORE:: SHA256Sum::Empty Source file ");
        return -1;
    }
    if (!expected) {
        syslog(LOG_ERR, "FWMGR-CORE:: SHA256Sum::Null pointer received for hash buffer ");
        return -1;
    }
    const char* why = nullptr;
    const std::string digest = digestFile(path, &why);
    if (digest.empty()) {
        syslog(LOG_ERR, "%s", why);
        return -1;
    }
    if (strnlen(expected, 64) < 64 || std::strncmp(digest.c_str(), expected, 64) != 0) {
        syslog(LOG_ERR, "FWMGR-CORE:: SHA256 not matching");
        return -1;
    }
    return 0;
}

int MOQ10_SHA256(const char* path, const char* expected) {
    syslog(LOG_NOTICE, "FWMGR-CORE::MOQ10_SHA256");
    return SHA256Sum(path, expected);
}

int SHA256CallByModelNumber(const char* zip, const char* expected, int deviceType) {
    // Groups of model numbers; each is checked the same way, only the log lines differ.
    static const char* const kModelGroups[][2] = {{"53027164", "730264-05"}, {"841075-02", nullptr}};
    const char* record = qo_kx4_Read_ModelNum();
    std::string model = record ? std::string(record, strnlen(record, kModelNumberMax)) : "";
    const size_t dash = model.find('-');
    const size_t compared = dash == std::string::npos ? model.size() : dash;
    long result;
    if (deviceType == 1) {
        result = MOQ10_SHA256(zip, expected);
        syslog(LOG_NOTICE, "FWMGR-CORE::SHA256CallByModelNumber::zip hash status %ld", result);
        return int(result);
    }
    for (const auto& group : kModelGroups) {
        for (const char* entry : group) {
            if (!entry || compared == 0 || std::strncmp(model.c_str(), entry, compared) != 0) continue;
            syslog(LOG_DEBUG, "String matched is %s \n", entry);
            result = MOQ10_SHA256(zip, expected);
            syslog(LOG_NOTICE, "FWMGR-CORE::SHA256CallByModelNumber::zip hash status %ld", result);
            return int(result);
        }
    }
    syslog(LOG_NOTICE, "using default as model number from EEPROM is  %s", model.c_str());
    result = MOQ10_SHA256(zip, expected);
    if (result != 0) {
        std::string hint =
            "Parlicon Model Number doesn't match, could cause hash failure. Verify the Model Number in the EEPROM. ";
        if (!model.empty()) hint += "\nCurrent Model Number " + model;
        qo_statusUpdate_toUsb(false, 0, hint, true);
    }
    syslog(LOG_NOTICE, "FWMGR-CORE::SHA256CallByModelNumber::zip hash status %ld", result);
    return int(result);
}

long GetFileSize(const char* path) {
    struct stat st {};
    if (!path || ::stat(path, &st) != 0) return 0;
    return long(st.st_size);
}

int qo_statusUpdate_toUsb(bool withDevice, int index, const std::string& text, bool append) {
    const std::string name = qo::path(std::string(QO_FW_USB_DIR) + "/" + QO_FW_USB_STATUS_FILE);
    syslog(LOG_NOTICE, "qo_statusUpdate_toUsb : filename %s\n", name.c_str());
    FILE* raw = nullptr;
    if (qo_fopen_s(&raw, name.c_str(), append ? "a" : "w") != 0) {
        syslog(LOG_NOTICE, "qo_statusUpdate_toUsb :error in opening - %s\n", name.c_str());
        return 0;
    }
    FilePtr file(raw);
    if (withDevice)
        std::fprintf(file.get(), "%d - %s\n", index, text.c_str());
    else
        std::fprintf(file.get(), "%s\n", text.c_str());
    file.reset();
    syncAll();
    return 0;
}

std::string ReadDevUpdateStatus(int device) {
    if (device != 1) return "";
    std::ifstream in(qo::path(QO_FW_TSTAT_STATUS_FILE));
    std::string line;
    if (!in || !std::getline(in, line)) return "";
    return line;
}

int qo_statusSaveDeviceUpdateStatus(const std::string& text, int device) {
    if (device != 1) return -1;
    std::ofstream out(qo::path(QO_FW_TSTAT_STATUS_FILE), std::ios::app);
    if (!out) return -1;
    out << text << "\n";
    return out.good() ? 0 : -1;
}

std::string qo_fw_stem(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot < start) return path.substr(start);
    return path.substr(start, dot - start);
}

void createFwRef(const std::string& folder) {
    if (qo_imx_createDir(folder) != 0) syslog(LOG_ERR, "FW-MAIN :error in creating dir - %s\n", folder.c_str());
}

bool checkFwRefexist(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

int RemovePrevFwRef(const std::string& folder) { return qo_removeDir(folder); }

int createAllFwRef(const std::vector<std::string>& packagePaths) {
    const std::string refs = qo::path(QO_FW_REF_DIR);
    createFwRef(refs);
    for (const auto& p : packagePaths) {
        const std::string stem = qo_fw_stem(p);
        // A stem is one folder name: nothing that climbs out of the markers' folder.
        if (stem.empty() || stem == "." || stem == "..") continue;
        createFwRef(refs + "/" + stem);
    }
    return 1;
}

int RemoveAllPrevFwRef() {
    RemovePrevFwRef(qo::path(QO_FW_REF_DIR));
    return 1;
}

int CopyBkup() {
    syslog(LOG_NOTICE, "FWMGR-OS:: Copying bkup..");
    const std::string backup = qo::path(QO_FW_BKUP_DIR);
    std::error_code ec;
    fs::create_directories(backup, ec);
    qo_fw_clearDir(backup);
    syncAll();
    fs::copy(qo::path(QO_FW_DIR), backup,
             fs::copy_options::recursive | fs::copy_options::copy_symlinks | fs::copy_options::overwrite_existing, ec);
    syncAll();
    if (ec) {
        syslog(LOG_ERR, "FWMGR-OS:: backup copy failed: %s", ec.message().c_str());
        return -1;
    }
    return 0;
}

int RemoveImageSd() {
    qo_fw_clearDir(qo::path(QO_FW_DIR));
    syncAll();
    return 0;
}

int RemoveDeviceImages() {
    const std::string folder = qo::path(QO_FW_DIR);
    syslog(LOG_ERR, "RemoveDeviceImages %s", (folder + "/VUM* " + folder + "/KRYOVANTEX_JEK*").c_str());
    const int result = removeByPrefix(folder, {"VUM", "KRYOVANTEX_JEK"});
    syncAll();
    return result;
}

int Reboot() {
    ::sync();
    return qo::run({"systemctl", "isolate", "reboot.target"}).status;
}

int UnZipFile(const std::string& zip, int device, const std::string& folder) {
    syslog(LOG_DEBUG, "FWMGR-OS:: UnZipFile.. %s %s ", zip.c_str(), folder.c_str());
    if (zip.empty()) return -1;
    std::string why;
    QoFwZipContents contents;
    const QoFwZipVerdict verdict = qo_fw_zip_file_check(zip, uint64_t(qo::settings().fwUnpackMax), &why, &contents);
    if (verdict != QoFwZipVerdict::kSafe) {
        syslog(LOG_ERR, "FWMGR-OS:: UnZipFile.. refused %s: %s", zip.c_str(), why.c_str());
        return verdict == QoFwZipVerdict::kTooLarge ? kUnzipTooLarge : -1;
    }
    if (!roomToUnpack(zip, folder, contents.unpackedBytes)) return kUnzipTooLarge;
    // Unpacked apart first, so a failed unpack leaves nothing behind and nothing in the
    // folder is read before every entry has been looked at.
    std::string staging = folder + "/.unzip-XXXXXX";
    if (!::mkdtemp(&staging[0])) {
        syslog(LOG_ERR, "FWMGR-OS:: UnZipFile.. cannot make a folder in %s: %s", folder.c_str(), std::strerror(errno));
        return -1;
    }
    const std::string destination = (device == 0 || device == 1) ? staging + "/" : staging;
    const std::vector<std::string> argv{"unzip", "-o", zip, "-d", destination};
    syslog(LOG_DEBUG, "FWMGR-OS:: UnZipFile.. %s %s ", "unzip -o", (zip + " -d " + destination).c_str());
    const qo::RunResult r = qo::run(argv);
    int result = 0;
    if (r.status != 0) {
        syslog(LOG_ERR, "FWMGR-OS:: UnZipFile.. unzip status %d", r.status);
        result = -1;
    } else {
        const std::string odd = firstOddEntry(staging);
        if (!odd.empty()) {
            syslog(LOG_ERR, "FWMGR-OS:: UnZipFile.. refused %s: %s is neither a file nor a folder", zip.c_str(),
                   odd.c_str());
            result = -1;
        } else if (!moveInto(staging, folder)) {
            result = -1;
        }
    }
    removeEntry(staging);
    syncAll();
    return result;
}

int qo_removeDir(const std::string& folder) {
    syslog(LOG_NOTICE, "qo_removeDir call with %s ", folder.c_str());
    const int status = removeEntry(folder) ? 0 : -1;
    syslog(LOG_NOTICE, "qo_removeDir system status %d\n ", status);
    return status;
}

int qo_fw_clearDir(const std::string& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return -1;
    std::vector<fs::path> doomed;
    for (const auto& entry : it) doomed.push_back(entry.path());
    int result = 0;
    for (const auto& p : doomed)
        if (!removeEntry(p)) result = -1;
    return result;
}

int qo_imx_createDir(const std::string& path) {
    struct stat st {};
    int result = 0;
    if (::stat(path.c_str(), &st) != 0) {
        result = ::mkdir(path.c_str(), 0777);
    } else {
        syslog(LOG_NOTICE, "qo_imx_createDir dir %s already exist\n ", path.c_str());
    }
    syslog(LOG_DEBUG, "qo_imx_createDir create dir %d \n ", result);
    return result;
}
