// Small static pages as read a moment ago, by their folder and path: a page read afresh for
// every request costs an open, a stat, a read and a close each time, most of a page request's
// own work. A page is served from here only while it is younger than the freshness the caller
// gives (a page changed on disk shows within it); pages above `largest` bytes are never held,
// and the whole stays under `total` bytes. Shared by the serving threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <unordered_map>

class WgPageCache {
public:
    struct Page {
        std::string body;
        std::string file;  // the file as opened (a folder's index.html), for its type
        time_t modified = 0;
    };

    WgPageCache(size_t largest, size_t total) : largest_(largest), total_(total) {}

    // A copy of the page when one read less than `freshness` ago is held.
    bool find(const std::string& key, std::chrono::milliseconds freshness, Page& page);
    // Holds the page just read (one too large is left out).
    void keep(const std::string& key, const Page& page);
    size_t largest() const { return largest_; }

private:
    using Clock = std::chrono::steady_clock;
    struct Held {
        Page page;
        Clock::time_point read;
    };
    const size_t largest_, total_;
    std::mutex lock_;
    std::unordered_map<std::string, Held> pages_;  // guarded by lock_
    size_t bytes_ = 0;                            // guarded by lock_
};
