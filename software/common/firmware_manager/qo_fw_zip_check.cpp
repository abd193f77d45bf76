#include "qo_fw_zip_check.h"

#include <algorithm>
#include <cstdint>
#include <fstream>

namespace {

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kEntrySignature = 0x02014b50;
constexpr size_t kEndSize = 22;
constexpr size_t kEntrySize = 46;
constexpr unsigned kHostUnix = 3;
constexpr uint32_t kTypeMask = 0170000;
constexpr uint32_t kTypeLink = 0120000;

uint32_t le16(const unsigned char* p) { return p[0] | (p[1] << 8); }
uint32_t le32(const unsigned char* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

bool fail(std::string* why, const std::string& text) {
    if (why) *why = text;
    return false;
}

// A name that stays inside the folder: relative, without "..", without a drive prefix.
bool nameSafe(const std::string& name) {
    if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
    if (name.size() >= 2 && name[1] == ':') return false;
    if (name.find('\0') != std::string::npos) return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos) end = name.size();
        if (name.compare(start, end - start, "..") == 0 && end - start == 2) return false;
        start = end + 1;
    }
    return true;
}

}  // namespace

bool qo_fw_zip_entries_safe(const std::string& zip, std::string* why, std::vector<std::string>* names) {
    std::ifstream in(zip, std::ios::binary);
    if (!in) return fail(why, "cannot open the archive");
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < std::streamoff(kEndSize)) return fail(why, "not a zip archive");
    // The end record sits in the last 22 bytes plus a comment of at most 65535.
    const std::streamoff tailSize = std::min<std::streamoff>(size, kEndSize + 65535);
    std::vector<unsigned char> tail(static_cast<size_t>(tailSize));
    in.seekg(size - tailSize);
    if (!in.read(reinterpret_cast<char*>(tail.data()), tailSize)) return fail(why, "cannot read the archive");
    size_t end = std::string::npos;
    for (size_t i = tail.size() - kEndSize + 1; i-- > 0;) {
        if (le32(&tail[i]) == kEndSignature && i + kEndSize + le16(&tail[i + 20]) == tail.size()) {
            end = i;
            break;
        }
    }
    if (end == std::string::npos) return fail(why, "no end-of-archive record");
    const uint32_t count = le16(&tail[end + 10]);
    const uint32_t dirSize = le32(&tail[end + 12]);
    const uint32_t dirOffset = le32(&tail[end + 16]);
    if (count == 0xffff || dirSize == 0xffffffff || dirOffset == 0xffffffff)
        return fail(why, "64-bit archives are not accepted");
    if (std::streamoff(dirOffset) + dirSize > size - tailSize + std::streamoff(end))
        return fail(why, "central directory out of range");
    std::vector<unsigned char> dir(dirSize);
    in.seekg(dirOffset);
    if (dirSize && !in.read(reinterpret_cast<char*>(dir.data()), dirSize)) return fail(why, "cannot read the directory");
    size_t pos = 0;
    for (uint32_t n = 0; n < count; ++n) {
        if (pos + kEntrySize > dir.size() || le32(&dir[pos]) != kEntrySignature)
            return fail(why, "damaged central directory");
        const unsigned host = dir[pos + 5];
        const size_t nameLen = le16(&dir[pos + 28]);
        const size_t extraLen = le16(&dir[pos + 30]);
        const size_t commentLen = le16(&dir[pos + 32]);
        const uint32_t attributes = le32(&dir[pos + 38]);
        if (pos + kEntrySize + nameLen + extraLen + commentLen > dir.size())
            return fail(why, "damaged central directory");
        const std::string name(reinterpret_cast<const char*>(&dir[pos + kEntrySize]), nameLen);
        if (!nameSafe(name)) return fail(why, "unsafe entry name");
        if (host == kHostUnix && ((attributes >> 16) & kTypeMask) == kTypeLink)
            return fail(why, "link entry " + name);
        if (names) names->push_back(name);
        pos += kEntrySize + nameLen + extraLen + commentLen;
    }
    return true;
}
