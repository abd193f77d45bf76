/*
 * Keeps five short text fields and a table of board records, and turns them into an enciphered
 * block and back. formPacket() lays them out as bytes, enciphers them as little-endian words and
 * refuses to work until received_ is set. updateMembers() sets it after deciphering a block, from
 * which it takes one field, none or everything, as the selector behind the records says. Both
 * directions use TEA on pairs of words, with the key read in the constructor.
 */
#include "sysPROT_data.h"

#include <syslog.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "qo_settings.h"

namespace {

constexpr uint32_t kDelta = 0x9E3779B9u;

// Gives the same result whatever the host's byte order or the pointer's alignment: 78 56 34 12
// becomes 0x12345678.
uint32_t wordAt(const uint8_t* bytes) {
    return (uint32_t)bytes[0] | ((uint32_t)bytes[1] << 8) | ((uint32_t)bytes[2] << 16) | ((uint32_t)bytes[3] << 24);
}

void putWord(uint8_t* bytes, uint32_t word) {
    for (int i = 0; i < 4; ++i) bytes[i] = (uint8_t)(word >> (8 * i));
}

std::vector<uint32_t> toWords(const uint8_t* bytes, int length) {
    std::vector<uint32_t> words((size_t)length / 4);
    for (size_t i = 0; i < words.size(); ++i) words[i] = wordAt(bytes + 4 * i);
    return words;
}

// updateMembers() uses selector / 3 as an index into fields_, so an unlisted number must be turned
// away before that.
bool knownSelector(uint32_t selector) {
    for (uint32_t known : {0u, 3u, 6u, 9u, 12u, 15u, 68u})
        if (selector == known) return true;
    return false;
}

}  // namespace

sysPROT_data::sysPROT_data() {
    const std::string& key = qo::settings().boardTeaKey;
    // Four words are read, so the key setting must hold at least 16 bytes.
    for (int i = 0; i < 4; ++i) key_[i] = wordAt(reinterpret_cast<const uint8_t*>(key.data()) + 4 * i);
}

void sysPROT_data::encrypt(uint32_t* pair, const uint32_t* key) {
    uint32_t y = pair[0], z = pair[1], sum = 0;
    for (int cycle = 0; cycle < 32; ++cycle) {
        sum += kDelta;
        y += ((z << 4) + key[0]) ^ (z + sum) ^ ((z >> 5) + key[1]);
        // Uses the y just changed, which is why decrypt() has to undo z before y.
        z += ((y << 4) + key[2]) ^ (y + sum) ^ ((y >> 5) + key[3]);
    }
    pair[0] = y;
    pair[1] = z;
}

void sysPROT_data::decrypt(uint32_t* pair, const uint32_t* key) {
    // The sum that encrypt() ends with: 32 times kDelta, cut to 32 bits.
    uint32_t y = pair[0], z = pair[1], sum = 0xC6EF3720u;
    for (int cycle = 0; cycle < 32; ++cycle) {
        z -= ((y << 4) + key[2]) ^ (y + sum) ^ ((y >> 5) + key[3]);
        y -= ((z << 4) + key[0]) ^ (z + sum) ^ ((z >> 5) + key[1]);
        sum -= kDelta;
    }
    pair[0] = y;
    pair[1] = z;
}

// Enciphers each pair, then shifts the second words, n / 2 times over, so that every pair comes to
// affect every other. A count that is odd or not positive leaves the words unchanged, with no
// error.
void sysPROT_data::encrypt(int n, uint32_t* words, const uint32_t* key) {
    if (n <= 0 || n % 2) return;
    for (int pass = 0; pass < n / 2; ++pass) {
        for (int j = 0; j < n / 2; ++j) encrypt(words + 2 * j, key);
        // Second words move one pair forward, the last to the front.
        const uint32_t last = words[n - 1];
        // Runs from the end down, so each word is copied before it is overwritten. Six words a b c
        // d e f become a f c b e d.
        for (int j = n / 2 - 1; j >= 1; --j) words[2 * j + 1] = words[2 * j - 1];
        words[1] = last;
    }
}

void sysPROT_data::decrypt(int n, uint32_t* words, const uint32_t* key) {
    if (n <= 0 || n % 2) return;
    for (int pass = 0; pass < n / 2; ++pass) {
        // Undoes one pass backwards, the shift first and the cipher after it: a f c b e d becomes
        // a b c d e f again.
        const uint32_t first = words[1];
        for (int j = 0; j + 1 < n / 2; ++j) words[2 * j + 1] = words[2 * j + 3];
        words[n - 1] = first;
        for (int j = 0; j < n / 2; ++j) decrypt(words + 2 * j, key);
    }
}

std::string sysPROT_data::field(SYSPROT_FIELD_OFFSET which) const {
    const char* text = fields_[which / 3];
    return std::string(text, strnlen(text, kFieldLength));
}

// True only if the stored text changed; a refused selector and an unchanged text both give false.
// Text beyond kFieldLength is cut off.
bool sysPROT_data::setField(SYSPROT_FIELD_OFFSET which, const std::string& text) {
    if (which % 3 || which > SYSPROT_SYSTEM_ID) return false;
    char value[kFieldLength + 1] = {};
    std::memcpy(value, text.data(), std::min(text.size(), (size_t)kFieldLength));
    char* target = fields_[which / 3];
    if (std::memcmp(target, value, sizeof value) == 0) return false;
    std::memcpy(target, value, sizeof value);
    unsent_ = true;
    return true;
}

// On failure returns -1 and leaves out and *length untouched. The capacity must exceed the packet
// size; an equal one is refused.
int sysPROT_data::formPacket(unsigned char* out, int* length, SYSPROT_FIELD_OFFSET selector, int capacity) {
    if (!received_ || boardCount_ <= 0) {
        syslog(LOG_ERR, "%s[%d]: recvd once= %d or No JEK avail\n", "formPacket", 406, received_);
        return -1;
    }
    if (boardCount_ > kMaxBoards) boardCount_ = kMaxBoards;
    const int n = boardCount_;
    // The 40 are 32 bytes ahead of the records, four for the selector and four that start with
    // 0xFA.
    const int size = 40 + kBoardRecord * n;
    if (capacity <= size) {
        syslog(LOG_ERR, "%s[%d]: Error len = %d", "formPacket", 447, size);
        return -1;
    }
    uint8_t plain[40 + kBoardRecord * kMaxBoards] = {};
    for (int f = 0; f < 5; ++f) std::memcpy(plain + kFieldLength * f, fields_[f], kFieldLength);
    plain[30] = (uint8_t)n;
    // The last byte of each record is not copied and stays zero.
    for (int k = 0; k < n; ++k) std::memcpy(plain + 32 + kBoardRecord * k, boardRecord(k), kBoardRecord - 1);
    // Must directly follow the records, since updateMembers() finds the selector from the board
    // count.
    putWord(plain + 32 + kBoardRecord * n, (uint32_t)selector);
    plain[36 + kBoardRecord * n] = 0xFA;
    std::vector<uint32_t> words = toWords(plain, size);
    encrypt((int)words.size(), words.data(), key_);
    for (size_t i = 0; i < words.size(); ++i) putWord(out + 4 * i, words[i]);
    *length = size;
    syslog(LOG_DEBUG, "%s[%d]: len = %d", "formPacket", 444, size);
    return 0;
}

// Returns -1 only for an unknown selector. A refused length gives 0, as success does, and changes
// no member. The cipher needs whole pairs of words, hence the multiple of 8; the shortest accepted
// block has 40 bytes.
int sysPROT_data::updateMembers(const unsigned char* block, int length) {
    if (!block || length <= 32 || length % 8) {
        syslog(LOG_ERR, "sysPROT_data::updateMembers  recv length %d", length);
        return 0;
    }
    std::vector<uint32_t> words = toWords(block, length);
    decrypt((int)words.size(), words.data(), key_);
    std::vector<uint8_t> plain((size_t)length);
    for (size_t i = 0; i < words.size(); ++i) putWord(plain.data() + 4 * i, words[i]);

    // The count is a signed byte from outside: a negative one means no records, and only
    // records lying wholly inside the block are taken.
    const int claimed = std::max(0, (int)(int8_t)plain[30]);
    const int end = 32 + kBoardRecord * claimed;
    // A block that ends with its records has no selector and is taken as a full update.
    if (length > end) {
        const uint32_t selector = wordAt(plain.data() + end);
        if (!knownSelector(selector)) return -1;
        if (selector != SYSPROT_ALL) {
            if (selector != SYSPROT_NONE)
                std::memcpy(fields_[selector / 3], plain.data() + selector * 2, kFieldLength);
            received_ = 1;
            return 0;
        }
    }
    received_ = 1;
    for (int f = 0; f < 5; ++f) std::memcpy(fields_[f], plain.data() + kFieldLength * f, kFieldLength);
    const int inside = std::min(claimed, (length - 32) / kBoardRecord);
    // With no records claimed the old table stays allocated, but boardCount_ becomes 0.
    if (claimed >= 1) {
        boards_.reset(new uint8_t[(size_t)std::max(inside, 1) * kBoardRecord]());
        for (int k = 0; k < inside; ++k) std::memcpy(boards_.get() + kBoardRecord * k, plain.data() + 32 + kBoardRecord * k, kBoardRecord - 1);
    }
    boardCount_ = (int8_t)inside;
    return 0;
}
