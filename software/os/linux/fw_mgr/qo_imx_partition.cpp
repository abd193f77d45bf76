/*
 * Picks, fills and activates a root partition for a new image. The lasting state is a set of small
 * files on partition 1: primary.boot names the selected root partition and mmcblk0pN.boot holds
 * the status of partition N, with 0 as good. qo_imx_getFallbackPartion reads them to choose a
 * target, and imx_copyFirmware runs the whole sequence: repair, mount, mark bad, clear, unpack,
 * check, switch. Partition 1 must be mounted before these files are touched, and both file-system
 * checks unmount the partition they look at.
 */
#include "qo_imx_partition.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <thread>

#include "qo_durable_file.h"
#include "qo_fw_files.h"
#include "qo_imx_decrypt.h"
#include "qo_runner.h"
#include "qo_settings.h"

namespace {

constexpr int kUmountAttempts = 9;
// Eight waits lie between nine attempts, so a busy folder can hold the caller for 40 seconds
// before scaling.
constexpr long kUmountWaitMs = 5000;
constexpr int kFsckRuns = 2;
constexpr char kPrimaryFile[] = "primary.boot";

std::string bootFolder() { return sd_card_obj(1).media_dir_path; }

std::string statusFile(int n) { return bootFolder() + "/mmcblk0p" + std::to_string(n) + ".boot"; }

// One decimal number from the file; -1 when it cannot be opened or holds none.
int readNumber(const std::string& path, const char* openFailure) {
    FILE* f = nullptr;
    if (qo_fopen_s(&f, path.c_str(), "r") != 0 || !f) {
        // openFailure is used as the format itself, so it must hold exactly one %s, for the path.
        syslog(LOG_NOTICE, openFailure, path.c_str());
        return -1;
    }
    int value = -1;
    if (std::fscanf(f, "%d", &value) != 1) value = -1;
    std::fclose(f);
    return value;
}

// format must hold one %s; a line is cut to 255 characters before it is logged.
void logLines(const std::string& output, const char* format) {
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) syslog(LOG_NOTICE, format, line.substr(0, 255).c_str());
}

// Empty items are dropped: "vfat,,ext4" gives two types. An empty setting gives none, and
// qo_imx_mount(1) then fails without trying.
std::vector<std::string> splitTypes(const std::string& text) {
    std::vector<std::string> types;
    std::istringstream in(text);
    std::string type;
    while (std::getline(in, type, ','))
        if (!type.empty()) types.push_back(type);
    return types;
}

}  // namespace

SD_card_structure sd_card_obj(int n) {
    // With the empty entry qo_imx_mount has no type to try and returns -1, while qo_imx_umount
    // sees an empty folder and returns 0.
    if (n < 1 || n > 3) return {};
    const std::string name = "mmcblk0p" + std::to_string(n);
    SD_card_structure card{qo::path("/dev/" + name), qo::path("/media/" + name), {}};
    card.driveType = n == 1 ? splitTypes(qo::settings().fwBootFsTypes) : std::vector<std::string>{"ext4", "ext2", "ext3"};
    return card;
}

int qo_imx_getPrimaryPartition() {
    const std::string path = bootFolder() + "/" + kPrimaryFile;
    syslog(LOG_NOTICE, "qo_imx_getPrimaryPartition : filename %s\n", path.c_str());
    return readNumber(path, "qo_imx_getPrimaryPartition :error in opening - %s\n");
}

int qo_imx_getMMC_file_status(int n) {
    const std::string path = statusFile(n);
    syslog(LOG_NOTICE, "qo_imx_getMMC_file_status : filename %s", path.c_str());
    return readNumber(path, "qo_imx_getMMC_file_status :error in opening - %s ");
}

int qo_imx_getFallbackPartion() {
    if (qo_imx_createDir(bootFolder()) != 0 || qo_imx_mount(1) != 0) return -1;
    const int primary = qo_imx_getPrimaryPartition();
    if (primary != 2 && primary != 3) return -1;
    const int status = qo_imx_getMMC_file_status(primary);
    if (status == -1) return -1;
    // Primary 2 with status 0 gives 3, and primary 3 with status 0 gives 2. With another status,
    // such as 9, the primary itself is chosen again.
    if (status == 0) return primary == 2 ? 3 : 2;
    return primary;
}

int qo_imx_mount(int n) {
    const SD_card_structure card = sd_card_obj(n);
    for (const auto& type : card.driveType) {
        syslog(LOG_NOTICE, "qo_imx_mount-< %s >\n< %s >\n< %s >\n ", card.dev_dir_path.c_str(),
               card.media_dir_path.c_str(), type.c_str());
        if (::mount(card.dev_dir_path.c_str(), card.media_dir_path.c_str(), type.c_str(), MS_NOATIME, nullptr) == 0) {
            syslog(LOG_NOTICE, "Mount successful");
            return 0;
        }
        // EBUSY is taken as already mounted, so callers may mount again without keeping track; any
        // other error moves on to the next type.
        if (errno == EBUSY) {
            syslog(LOG_NOTICE, "Warning Mountpoint busy");
            return 0;
        }
        syslog(LOG_NOTICE, "Mount error: %s", std::strerror(errno));
    }
    return -1;
}

int qo_imx_umount(int n) {
    const std::string folder = sd_card_obj(n).media_dir_path;
    syslog(LOG_NOTICE, "qo_imx_umount-< %s >\n ", folder.c_str());
    struct stat st {};
    if (folder.empty() || ::stat(folder.c_str(), &st) != 0) {
        syslog(LOG_NOTICE, "dir does not exist ");
        return 0;
    }
    for (int attempt = 1; attempt <= kUmountAttempts; ++attempt) {
        if (::umount(folder.c_str()) == 0) {
            syslog(LOG_NOTICE, "umount successful");
            return 0;
        }
        const int error = errno;
        // EINVAL means that nothing is mounted there, which is the state the caller wants.
        if (error == EINVAL) {
            syslog(LOG_NOTICE, "umount - no mount point found: %s", folder.c_str());
            return 0;
        }
        if (error == EBUSY) syslog(LOG_NOTICE, "Warning Mountpoint busy -- attempt :%d", attempt);
        // Only EBUSY is worth another try; the ninth failure returns here, before a useless wait.
        if (error != EBUSY || attempt == kUmountAttempts) {
            syslog(LOG_ERR, "umount error: %s", std::strerror(error));
            return -1;
        }
        syslog(LOG_NOTICE, " waiting... \n");
        std::this_thread::sleep_for(std::chrono::milliseconds(qo::scaled(kUmountWaitMs)));
    }
    return -1;
}

int qo_imx_checkAndFixFS(int n) {
    // fsck must not repair a mounted file system, so a failed unmount ends the check.
    const int unmounted = qo_imx_umount(n);
    if (unmounted != 0) return unmounted;
    const std::string device = sd_card_obj(n).dev_dir_path;
    syslog(LOG_NOTICE, "IMX :qo_imx_checkAndFixFS -  cmd = %s \n", ("fsck -fy " + device).c_str());
    for (int run = 0; run < kFsckRuns; ++run) {
        const qo::RunResult r = qo::run({"fsck", "-fy", device});
        logLines(r.output, " IMX: qo_imx_checkAndFixFS line =%s ");
        syslog(LOG_NOTICE, "IMX :qo_imx_checkAndFixFS - pclose status %d\n", r.status);
        if (r.status == 0) {
            syslog(LOG_NOTICE, "IMX :qo_imx_checkAndFixFS - No errors \n");
            return 0;
        }
        // 1 and 2 are taken as corrected errors, which a second run has to confirm with 0: 1 then
        // 0 succeeds, 1 then 1 fails, and 4 fails at once.
        if (r.status != 1 && r.status != 2) {
            syslog(LOG_ERR, "IMX :qo_imx_checkAndFixFS - pclose Error %d\n", r.status);
            return -1;
        }
        syslog(LOG_NOTICE, "IMX :qo_imx_checkAndFixFS - error found and corrected \n");
    }
    return -1;
}

int qo_imx_checkFS(int n) {
    const int unmounted = qo_imx_umount(n);
    if (unmounted != 0) return unmounted;
    const std::string device = sd_card_obj(n).dev_dir_path;
    syslog(LOG_NOTICE, "IMX :qo_imx_checkFS -  cmd = %s \n", ("fsck " + device + " -fn").c_str());
    // With -n fsck only reports and repairs nothing, so its raw status is the verdict:
    // imx_copyFirmware accepts 0 and nothing else.
    const qo::RunResult r = qo::run({"fsck", device, "-fn"});
    syslog(LOG_NOTICE, "IMX :qo_imx_checkFS - cmd sts = %d \n", r.status);
    return r.status;
}

// The 9 stays until update_boot_config_files writes 0, so an installation cut short leaves the
// partition marked as not good.
int qo_imx_markFallBackToBad(int n) {
    const std::string path = statusFile(n);
    syslog(LOG_NOTICE, "qo_imx_markFallBackToBad : filename %s", path.c_str());
    if (!qo::replaceFile(path, "9")) {
        syslog(LOG_ERR, "qo_imx_markFallBackToBad :error in opening - %s ", path.c_str());
        return -1;
    }
    return 0;
}

// Partition 1 must be mounted. If the second write fails, n already has status 0 but the old
// primary stays selected.
int update_boot_config_files(int n) {
    // The partition's status first, then the switch of the primary in one rename: an
    // interruption leaves the old primary selected, never an empty selection.
    const std::string status = statusFile(n);
    const std::string primary = bootFolder() + "/" + kPrimaryFile;
    syslog(LOG_NOTICE, "update_boot_config_files : filename %s", status.c_str());
    if (!qo::replaceFile(status, "0")) {
        syslog(LOG_NOTICE, "update_boot_config_files :error in opening - %s ", status.c_str());
        return -1;
    }
    syslog(LOG_NOTICE, "update_boot_config_files : filename %s", primary.c_str());
    if (!qo::replaceFile(primary, std::to_string(n))) {
        syslog(LOG_NOTICE, "update_boot_config_files :error in opening - %s ", primary.c_str());
        return -1;
    }
    return 0;
}

int qo_imx_clearAllInDir(const std::string& folder) {
    syslog(LOG_NOTICE, "qo_imx_clearAllInDir call with %s ", folder.c_str());
    const int status = qo_fw_clearDir(folder);
    syslog(LOG_NOTICE, "qo_imx_clearAllInDir system status %d\n ", status);
    return status;
}

int qo_untar_image(const std::string& folder, const std::string& archive) {
    // The j option expects bzip2 data, which is also what a deciphered image contains.
    const qo::RunResult r = qo::run({"tar", "jxf", archive, "-C", folder});
    syslog(LOG_NOTICE, "qo_untar_image system status %d\n ", r.status);
    if (r.status != 0) logLines(r.output, "qo_untar_image: %s");
    return r.status;
}

int qo_imx_syncCommand() {
    ::sync();
    syslog(LOG_NOTICE, "qo_imx_syncCommand system status %d\n ", 0);
    return 0;
}

// A failure between the mark and the final check leaves n at status 9 and primary.boot unchanged,
// so the new content is not selected until it has been unpacked and checked in full.
int imx_copyFirmware(const std::string& archive, int n) {
    if (qo_imx_checkAndFixFS(n) != 0) return -1;
    const std::string folder = sd_card_obj(n).media_dir_path;
    // The boot partition carries the mark; it may have been unmounted after an earlier try.
    if (qo_imx_createDir(folder) != 0 || qo_imx_mount(n) != 0 || qo_imx_mount(1) != 0 ||
        qo_imx_markFallBackToBad(n) != 0 || qo_imx_clearAllInDir(folder) != 0)
        return -1;
    // decrypt_firmware overwrites image with the deciphered file's name; a plain archive is
    // unpacked under its own name.
    std::string image = archive;
    syslog(LOG_NOTICE, "#ENC#: firmware is encrypted....\n ");
    if (is_firmware_encrypted(archive)) {
        syslog(LOG_NOTICE, "#ENC#: YES firmware  encrypted....\n ");
        if (decrypt_firmware(archive, image) != 0) return -1;
        syslog(LOG_NOTICE, "#ENC#: firmware untar  %s....\n ", image.c_str());
    } else {
        syslog(LOG_NOTICE, "#ENC#: firmware unencrypted %s....\n ", archive.c_str());
    }
    if (qo_untar_image(folder, image) != 0) return -1;
    // The cleared partition can lack this folder, and the ext checker counts a missing lost+found
    // as an error, which would fail the qo_imx_checkFS below.
    qo_imx_createDir(folder + "/lost+found");
    if (qo_imx_syncCommand() != 0) return -1;
    // This check unmounts n again; partition 1 stays mounted for the boot files written next.
    const int checked = qo_imx_checkFS(n);
    if (checked != 0) {
        syslog(LOG_ERR, "imx_copyFirmware :qo_imx_checkFS = %d ", checked);
        return -1;
    }
    if (update_boot_config_files(n) != 0) return -1;
    // Flushes the switched boot files before success is reported.
    return qo_imx_syncCommand();
}
