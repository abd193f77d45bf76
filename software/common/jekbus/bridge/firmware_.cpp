/*
 * Maps a firmware image into memory, checks its length and CRC, cuts it into blocks and frames the
 * current block for a board. Open just stores the request; initialCheck does the work and moves
 * the state to kTransferring, without which frameNextPacket fills nothing. The block table points
 * into the mapping and holds no copies, so it is of use until Close unmaps the file. Framing a
 * block does not move on to the next; that takes a call of advance, so a block can be framed again
 * for a repeat.
 */
#include "firmware_.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>

#include "p2p_frame.h"
#include "qo_crc32.h"
#include "qo_settings.h"
#include "sysPROT_data.h"

namespace {

constexpr char kMagic[8] = {'!', 'C', 'U', 'C', 'K', 'O', 'O', '\0'};
constexpr int kChunk = 128;

uint32_t bigEndian(const uint8_t* bytes) {
    return ((uint32_t)bytes[0] << 24) | ((uint32_t)bytes[1] << 16) | ((uint32_t)bytes[2] << 8) | bytes[3];
}

// The record count of a record header; of an enciphered image a deciphered copy is read,
// the image itself stays as stored.
int32_t recordCount(const uint8_t* header, firmware_::JEK_FIRMWARE_ENCRYPTION_TYPE type) {
    if (type == firmware_::kPlain) return (int32_t)bigEndian(header);
    // Four words are read from the key, so boardTeaKey must hold at least 16 characters.
    const std::string& keyText = qo::settings().boardTeaKey;
    // Key and header are read as little-endian words, as the protected data reads them.
    const auto word = [](const uint8_t* b) {
        return (uint32_t)b[0] | ((uint32_t)b[1] << 8) | ((uint32_t)b[2] << 16) | ((uint32_t)b[3] << 24);
    };
    uint32_t key[4], words[4];
    for (int i = 0; i < 4; ++i) {
        key[i] = word(reinterpret_cast<const uint8_t*>(keyText.data()) + 4 * i);
        words[i] = word(header + 4 * i);
    }
    sysPROT_data::decrypt(4, words, key);
    uint8_t plain[4];
    // Back to bytes in the order they were loaded, then read big-endian: a deciphered word
    // 0x05000000 is a count of 5.
    for (int i = 0; i < 4; ++i) plain[i] = (uint8_t)(words[0] >> (8 * i));
    return (int32_t)bigEndian(plain);
}

}  // namespace

void firmware_::Open(const std::string& requestedPath, const std::string& file, uint8_t address, int pacedFlag,
                     QoFwmimageSource::sourceEnum imageSource) {
    // Releases the mapping and descriptor of an earlier image, which initialCheck would otherwise
    // overwrite.
    Close();
    path = requestedPath;
    file_ = file;
    source = imageSource;
    boardAddress = address;
    paced = pacedFlag;
    retryCount_ = 0;
    lastStatus_ = QoFwmdevupdate::kStatusError;
    currentBlock = totalBlocks = -1;
    retryLimit_ = 5;
    // The period the transfer starts with, until an answer sets the next one.
    nextExpiry_ = 150000;
    headerSize = 0;
    state_ = kOpened;
    syslog(LOG_DEBUG, "new firmware_");
}

firmware_::JEK_FIRMWARE_ENCRYPTION_TYPE firmware_::getEncryptionType(const uint8_t* image) {
    if (std::memcmp(image, kMagic, sizeof kMagic) == 0) {
        syslog(LOG_DEBUG, "firmware_::encrypted...");
        return kEnciphered;
    }
    syslog(LOG_DEBUG, "firmware_::not encrypted...");
    return kPlain;
}

// Returns 0 with the state kTransferring, or -1 with kFailed. A failure leaves an open descriptor
// or mapping to Close.
int firmware_::initialCheck() {
    fd_ = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        state_ = kFailed;
        syslog(LOG_NOTICE, "error :::firmware file not found \n");
        return -1;
    }
    statusKnown_ = fstat(fd_, &status_) == 0;
    if (!statusKnown_) syslog(LOG_NOTICE, "error getting file statics:\n");
    // A header claims a length; only the file's own size says what may be read.
    const uint64_t size = statusKnown_ ? (uint64_t)status_.st_size : 0;
    if (size < 8) {
        syslog(LOG_ERR, "firmware_::initialCheck image of %llu bytes holds no header", (unsigned long long)size);
        state_ = kFailed;
        return -1;
    }
    void* mapped = mmap(nullptr, (size_t)size, PROT_READ, MAP_SHARED, fd_, 0);
    if (mapped == MAP_FAILED) {
        syslog(LOG_ERR, "firmware_::initialCheck mapping failed");
        state_ = kFailed;
        return -1;
    }
    image_ = static_cast<const uint8_t*>(mapped);
    const JEK_FIRMWARE_ENCRYPTION_TYPE type = getEncryptionType(image_);
    // Plain header: length in bytes 0 to 3, CRC in 4 to 7. Enciphered: the magic in 0 to 7, then
    // length and CRC, so both kinds end in the same 8 bytes.
    headerSize = type == kEnciphered ? 16 : 8;
    if (size < (uint64_t)headerSize) {
        syslog(LOG_ERR, "firmware_::initialCheck image of %llu bytes holds no header", (unsigned long long)size);
        state_ = kFailed;
        return -1;
    }
    const uint8_t* header = image_ + (headerSize - 8);
    const uint32_t length = bigEndian(header);
    const uint32_t stored = bigEndian(header + 4);
    // Summed in 64 bits, so a claimed length near 0xFFFFFFFF cannot wrap round and pass.
    if ((uint64_t)headerSize + length > size) {
        syslog(LOG_ERR, "firmware_::initialCheck length = %u runs past the %llu bytes of the file", length,
               (unsigned long long)size);
        state_ = kFailed;
        return -1;
    }
    // The CRC covers the data as stored, so an enciphered image is checked without deciphering it.
    const uint32_t computed = QO_CRC_Calc(0xFFFFFFFFu, image_ + headerSize, length, QO_CRC32_TABLE_04C11DB7);
    if (computed != stored) {
        syslog(LOG_ERR, "firmware_::initialCheck length = %d Total CRC not matching Exp = 0x%08lx , Actual =0x%08x",
               (int)length, (unsigned long)computed, stored);
        state_ = kFailed;
        return -1;
    }
    currentBlock = 0;
    lastStatus_ = QoFwmdevupdate::kStatusDOWNLOADING;
    state_ = kTransferring;
    if (updateTable(image_, length, type) != 0 || (int)table_.size() != totalBlocks) {
        syslog(LOG_ERR, "firmware_::initialCheck %zu of %d blocks in the image", table_.size(), totalBlocks);
        state_ = kFailed;
        return -1;
    }
    return 0;
}

int firmware_::updateTable(const uint8_t* image, uint32_t length, JEK_FIRMWARE_ENCRYPTION_TYPE type) {
    const int header = type == kEnciphered ? 16 : 8;
    table_.clear();
    const uint64_t size = statusKnown_ ? (uint64_t)status_.st_size : 0;
    // One image header, five record headers and the 128-byte chunks. A plain image of length 1064
    // leaves 1064 - 40 = 1024 bytes, 8 chunks, and so 14 blocks.
    totalBlocks = (int)(((int64_t)length - 5 * header) / kChunk) + 6;
    syslog(LOG_DEBUG, "firmware_::updateTable TotalBlock %d , size %d\n", totalBlocks, header);
    table_[0] = st_map{image, header};
    uint64_t position = (uint64_t)header;
    int64_t chunks = 0;
    for (int block = 1; block < totalBlocks; ++block) {
        const int blockSize = chunks != 0 ? kChunk : header;
        // A block past the end of the file is never read: the table stops short and the
        // image is refused.
        if (position + (uint64_t)blockSize > size) {
            syslog(LOG_ERR, "firmware_::updateTable block %d at %llu runs past the file", block,
                   (unsigned long long)position);
            return -1;
        }
        if (chunks != 0) {
            --chunks;
        } else {
            const int32_t count = recordCount(image + position, type);
            syslog(LOG_DEBUG, "firmware_::updateTable  read count=%d", count);
            // A count stands for 256-byte pieces, each sent as two chunks; more than the whole
            // image could hold is refused. A count of 0 makes the next block a record header
            // again.
            if (count > (int32_t)(length / 256)) return -1;
            chunks = 2 * (int64_t)count;
        }
        table_[block] = st_map{image + position, blockSize};
        position += (uint64_t)blockSize;
    }
    return 0;
}

// Size 0 means there is no such block, as before initialCheck has built the table; out needs room
// for 128 bytes.
void firmware_::getnext(uint8_t* out, int* size) const {
    const auto entry = table_.find(currentBlock);
    if (entry == table_.end()) {
        *size = 0;
        return;
    }
    std::memcpy(out, entry->second.data, (size_t)entry->second.size);
    *size = entry->second.size;
}

// Returns the size of the block without the 9 bytes in front of it, or 0 when there is nothing to
// send. payload needs room for 137 bytes.
int firmware_::frameNextPacket(uint8_t* payload) {
    if (state_ != kTransferring) return 0;
    int size = 0;
    getnext(payload + 9, &size);
    if (size == 0) return 0;
    payload[0] = boardAddress;
    payload[1] = VUM_ADDRESS;
    payload[2] = eFIRMWARE_BLOCK;
    payload[3] = (uint8_t)(6 + size);
    payload[4] = (uint8_t)convertFirmwareSource(source);
    // Low byte first: block 300 is 0x2C, 0x01.
    payload[5] = (uint8_t)(currentBlock & 0xFF);
    payload[6] = (uint8_t)((currentBlock >> 8) & 0xFF);
    payload[7] = (uint8_t)(totalBlocks & 0xFF);
    payload[8] = (uint8_t)((totalBlocks >> 8) & 0xFF);
    return size;
}

void firmware_::advance() {
    // The last block stays current however often this is called.
    if (currentBlock < totalBlocks - 1) ++currentBlock;
}

// A second call releases nothing, as the members are reset. The mapping is released with the size
// in status_, which must therefore still be that of this file.
void firmware_::Close() {
    if (image_) munmap(const_cast<uint8_t*>(image_), (size_t)status_.st_size);
    image_ = nullptr;
    table_.clear();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    statusKnown_ = false;
    state_ = kIdle;
    source = QoFwmimageSource::kSourceUnknown;
}

int firmware_::convertFirmwareSource(int value) { return value >= 0 && value <= 4 ? value : 5; }

bool firmware_::revisionFromName(const std::string& filePath, std::string* revision) {
    const size_t slash = filePath.rfind('/');
    std::string base = slash == std::string::npos ? filePath : filePath.substr(slash + 1);
    const size_t dot = base.find('.');
    // At least four characters must follow the first two, or the substr calls below would throw.
    // AB010203.bin gives 01.02.03; what follows the first dot is ignored.
    if (dot == std::string::npos || dot < 6) return false;
    const std::string rest = base.substr(2, dot - 2);
    *revision = rest.substr(0, 2) + "." + rest.substr(2, 2) + "." + rest.substr(4);
    return true;
}
