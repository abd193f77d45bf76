/*
 * Supports the message queues and the JSON handling around them with free functions that keep no
 * state of their own. On the queue side, the limit is raised before a queue is opened, a receive
 * queue is flushed before its reader thread starts, and a size check tells whether more text still
 * fits in one message. On the JSON side, files are validated before they are parsed, paths ending
 * in a size request are split, and a log level carried in a document is applied. Failures are
 * mostly logged and reported through the return value.
 */
#include "qo_pushpull_utils.h"

#include "qo_crc32.h"
#include "qo_settings.h"

#include <sys/resource.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <exception>
#include <fstream>
#include <vector>

const uint32_t (&QO_PUSHPULL_CRC32_TABLE_04C11DB7)[256] = kQoCrc32Table.words;

// RLIMIT_MSGQUEUE is checked when a queue is created, so this has to run before mq_open. The
// result is ignored: if the process may not raise its hard limit, the open goes ahead under the
// old one.
void qo_set_mqueue_limits() {
    struct rlimit limit;
    limit.rlim_cur = 851968000;
    limit.rlim_max = 851968000;
    (void)setrlimit(RLIMIT_MSGQUEUE, &limit);
}

void qo_close_compared_queue(mqd_t queue) { (void)close(queue); }

void qo_handle_error_and_flush(mqd_t mq_descriptor) {
    if (mq_descriptor == (mqd_t)-1) {
        syslog(LOG_ERR, "Error in creating the queue. Error: %d", errno);
        return;
    }
    struct mq_attr attr {};
    if (mq_getattr(mq_descriptor, &attr) != 0) {
        syslog(LOG_ERR, "Unable to get queue attributes for descriptor: %d", (int)mq_descriptor);
        return;
    }
    // A receive fails with EMSGSIZE when the buffer is smaller than the queue's mq_msgsize, so the
    // size comes from the queue itself.
    std::vector<char> buffer(attr.mq_msgsize > 0 ? attr.mq_msgsize : 1);
    // A deadline already passed: another reader may take a counted message first, and the
    // flush must then stop instead of waiting for a new one.
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    long flushed = 0;
    // The count taken at the start bounds the loop, so a busy sender cannot keep it running. With
    // three counted and one taken by another reader, the third receive times out and two are
    // reported.
    while (flushed < attr.mq_curmsgs) {
        if (mq_timedreceive(mq_descriptor, buffer.data(), buffer.size(), nullptr, &now) < 0) break;
        ++flushed;
    }
    if (flushed > 0)
        syslog(LOG_DEBUG, "Flushed %d stale messages from queue %d", (int)flushed, (int)mq_descriptor);
}

bool qo_check_mqueue_limit(mqd_t mq_descriptor, int32_t packed_buff_length, int32_t new_buff_length) {
    struct mq_attr attr {};
    if (mq_getattr(mq_descriptor, &attr) != 0) return false;
    syslog(LOG_DEBUG, "qo_check_mqueue_limit : packed_buff_length = %ld, new_buff_length = %ld, attr.mq_msgsize = %ld",
           (long)packed_buff_length, (long)new_buff_length, (long)attr.mq_msgsize);
    // Strictly less, which leaves a byte for the terminating NUL that timedsend adds: with
    // mq_msgsize 8192, 8000 + 191 fits and 8000 + 192 does not. The 64-bit sum cannot overflow.
    bool fits = (int64_t)packed_buff_length + new_buff_length < (int64_t)attr.mq_msgsize;
    syslog(LOG_DEBUG, fits ? "qo_check_mqueue_limit : return true" : "qo_check_mqueue_limit : return false");
    return fits;
}

// Seconds on the monotonic clock, cut to whole microseconds. Good for intervals only; it cannot be
// compared with the CLOCK_REALTIME queue deadlines.
double qo_pushpull_get_timestamp() {
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + (double)(now.tv_nsec / 1000) * 0.000001;
}

uint32_t CalcCrc32(const std::string& text) {
    return QO_CRC_Calc(0xFFFFFFFFu, reinterpret_cast<const uint8_t*>(text.data()), (uint32_t)text.size(),
                       QO_PUSHPULL_CRC32_TABLE_04C11DB7);
}

bool DoesFileExist(std::string path) {
    std::ifstream file(path);
    return file.good();
}

// Returns nullptr for an unreadable or invalid file; otherwise the caller owns the tree and must
// release it with json_delete.
JSONNODE* ParseJsonFile(std::string path) {
    std::ifstream file(path);
    if (!file.is_open()) return nullptr;
    std::stringstream content;
    content << file.rdbuf();
    std::string text = content.str();
    if (!json_is_valid(text.c_str())) {
        syslog(LOG_ERR, "PushPull:%s@%d: JSON in file %s is invalid json", __func__, __LINE__, path.c_str());
        return nullptr;
    }
    return json_parse(text.c_str());
}

namespace {

// Whether the element is a plain decimal number (an array position), as stream extraction
// reads it: a number with no word after it.
bool isPlainNumber(const std::string& element, long& number) {
    // "12" passes, while "12ab" fails because "ab" is left over as a word.
    std::istringstream in(element);
    if (!(in >> number)) return false;
    std::string word;
    return !(in >> word);
}

}  // namespace

// Walks the elements after the leading slash, remembering the last non-empty one. "/a/b/size"
// returns true with node_path "/a/b"; "/a/3/size" returns false, since an array position precedes
// the size. node_path is written only on success.
bool CheckSizeRequested(std::string path, std::string& node_path) {
    try {
        std::string previous;
        size_t start = 1;
        for (;;) {
            size_t slash = path.find('/', start);
            // substr throws for an empty path, whose first element would start past its end.
            std::string element = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
            if (element.empty()) {
                syslog(LOG_DEBUG, "PushPull:%s@%d: Root path or dangling / or back to back slashes //", __func__,
                       __LINE__);
            } else if (element == "size" && previous.empty()) {
                syslog(LOG_DEBUG, "PushPull:%s@%d:prev_node_name size is=0", __func__, __LINE__);
                previous = element;
            } else if (element == "size") {
                long number = 0;
                if (isPlainNumber(previous, number)) {
                    syslog(LOG_ERR, "PushPull:%s@%d:out =%d,Read path incorrect", __func__, __LINE__, (int)number);
                    return false;
                }
                node_path = path.substr(0, path.find("/size"));
                return true;
            } else {
                previous = element;
            }
            if (slash == std::string::npos) return false;
            start = slash + 1;
        }
    } catch (const std::exception& e) {
        syslog(LOG_ERR, "PushPull:%s@%d: Exception %s", __func__, __LINE__, e.what());
        syslog(LOG_ERR, "PushPull:%s@%d: Read path incorrect", __func__, __LINE__);
        return false;
    }
}

void ConvertIntToString(long value, std::stringstream& stream) {
    try {
        stream << value;
    } catch (const std::exception& e) {
        syslog(LOG_ERR, "PushPull:%s@%d: Exception %s", __func__, __LINE__, e.what());
        syslog(LOG_ERR, "PushPull:%s@%d: Err in int to string conv", __func__, __LINE__);
    }
}

void PrintJsonNode(JSONNODE* node) {
    if (!node) return;
    json_char* text = json_write_formatted(node);
    syslog(LOG_DEBUG, "%s", text);
    json_free(text);
}

// The array index is the syslog severity, so the order matters: "warning" gives 4. Matching is
// exact, and unknown or empty names give the most verbose level.
int qo_syslog_level(const std::string& debugloglevel) {
    static const char* const kLevels[] = {"emergency", "alert", "critical", "lvlerror",
                                          "warning",   "notice", "info",    "debug"};
    for (int level = 0; level < 8; ++level)
        if (debugloglevel == kLevels[level]) return level;
    return 7;  // LOG_DEBUG
}

// Returns true only when "logs" is the sole top-level member. {"logs":{"debugloglevel":"info"}}
// applies level 6 and returns true; with a second member the level is still applied, but the
// result is false.
bool qo_follow_log_level(const char* document) {
    // Most documents never name the node: no parse for them.
    if (!document || !std::strstr(document, "\"logs\"")) return false;
    const char* start = std::strchr(document, '{');
    JSONNODE* root = start ? json_parse(start) : nullptr;
    if (!root) return false;
    JSONNODE* logs = json_get(root, "logs");
    JSONNODE* level = logs ? json_get(logs, "debugloglevel") : nullptr;
    if (level && json_type(level) == JSON_STRING) {
        json_char* text = json_as_string(level);
        qo::followLogLevel(qo_syslog_level(text ? text : ""));
        json_free(text);
    }
    // Must be worked out before json_delete, because logs belongs to the root's tree.
    const bool logsOnly = logs && json_size(root) == 1;
    json_delete(root);
    return logsOnly;
}
