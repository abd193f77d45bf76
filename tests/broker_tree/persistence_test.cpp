// Saving and restoring the tree: the CRC, the start-up from the saved file or its backup,
// the save timer, forced saves, the debug dump, file rights and power cuts during saves.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "qo_pushpull_utils.h"
#include "qo_test_support.h"
#include "tree_test_support.h"

using namespace treetest;
using namespace std::chrono_literals;

namespace {

const char kSaved[] = "/vum/data/saved_tree.json";
const char kBackup[] = "/vum/data/saved_tree.json.bak";
const char kActive[] = "/vum/data/active_tree.json";

uint32_t ZlibComplement(const std::string& text) {
    return ~static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
}

class PersistenceTest : public TreeTest {
protected:
    std::string ConfigName() {
        const std::string text = Get(*dm, "/system/config/name");
        const std::string prefix = R"({"system":{"config":{"name":")";
        if (text.compare(0, prefix.size(), prefix) != 0) return "<unreadable>";
        return text.substr(prefix.size(), text.size() - prefix.size() - 4);
    }
    void SetName(const std::string& name) {
        ASSERT_EQ(0, Publish(*dm, R"({"system":{"config":{"name":")" + name + R"("}}})", QO_INTERNAL));
    }
    int Mode(const char* fixed) {
        struct stat st {};
        if (stat(root->path(fixed).c_str(), &st) != 0) return -1;
        return static_cast<int>(st.st_mode & 07777);
    }
    bool WaitForSaves(int count, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (counter->saves < count && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
        return counter->saves >= count;
    }
};

std::string FileWithName(const std::string& name) {
    Json tree = Parse(R"({"system":{"config":{"name":")" + name + R"("}}})");
    return SavedFileText(tree.get());
}

// A tree of some size: eight units of sixty parameters.
std::string Units() {
    std::string devices;
    for (int device = 1; device <= 8; ++device) {
        std::string parameters;
        for (int p = 0; p < 60; ++p) {
            if (p) parameters += ',';
            parameters += R"({"id":)" + std::to_string(p) + R"(,"parameter":{"name":"Parameter )" + std::to_string(p) +
                          R"(","pid":)" + std::to_string(5000 + p) + R"(,"value":"12.5","unit":"C"}})";
        }
        devices += std::string(device > 1 ? "," : "") + R"({"id":)" + std::to_string(device) +
                   R"(,"device":{"deviceName":"Unit","parameters":[)" + parameters + "]}}";
    }
    return R"({"devices":[)" + devices + "]}";
}

// One publish that names the same generation in two places of the tree.
std::string Generation(long n) {
    const std::string g = std::to_string(n);
    return R"({"system":{"config":{"name":")" + g + R"("}},"devices":[{"id":8,"device":{"deviceName":")" + g +
           R"("}}]})";
}

// The generation a saved file holds: -1 when its CRC is wrong or it is no tree, -2 when
// its two places disagree (a torn snapshot).
long SavedGeneration(const std::string& text) {
    Json tree = Parse(text);
    if (!tree) return -1;
    Json crc(json_pop_back(tree.get(), "crc"));
    if (!crc) return -1;
    json_char* hex = json_as_string(crc.get());
    const unsigned long stored = std::strtoul(hex, nullptr, 16);
    json_free(hex);
    if (stored != ZlibComplement(Text(tree.get()))) return -1;
    json_char* name = json_as_string(json_get(json_get(json_get(tree.get(), "system"), "config"), "name"));
    json_char* unit =
        json_as_string(json_get(json_get(json_at(json_get(tree.get(), "devices"), 8), "device"), "deviceName"));
    const std::string a = name, b = unit;
    json_free(name);
    json_free(unit);
    if (a != b) return -2;
    return std::strtol(a.c_str(), nullptr, 10);
}

bool WaitUntil(const std::function<bool()>& condition, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

}  // namespace

TEST(TreeCrc, IsTheComplementOfZlibsCrc32) {
    EXPECT_EQ(0xFFFFFFFFu, CalcCrc32(""));
    EXPECT_EQ(0xCADBBE3Du, CalcCrc32("abc"));
    std::mt19937 rng(7);
    for (int i = 0; i < 200; ++i) {
        std::string text(rng() % 300 + 1, '\0');
        for (char& c : text) c = static_cast<char>(rng());
        EXPECT_EQ(ZlibComplement(text), CalcCrc32(text));
    }
}

TEST_F(PersistenceTest, SavedFileHoldsThePersistentTreeUnderItsCrc) {
    ASSERT_EQ(0, Publish(*dm, R"({"devices":[{"id":1,"device":{"deviceName":"A"}}]})", QO_INTERNAL));
    ASSERT_EQ(0, dm->SaveDataTree(false));
    ASSERT_EQ(0, dm->SaveActiveTreeForDebug());
    EXPECT_EQ(1, counter->saves);

    Json saved = Parse(root->read(kSaved));
    ASSERT_TRUE(saved);
    JSONNODE* crc = json_at(saved.get(), 0);
    EXPECT_EQ("crc", Name(crc));
    json_char* crc_text = json_as_string(crc);
    const std::string hex = crc_text;
    json_free(crc_text);
    // Lowercase hexadecimal without leading zeros or prefix.
    EXPECT_TRUE(!hex.empty() && hex.size() <= 8 && hex[0] != '0' &&
                hex.find_first_not_of("0123456789abcdef") == std::string::npos)
        << hex;
    Json rest(json_duplicate(saved.get()));
    json_delete(json_pop_back(rest.get(), "crc"));
    EXPECT_EQ(ZlibComplement(Text(rest.get())), std::stoul(hex, nullptr, 16));

    const std::string text = root->read(kSaved);
    for (const char* gone : {"\"status\":{\"numberOfDevices\"", "relayOperationMode", "spareIORead", "centerButton",
                             "\"door\":"}) {
        EXPECT_EQ(std::string::npos, text.find(gone)) << gone;
    }
    EXPECT_NE(std::string::npos, text.find("\"deviceName\":\"A\""));
    EXPECT_NE(std::string::npos, text.find("\"writeAccess\":\"openAll\",\"maxItems\":16"));

    const std::string active = root->read(kActive);
    EXPECT_EQ(Text(dm->data_tree()), active);
    EXPECT_EQ(std::string::npos, active.find("\"crc\""));
    EXPECT_NE(std::string::npos, active.find("\"door\":\"open\""));
    EXPECT_NE(std::string::npos, active.find("spareIORead"));
}

TEST_F(PersistenceTest, SavedTreeSurvivesARestart) {
    SetName("Deli counter");
    ASSERT_EQ(0, Publish(*dm, R"({"system":{"status":{"state":"OPERATION"}}})", QO_LOCAL_CLIENT));
    ASSERT_EQ(0, dm->SaveDataTree(false));
    Restart();
    EXPECT_EQ("Deli counter", ConfigName());
    // What is not saved starts from its default.
    EXPECT_EQ(R"({"system":{"status":{"state":"POWER_DOWN"}}})", Get(*dm, "/system/status/state"));
}

TEST_F(PersistenceTest, CorruptedSavedFileFallsBackToItsBackup) {
    SetName("First");
    ASSERT_EQ(0, dm->SaveDataTree(false));
    SetName("Second");
    ASSERT_EQ(0, dm->SaveDataTree(false));
    // A value changed by hand breaks the CRC.
    std::string text = root->read(kSaved);
    text.replace(text.find("Second"), 6, "Secend");
    root->write(kSaved, text);
    {
        LogCapture log;
        Restart();
        EXPECT_TRUE(log.has("Saved and calculated CRC do not match"));
    }
    EXPECT_EQ("First", ConfigName());
    EXPECT_EQ(text, root->read(kSaved));  // left on disk

    // The next save replaces the damaged file and keeps the good backup.
    SetName("Third");
    ASSERT_EQ(0, dm->SaveDataTree(false));
    EXPECT_NE(std::string::npos, root->read(kBackup).find("\"First\""));
    Restart();
    EXPECT_EQ("Third", ConfigName());
    SetName("Fourth");
    ASSERT_EQ(0, dm->SaveDataTree(false));
    EXPECT_NE(std::string::npos, root->read(kBackup).find("\"Third\""));
}

// Which tree a start loads, for every state of the saved file and its backup.
TEST_F(PersistenceTest, StartUpFileStateTable) {
    struct MainState {
        const char* label;
        std::string text;  // empty: no file
        const char* log;
        bool removed;
    };
    std::string wrong = FileWithName("MAIN");
    wrong.replace(wrong.find("MAIN"), 4, "MAIM");
    std::string unreadable = FileWithName("MAIN");
    unreadable.replace(unreadable.find("\"crc\":\"") + 7, 1, "z");
    const MainState mains[] = {
        {"missing", "", "No saved configuration found", false},
        {"not JSON", "{\"system\":{\"config\"", "Saved configuration cannot be parsed", true},
        {"empty", " ", "Saved configuration cannot be parsed", true},
        {"no crc", R"({"system":{"config":{"name":"MAIN"}}})", "Cannot find CRC info in saved configuration", false},
        {"unreadable crc", unreadable, "Incorrect CRC", false},
        {"wrong crc", wrong, "Saved and calculated CRC do not match", false},
        {"good", FileWithName("MAIN"), nullptr, false},
    };
    std::string bad_backup = FileWithName("BACKUP");
    bad_backup.replace(bad_backup.find("BACKUP"), 6, "BACKUQ");
    struct BackupState {
        const char* label;
        std::string text;
        bool good;
        bool removed;
    } backups[] = {
        {"good", FileWithName("BACKUP"), true, false},
        {"wrong crc", bad_backup, false, false},
        {"not JSON", "[", false, true},
        {"missing", "", false, false},
    };
    for (const MainState& main : mains) {
        for (const BackupState& backup : backups) {
            SCOPED_TRACE(std::string("main ") + main.label + ", backup " + backup.label);
            dm->Terminate();
            unlink(root->path(kSaved).c_str());
            unlink(root->path(kBackup).c_str());
            if (!main.text.empty()) root->write(kSaved, main.text);
            if (!backup.text.empty()) root->write(kBackup, backup.text);
            LogCapture log;
            Restart();
            const std::string expected = main.log == nullptr ? "MAIN" : backup.good ? "BACKUP" : "System";
            EXPECT_EQ(expected, ConfigName());
            if (main.log) { EXPECT_TRUE(log.has(main.log)) << log.text(); }
            EXPECT_EQ(!main.text.empty() && !main.removed, root->exists(kSaved));
            if (main.log) { EXPECT_EQ(!backup.text.empty() && !backup.removed, root->exists(kBackup)); }
            // Whatever loaded, the tree is whole.
            EXPECT_EQ(R"({"system":{"clock":{"offset":-21600}}})", Get(*dm, "/system/clock/offset"));
        }
    }
}

TEST_F(PersistenceTest, InterruptedSaveLeavesTheBackupInUse) {
    root->write(kBackup, FileWithName("BACKUP"));
    LogCapture log;
    Restart();
    EXPECT_EQ("BACKUP", ConfigName());
    EXPECT_TRUE(log.has("Back up saved config found"));
}

TEST_F(PersistenceTest, WithoutATreeNoFileIsTouched) {
    SetName("Kept");
    ASSERT_EQ(0, dm->SaveDataTree(false));
    ASSERT_EQ(0, dm->SaveDataTree(false));
    const std::string saved = root->read(kSaved);
    const std::string backup = root->read(kBackup);
    dm->Terminate();
    LogCapture log;
    EXPECT_EQ(-1, dm->SaveDataTree(false));
    EXPECT_EQ(-1, dm->SaveActiveTreeForDebug());
    EXPECT_TRUE(log.has("No data tree available to save"));
    EXPECT_TRUE(log.has("Save Active Tree: No data tree available to save"));
    EXPECT_EQ(saved, root->read(kSaved));
    EXPECT_EQ(backup, root->read(kBackup));
    EXPECT_FALSE(root->exists(kActive));
}

TEST_F(PersistenceTest, FailedWriteKeepsBothFiles) {
    dm->SetSaveDelay(10s);
    SetName("One");
    ASSERT_EQ(0, dm->SaveDataTree(false));
    SetName("Two");
    ASSERT_EQ(0, dm->SaveDataTree(false));
    const std::string saved = root->read(kSaved);
    const std::string backup = root->read(kBackup);
    // The temporary file's place is taken, so the new text cannot be written.
    const std::string temp = root->path("/vum/data/saved_tree.json.tmp");
    ASSERT_EQ(0, mkdir(temp.c_str(), 0700));
    SetName("Three");
    {
        LogCapture log;
        EXPECT_EQ(-1, dm->SaveDataTree(false));
        EXPECT_TRUE(log.has("Couldn't open file to save the data tree"));
    }
    // The failed save cancelled nothing: the change still waits for its timer.
    EXPECT_GT(dm->SaveTimerTimeLeft().count(), 0);
    EXPECT_EQ(saved, root->read(kSaved));
    EXPECT_EQ(backup, root->read(kBackup));

    // A timed save that fails is not retried in a loop; the next change tries again.
    Restart();
    EXPECT_EQ("Two", ConfigName());
    dm->SetSaveDelay(20ms);
    LogCapture log;
    const auto failures = [&log] {
        const std::string text = log.text();
        size_t n = 0;
        for (size_t at = text.find("Couldn't open file"); at != std::string::npos; at = text.find("Couldn't open file", at + 1)) {
            ++n;
        }
        return n;
    };
    SetName("Four");
    // The saving thread may start late on a loaded machine: the first failure is awaited, then
    // fifteen periods pass in which a save retried in a loop would fail again.
    ASSERT_TRUE(qotest::waitUntil([&] { return failures() >= 1; }, 30000)) << log.text();
    std::this_thread::sleep_for(300ms);
    EXPECT_LT(dm->SaveTimerTimeLeft().count(), 0);
    EXPECT_EQ(1u, failures());
    rmdir(temp.c_str());
    SetName("Five");
    EXPECT_TRUE(WaitForSaves(3, 5000ms));
    Restart();
    EXPECT_EQ("Five", ConfigName());
}

TEST_F(PersistenceTest, FilesAreReadableByTheOwnerOnly) {
    // A file left with wider rights by an older run loses them as it moves to the backup.
    root->write(kSaved, FileWithName("Old"));
    chmod(root->path(kSaved).c_str(), 0644);
    Restart();
    ASSERT_EQ(0, dm->SaveDataTree(false));
    root->write(kActive, "old");
    chmod(root->path(kActive).c_str(), 0666);
    ASSERT_EQ(0, dm->SaveActiveTreeForDebug());
    EXPECT_EQ(0600, Mode(kSaved));
    EXPECT_EQ(0600, Mode(kBackup));
    EXPECT_EQ(0600, Mode(kActive));
}

// The first save of a run is never put off: 5 s after the first change, whatever follows.
// From then on the timer slides.
TEST_F(PersistenceTest, FirstSaveOfARunIsNotExtended) {
    dm->SetSaveDelay(10s);
    for (int i = 0; i < 8; ++i) SetName(std::to_string(i));
    EXPECT_LE(dm->SaveTimerTimeLeft(), 10000ms);
    EXPECT_GT(dm->SaveTimerTimeLeft(), 9000ms);
    Restart();
    dm->SetSaveDelay(50ms);
    SetName("soon");
    ASSERT_TRUE(WaitForSaves(1, 5000ms));
    Restart();
    EXPECT_EQ("soon", ConfigName());
}

TEST_F(PersistenceTest, SaveTimerIsExtendedSixTimes) {
    dm->SetSaveDelay(10s);
    ASSERT_EQ(0, dm->SaveDataTree(false));  // the run's first save is done
    {
        LogCapture log;
        SetName("0");
        EXPECT_TRUE(log.has("Timer to save the data tree created!"));
    }
    EXPECT_GT(dm->SaveTimerTimeLeft(), 9500ms);
    EXPECT_LE(dm->SaveTimerTimeLeft(), 10000ms);
    for (int i = 1; i <= 6; ++i) SetName(std::to_string(i));
    EXPECT_GT(dm->SaveTimerTimeLeft(), 69500ms);
    EXPECT_LE(dm->SaveTimerTimeLeft(), 70000ms);
    {
        LogCapture log;
        SetName("7");
        EXPECT_TRUE(log.has("Timer is already running!"));
    }
    EXPECT_LE(dm->SaveTimerTimeLeft(), 70000ms);
    EXPECT_GT(dm->SaveTimerTimeLeft(), 69000ms);
    // Terminate drops the pending save.
    dm->Terminate();
    EXPECT_EQ(1, counter->saves);
}

TEST_F(PersistenceTest, TimerSavesAllChangesOnce) {
    dm->SetSaveDelay(40ms);
    for (int i = 0; i < 8; ++i) SetName("n" + std::to_string(i));
    ASSERT_TRUE(WaitForSaves(1, 5000ms));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(1, counter->saves);
    Restart();
    EXPECT_EQ("n7", ConfigName());
}

TEST_F(PersistenceTest, ForcedSaveCancelsThePendingTimer) {
    dm->SetSaveDelay(100ms);
    SetName("Forced");
    LogCapture log;
    ASSERT_EQ(0, dm->SaveDataTree(false));
    EXPECT_TRUE(log.has("Forced Save"));
    EXPECT_TRUE(log.has("Pending timer to save data is cancelled, if any"));
    EXPECT_LT(dm->SaveTimerTimeLeft().count(), 0);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(1, counter->saves);
    EXPECT_EQ(0, dm->SaveDataTree(true));  // a late expiry finds nothing pending
    EXPECT_TRUE(log.has("Save request overridden"));
    EXPECT_EQ(1, counter->saves);
}

// Ending the tree while its timer is about to save, or saving, must not touch freed memory
// (the sanitizer build checks it).
TEST_F(PersistenceTest, EndingWhileTheTimerRunsIsSafe) {
    std::mt19937 rng(11);
    LogCapture quiet;
    for (int i = 0; i < 40; ++i) {
        auto tree = std::make_unique<DataMgr>();
        ASSERT_EQ(0, tree->Init(nullptr));
        tree->SetSaveDelay(std::chrono::milliseconds(rng() % 3));
        ASSERT_EQ(0, Publish(*tree, R"({"system":{"config":{"name":"x"}}})", QO_INTERNAL));
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 4000));
        if (i % 2) tree->Terminate();
        tree.reset();
    }
}

// A writer killed at random points of many saves: every start afterwards loads the last
// saved tree, or the one being saved when the power went, never the defaults.
TEST_F(PersistenceTest, PowerCutDuringSavesNeverLosesTheSavedTree) {
    // A tree of some size, so that kills land in every step of a save.
    for (int device = 1; device <= 8; ++device) {
        std::string parameters;
        for (int p = 0; p < 60; ++p) {
            if (p) parameters += ',';
            parameters += R"({"id":)" + std::to_string(p) + R"(,"parameter":{"name":"Parameter )" + std::to_string(p) +
                          R"(","pid":)" + std::to_string(5000 + p) + R"(,"value":"12.5","unit":"C"}})";
        }
        ASSERT_EQ(0, Publish(*dm, R"({"devices":[{"id":)" + std::to_string(device) +
                                      R"(,"device":{"deviceName":"Unit","parameters":[)" + parameters + "]}}]}",
                             QO_INTERNAL));
    }
    SetName("0");
    const auto before = std::chrono::steady_clock::now();
    ASSERT_EQ(0, dm->SaveDataTree(false));
    // Kills fall within the next few saves after the writer has started.
    const auto window = std::chrono::duration_cast<std::chrono::microseconds>(
        (std::chrono::steady_clock::now() - before) * 3 + 1ms);
    dm->Terminate();

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    LogCapture quiet;
    long loaded = 0;
    int rounds = 0;
    // About three seconds, and at least five rounds unless the machine is very slow.
    const auto start = std::chrono::steady_clock::now();
    auto more = [&] {
        const auto elapsed = std::chrono::steady_clock::now() - start;
        return rounds < 80 && elapsed < 15s && (elapsed < 3s || rounds < 5);
    };
    while (more()) {
        ++rounds;
        int fds[2];
        ASSERT_EQ(0, pipe(fds));
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(fds[0]);
            DataMgr writer;
            if (writer.Init(nullptr) != 0) _exit(2);
            const long ready = -1;
            if (write(fds[1], &ready, sizeof ready) != sizeof ready) _exit(4);
            for (long n = loaded + 1;; ++n) {
                if (Publish(writer, R"({"system":{"config":{"name":")" + std::to_string(n) + R"("}}})", QO_INTERNAL) != 0 ||
                    writer.SaveDataTree(false) != 0) {
                    _exit(3);
                }
                if (write(fds[1], &n, sizeof n) != sizeof n) _exit(4);
            }
        }
        close(fds[1]);
        long n = 0;
        ASSERT_EQ(static_cast<ssize_t>(sizeof n), read(fds[0], &n, sizeof n));
        ASSERT_EQ(-1, n);
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % window.count()));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "writer ended by itself, status " << status;
        long done = loaded;
        while (read(fds[0], &n, sizeof n) == sizeof n) done = n;
        close(fds[0]);

        DataMgr start;
        ASSERT_EQ(0, start.Init(nullptr));
        const std::string text = Get(start, "/system/config/name");
        const std::string prefix = R"({"system":{"config":{"name":")";
        ASSERT_EQ(0u, text.find(prefix)) << text;
        const std::string name = text.substr(prefix.size(), text.size() - prefix.size() - 4);
        ASSERT_NE("System", name) << "round " << rounds << ": the defaults were loaded";
        const long got = std::stol(name);
        ASSERT_TRUE(got == done || got == done + 1) << "round " << rounds << ": loaded " << got << ", last saved " << done;
        // The tree is whole: the devices came through every save.
        ASSERT_EQ(R"({"devices":[{"device":{"parameters":[{"parameter":{"pid":5059}}]}}]})",
                  Get(start, "/devices/8/device/parameters/59/parameter/pid"));
        start.Terminate();
        loaded = got;
    }
    EXPECT_GE(rounds, 3);
    dm = std::make_unique<DataMgr>();
    ASSERT_EQ(0, dm->Init(nullptr));
}

// A save holds the tree lock only for its snapshot: while the timer's save of a large tree
// is between its snapshot and its file, publishes are merged. The file then holds the tree
// of the snapshot, whole and under a right CRC, and the change made meanwhile follows with
// the next save.
TEST_F(PersistenceTest, PublishesAreMergedWhileASaveWritesItsFile) {
    dm->SetSaveDelay(10ms);
    ASSERT_EQ(0, Publish(*dm, Units(), QO_INTERNAL));
    ASSERT_TRUE(WaitForSaves(1, 30000ms));
    std::promise<void> snapshot_taken;
    std::promise<void> go_on;
    std::shared_future<void> go = go_on.get_future().share();
    std::atomic<int> hooks{0};
    std::atomic<bool> held{false};
    // The save of the change made meanwhile is due as soon as the first ends: it waits
    // until the test has read the first file.
    std::promise<void> first_read;
    std::shared_future<void> first_is_read = first_read.get_future().share();
    dm->SetAfterSnapshotHook([&] {
        const int hook = hooks++;
        if (hook == 1) first_is_read.wait_for(30s);
        if (hook != 0) return;
        snapshot_taken.set_value();
        // Only a save that holds the publish below would wait this long.
        held = go.wait_for(30s) != std::future_status::ready;
    });
    ASSERT_EQ(0, Publish(*dm, Generation(1), QO_INTERNAL));
    ASSERT_EQ(std::future_status::ready, snapshot_taken.get_future().wait_for(30s));

    // The save thread is inside its save now; these are merged without waiting for it.
    ASSERT_EQ(0, Publish(*dm, Generation(2), QO_INTERNAL));
    EXPECT_EQ(R"({"system":{"config":{"name":"2"}}})", Get(*dm, "/system/config/name"));
    go_on.set_value();

    ASSERT_TRUE(WaitForSaves(2, 30000ms));
    EXPECT_FALSE(held);
    // The first file is the snapshot's: generation 1.
    const std::string first = root->read(kSaved);
    first_read.set_value();
    EXPECT_EQ(1, SavedGeneration(first));
    // The publish during the save started a timer of its own.
    ASSERT_TRUE(WaitForSaves(3, 30000ms));
    EXPECT_EQ(2, SavedGeneration(root->read(kSaved)));
    EXPECT_EQ(first, root->read(kBackup));
    Restart();
    EXPECT_EQ("2", ConfigName());
}

// Saves one after another on their own thread while publishes go on: every file is one
// whole generation under its CRC (never parts of two), and each is as new as the one
// before or newer.
TEST_F(PersistenceTest, SavesDuringPublishesAreWholeSnapshots) {
    dm->SetSaveDelay(std::chrono::hours(1));
    ASSERT_EQ(0, Publish(*dm, Units(), QO_INTERNAL));
    ASSERT_EQ(0, Publish(*dm, Generation(0), QO_INTERNAL));
    std::atomic<long> published{0};
    std::atomic<bool> done{false};
    std::vector<std::string> faults;
    long saved_last = 0;
    std::thread saver([&] {
        for (int i = 0; i < 25; ++i) {
            const long before = published;
            if (dm->SaveDataTree(false) != 0) {
                faults.push_back("save " + std::to_string(i) + " failed");
                break;
            }
            const long after = published;
            const long got = SavedGeneration(root->read(kSaved));
            // Old or new: a generation published before the save ended, not older than the last file.
            // (The publisher counts a generation just after merging it.)
            if (got < saved_last || got < before || got > after + 1) {
                faults.push_back("save " + std::to_string(i) + ": generation " + std::to_string(got) + ", published " +
                                 std::to_string(before) + " to " + std::to_string(after) + ", last file " +
                                 std::to_string(saved_last));
            }
            saved_last = got;
        }
        done = true;
    });
    int refused = 0;
    for (long n = 1; !done; ++n) {
        refused += Publish(*dm, Generation(n), QO_INTERNAL) != 0;
        published = n;
    }
    saver.join();
    EXPECT_EQ(0, refused);
    EXPECT_TRUE(faults.empty()) << faults.front();
    Restart();
    EXPECT_EQ(std::to_string(saved_last), ConfigName());
}

// A "save" request made while a save writes its file joins the next save, which holds the
// state the requester saw; the requests made meanwhile share it, and each is told once that
// save is on the disk. Saves never overlap.
TEST_F(PersistenceTest, RequestedSaveJoinsTheNextSave) {
    dm->SetSaveDelay(10ms);
    ASSERT_EQ(0, Publish(*dm, Units(), QO_INTERNAL));
    ASSERT_TRUE(WaitForSaves(1, 30000ms));
    std::promise<void> snapshot_taken;
    std::promise<void> go_on;
    std::shared_future<void> go = go_on.get_future().share();
    std::atomic<int> hooks{0};
    dm->SetAfterSnapshotHook([&] {
        if (hooks++ != 0) return;
        snapshot_taken.set_value();
        go.wait_for(30s);
    });
    // A timed save in its file work.
    ASSERT_EQ(0, Publish(*dm, Generation(1), QO_INTERNAL));
    ASSERT_EQ(std::future_status::ready, snapshot_taken.get_future().wait_for(30s));
    ASSERT_EQ(0, Publish(*dm, Generation(2), QO_INTERNAL));
    std::mutex told_mutex;
    std::vector<int> told;
    std::vector<long> generations;  // the file each requester finds when told
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(0, dm->RequestSave([&](int result) {
            std::lock_guard<std::mutex> lock(told_mutex);
            told.push_back(result);
            generations.push_back(SavedGeneration(root->read(kSaved)));
        }));
    }
    std::this_thread::sleep_for(50ms);
    {
        std::lock_guard<std::mutex> lock(told_mutex);
        EXPECT_TRUE(told.empty());  // the save in hand holds generation 1 only
    }
    go_on.set_value();
    ASSERT_TRUE(WaitForSaves(3, 30000ms));
    ASSERT_TRUE(WaitUntil(
        [&] {
            std::lock_guard<std::mutex> lock(told_mutex);
            return told.size() == 3;
        },
        30000));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(3, counter->saves);  // the first, the timed one and one for the three requests
    EXPECT_EQ(std::vector<int>({0, 0, 0}), told);
    EXPECT_EQ(std::vector<long>({2, 2, 2}), generations);
    EXPECT_EQ(1, SavedGeneration(root->read(kBackup)));
}

// The stop's save (SIGTERM) while a timed save writes its file: it waits for that save, never
// runs beside it, and the file left is whole and holds the last state.
TEST_F(PersistenceTest, TheStopsSaveWaitsForATimedSaveAndHoldsTheLastState) {
    std::atomic<int> hooks{0}, inside{0}, overlaps{0};
    std::promise<void> snapshot_taken, go_on;
    std::shared_future<void> go = go_on.get_future().share();
    dm->SetSaveDelay(10ms);
    ASSERT_EQ(0, Publish(*dm, Units(), QO_INTERNAL));
    ASSERT_TRUE(WaitForSaves(1, 30000ms));
    dm->SetAfterSnapshotHook([&] {
        if (inside++ != 0) ++overlaps;
        if (hooks++ == 0) {
            snapshot_taken.set_value();
            go.wait_for(30s);
        }
        --inside;
    });
    ASSERT_EQ(0, Publish(*dm, Generation(1), QO_INTERNAL));
    ASSERT_EQ(std::future_status::ready, snapshot_taken.get_future().wait_for(30s));
    ASSERT_EQ(0, Publish(*dm, Generation(2), QO_INTERNAL));
    std::future<int> stop_save = std::async(std::launch::async, [&] { return dm->SavePendingTree(); });
    EXPECT_EQ(std::future_status::timeout, stop_save.wait_for(50ms));  // held behind the timed save
    go_on.set_value();
    ASSERT_EQ(std::future_status::ready, stop_save.wait_for(30s));
    EXPECT_EQ(0, stop_save.get());
    EXPECT_EQ(0, overlaps.load());
    EXPECT_EQ(2, SavedGeneration(root->read(kSaved)));
    Restart();
    EXPECT_EQ("2", ConfigName());
}

// The stop's save (SIGTERM) while a "save" request waits behind a timed save: the request is
// saved by the stop, and its requester told, before the process may end.
TEST_F(PersistenceTest, TheStopsSaveRunsARequestedSaveStillWaiting) {
    std::promise<void> snapshot_taken, go_on;
    std::shared_future<void> go = go_on.get_future().share();
    std::atomic<int> hooks{0};
    dm->SetSaveDelay(10ms);
    ASSERT_EQ(0, Publish(*dm, Units(), QO_INTERNAL));
    ASSERT_TRUE(WaitForSaves(1, 30000ms));
    dm->SetAfterSnapshotHook([&] {
        if (hooks++ != 0) return;
        snapshot_taken.set_value();
        go.wait_for(30s);
    });
    ASSERT_EQ(0, Publish(*dm, Generation(1), QO_INTERNAL));
    ASSERT_EQ(std::future_status::ready, snapshot_taken.get_future().wait_for(30s));
    std::atomic<int> told{0};
    ASSERT_EQ(0, dm->RequestSave([&](int result) { told += result == 0 ? 1 : 100; }));
    std::future<int> stop_save = std::async(std::launch::async, [&] { return dm->SavePendingTree(); });
    EXPECT_EQ(std::future_status::timeout, stop_save.wait_for(50ms));  // held behind the timed save
    go_on.set_value();
    ASSERT_EQ(std::future_status::ready, stop_save.wait_for(30s));
    EXPECT_EQ(0, stop_save.get());
    // When the stop's save returns, the process may end at once: the request is on the disk.
    EXPECT_EQ(1, told.load());
    EXPECT_EQ(3, counter->saves);  // the first, the timed one and the requested one
}

// Timed saves due every few milliseconds and "save" requests at once, while publishes go
// on: one save at a time, every file one whole generation under its CRC, never older than the
// file before, and the last request's save holds the last publish.
TEST_F(PersistenceTest, TimedAndRequestedSavesAtOnceAreWholeSnapshots) {
    dm->SetSaveDelay(2ms);
    ASSERT_EQ(0, Publish(*dm, Units(), QO_INTERNAL));
    ASSERT_EQ(0, Publish(*dm, Generation(0), QO_INTERNAL));
    ASSERT_TRUE(WaitForSaves(1, 30000ms));
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::mutex files_mutex;
    std::vector<long> files;
    dm->SetAfterSnapshotHook([&] {
        if (inside++ != 0) ++overlaps;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        --inside;
    });
    std::atomic<int> failed{0};
    auto record = [&](int result) {
        if (result != 0) ++failed;
        std::lock_guard<std::mutex> lock(files_mutex);
        files.push_back(SavedGeneration(root->read(kSaved)));
    };
    long n = 1;
    for (; n <= 400; ++n) {
        ASSERT_EQ(0, Publish(*dm, Generation(n), QO_INTERNAL));
        if (n % 4 == 0) {
            ASSERT_EQ(0, dm->RequestSave(record));
        }
        if (n % 50 == 0) std::this_thread::sleep_for(3ms);
    }
    const long last = n - 1;
    std::atomic<long> final_file{-3};
    ASSERT_EQ(0, dm->RequestSave([&](int result) {
        if (result != 0) ++failed;
        final_file = SavedGeneration(root->read(kSaved));
    }));
    ASSERT_TRUE(WaitUntil([&] { return final_file != -3; }, 30000));
    EXPECT_EQ(last, final_file.load());
    EXPECT_EQ(0, overlaps.load());
    EXPECT_EQ(0, failed.load());
    std::lock_guard<std::mutex> lock(files_mutex);
    for (size_t i = 0; i < files.size(); ++i) {
        ASSERT_GE(files[i], 0) << "file " << i << " is no whole generation";
        if (i) {
            EXPECT_GE(files[i], files[i - 1]) << "file " << i;
        }
    }
    Restart();
    EXPECT_EQ(std::to_string(last), ConfigName());
}
