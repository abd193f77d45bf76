// The communication log: each request as received and each reply as built, one file per
// instance, turned over every hour and at 1 MB. Bodies pass through the shared redaction (PINs,
// passwords, session tokens), since the archives leave the controller; lengths stay real.
#include "wg_com_log.h"

#include <syslog.h>

#include <algorithm>
#include <sstream>
#include <string>

#include "qo_clock.h"
#include "qo_log_file_manager.h"
#include "qo_log_redact.h"
#include "qo_settings.h"
#include "qo_time_str.h"

namespace {

// Caps that keep a flood of requests from filling the data partition: the first 1 KB of a
// body, a file turned over at 1 MB as well as every hour, and a week of hourly archives.
constexpr size_t kBodyBytes = 1024;
constexpr size_t kFileBytes = 1024 * 1024;
constexpr size_t kArchives = 7 * 24 + 24;

std::string now() {
    std::string text;
    qo_get_time_str(text);
    return text;
}

// The body as logged: redacted whole first (a cut must not split a secret out of sight of
// the redaction), then cut to its first kilobyte with a mark.
std::string loggedBody(const std::string& body) {
    std::string text = qo_redact::forLog(body);
    if (text.size() > kBodyBytes) {
        const size_t whole = text.size();
        text.resize(kBodyBytes);
        text += "... [cut: " + std::to_string(whole) + " bytes in all]";
    }
    return text;
}

// The entries are built in plain strings: they are written for every request, pages included.
void requestEntry(std::string& entry, const std::string& stamp, const std::string& method, const std::string& uri,
                  const std::string& query, const std::string& body) {
    entry += stamp;
    entry += '\n';
    entry += method;
    entry += ' ';
    entry += uri;
    if (!query.empty()) {
        entry += '?';
        entry += query;
    }
    entry += " HTTP/1.1\nContent-Length: ";
    entry += std::to_string(body.size());
    entry += '\n';
    if (!body.empty()) {
        entry += loggedBody(body);
        entry += '\n';
    }
    entry += "\n\n";
}

// Nothing for -2 (false).
bool replyEntry(std::string& entry, const std::string& stamp, int result, const std::string& reply, size_t length) {
    if (result == -2) return false;
    entry += stamp;
    entry += '\n';
    bool withBody = true;
    auto status = [&](const char* text, const std::string& count) {
        entry += "HTTP/1.1 ";
        entry += text;
        entry += "\nContent-Length: ";
        entry += count;
        entry += '\n';
    };
    switch (result) {
        case 0: status("200 OK", std::to_string(length)); break;
        case -10: status("401 Unauthorized", std::to_string(length)); break;
        case -5: status("500 Internal Server Error", std::to_string(length)); break;
        case -4: status("400 Bad Request", std::to_string(length)); break;
        case -8:
            status("200 OK", std::to_string(length));
            withBody = false;
            break;
        case -1:
        case -7:
            entry += "HTTP/1.1 204 No Content\n";
            withBody = false;
            break;
        case -3:
            entry += "Err\n";
            withBody = false;
            break;
        default: status(std::to_string(result).c_str(), std::to_string((unsigned long)length)); break;
    }
    if (withBody && !reply.empty()) {
        entry += loggedBody(reply.substr(0, reply.find('\0')));
        entry += '\n';
    }
    entry += "\n---\n";
    return true;
}

}  // namespace

WgComLog::WgComLog() = default;
WgComLog::~WgComLog() = default;

void WgComLog::start(const char* fileName) {
    file_ = std::make_unique<QoUtilLogFileManager>(ArchivePerHour);
    // The manager makes the folder itself (one level, in process).
    file_->setLogName(qo::path("/vum/data/logs/wg"), fileName);
    file_->setLogFileHeader(std::string("Ravaz Azoro Dudeve Communication Log - version ") + "0.1" + "\n");
    file_->setSizeLimits(kFileBytes, kArchives);
    file_->enableLogging();
    std::stringstream marker;
    marker << now() << "\n---\n";
    *file_ << marker;
}

void WgComLog::request(uint64_t, const std::string& method, const std::string& uri, const std::string& query,
                       const std::string& body) {
    if (!file_) return;
    // One write (and one flush) per entry.
    std::string entry;
    requestEntry(entry, now(), method, uri, query, body);
    *file_ << entry;
}

void WgComLog::reply(int result, const std::string& reply, size_t length) {
    if (!file_) return;
    std::string entry;
    if (replyEntry(entry, now(), result, reply, length)) *file_ << entry;
}

std::string WgComLog::turnHour(time_t now) {
    std::string closing;
    if (now / 3600 == hour_) return closing;
    for (const auto& share : shares_) {
        if (share.second.over == 0) continue;
        std::string stamp;
        qo_format_time_str(now, stamp);
        closing += stamp + "\n" + std::to_string(share.second.over) + " exchanges of " +
                   (share.first.empty() ? std::string("other addresses") : share.first) +
                   " not written: its share of the hour was spent\n---\n";
    }
    shares_.clear();
    hour_ = now / 3600;
    return closing;
}

WgComLog::Share& WgComLog::shareOf(const std::string& address) {
    auto found = shares_.find(address);
    if (found != shares_.end()) return found->second;
    // An address past the table's bound shares the others' entry: a client with many
    // addresses still writes a bounded amount.
    if (shares_.size() >= kShares) return shares_[std::string()];
    return shares_[address];
}

// Both entries reach the file in one write: one flush a request, and no other thread's entry
// between them.
void WgComLog::exchange(const std::string& address, uint64_t, const std::string& method, const std::string& uri,
                        const std::string& query, const std::string& body, int result, const std::string& reply,
                        size_t length) {
    if (!file_) return;
    std::string whole;
    {
        std::lock_guard<std::mutex> guard(shareLock_);
        whole = turnHour(qo_clock_time(nullptr));
        Share& share = shareOf(address);
        // Past its share an address is only counted, as the log said: nothing of its
        // exchanges is built until the hour is over (a flood would pay for each entry dropped).
        if (share.over > 0) {
            ++share.over;
        } else {
            const std::string stamp = now();
            const size_t before = whole.size();
            whole.reserve(before + 256 + std::min(body.size(), kBodyBytes) + std::min(reply.size(), kBodyBytes));
            requestEntry(whole, stamp, method, uri, query, body);
            replyEntry(whole, stamp, result, reply, length);
            const size_t bytes = whole.size() - before;
            if (share.bytes + bytes > kShareBytes) {
                whole.resize(before);
                // The first exchange past the share says so; the hour's end gives the count.
                ++share.over;
                // An address past the table's bound spends the shared entry: it speaks for all of them.
                const bool own = !address.empty() && shares_.count(address) != 0;
                whole += stamp + "\nthe exchanges of " + (own ? address : std::string("other addresses")) +
                         " are counted, not written, until the hour is over: its share was spent\n---\n";
            } else {
                share.bytes += bytes;
            }
        }
    }
    if (!whole.empty()) *file_ << whole;
}
