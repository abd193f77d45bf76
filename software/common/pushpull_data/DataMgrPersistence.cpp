// DataMgr: the saved tree with its CRC and backup, start-up from it, the save timer, and
// the debug dump of the whole tree.
//
// The saved file is never written in place: the new text goes to a temporary file that is
// flushed to the disk and then renamed over saved_tree.json, and the previous file moves
// to ".bak" only when it passes its own check. Whenever power fails, the folder holds the
// last or the previous saved tree in a file that passes its check.
#include <pthread.h>
#include <unistd.h>
#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <new>
#include <sstream>
#include <stdexcept>

#include "DataMgr.h"
#include "pushpull_tree_util.h"
#include "qo_durable_file.h"
#include "qo_pushpull_utils.h"
#include "qo_settings.h"

using qo_tree::JsonPtr;

namespace {

const char kSavedTree[] = "/vum/data/saved_tree.json";
const char kActiveTree[] = "/vum/data/active_tree.json";
const char kTempSuffix[] = ".tmp";
const char kBackupSuffix[] = ".bak";
constexpr int32_t kMaxTimerExtensions = 6;

enum class CrcCheck { kMatch, kMissing, kUnreadable, kMismatch };

// Removes the first top-level "crc" member of a parsed saved file and compares it with the
// CRC of the rest's formatted text. `error` receives the conversion's error text.
CrcCheck CheckAndStripCrc(JSONNODE* tree, std::string& error) {
    JsonPtr crc(json_pop_back(tree, "crc"));
    if (!crc) return CrcCheck::kMissing;
    unsigned long stored = 0;
    try {
        stored = std::stoul(qo_tree::NodeText(crc.get()), nullptr, 16);
    } catch (const std::exception& e) {
        error = e.what();
        return CrcCheck::kUnreadable;
    }
    const uint32_t computed = CalcCrc32(qo_tree::WriteFormatted(tree));
    return stored == computed ? CrcCheck::kMatch : CrcCheck::kMismatch;
}

bool ReadWholeFile(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) return false;
    std::ostringstream content;
    content << in.rdbuf();
    text = content.str();
    return true;
}

}  // namespace

// ---- Save timer ----

void DataMgr::SetSaveDelay(std::chrono::milliseconds delay) {
    std::lock_guard<std::mutex> lock(mutex_);
    save_delay_ = delay;
}

std::chrono::milliseconds DataMgr::SaveTimerTimeLeft() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!timer_pending_) return std::chrono::milliseconds(-1);
    return std::chrono::duration_cast<std::chrono::milliseconds>(timer_deadline_ - std::chrono::steady_clock::now());
}

bool DataMgr::StartSaverLocked() {
    if (timer_thread_.joinable()) return true;
    try {
        timer_thread_ = std::thread(&DataMgr::SaveTimerThread, this);
        pthread_setname_np(timer_thread_.native_handle(), "tree-save");
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

int DataMgr::CreateTimerToSaveTree() {
    static const char* const kFunc = "CreateTimerToSaveTree";
    std::lock_guard<std::mutex> lock(mutex_);
    if (timer_stop_ || !StartSaverLocked()) {
        QO_TREE_LOG(LOG_ERR, kFunc, "Cannot create timer!");
        return -1;
    }
    if (!timer_pending_) {
        timer_extend_cnt = 0;
        // The first save of a run comes soon: a broker that ends before its sliding period is
        // over (a crash that recurs) would otherwise never save at all.
        timer_deadline_ = std::chrono::steady_clock::now() + (saved_once_ ? save_delay_ : qo::scaled(save_delay_));
        timer_pending_ = true;
        timer_cv_.notify_all();
        QO_TREE_LOG(LOG_INFO, kFunc, "Timer to save the data tree created!");
        return 0;
    }
    // Each of the next six changes adds the delay to the time left; later ones add nothing,
    // so a save follows the first change within seven delays.
    ++timer_extend_cnt;
    if (saved_once_ && timer_extend_cnt <= kMaxTimerExtensions) {
        timer_deadline_ += save_delay_;
    } else {
        QO_TREE_LOG(LOG_DEBUG, kFunc, "Timer is already running!");
    }
    return 0;
}

int DataMgr::RequestSave(std::function<void(int)> done) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (timer_stop_ || !StartSaverLocked()) return -1;
    save_requested_ = true;
    if (done) save_waiters_.push_back(std::move(done));
    timer_cv_.notify_all();
    return 0;
}

int DataMgr::RunRequestedSave(std::vector<std::function<void(int)>> waiters) {
    const int result = SaveInOrder(false);
    for (const auto& done : waiters) done(result);
    return result;
}

void DataMgr::SaveTimerThread() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!timer_stop_) {
        // The process is ending: the stop's save takes what is pending; this thread waits
        // (it is joined when the tree goes, or ends with the process).
        if (stopping_) {
            timer_cv_.wait(lock);
            continue;
        }
        // A requested save first: its snapshot, taken after the request, holds the state the
        // requester saw, and it also covers a pending timer's changes.
        if (save_requested_) {
            lock.unlock();
            std::unique_lock<std::mutex> saving(save_mutex_);
            std::vector<std::function<void(int)>> waiters;
            bool requested = false;
            {
                // Once the stop's save is asked for, what is still requested is its to save.
                std::lock_guard<std::mutex> taking(mutex_);
                if (!stopping_) {
                    requested = save_requested_ && !timer_stop_;
                    save_requested_ = false;
                    waiters.swap(save_waiters_);
                }
            }
            if (requested) RunRequestedSave(std::move(waiters));
            saving.unlock();
            lock.lock();
            continue;
        }
        if (!timer_pending_) {
            timer_cv_.wait(lock);
            continue;
        }
        if (std::chrono::steady_clock::now() < timer_deadline_) {
            timer_cv_.wait_until(lock, timer_deadline_);
            continue;
        }
        lock.unlock();
        TimerCallBack(this);
        lock.lock();
    }
}

void DataMgr::TimerCallBack(void* value) {
    if (!value) {
        QO_TREE_LOG(LOG_ERR, "TimerCallBack", "Call back did not provide a pointer!");
        return;
    }
    static_cast<DataMgr*>(value)->SaveDataTree(true);
}

void DataMgr::StopSaveTimer() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        timer_stop_ = true;
        timer_pending_ = false;
        save_requested_ = false;
        save_waiters_.clear();
    }
    timer_cv_.notify_all();
    if (timer_thread_.joinable() && timer_thread_.get_id() != std::this_thread::get_id()) timer_thread_.join();
}

// ---- Saving ----

bool DataMgr::SavedFilePassesCheck(const std::string& path) {
    // The file this object wrote last is known by its identity on disk; anything else is
    // parsed and checked as a start would check it.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    if (saved_file_known_ && st.st_ino == saved_file_.st_ino && st.st_dev == saved_file_.st_dev &&
        st.st_size == saved_file_.st_size && st.st_mtim.tv_sec == saved_file_.st_mtim.tv_sec &&
        st.st_mtim.tv_nsec == saved_file_.st_mtim.tv_nsec) {
        return true;
    }
    std::string text;
    if (!ReadWholeFile(path, text)) return false;
    JsonPtr tree(json_parse_n(text.data(), text.size()));
    if (!tree || json_type(tree.get()) != JSON_NODE) return false;
    std::string error;
    return CheckAndStripCrc(tree.get(), error) == CrcCheck::kMatch;
}

int DataMgr::SaveDataTree(bool timed_backup) {
    std::lock_guard<std::mutex> saving(save_mutex_);
    return SaveInOrder(timed_backup);
}

int DataMgr::SavePendingTree() {
    // The saving thread starts no save from here on: whatever is pending, a requested save
    // among it, is this save's, whichever thread the save in progress lets go on first.
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    timer_cv_.notify_all();
    // A save in progress is waited for first: its snapshot may hold the last changes, and
    // the process must not end while its file is being written.
    std::lock_guard<std::mutex> saving(save_mutex_);
    std::vector<std::function<void(int)>> waiters;
    bool requested = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!save_requested_ && !timer_pending_) return 0;
        requested = save_requested_;
        save_requested_ = false;
        waiters.swap(save_waiters_);
    }
    return requested ? RunRequestedSave(std::move(waiters)) : SaveInOrder(true);
}

void DataMgr::SetAfterSnapshotHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> saving(save_mutex_);
    after_snapshot_hook_ = std::move(hook);
}

int DataMgr::SaveInOrder(bool timed_backup) {
    static const char* const kFunc = "SaveDataTree";
    // The snapshot is the persistent tree's text laid out under the tree lock from the chunks
    // kept since the save before, only what changed written again (no copy of the tree to
    // make and free). Joining the chunks, the CRC, the file, its sync and the rename follow
    // with the lock released, so publishes are merged meanwhile; save_mutex_ (held by the
    // caller) keeps saves one at a time, each file newer than the one before.
    bool had_timer = false;
    std::chrono::steady_clock::time_point deadline;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (timed_backup) {
            if (!timer_pending_) {
                lock.unlock();
                QO_TREE_LOG(LOG_ERR, kFunc, "Save request overridden");
                return 0;
            }
            // The expired timer is spent whatever the save's outcome; the next change starts a new one.
            timer_pending_ = false;
        }
        // Nothing on disk is touched unless there is a tree to save.
        if (!data_tree_) {
            QO_TREE_LOG(LOG_ERR, kFunc, "No data tree available to save");
            return -1;
        }
        if (!saved_text_.Snapshot(data_tree_)) {
            QO_TREE_LOG(LOG_ERR, kFunc, "json duplicate failed.");
            return -1;
        }
        // A forced save holds every change made so far: a pending timer goes now, so that a
        // change merged after the snapshot starts a timer of its own.
        if (!timed_backup && timer_pending_) {
            had_timer = true;
            deadline = timer_deadline_;
            timer_pending_ = false;
        }
    }
    if (after_snapshot_hook_) after_snapshot_hook_();
    // A forced save that fails leaves the timer it cancelled pending again, as it was.
    auto fail = [&] {
        if (!had_timer) return -1;
        std::lock_guard<std::mutex> lock(mutex_);
        if (!timer_pending_ && !timer_stop_) {
            timer_pending_ = true;
            timer_deadline_ = deadline;
            timer_cv_.notify_all();
        }
        return -1;
    };
    // Even joining the chunks into one text waits until the lock is released. The text is
    // joined into a buffer kept for the next save, with room for the CRC member in front.
    std::string* joined = nullptr;
    try {
        joined = &saved_text_.Join(32);
    } catch (const std::bad_alloc&) {
        QO_TREE_LOG(LOG_ERR, kFunc, "json duplicate failed.");
        return fail();
    }
    std::string& text = *joined;

    // The file is the tree's text with "crc" as its first member. The CRC member is put in
    // front of the text already formatted: a start that reads the file, removes "crc" and
    // formats the rest gets this same text back.
    char crc_text[16];
    std::snprintf(crc_text, sizeof crc_text, "%" PRIx32, CalcCrc32(text));
    JsonPtr crc_only(json_new(JSON_NODE));
    JSONNODE* crc = json_new_a("crc", crc_text);
    if (!crc_only || !crc) {
        json_delete(crc);
        QO_TREE_LOG(LOG_ERR, kFunc, "json new failed.");
        return fail();
    }
    json_push_back(crc_only.get(), crc);
    std::string head = qo_tree::WriteFormatted(crc_only.get());  // {"crc":"..."}
    head.pop_back();
    if (text.size() > 2) head += ',';
    text.replace(0, 1, head);  // in the room kept for it

    const std::string saved = qo::path(kSavedTree);
    const std::string temp = saved + kTempSuffix;
    const int written = qo::writeFileSynced(temp, text, S_IRUSR | S_IWUSR);
    if (written != 0) {
        if (written == -1) {
            QO_TREE_LOG(LOG_ERR, kFunc, "Couldn't open file to save the data tree");
        } else {
            QO_TREE_LOG(LOG_ERR, kFunc, "Couldn't write the file to save the data tree");
        }
        ::unlink(temp.c_str());
        return fail();
    }
    // Only a file that a start would use becomes the backup; a damaged one is replaced
    // and the backup stays.
    if (DoesFileExist(saved)) {
        if (SavedFilePassesCheck(saved)) {
            RenameAsBackUpFile(saved);
        } else {
            QO_TREE_LOG(LOG_WARNING, kFunc, "Saved configuration fails its check, back up kept");
        }
    }
    if (std::rename(temp.c_str(), saved.c_str()) != 0) {
        QO_TREE_LOG(LOG_ERR, kFunc, "Couldn't open file to save the data tree");
        ::unlink(temp.c_str());
        return fail();
    }
    qo::syncFolderOf(saved);
    saved_file_known_ = ::stat(saved.c_str(), &saved_file_) == 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        saved_once_ = true;
    }
    if (_pushpull_stats) _pushpull_stats->inc_saves();

    if (!timed_backup) {
        QO_TREE_LOG(LOG_INFO, kFunc, "Forced Save");
        QO_TREE_LOG(LOG_INFO, kFunc, "Pending timer to save data is cancelled, if any");
    }
    QO_TREE_LOG(LOG_INFO, kFunc, "Saved the data tree");
    return 0;
}

int DataMgr::RenameAsBackUpFile(const std::string& file_name) {
    const std::string backup = file_name + kBackupSuffix;
    // rename replaces an existing backup in one step, so there is always one.
    if (std::rename(file_name.c_str(), backup.c_str()) != 0) {
        QO_TREE_LOG(LOG_CRIT, "RenameAsBackUpFile", "Back up failed");
        return -1;
    }
    ::chmod(backup.c_str(), S_IRUSR | S_IWUSR);
    return 0;
}

// ---- Start-up ----

int DataMgr::CreateDataTree() {
    static const char* const kFunc = "CreateDataTree";
    json_delete(data_tree_);
    data_tree_ = nullptr;
    saved_text_.Reset();
    const std::string saved = qo::path(kSavedTree);
    const bool main_exists = DoesFileExist(saved);
    if (main_exists) {
        QO_TREE_LOG(LOG_INFO, kFunc, "Saved configuration found");
        data_tree_ = ParseJsonFile(saved);
        if (!data_tree_) {
            QO_TREE_LOG(LOG_CRIT, kFunc, "Saved configuration cannot be parsed");
            if (::unlink(saved.c_str()) != 0) QO_TREE_LOG(LOG_CRIT, kFunc, "Cannot remove invalid file");
        }
        DoesDataTreeCRCMatch();
    } else {
        QO_TREE_LOG(LOG_INFO, kFunc, "No saved configuration found");
    }
    if (data_tree_) return 0;

    const std::string backup = saved + kBackupSuffix;
    if (!DoesFileExist(backup)) {
        QO_TREE_LOG(LOG_INFO, kFunc, "No back up configuration found");
        return main_exists ? -1 : 0;
    }
    QO_TREE_LOG(LOG_INFO, kFunc, "Back up saved config found");
    data_tree_ = ParseJsonFile(backup);
    if (!data_tree_) {
        QO_TREE_LOG(LOG_CRIT, kFunc, "Saved back up configuration cannot be parsed");
        if (::unlink(backup.c_str()) != 0) QO_TREE_LOG(LOG_CRIT, kFunc, "Cannot remove invalid back up file");
        return -1;
    }
    return DoesDataTreeCRCMatch() ? 0 : -1;
}

bool DataMgr::DoesDataTreeCRCMatch() {
    static const char* const kFunc = "DoesDataTreeCRCMatch";
    saved_text_.Reset();  // the tree changes here or goes
    if (!data_tree_) {
        QO_TREE_LOG(LOG_ERR, kFunc, "Null data tree!");
        return false;
    }
    std::string error;
    const CrcCheck check = json_type(data_tree_) == JSON_NODE ? CheckAndStripCrc(data_tree_, error) : CrcCheck::kMissing;
    switch (check) {
        case CrcCheck::kMatch:
            return true;
        case CrcCheck::kMissing:
            QO_TREE_LOG(LOG_ERR, kFunc, "Cannot find CRC info in saved configuration");
            QO_TREE_LOG(LOG_CRIT, kFunc, "Discarding saved configuration");
            break;
        case CrcCheck::kUnreadable:
            QO_TREE_LOG(LOG_ERR, kFunc, "Exception %s", error.c_str());
            QO_TREE_LOG(LOG_ERR, kFunc, "Incorrect CRC");
            break;
        case CrcCheck::kMismatch:
            QO_TREE_LOG(LOG_ERR, kFunc, "Saved and calculated CRC do not match");
            QO_TREE_LOG(LOG_CRIT, kFunc, "Discarding saved configuration");
            break;
    }
    json_delete(data_tree_);
    data_tree_ = nullptr;
    return false;
}

// ---- Debug dump ----

int DataMgr::SaveActiveTreeForDebug() {
    static const char* const kFunc = "SaveActiveTreeForDebug";
    PrintJsonNode(subscription_tree_);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!data_tree_) {
        QO_TREE_LOG(LOG_ERR, kFunc, "Save Active Tree: No data tree available to save");
        return -1;
    }
    if (!qo::replaceFile(qo::path(kActiveTree), qo_tree::WriteFormatted(data_tree_), S_IRUSR | S_IWUSR)) {
        QO_TREE_LOG(LOG_ERR, kFunc, "Couldn't open file to save the active data tree");
        return -1;
    }
    return 0;
}
