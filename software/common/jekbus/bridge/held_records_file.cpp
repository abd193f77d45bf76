#include "held_records_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "qo_durable_file.h"
#include "qo_settings.h"

namespace {

// The records are the boards' frames as they came, a changed pass phrase among them: only the
// bridge's user reads them.
constexpr mode_t kMode = 0600;

std::string hexOf(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        out += digits[(unsigned char)c >> 4];
        out += digits[(unsigned char)c & 15];
    }
    return out;
}

int digitOf(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// False for text that is no whole frame in hex.
bool bytesOf(const std::string& hex, std::string& out) {
    if (hex.size() % 2 != 0 || hex.size() / 2 <= (size_t)P2P_HEADER || hex.size() / 2 > (size_t)P2P_MAX_FRAME)
        return false;
    out.clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int high = digitOf(hex[i]), low = digitOf(hex[i + 1]);
        if (high < 0 || low < 0) return false;
        out += (char)(high * 16 + low);
    }
    return true;
}

std::string recordLine(long id, const std::string& bytes) { return "R " + std::to_string(id) + " " + hexOf(bytes) + "\n"; }

}  // namespace

std::string HeldRecordsFile::defaultPath() { return qo::path("/vum/data/heldBoardRecords"); }

bool HeldRecordsFile::isRecord(const uint8_t* f, int received) {
    if (received <= P2P_HEADER) return false;
    if (f[0] == ePARAMETER_LOG_RECORD || f[0] == eALARM_LOG_RECORD) return true;
    return f[0] == eMODBUS_PDU && received > 5 && f[5] == kModbusWriteRegisters;
}

HeldRecordsFile::HeldRecordsFile(std::string path) : path_(std::move(path)) {}

HeldRecordsFile::~HeldRecordsFile() {
    if (fd_ >= 0) close(fd_);
}

std::vector<std::unique_ptr<p2p_if_msg>> HeldRecordsFile::open() {
    std::lock_guard<std::mutex> guard(lock_);
    std::string text;
    {
        const int in = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (in >= 0) {
            char buffer[8192];
            for (ssize_t n; (n = read(in, buffer, sizeof buffer)) > 0;) text.append(buffer, (size_t)n);
            close(in);
        }
    }
    std::istringstream lines(text);
    std::string line;
    int damaged = 0;
    while (std::getline(lines, line)) {
        if (lines.eof()) {  // no line feed: cut by a power cut
            ++damaged;
            break;
        }
        std::istringstream fields(line);
        std::string kind, hex, bytes;
        long id = 0;
        if (!(fields >> kind >> id) || id <= 0) {
            ++damaged;
            continue;
        }
        if (id >= nextId_) nextId_ = id + 1;
        if (kind == "R" && fields >> hex && bytesOf(hex, bytes)) {
            pending_[id] = bytes;
            lastId_ = id;
            last_ = bytes;
        } else if (kind == "D") {
            pending_.erase(id);
        } else {
            ++damaged;
        }
    }
    if (damaged != 0) syslog(LOG_NOTICE, "held records: %d damaged lines of %s skipped", damaged, path_.c_str());
    std::vector<std::unique_ptr<p2p_if_msg>> records;
    for (const auto& entry : pending_) {
        auto message = std::unique_ptr<p2p_if_msg>(new p2p_if_msg);
        message->frame = p2p_new_frame();
        std::memcpy(message->frame->bytes(), entry.second.data(), entry.second.size());
        message->length = (int)entry.second.size() - P2P_HEADER;
        message->heldId = entry.first;
        message->takenAgain = true;
        records.push_back(std::move(message));
    }
    if (!records.empty())
        syslog(LOG_NOTICE, "held records: %zu board records not written by the last bridge taken again",
               records.size());
    // A file not there is made with the first record; one that holds more than it must (marks,
    // a cut line) is rewritten.
    struct stat info {};
    if (stat(path_.c_str(), &info) == 0) {
        if (text != keptText())
            rewrite();
        else
            openForAppending();
    }
    return records;
}

bool HeldRecordsFile::keep(p2p_if_msg& message) {
    const uint8_t* f = message.frame->bytes();
    const int received = message.length + P2P_HEADER;
    std::lock_guard<std::mutex> guard(lock_);
    if (!isRecord(f, received)) {
        last_.clear();
        return true;
    }
    const std::string bytes((const char*)f, (size_t)received);
    if (!last_.empty() && bytes == last_) {
        syslog(LOG_NOTICE, "held records: board record (type %u) sent again, acknowledged and not taken twice",
               (unsigned)f[0]);
        return false;
    }
    last_ = bytes;
    lastId_ = 0;
    if (fd_ < 0 && !warned_) openForAppending();
    if (fd_ < 0 && !warned_) {
        syslog(LOG_WARNING, "held records: %s cannot be opened: board records taken unheld", path_.c_str());
        warned_ = true;
    }
    if (fd_ < 0) return true;
    const long id = nextId_++;
    if (!appendLine(recordLine(id, bytes), true)) {
        syslog(LOG_WARNING, "held records: %s not written (errno %d): board record (type %u) taken unheld",
               path_.c_str(), errno, (unsigned)f[0]);
        return true;
    }
    pending_[id] = bytes;
    lastId_ = id;
    message.heldId = id;
    return true;
}

void HeldRecordsFile::written(long id) {
    if (id <= 0) return;
    std::lock_guard<std::mutex> guard(lock_);
    if (pending_.erase(id) == 0 || fd_ < 0) return;
    appendLine("D " + std::to_string(id) + "\n", false);
    if (bytes_ > rewriteAt_) rewrite();
}

size_t HeldRecordsFile::pending() {
    std::lock_guard<std::mutex> guard(lock_);
    return pending_.size();
}

bool HeldRecordsFile::appendLine(const std::string& line, bool sync) {
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = write(fd_, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += (size_t)n;
    }
    bytes_ += (long)line.size();
    return !sync || fdatasync(fd_) == 0;
}

std::string HeldRecordsFile::keptText() const {
    // What must survive: the records not written, and the last record taken, marked written,
    // so that a board sending it again after a restart is recognised.
    std::string text;
    for (const auto& entry : pending_) text += recordLine(entry.first, entry.second);
    if (lastId_ > 0 && !pending_.count(lastId_))
        text += recordLine(lastId_, last_) + "D " + std::to_string(lastId_) + "\n";
    return text;
}

void HeldRecordsFile::rewrite() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    // A file that is not rewritten stays as it was: appending to it keeps every record all the same.
    if (!qo::replaceFile(path_, keptText(), kMode))
        syslog(LOG_WARNING, "held records: %s not rewritten (errno %d)", path_.c_str(), errno);
    openForAppending();
}

void HeldRecordsFile::openForAppending() {
    struct stat info {};
    const bool stands = stat(path_.c_str(), &info) == 0;
    fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kMode);
    if (fd_ < 0) return;
    // A new name survives a power cut once its folder is synced.
    if (!stands) qo::syncFolderOf(path_);
    struct stat now {};
    bytes_ = fstat(fd_, &now) == 0 ? (long)now.st_size : 0;
    // Records that wait long stay in the file: it is rewritten again only once it grew anew.
    rewriteAt_ = bytes_ + kRewriteBytes;
}
