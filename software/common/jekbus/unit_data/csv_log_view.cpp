/*
 * Loads a file into memory once, in the constructor, and answers all line questions from that
 * buffer, so later changes to the file go unseen. Callers must test ok() first: after a read error
 * the buffer may hold only the beginning.
 */
#include "csv_log_view.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

CsvLogView::CsvLogView(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat info {};
    if (fstat(fd, &info) == 0) {
        // What the file held when examined: only the bridge writes it, on this thread.
        const size_t room = (size_t)info.st_size;
        data_.reset(new char[room + 1]);  // never of size 0
        ok_ = true;
        while (size_ < room) {
            const ssize_t n = read(fd, data_.get() + size_, room - size_);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) ok_ = false;
            // Zero bytes means the file ended sooner than its examined size; ok_ stays true and
            // size_ is what was read.
            if (n <= 0) break;
            size_ += (size_t)n;
        }
    }
    close(fd);
}

long CsvLogView::lineCount() const {
    if (size_ == 0) return 0;
    const char* const begin = data_.get();
    long feeds = 0;
    for (const char* at = begin; (at = static_cast<const char*>(std::memchr(at, '\n', size_ - (size_t)(at - begin))));
         ++at)
        ++feeds;
    // "a\nb" has one feed and counts 2 lines; "a\nb\n" has two and also counts 2.
    return begin[size_ - 1] == '\n' ? feeds : feeds + 1;
}

size_t CsvLogView::lineStart(long index) const {
    const char* const begin = data_.get();
    size_t at = 0;
    for (long i = 0; i < index && at < size_; ++i) {
        const void* feed = std::memchr(begin + at, '\n', size_ - at);
        at = feed ? (size_t)(static_cast<const char*>(feed) - begin) + 1 : size_;
    }
    return at;
}
