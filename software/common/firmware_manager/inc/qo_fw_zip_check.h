// Reads a zip's central directory and refuses entries that could write outside the folder
// they are unpacked into or fill its partition: absolute names, ".." parts, anything but
// plain files and folders (judged by the mode bits whatever system the zip names), entries
// that unpack to more than they state, and archives it cannot read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Reads n bytes at offset into out; false when they cannot all be read.
using QoFwZipReadAt = std::function<bool(uint64_t offset, unsigned char* out, size_t n)>;

// What the checks learnt of an archive that passed them.
struct QoFwZipContents {
    std::vector<std::string> names;
    uint64_t unpackedBytes = 0;  // the entries' stated sizes added up, each confirmed by unpacking it in memory
};

// The checks over an archive of size bytes read through readAt: true when every entry is
// safe; why says what was wrong otherwise.
bool qo_fw_zip_check(uint64_t size, const QoFwZipReadAt& readAt, std::string* why, QoFwZipContents* contents);

// The same checks on a zip file; the names are stored when a list is given.
bool qo_fw_zip_entries_safe(const std::string& zip, std::string* why = nullptr,
                            std::vector<std::string>* names = nullptr, uint64_t* unpackedBytes = nullptr);
