/*
 * Keeps pages in memory under one lock and within a total number of bytes. The caller of find sets
 * how old a page may be; one too old stays until keep replaces it or empties the cache.
 */
#include "wg_page_cache.h"

bool WgPageCache::find(const std::string& key, std::chrono::milliseconds freshness, Page& page) {
    std::lock_guard<std::mutex> guard(lock_);
    const auto found = pages_.find(key);
    if (found == pages_.end() || Clock::now() - found->second.read >= freshness) return false;
    page = found->second.page;
    return true;
}

void WgPageCache::keep(const std::string& key, const Page& page) {
    const size_t size = key.size() + page.body.size() + page.file.size();
    // An entry larger than the whole cache would not fit even after clearing it.
    if (page.body.size() > largest_ || size > total_) return;
    std::lock_guard<std::mutex> guard(lock_);
    const auto found = pages_.find(key);
    if (found != pages_.end()) {
        // The old entry's bytes go before the erase, while its sizes can still be read.
        bytes_ -= key.size() + found->second.page.body.size() + found->second.page.file.size();
        pages_.erase(found);
    }
    // Full: start over; the pages in use come back with their next request.
    if (bytes_ + size > total_) {
        pages_.clear();
        bytes_ = 0;
    }
    pages_[key] = Held{page, Clock::now()};
    bytes_ += size;
}
