// Reads a zip's central directory and refuses entries that could write outside the folder
// they are unpacked into or fill its partition: absolute names, ".." parts, anything but
// plain files and folders (judged by the mode bits whatever system the zip names), entries
// that do not unpack to what they state or share their bytes, and archives it cannot read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Reads n bytes at offset into out; false when they cannot all be read.
using QoFwZipReadAt = std::function<bool(uint64_t offset, unsigned char* out, size_t n)>;

// What the checks learnt of an archive.
struct QoFwZipContents {
    std::vector<std::string> names;
    uint64_t unpackedBytes = 0;  // the entries' stated sizes added up
};

enum class QoFwZipVerdict {
    kSafe,      // every entry passed; each deflated one was unpacked in memory to its stated size
    kUnsafe,    // an entry or the archive itself is refused
    kTooLarge,  // safe in form, but its entries state more than maxBytes in all (unpackedBytes is set)
};

// The checks over an archive of size bytes read through readAt; why says what was wrong.
QoFwZipVerdict qo_fw_zip_check(uint64_t size, const QoFwZipReadAt& readAt, uint64_t maxBytes, std::string* why,
                               QoFwZipContents* contents);
QoFwZipVerdict qo_fw_zip_file_check(const std::string& zip, uint64_t maxBytes, std::string* why,
                                    QoFwZipContents* contents);

// The checks on a zip file without a size limit: true when every entry is safe; the names
// and the unpacked size are stored when asked for.
bool qo_fw_zip_entries_safe(const std::string& zip, std::string* why = nullptr,
                            std::vector<std::string>* names = nullptr, uint64_t* unpackedBytes = nullptr);
