// One board firmware transfer: the image file mapped read-only, checked and cut into the
// blocks that go to the board one at a time. The bridge's main object holds one instance
// and calls it on its main loop (the handlers and the transfer timer's tick).
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <string>

#include "qo_fwmdevupdate.h"
#include "qo_fwmimage_source.h"

class firmware_ {
public:
    enum fwm_install_state { kIdle = 0, kOpened = 1, kTransferring = 2, kFailed = 6 };
    enum JEK_FIRMWARE_ENCRYPTION_TYPE { kPlain = 0, kEnciphered = 1 };

    // One block: where it starts in the mapping and how many bytes it has (8, 16 or 128).
    struct st_map {
        const uint8_t* data = nullptr;
        int size = 0;
    };

    firmware_() = default;
    ~firmware_() { Close(); }
    firmware_(const firmware_&) = delete;
    firmware_& operator=(const firmware_&) = delete;

    // A new transfer to the board of the image requested as `requestedPath` and read from
    // `file` (the same path under the settings' root), from `source` as its blocks name it:
    // fields reset, state 1.
    void Open(const std::string& requestedPath, const std::string& file, uint8_t address, int pacedFlag,
              QoFwmimageSource::sourceEnum source);
    // Opens, maps and checks the image and builds the block table: 0 when good (state 2),
    // -1 otherwise (state 6). Every block lies inside the mapping and the table has exactly
    // `total` entries, whatever the header claims.
    int initialCheck();
    int updateTable(const uint8_t* image, uint32_t length, JEK_FIRMWARE_ENCRYPTION_TYPE type);
    static JEK_FIRMWARE_ENCRYPTION_TYPE getEncryptionType(const uint8_t* image);
    // The block frame's payload of the current block; its block size (0 and nothing written
    // unless transferring). `payload` holds at least 9 + 128 bytes.
    int frameNextPacket(uint8_t* payload);
    // The current block's bytes into `out` and its size.
    void getnext(uint8_t* out, int* size) const;
    // Unmaps, forgets the table, closes the file: state 0.
    void Close();
    fwm_install_state getState() const { return state_; }

    // 0 to 4 unchanged, anything else 5.
    static int convertFirmwareSource(int source);
    // The revision made from the image file's name ("JK01020100.bin" gives "01.02.0100"); false
    // when the name yields none.
    static bool revisionFromName(const std::string& filePath, std::string* revision);

    // The transfer, read by the bridge's handlers.
    QoFwmimageSource::sourceEnum source = QoFwmimageSource::kSourceUnknown;
    std::string path;
    uint8_t boardAddress = 0;
    int currentBlock = -1;
    int totalBlocks = -1;
    int paced = 0;
    int headerSize = 0;

    // Advances the current block, never beyond the last one.
    void advance();
    // A paced transfer: the period (ms, before scaling) the block after the next waits, and
    // its setting by the board's answer.
    unsigned nextExpiry() const { return nextExpiry_; }
    void paceNext(unsigned ms) { nextExpiry_ = ms; }

    // ---- the transfer's status and its retries
    int status() const { return lastStatus_; }
    void setStatus(QoFwmdevupdate::statusEnum status) { lastStatus_ = status; }
    // The board answered: the retries of the block start again.
    void answerArrived() { retryCount_ = 0; }
    // The retries of the current block so far, and whether one more is allowed.
    int retries() const { return retryCount_; }
    bool retryLeft() const { return retryCount_ <= retryLimit_; }
    void countRetry() { ++retryCount_; }
    // The retries allowed per block from now on.
    void setRetryLimit(int limit) { retryLimit_ = limit; }

private:
    std::string file_;
    const uint8_t* image_ = nullptr;
    int fd_ = -1;
    struct stat status_ {};
    bool statusKnown_ = false;
    std::map<int, st_map> table_;
    fwm_install_state state_ = kIdle;
    int lastStatus_ = QoFwmdevupdate::kStatusError;
    int retryCount_ = 0;
    int retryLimit_ = 5;
    unsigned nextExpiry_ = 0;
};
