/*
 * Judges a zip archive without writing any of it to disk. The check finds the end record, walks
 * the central directory against the local headers, refuses overlapping entries, compares the
 * stated total with the limit, and last unpacks the deflated entries in memory. The cheap checks
 * come first, and later steps rely on the ranges the earlier ones have proved. All bytes come
 * through a read callback, so the check does not depend on where the archive lies; the file
 * variant supplies one that reads from an open descriptor.
 */
#include "qo_fw_zip_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kEntrySignature = 0x02014b50;
constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr size_t kEndSize = 22;
constexpr size_t kEntrySize = 46;
constexpr size_t kLocalSize = 30;
constexpr uint32_t kTypeMask = 0170000;
constexpr uint32_t kTypeFile = 0100000;
constexpr uint32_t kTypeFolder = 0040000;
constexpr uint32_t kFlagEncrypted = 0x0001;
constexpr uint32_t kFlagDescriptor = 0x0008;  // sizes follow the data; the local header holds zeros
constexpr uint32_t kMethodStored = 0;
constexpr uint32_t kMethodDeflated = 8;
constexpr uint32_t kZip64Marker = 0xffffffff;
constexpr size_t kChunk = 65536;

// Values are put together byte by byte, so neither the host's byte order nor alignment matters.
// The caller must have checked that the bytes exist.
uint32_t le16(const unsigned char* p) { return p[0] | (p[1] << 8); }
uint32_t le32(const unsigned char* p) {
    // Each byte is widened before the shift, because a top byte of 0x80 or more shifted by 24
    // would overflow an int.
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Stores the reason if the caller wants one; why may be null.
bool fail(std::string* why, const std::string& text) {
    if (why) *why = text;
    return false;
}

// A name that stays inside the folder: relative, without "..", without a drive prefix.
bool nameSafe(const std::string& name) {
    if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
    if (name.size() >= 2 && name[1] == ':') return false;
    // C functions stop at a NUL, so they would see a shorter name than the one checked here.
    if (name.find('\0') != std::string::npos) return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos) end = name.size();
        // Whole path parts are compared, with either slash as separator: "a/../b" is refused,
        // "a..b" passes. A trailing slash just gives an empty last part.
        if (name.compare(start, end - start, "..") == 0 && end - start == 2) return false;
        start = end + 1;
    }
    return true;
}

// unzip takes the upper half of the attributes as a Unix mode for many systems besides Unix
// (links among them), so the type bits count whatever system the entry names. No type bits
// at all is a plain entry of a system without them.
bool plainType(uint32_t attributes) {
    // A regular file of mode 0644 carries 0x81A40000, which gives type 0100000; a symbolic link
    // gives 0120000 and is refused.
    const uint32_t type = (attributes >> 16) & kTypeMask;
    return type == 0 || type == kTypeFile || type == kTypeFolder;
}

// Frees the zlib state on every way out of inflatesTo. It may be created only after inflateInit2
// has succeeded.
struct InflateEnd {
    z_stream* s;
    ~InflateEnd() { inflateEnd(s); }
};

// Unpacks one deflated entry in memory, as unzip will read it (its compressed bytes), and
// tells whether it ends with exactly its stated size.
bool inflatesTo(const QoFwZipReadAt& readAt, uint64_t data, uint64_t compressed, uint64_t stated) {
    z_stream s{};
    // Negative window bits select raw deflate data, since zip entries carry no zlib header.
    if (inflateInit2(&s, -MAX_WBITS) != Z_OK) return false;
    InflateEnd end{&s};
    // Both buffers keep their size, so memory use does not grow with the entry.
    std::vector<unsigned char> in(kChunk), out(kChunk);
    uint64_t read = 0, produced = 0;
    for (;;) {
        if (s.avail_in == 0) {
            if (read == compressed) return false;  // cut short
            const size_t n = size_t(std::min<uint64_t>(kChunk, compressed - read));
            if (!readAt(data + read, in.data(), n)) return false;
            read += n;
            s.next_in = in.data();
            s.avail_in = uInt(n);
        }
        s.next_out = out.data();
        s.avail_out = uInt(out.size());
        const int status = inflate(&s, Z_NO_FLUSH);
        produced += out.size() - s.avail_out;
        // Stops at the first chunk past the stated size, so an entry that unpacks to far more
        // costs little time.
        if (produced > stated) return false;
        if (status == Z_STREAM_END) return produced == stated;
        // Z_BUF_ERROR only means that no progress was possible with the present buffers, which the
        // next round renews.
        if (status != Z_OK && status != Z_BUF_ERROR) return false;  // damaged
    }
}

// What the later passes need of an entry: local is the offset of its local header, data that of
// its first packed byte, so its bytes end at data + compressed.
struct Entry {
    std::string name;
    uint32_t method;
    uint64_t data, compressed, stated, local;
};

}  // namespace

QoFwZipVerdict qo_fw_zip_check(uint64_t size, const QoFwZipReadAt& readAt, uint64_t maxBytes, std::string* why,
                               QoFwZipContents* contents) {
    // Records the reason and yields the verdict, so that each refusal is a single return.
    const auto unsafe = [why](const std::string& text) {
        fail(why, text);
        return QoFwZipVerdict::kUnsafe;
    };
    // This also keeps the subtraction of kEndSize in the search below from wrapping.
    if (size < kEndSize) return unsafe("not a zip archive");
    // The end record sits in the last 22 bytes plus a comment of at most 65535.
    const uint64_t tailSize = std::min<uint64_t>(size, kEndSize + 65535);
    std::vector<unsigned char> tail(static_cast<size_t>(tailSize));
    if (!readAt(size - tailSize, tail.data(), tail.size())) return unsafe("cannot read the archive");
    size_t end = std::string::npos;
    // Searches backwards from the last possible place. The comment length must lead exactly to the
    // end of the file, so a chance signature elsewhere rarely matches: in a 100-byte archive
    // without comment, 78 + 22 + 0 = 100.
    for (size_t i = tail.size() - kEndSize + 1; i-- > 0;) {
        if (le32(&tail[i]) == kEndSignature && i + kEndSize + le16(&tail[i + 20]) == tail.size()) {
            end = i;
            break;
        }
    }
    if (end == std::string::npos) return unsafe("no end-of-archive record");
    if (le16(&tail[end + 4]) != 0 || le16(&tail[end + 6]) != 0 || le16(&tail[end + 8]) != le16(&tail[end + 10]))
        return unsafe("archives over several disks are not accepted");
    const uint32_t count = le16(&tail[end + 10]);
    const uint32_t dirSize = le32(&tail[end + 12]);
    const uint32_t dirOffset = le32(&tail[end + 16]);
    // These largest values say that the real number stands in a 64-bit record, which is not read
    // here.
    if (count == 0xffff || dirSize == kZip64Marker || dirOffset == kZip64Marker)
        return unsafe("64-bit archives are not accepted");
    const uint64_t endOffset = size - tailSize + end;
    // Added in 64 bits, since 0xfffffff0 + 0x20 would wrap to 0x10 in 32. It also bounds the
    // allocation below by the archive's own size.
    if (uint64_t(dirOffset) + dirSize > endOffset) return unsafe("central directory out of range");
    std::vector<unsigned char> dir(dirSize);
    // An archive with no entries has nothing to read here and ends as kSafe with an empty name
    // list.
    if (dirSize && !readAt(dirOffset, dir.data(), dirSize)) return unsafe("cannot read the directory");

    // First every entry's name, type and place, read from the directory and the local headers.
    std::vector<Entry> entries;
    uint64_t total = 0;
    size_t pos = 0;
    for (uint32_t n = 0; n < count; ++n) {
        // The fixed part must lie inside the directory before its fields are read; the variable
        // lengths found there are checked once known.
        if (pos + kEntrySize > dir.size() || le32(&dir[pos]) != kEntrySignature)
            return unsafe("damaged central directory");
        const uint32_t flags = le16(&dir[pos + 8]);
        const uint32_t method = le16(&dir[pos + 10]);
        const uint32_t compressed = le32(&dir[pos + 20]);
        const uint32_t stated = le32(&dir[pos + 24]);
        const size_t nameLen = le16(&dir[pos + 28]);
        const size_t extraLen = le16(&dir[pos + 30]);
        const size_t commentLen = le16(&dir[pos + 32]);
        const uint32_t disk = le16(&dir[pos + 34]);
        const uint32_t attributes = le32(&dir[pos + 38]);
        const uint32_t local = le32(&dir[pos + 42]);
        if (pos + kEntrySize + nameLen + extraLen + commentLen > dir.size())
            return unsafe("damaged central directory");
        const std::string name(reinterpret_cast<const char*>(&dir[pos + kEntrySize]), nameLen);
        if (!nameSafe(name)) return unsafe("unsafe entry name");
        if (!plainType(attributes)) return unsafe("entry " + name + " is neither a file nor a folder");
        if (flags & kFlagEncrypted) return unsafe("entry " + name + " is enciphered");
        if (method != kMethodStored && method != kMethodDeflated)
            return unsafe("entry " + name + " uses compression method " + std::to_string(method));
        if (compressed == kZip64Marker || stated == kZip64Marker || local == kZip64Marker || disk != 0)
            return unsafe("64-bit archives are not accepted");
        // The entry's local header and data lie before the directory and agree with it.
        unsigned char header[kLocalSize];
        if (uint64_t(local) + kLocalSize > dirOffset || !readAt(local, header, kLocalSize) ||
            le32(header) != kLocalSignature || le16(header + 8) != method)
            return unsafe("damaged entry " + name);
        if (!(flags & kFlagDescriptor) && (le32(header + 18) != compressed || le32(header + 22) != stated))
            return unsafe("entry " + name + " states other sizes in its own header");
        // Name and extra lengths are taken from the local header, as its extra field may differ
        // from the directory's. With local 0, a 17-byte name and 28 extra bytes, the data starts
        // at 75.
        const uint64_t data = uint64_t(local) + kLocalSize + le16(header + 26) + le16(header + 28);
        if (data + compressed > dirOffset) return unsafe("damaged entry " + name);
        // Stored bytes are written as they are, so equal sizes settle the matter and the entry
        // needs no unpacking later.
        if (method == kMethodStored && compressed != stated)
            return unsafe("entry " + name + " does not unpack to its stated " + std::to_string(stated) + " bytes");
        entries.push_back({name, method, data, compressed, stated, local});
        // Fewer than 65535 entries of less than 4 GiB each cannot overflow 64 bits.
        total += stated;
        pos += kEntrySize + nameLen + extraLen + commentLen;
    }
    // Entries sharing their bytes would unpack the same data again and again.
    std::vector<const Entry*> byPlace;
    // These pointers lead into entries, which must not grow from here on.
    for (const auto& e : entries) byPlace.push_back(&e);
    std::sort(byPlace.begin(), byPlace.end(), [](const Entry* a, const Entry* b) { return a->local < b->local; });
    // In sorted order, comparing neighbours is enough. An entry ending at 100 may be followed by
    // one at 100, but not by one at 90.
    for (size_t i = 1; i < byPlace.size(); ++i)
        if (byPlace[i - 1]->data + byPlace[i - 1]->compressed > byPlace[i]->local)
            return unsafe("entries " + byPlace[i - 1]->name + " and " + byPlace[i]->name + " overlap");
    // Tested ahead of the unpacking, so an oversized archive costs no inflate work. The caller
    // gets the total with this verdict, but no names.
    if (total > maxBytes) {
        fail(why, "it unpacks to " + std::to_string(total) + " bytes, over the limit of " + std::to_string(maxBytes));
        if (contents) contents->unpackedBytes = total;
        return QoFwZipVerdict::kTooLarge;
    }
    // Then each deflated entry unpacked in memory: unzip writes whatever it holds, whatever
    // size it states.
    for (const auto& e : entries)
        if (e.method == kMethodDeflated && !inflatesTo(readAt, e.data, e.compressed, e.stated))
            return unsafe("entry " + e.name + " does not unpack to its stated " + std::to_string(e.stated) + " bytes");
    // Names are handed out only after every check has passed, in directory order.
    if (contents) {
        contents->names.clear();
        for (const auto& e : entries) contents->names.push_back(e.name);
        contents->unpackedBytes = total;
    }
    return QoFwZipVerdict::kSafe;
}

QoFwZipVerdict qo_fw_zip_file_check(const std::string& zip, uint64_t maxBytes, std::string* why,
                                    QoFwZipContents* contents) {
    const int fd = ::open(zip.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fail(why, "cannot open the archive");
        return QoFwZipVerdict::kUnsafe;
    }
    struct stat st {};
    // Type and size come from the open descriptor that is also read, so renaming or replacing the
    // path meanwhile does not change which file is judged.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        fail(why, "not a zip archive");
        return QoFwZipVerdict::kUnsafe;
    }
    // Delivers all n bytes or fails. pread may return less than asked, so it is repeated from the
    // new offset; 0 means that the file ended early. The callback uses fd and so must not be
    // called after the close below.
    const QoFwZipReadAt readAt = [fd](uint64_t offset, unsigned char* out, size_t n) {
        while (n > 0) {
            const ssize_t got = ::pread(fd, out, n, off_t(offset));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            out += got;
            n -= size_t(got);
            offset += uint64_t(got);
        }
        return true;
    };
    const QoFwZipVerdict verdict = qo_fw_zip_check(uint64_t(st.st_size), readAt, maxBytes, why, contents);
    ::close(fd);
    return verdict;
}

// Checks without a size limit. The optional outputs are written only on success and keep their old
// values otherwise.
bool qo_fw_zip_entries_safe(const std::string& zip, std::string* why, std::vector<std::string>* names,
                            uint64_t* unpackedBytes) {
    QoFwZipContents contents;
    if (qo_fw_zip_file_check(zip, UINT64_MAX, why, &contents) != QoFwZipVerdict::kSafe) return false;
    if (names) *names = contents.names;
    if (unpackedBytes) *unpackedBytes = contents.unpackedBytes;
    return true;
}
