// The boards' CSV log writers against reading the same file line by line: a record at
// minute 1439 of a day file (an append), one at minute 10 (a row replaced; the baseline also
// copies the file with one fsync), and a transaction record into a file of 499 records.
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench_ratio.h"
#include "csv_log_files.h"
#include "operational_log.h"
#include "qo_settings.h"
#include "transactional_log.h"

namespace {

// Midnight UTC at the start of that day, so row() only has to add 60 seconds per minute: minute 10
// gives 1710461400 (00:10) and minute 1439 gives 1710547140 (23:59), the last minute of the day.
constexpr uint32_t kUnixDay = 1710460800;  // 2024-03-15

// Holds the scratch tree's paths and, in memory, the contents the benchmarks start from, so a
// benchmark can put its file into a known state whatever an earlier one left there. There is no
// destructor to clear the disk: main removes the files and folders at the end.
struct Files {
    std::string root, day, transactions, spare;
    std::string fullDay, dayBefore1439, transactions499;
    Files() {
        char name[] = "/tmp/csvlog_bench_XXXXXX";
        root = mkdtemp(name);
        // The root has to be in the environment, and the settings reloaded, before the first call
        // to a log writer, because the day file is read back from below this root.
        setenv("QO_ROOT", root.c_str(), 1);
        qo::reloadSettings();
        for (const char* folder : {"/vum", "/vum/data", "/vum/data/logs", "/vum/data/logs/operation",
                                   "/vum/data/logs/operation/jek17", "/vum/data/logs/transaction",
                                   "/vum/data/logs/transaction/jek17"})
            mkdir((root + folder).c_str(), 0755);
        day = root + "/vum/data/logs/operation/jek17/operation.2024.03.15.csv";
        transactions = root + "/vum/data/logs/transaction/jek17/currentTransaction.csv";
        spare = root + "/copy.csv";
        // The writer under test makes the day file itself from one record at minute 1439. Reading
        // the result back as fullDay spares this benchmark a second copy of the row format.
        operationalLog_t record = row(1439);
        storeOperationalLog("17", record, 300, 0);
        fullDay = read(day);
        // Cuts off the last row. The search starts at size - 2 to step over the newline that ends
        // the file: for "h\na\n" (4 characters) it starts at index 2, finds the newline at index 1
        // and keeps "h\n". With an empty file rfind finds nothing, npos + 1 wraps to 0 and the
        // result is empty as well.
        dayBefore1439 = fullDay.substr(0, fullDay.rfind('\n', fullDay.size() - 2) + 1);
        transactions499 = std::string(kTransactionLogHeader) + "\n";
        for (int i = 0; i < 499; ++i) transactions499 += line();
    }
    // Only utcTimeStamp follows the minute; the time texts and the readings are constants, so two
    // rows differ in nothing but their stamp.
    static operationalLog_t row(int minute) {
        operationalLog_t r;
        r.utcTimeStamp = kUnixDay + 60 * (uint32_t)minute;
        r.timeStamp = "03:15:2024 T 10:00";
        r.timezone = "03:15:2024 T 11:00";
        for (std::string* t : {&r.boxTempF, &r.coilTempF, &r.sucTempF, &r.superHeatTempF, &r.auxTempF}) *t = "35.0";
        for (std::string* t : {&r.boxTempC, &r.coilTempC, &r.sucTempC, &r.superHeatTempC, &r.auxTempC}) *t = "1.7";
        r.sucPressPsig = "5.3";
        r.sucPressInHg = "0";
        r.sucPressKpa = "137.9";
        r.sucPressBar = "1.38";
        r.lenLastDefrost = "01:02";
        r.jekBoardVoltage = "24.50";
        r.unitName = "COOLER-01";
        r.systemName = "\"Store 12\"";
        return r;
    }
    // Carries the same values as line(), so the record stored in the timed part looks like the 499
    // already in the file. A change to one has to be made in the other. The stamp 1710511509 is
    // 14:05:09 UTC on the day of kUnixDay, matching timeStamp.
    static transactionalLog_t record() {
        transactionalLog_t r;
        r.utcTimeStamp = 1710511509;
        r.timeStamp = "03:15:2024 T 14:05:09";
        r.timezone = "03:15:2024 T 15:05:09";
        r.sysName = "\"Store 12\"";
        r.unitName = "COOLER-01";
        r.changeSource = "eKD";
        r.parameterId = "BOX TEMP SP";
        r.oldValue = "35F";
        r.newValue = "34F";
        return r;
    }
    static std::string line() {
        return "1710511509,03:15:2024 T 14:05:09,03:15:2024 T 15:05:09,\"Store 12\",COOLER-01,eKD,BOX TEMP SP,35F,34F,,\n";
    }
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
};

// Setup between timed runs: a plain write, no fsync, so no journal commit is left running
// into the timed part.
void restore(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// Built on the first call, which main makes before running the benchmarks, so the setup work does
// not fall into a timed loop.
Files& files() {
    static Files f;
    return f;
}

// Adds 1 per line for the newline that getline drops, so for a file that ends in a newline the sum
// is its size. The result depends on the text read, which gives DoNotOptimize a value that keeps
// the reading from being optimized away.
size_t readLines(const std::string& path) {
    std::ifstream in(path);
    std::string text;
    size_t n = 0;
    while (std::getline(in, text)) n += text.size() + 1;
    return n;
}

// The row for minute 1439 is taken out again before each store, with the clock stopped. Without
// that, the second iteration would find the row already present and would no longer measure an
// append.
void AppendMinute1439(benchmark::State& state) {
    Files& f = files();
    const operationalLog_t record = Files::row(1439);
    for (auto _ : state) {
        state.PauseTiming();
        restore(f.day, f.dayBefore1439);
        state.ResumeTiming();
        storeOperationalLog("17", record, 300, 0);
    }
}
BENCHMARK(AppendMinute1439);

// Writes the full day file first instead of relying on the benchmark that ran before it, which may
// have left other content.
void ReadDayLines(benchmark::State& state) {
    Files& f = files();
    csvlog_replace_whole(f.day, f.fullDay);
    for (auto _ : state) benchmark::DoNotOptimize(readLines(f.day));
}
BENCHMARK(ReadDayLines);

// Needs no reset between iterations: the same record for minute 10 is stored each time, so after
// the first pass the file already holds that row and later passes replace it with equal text.
void ReplaceMinute10(benchmark::State& state) {
    Files& f = files();
    csvlog_replace_whole(f.day, f.fullDay);
    const operationalLog_t record = Files::row(10);
    for (auto _ : state) storeOperationalLog("17", record, 300, 0);
}
BENCHMARK(ReplaceMinute10);

// The baseline for a replacement: the day file is read by lines, then read whole and written to a
// spare file with one fsync. It therefore reads the file twice per iteration.
void ReadDayLinesCopyFsync(benchmark::State& state) {
    Files& f = files();
    csvlog_replace_whole(f.day, f.fullDay);
    for (auto _ : state) {
        benchmark::DoNotOptimize(readLines(f.day));
        const std::string content = Files::read(f.day);
        const int fd = open(f.spare.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (write(fd, content.data(), content.size()) != (ssize_t)content.size()) state.SkipWithError("write");
        fsync(fd);
        close(fd);
    }
}
BENCHMARK(ReadDayLinesCopyFsync);

// The file is put back to 499 records before each store, with the clock stopped; otherwise an
// iteration would start from the file the previous one had already added to.
void TransactionRecord(benchmark::State& state) {
    Files& f = files();
    const transactionalLog_t record = Files::record();
    for (auto _ : state) {
        state.PauseTiming();
        restore(f.transactions, f.transactions499);
        state.ResumeTiming();
        storeTransactionalLog("17", record, kTransactionLogKind);
    }
}
BENCHMARK(TransactionRecord);

void ReadTransactionLines(benchmark::State& state) {
    Files& f = files();
    csvlog_replace_whole(f.transactions, f.transactions499);
    for (auto _ : state) benchmark::DoNotOptimize(readLines(f.transactions));
}
BENCHMARK(ReadTransactionLines);

}  // namespace

int main(int argc, char** argv) {
    if (!qobench::initializeInterleaved(argc, argv)) return 1;
    qo::openLog("csvlog_bench", LOG_ODELAY, LOG_USER);
    setlogmask(LOG_UPTO(LOG_WARNING));
    files();
    qobench::RatioReporter reporter(qobench::RatioReporter::Measure::MeanRealTime, qobench::plainUnlessTerminal());
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::fflush(stdout);
    reporter.printRatioNoGoal("append ratio to reading the day file", "AppendMinute1439", "ReadDayLines");
    reporter.printRatioNoGoal("replacement ratio to reading and copying the day file with fsync", "ReplaceMinute10",
                        "ReadDayLinesCopyFsync");
    reporter.printRatioNoGoal("transaction record ratio to reading the file", "TransactionRecord", "ReadTransactionLines");
    benchmark::Shutdown();
    // Files go first, since rmdir removes only empty folders. The list below runs from the deepest
    // folder up, and its last entry, the empty suffix, is the scratch root itself.
    unlink(files().day.c_str());
    unlink(files().transactions.c_str());
    unlink((files().root + "/vum/data/logs/transaction/jek17/backedTransaction.csv").c_str());
    unlink(files().spare.c_str());
    for (const char* folder : {"/vum/data/logs/transaction/jek17", "/vum/data/logs/transaction",
                               "/vum/data/logs/operation/jek17", "/vum/data/logs/operation", "/vum/data/logs",
                               "/vum/data", "/vum", ""})
        rmdir((files().root + folder).c_str());
    return qobench::exitStatus();
}
