// What a mount signal writes to the stick: the board information or the data dump.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "USBManager.h"
#include "qo_clock.h"
#include "qo_fw_version.h"
#include "qo_kx4_eeprom.h"
#include "qo_runner.h"
#include "qo_settings.h"

namespace {

constexpr char kStick[] = "/media/usbstorage";
constexpr char kBoardInfo[] = "board_info.data";
constexpr char kTempFolder[] = "/media/mmcblk0p6/vum";
constexpr char kTempTar[] = "/media/mmcblk0p6/vum/temp.tar";
constexpr long kBoardInfoPauseMs = 2000;

// A 16-byte text of the record, which ends at its first NUL or at its size.
std::string field(const char* text) { return std::string(text, strnlen(text, 16)); }

// The running version as the stick shows it: 01.03.0372.
std::string versionText() {
    const std::vector<std::string> parts = get_version_numbers(qo_fw_running_version());
    char text[32] = "";
    if (parts.size() == 3)
        std::snprintf(text, sizeof text, "%02d.%02d.%04d", std::atoi(parts[0].c_str()), std::atoi(parts[1].c_str()),
                      std::atoi(parts[2].c_str()));
    return text;
}

bool writeAll(int fd, const std::string& text) {
    for (size_t done = 0; done < text.size();) {
        const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        done += size_t(put);
    }
    return true;
}

// The data folder's entries as the shell's "*" gives them: sorted, without dot files.
std::vector<std::string> dataMembers() {
    std::vector<std::string> members;
    DIR* dir = ::opendir(qo::path("/vum/data").c_str());
    if (!dir) return members;
    while (const struct dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.') members.push_back(std::string("vum/data/") + entry->d_name);
    ::closedir(dir);
    std::sort(members.begin(), members.end());
    return members;
}

// Removes the dump's temporary files ("temp*") from their folder.
void removeTemporaries() {
    const std::string folder = qo::path(kTempFolder);
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    while (const struct dirent* entry = ::readdir(dir))
        if (strncmp(entry->d_name, "temp", 4) == 0) ::unlink((folder + "/" + entry->d_name).c_str());
    ::closedir(dir);
}

// Makes the written file durable, gives it its own name and makes the name durable: "" when
// all went, else what failed.
std::string settleOnStick(const std::string& partial, const std::string& dump, const std::string& stick) {
    const int fd = ::open(partial.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::string("cannot open what was written: ") + strerror(errno);
    const bool synced = ::fsync(fd) == 0;
    const int syncError = errno;
    ::close(fd);
    if (!synced) return std::string("cannot sync what was written: ") + strerror(syncError);
    if (::rename(partial.c_str(), dump.c_str()) != 0) return std::string("cannot rename it: ") + strerror(errno);
    const int folder = ::open(stick.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return "";
}

}  // namespace

std::string USBManager::dumpName(time_t when, const std::string& serial) {
    struct tm utc {};
    gmtime_r(&when, &utc);
    std::string safe;
    for (const char c : serial)
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_')
            safe += c;
    return std::to_string(utc.tm_year + 1900) + "-" + std::to_string(utc.tm_mon + 1) + "-" +
           std::to_string(utc.tm_mday) + "-" + safe + "-dd.tar.zip";
}

void USBManager::writeToStick() {
    EEP_STATUS_t status;
    if (QO_KX4_eeprom_API_Init(&status) != 0) syslog(LOG_ERR, "EEPROM error: Default Manufacturer Data loaded. ");
    const std::string stick = qo::path(kStick);
    DIR* dir = ::opendir(stick.c_str());
    syslog(LOG_DEBUG, "\n Callng opendir %p", static_cast<void*>(dir));
    if (!dir) return;
    syslog(LOG_DEBUG, "\n USB Mount path opened");
    const std::string boardInfo = stick + "/" + kBoardInfo;
    if (FILE* present = std::fopen(boardInfo.c_str(), "re")) {
        std::fclose(present);
        writeBoardInfo(stick);
    } else {
        struct dirent** packages = nullptr;
        const int count = ::scandir(stick.c_str(), &packages, file_select, alphasort);
        for (int i = 0; i < count; ++i) std::free(packages[i]);
        std::free(packages);
        if (count == 0) writeDump(stick);
    }
    ::closedir(dir);
}

void USBManager::writeBoardInfo(const std::string& stick) {
    ::sync();
    TurnOnOffFlashingLed(1);
    const std::string text = std::string("Serial#:\t") + field(qo_kx4_eeprom_Read_SerialNumber()) + "\n" +
                             "Model#:\t" + field(qo_kx4_Read_ModelNum()) + "\n" + "HW Version:\t" +
                             field(qo_kx4_Read_HW_Version()) + "\n" + "SW Version:\t" + versionText() + "\n";
    // Written in place with file calls; a link on the stick is not followed off it.
    const std::string path = stick + "/" + kBoardInfo;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 || !writeAll(fd, text)) syslog(LOG_ERR, "USB: cannot write %s: %s", path.c_str(), strerror(errno));
    if (fd >= 0) ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(qo::scaled(kBoardInfoPauseMs)));
    TurnOnOffFlashingLed(0);
}

void USBManager::writeDump(const std::string& stick) {
    const time_t now = qo_clock_time(nullptr);
    const std::string name = dumpName(now, field(qo_kx4_eeprom_Read_SerialNumber()));
    const std::string dump = stick + "/" + name;
    // The dump is written under a hidden name beside its own and renamed only once it is whole
    // and on the stick: a full stick or a failed step leaves nothing that looks like a dump.
    const std::string partial = stick + "/." + name + ".part";
    const std::string temp = qo::path(kTempTar);
    ::sync();
    TurnOnOffFlashingLed(1);
    syslog(LOG_INFO, "\n Compression starts  ");
    const std::string root = qo::settings().root.empty() ? "/" : qo::settings().root;
    std::vector<std::string> tar{"tar", "-zcf", temp, "-C", root};
    const std::vector<std::string> members = dataMembers();
    tar.insert(tar.end(), members.begin(), members.end());
    const qo::RunResult packed = qo::run(tar);
    if (packed.status != 0) syslog(LOG_ERR, "USB: tar returned %d", packed.status);
    ::sync();
    std::string failure;
    // 1 only says a file changed while it was read; anything else leaves no whole archive.
    if (packed.status != 0 && packed.status != 1) failure = "the data folder could not be packed";
    if (failure.empty()) {
        // openssl makes the file; a link or a leftover of that name is replaced, not followed.
        ::unlink(partial.c_str());
        // The pass phrase goes in on standard input, never on the command line; md5 derives
        // the key as the controller's earlier openssl did, so every dump opens the same way.
        qo::RunOptions options;
        options.input = qo::settings().usbDumpPassphrase + "\n";
        syslog(LOG_INFO, "\n MM %s", partial.c_str());
        const qo::RunResult sealed = qo::run({"openssl", "enc", "-aes-128-cbc", "-md", "md5", "-pass", "stdin", "-e",
                                              "-in", temp, "-out", partial},
                                             options);
        syslog(LOG_INFO, "\n copied the dump releasing the memory. system returned %d", sealed.status);
        if (sealed.status != 0) failure = "openssl returned " + std::to_string(sealed.status) + " (is the stick full?)";
    }
    if (failure.empty()) failure = settleOnStick(partial, dump, stick);
    if (!failure.empty()) {
        ::unlink(partial.c_str());
        syslog(LOG_ERR, "USB: no dump %s on the stick: %s", name.c_str(), failure.c_str());
    }
    removeTemporaries();
    ::sync();
    TurnOnOffFlashingLed(0);
}
