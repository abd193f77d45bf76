// The communication log: each request as received and each reply as built, one file per
// instance, turned over every hour and at 1 MB. Bodies pass through the shared redaction (PINs,
// passwords, session tokens), since the archives leave the controller; lengths stay real.
#include <syslog.h>

#include <sstream>

#include "WebserverGateway.h"
#include "qo_log_redact.h"
#include "qo_settings.h"
#include "qo_time_str.h"

namespace {

// Caps that keep a flood of requests from filling the data partition: the first 1 KB of a
// body, a file turned over at 1 MB as well as every hour, and a week of hourly archives.
constexpr size_t kBodyBytes = 1024;
constexpr size_t kFileBytes = 1024 * 1024;
constexpr size_t kArchives = 7 * 24 + 24;

// While a serving thread logs one exchange, its entries gather here and reach the file in
// one write: one flush a request, and no other thread's entry between them.
thread_local std::string* exchange = nullptr;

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

}  // namespace

void WebserverGateway::mrs_com_log_start() {
    mrs_logger = std::make_unique<QoUtilLogFileManager>(ArchivePerHour);
    const char* name = remoteWebserver == WGW_REMOTE  ? "mrs_com_remote.log"
                       : remoteWebserver == WGW_WIFID ? "mrs_com_wifid.log"
                                                      : "mrs_com_local.log";
    // The manager makes the folder itself (one level, in process).
    mrs_logger->setLogName(qo::path("/vum/data/logs/wg"), name);
    mrs_logger->setLogFileHeader(std::string("Ravaz Azoro Dudeve Communication Log - version ") + "0.1" + "\n");
    mrs_logger->setSizeLimits(kFileBytes, kArchives);
    mrs_logger->enableLogging();
    std::stringstream marker;
    marker << now() << "\n---\n";
    *mrs_logger << marker;
}

void WebserverGateway::mrs_com_log_req(uint64_t, const std::string& method, const std::string& uri,
                                       const std::string& query, const std::string& body) {
    if (!mrs_logger) return;
    std::stringstream entry;
    entry << now() << "\n" << method << " " << uri;
    if (!query.empty()) entry << "?" << query;
    entry << " HTTP/1.1\nContent-Length: " << body.size() << "\n";
    // One write (and one flush) per entry.
    if (!body.empty()) entry << loggedBody(body) << "\n";
    entry << "\n\n";
    mrs_com_log_write(entry);
}

void WebserverGateway::mrs_com_log_res(int result, const std::string& reply, size_t length) {
    if (!mrs_logger || result == -2) return;
    std::stringstream entry;
    entry << now() << "\n";
    bool withBody = true;
    auto status = [&](const char* text) { entry << "HTTP/1.1 " << text << "\nContent-Length: " << length << "\n"; };
    switch (result) {
        case 0: status("200 OK"); break;
        case -10: status("401 Unauthorized"); break;
        case -5: status("500 Internal Server Error"); break;
        case -4: status("400 Bad Request"); break;
        case -8:
            status("200 OK");
            withBody = false;
            break;
        case -1:
        case -7:
            entry << "HTTP/1.1 204 No Content\n";
            withBody = false;
            break;
        case -3:
            entry << "Err\n";
            withBody = false;
            break;
        default: entry << "HTTP/1.1 " << result << "\nContent-Length: " << (unsigned long)length << "\n"; break;
    }
    if (withBody && !reply.empty()) entry << loggedBody(reply.substr(0, reply.find('\0'))) << "\n";
    entry << "\n---\n";
    mrs_com_log_write(entry);
}

void WebserverGateway::mrs_com_log_write(std::stringstream& entry) {
    if (exchange) *exchange += entry.str();
    else *mrs_logger << entry;
}

void WebserverGateway::mrs_com_log_exchange(uint64_t connId, const std::string& method, const std::string& uri,
                                            const std::string& query, const std::string& body, int result,
                                            const std::string& reply, size_t length) {
    if (!mrs_logger) return;
    std::string whole;
    exchange = &whole;
    mrs_com_log_req(connId, method, uri, query, body);
    mrs_com_log_res(result, reply, length);
    exchange = nullptr;
    *mrs_logger << whole;
}
