// Any bytes as a firmware package's zip: the central-directory reader and the entry checks,
// in memory, with no unzip. An archive that passes must name only entries that stay inside
// the folder, and its stated sizes must add up to what the checks report.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qo_fw_zip_check.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

bool staysInside(const std::string& name) {
    if (name.empty() || name[0] == '/' || name[0] == '\\' || name.find('\0') != std::string::npos) return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos) end = name.size();
        if (end - start == 2 && name.compare(start, 2, "..") == 0) return false;
        start = end + 1;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QoFwZipReadAt readAt = [data, size](uint64_t offset, unsigned char* out, size_t n) {
        if (offset > size || n > size - offset) return false;
        std::memcpy(out, data + offset, n);
        return true;
    };
    // A limit small enough for the inputs to reach it.
    constexpr uint64_t kMaxBytes = 1 << 20;
    std::string why;
    QoFwZipContents contents;
    const QoFwZipVerdict verdict = qo_fw_zip_check(size, readAt, kMaxBytes, &why, &contents);
    if (verdict == QoFwZipVerdict::kUnsafe) {
        check(!why.empty());
        return 0;
    }
    if (verdict == QoFwZipVerdict::kTooLarge) {
        check(contents.unpackedBytes > kMaxBytes);
        return 0;
    }
    check(contents.unpackedBytes <= kMaxBytes);
    for (const auto& name : contents.names) check(staysInside(name));
    // Entries lie apart inside the archive and deflate gives at most 1032 bytes for one, so
    // what passed cannot state more than that.
    check(contents.unpackedBytes <= uint64_t(size) * 1032);
    return 0;
}
