// The firmware manager's files: opening with a result code, SHA-256 digests of files, the
// USB status file, the board status record, the update markers, the backup, removals,
// unpacking and the reboot. Every fixed path lies under QO_ROOT.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// Fixed places (before QO_ROOT is put in front).
#define QO_FW_DIR "/vum/fw"
#define QO_FW_TSTAT_STATUS_FILE "/vum/fw/TstatDevStatus.txt"
#define QO_FW_REF_DIR "/vum/data/FwR"
#define QO_FW_BKUP_DIR "/vum/data/FWbkup"
#define QO_FW_USB_DIR "/media/usbstorage"
#define QO_FW_USB_STATUS_FILE "FWM_STATUS.txt"

// 0 and nothing opened when an argument is absent; else fopen, the pointer stored, 0 or -1.
int qo_fopen_s(FILE** file, const char* name, const char* mode);

// 32 bytes as 64 lower-case hexadecimal characters and a NUL (out holds 65 bytes).
void sha256_hash_string(const unsigned char digest[32], char out[65]);

// The file's SHA-256 in lower-case hexadecimal, or "" when it cannot be read.
std::string qo_fw_sha256_file(const std::string& path);

// 0 when the file's digest equals the first 64 characters of expected (case-sensitive).
int SHA256Sum(const char* path, const char* expected);
int MOQ10_SHA256(const char* path, const char* expected);
// The zip digest check; the model number of the EEPROM record only picks log lines and the
// hint written to the stick.
int SHA256CallByModelNumber(const char* zip, const char* expected, int deviceType);

// Size from stat, 0 when it cannot be read.
long GetFileSize(const char* path);

// One line of the USB status file; the result of sync, or 0 when the file cannot be opened.
int qo_statusUpdate_toUsb(bool withDevice, int index, const std::string& text, bool append);

// Board status record (device 1 only).
std::string ReadDevUpdateStatus(int device);
int qo_statusSaveDeviceUpdateStatus(const std::string& text, int device);

// Update markers: one folder per installed package stem under /vum/data/FwR.
void createFwRef(const std::string& folder);
bool checkFwRefexist(const std::string& path);
int RemovePrevFwRef(const std::string& folder);
// The markers for the package paths of the received slots (empty paths are skipped).
int createAllFwRef(const std::vector<std::string>& packagePaths);
int RemoveAllPrevFwRef();

// The package stem: the text of a path between its last "/" and its last ".".
std::string qo_fw_stem(const std::string& path);

// Backup of /vum/fw into /vum/data/FWbkup, and the removals; done in code, never by shell.
int CopyBkup();
int RemoveImageSd();
int RemoveDeviceImages();
// sync(2), then "systemctl isolate reboot.target"; the command's status.
int Reboot();

// Checks the zip's entries (no absolute names, no "..", nothing but files and folders) and
// its unpacked size against QO_FW_UNPACK_MAX and the folder's free space, unpacks it into a
// folder of its own beside them (with a final "/" for devices 0 and 1), looks at every
// unpacked entry without following links and only then moves them into the folder. 0, -1,
// or kUnzipTooLarge when the package was refused for its size; a failure leaves nothing.
constexpr int kUnzipTooLarge = -2;
int UnZipFile(const std::string& zip, int device, const std::string& folder);

// Removes the folder and everything in it, never following links; 0 or -1.
int qo_removeDir(const std::string& folder);
// Removes everything inside the folder, never following links; 0 or -1.
int qo_fw_clearDir(const std::string& folder);
// 0 when the folder exists or was created, else the mkdir result.
int qo_imx_createDir(const std::string& path);
