// A log file read whole for one record's work: its line count and the bytes a replacement
// copies. Read into an uninitialised buffer sized from the file (a mapping would cost more:
// its unmapping flushes every processor's TLB).
#pragma once

#include <cstddef>
#include <memory>
#include <string>

class CsvLogView {
public:
    explicit CsvLogView(const std::string& path);
    CsvLogView(const CsvLogView&) = delete;
    CsvLogView& operator=(const CsvLogView&) = delete;

    // False when the file could not be opened or read.
    bool ok() const { return ok_; }
    const char* data() const { return data_.get(); }
    size_t size() const { return size_; }
    // Lines of the file; a last line without a line feed counts.
    long lineCount() const;
    // Offset of the first byte of line `index` (from 0); size() when the file has fewer lines.
    size_t lineStart(long index) const;

private:
    std::unique_ptr<char[]> data_;
    size_t size_ = 0;
    bool ok_ = false;
};
