// A board's log for a download: its operation, transaction or alarm log merged into one CSV
// text, packed with gzip as it is made, to be handed to the HTTP server as the reply body. Nothing is
// written to the data partition: a download leaves no file behind. The merge runs on a
// download thread (WgDownloads) while the serving thread goes on; the bus bridge appends to
// the input files meanwhile without coordination, so a line written during the merge may or
// may not be in it.
#include "wg_log_pack.h"

#include <glob.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <new>
#include <string_view>
#include <vector>

#include "qo_csv_log_headers.h"
#include "qo_settings.h"
#include "qo_wg_request.h"
#include "qo_gzip_stream.h"
#include "wg_result.h"

namespace {

constexpr int64_t kDay = 86400;

// "<YYYY>.<MM>.<DD>" of the UTC date, as the bridge names its day files.
std::string utcDate(int64_t seconds) {
    const time_t when = (time_t)seconds;
    tm parts{};
    gmtime_r(&when, &parts);
    char text[32];
    strftime(text, sizeof text, "%Y.%m.%d", &parts);
    return text;
}

// A line without its line feed (and without a carriage return left by another writer).
bool readLine(std::ifstream& in, std::string& line) {
    if (!std::getline(in, line)) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

// A day file read whole and handed out line by line: a day is at most about 300 KB, and one
// read beats a stream's line-by-line copying over two months of days.
class DayFile {
public:
    explicit DayFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary | std::ios::ate);
        if (!in) return;
        const std::streamoff size = in.tellg();
        if (size <= 0) return;
        data_.resize((size_t)size);
        in.seekg(0);
        in.read(&data_[0], size);
        data_.resize((size_t)in.gcount());
    }
    // The next line without its line feed (and without a carriage return left by another
    // writer); false at the end.
    bool next(std::string_view& line) {
        if (pos_ >= data_.size()) return false;
        size_t end = data_.find('\n', pos_);
        if (end == std::string::npos) end = data_.size();
        line = std::string_view(data_).substr(pos_, end - pos_);
        pos_ = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        return true;
    }

private:
    std::string data_;
    size_t pos_ = 0;
};

// Division rounding towards minus infinity, so times before 1970 fall into their own minute
// and day.
int64_t floorTo(int64_t value, int64_t unit) {
    const int64_t rest = value % unit;
    return value - (rest < 0 ? rest + unit : rest);
}

// The UTC midnights from `first` to `last` for which the board has an operation day file,
// in order: the walk visits only days that exist, however wide the asked span.
std::vector<int64_t> daysWithFiles(const std::string& folderPrefix, int64_t first, int64_t last) {
    std::vector<int64_t> days;
    const std::string pattern = folderPrefix + "[0-9][0-9][0-9][0-9].[0-9][0-9].[0-9][0-9].csv";
    glob_t found{};
    if (glob(pattern.c_str(), 0, nullptr, &found) == 0) {
        for (size_t i = 0; i < found.gl_pathc; ++i) {
            const std::string name = found.gl_pathv[i];
            tm parts{};
            if (sscanf(name.c_str() + folderPrefix.size(), "%4d.%2d.%2d", &parts.tm_year, &parts.tm_mon,
                       &parts.tm_mday) != 3)
                continue;
            parts.tm_year -= 1900;
            parts.tm_mon -= 1;
            const int64_t day = (int64_t)timegm(&parts);
            // Only a name that is the day's own (no 2024.02.31).
            if (day < first || day > last || folderPrefix + utcDate(day) + ".csv" != name) continue;
            days.push_back(day);
        }
    }
    globfree(&found);
    std::sort(days.begin(), days.end());
    return days;
}

long countLines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return 0;
    long count = 0;
    std::string line;
    while (std::getline(in, line)) ++count;
    return count;
}

}  // namespace

int wg_prepare_operational_log(uint32_t address, int64_t utcLogStart, int64_t utcLogStop, uint32_t startIndex,
                               uint32_t stopIndex, bool spare, QoGzipStream& out) {
    const std::string board = std::to_string(address);
    // Gathered in one buffer of our own: the merge copies about 13 MB for two months.
    std::string block;
    block.reserve(1 << 16);
    bool packed = true;
    auto flush = [&]() {
        packed = out.add(block) && packed;
        block.clear();
    };
    bool headerWritten = false;
    const std::string operationFolder = qo::path("/vum/data/logs/operation/jek") + board + "/operation.";
    const std::string sensorFolder = qo::path("/vum/data/logs/sensors/jek") + board + "/sensors.";
    std::string_view line, sensorLine;
    for (const int64_t day : daysWithFiles(operationFolder, utcLogStart, utcLogStop)) {
        const std::string date = utcDate(day);
        DayFile operation(operationFolder + date + ".csv");
        DayFile sensors(spare ? sensorFolder + date + ".csv" : std::string());
        // Each day's rows are counted from the day's own first minute, so a short earlier day
        // (a late start, a power cut) cannot shift the minutes of the days after it.
        uint64_t n = (uint64_t)((day - utcLogStart) / 60);
        bool first = true;
        while (operation.next(line)) {
            const bool haveSensor = spare && sensors.next(sensorLine);
            if (first) {
                first = false;
                if (!headerWritten) {
                    block += kOperationLogHeader;
                    if (spare) {
                        block += ',';
                        block += kSensorLogHeader;
                    }
                    block += '\n';
                    headerWritten = true;
                }
                continue;
            }
            ++n;
            if (n <= startIndex || n > stopIndex) continue;
            block += line;
            if (spare) {
                block += ',';
                block += haveSensor ? sensorLine : std::string_view("N/A");
            }
            block += '\n';
            if (block.size() >= (1 << 16)) flush();
        }
    }
    flush();
    return packed ? 1 : 0;
}

int wg_prepare_transactional_log(uint32_t address, QoGzipStream& packer, uint32_t logType) {
    const std::string board = std::to_string(address);
    const bool transactions = logType == 1;
    const std::string folder =
        qo::path(transactions ? "/vum/data/logs/transaction/jek" : "/vum/data/logs/alarm/jek") + board + "/";
    std::ostringstream out;
    // The backed file holds the 500 records before the current file began: its oldest are
    // skipped as far as the current file has records, so the output holds the newest 500.
    const long records = countLines(folder + "currentTransaction.csv") - 1;
    bool header = false;
    std::string line;
    {
        std::ifstream backed(folder + "backedTransaction.csv", std::ios::binary);
        long skipped = 0;
        while (backed && readLine(backed, line)) {
            if (!header) {
                header = true;
            } else if (skipped < records) {
                ++skipped;
                continue;
            }
            out << line << '\n';
        }
    }
    {
        std::ifstream current(folder + "currentTransaction.csv", std::ios::binary);
        bool first = true;
        while (current && readLine(current, line)) {
            if (first) {
                first = false;
                if (header) continue;
                header = true;
            }
            out << line << '\n';
        }
    }
    if (!header)
        out << kTransactionLogHeader << '\n'
            << (transactions ? "ERROR:Transactional Log is Empty" : "ERROR:Alarm Log is Empty") << '\n';
    // At most the header and 500 records: packed in one piece.
    return packer.add(out.str()) ? 1 : 0;
}

bool wg_board_has_logs(uint32_t address) {
    const std::string board = "/jek" + std::to_string(address);
    for (const char* kind : {"operation", "sensors", "transaction", "alarm"}) {
        struct stat info {};
        if (stat((qo::path("/vum/data/logs/") + kind + board).c_str(), &info) == 0 && S_ISDIR(info.st_mode))
            return true;
    }
    return false;
}

WgResult::Code wg_pack_log(uint32_t address, uint32_t logType, int32_t startTime, int32_t endTime, uint32_t timeStamp,
                           bool spare, std::string& response) {
    response.clear();
    QoGzipStream packer;
    int made = 0;
    if (logType == 0) {
        // Signed 64-bit throughout: any 32-bit start and end give a minute within its day and
        // row numbers that fit.
        const int64_t s = floorTo(startTime, 60);
        const int64_t d0 = floorTo(s, kDay);
        const int64_t e = floorTo(endTime, 60);
        const int64_t d1 = floorTo(e, kDay);
        const int64_t stop = e < s ? 0 : (e - d0) / 60 + 1;
        made = wg_prepare_operational_log(address, d0, d1, (uint32_t)((s - d0) / 60), (uint32_t)stop, spare, packer);
    } else {
        made = wg_prepare_transactional_log(address, packer, logType);
    }
    std::string packed;
    if (!made || !packer.finish(packed)) {
        syslog(LOG_ERR, "Download: packing the log of board %u failed", address);
        wgw_generate_std_response(eMRS_RES_System_Error, "service unavailable", timeStamp, response);
        return WgResult::kFailed;
    }
    syslog(LOG_DEBUG, "Download: %zu packed bytes for board %u", packed.size(), address);
    response.swap(packed);
    return WgResult::kPackedLog;
}
