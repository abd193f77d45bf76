#include "qo_broker_watch.h"

#include <fcntl.h>
#include <mqueue.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <vector>

#include "qo_pushpull_api.h"
#include "qo_settings.h"
#include "qo_timer_thread.h"

namespace {

constexpr long kWatchPeriodMs = 2000;

struct WatchState {
    // Guards the list; held while a client is resynced, so a client is never destroyed
    // under the thread. Recursive: a client's restart hook may make or register a client.
    std::recursive_mutex mutex;
    std::vector<QoPushpullApi*> clients;
    QoTimerThread thread{"qo_brokerwatch"};  // started with the first client
    bool started = false;
};

// Never destroyed: the thread runs until the process ends, after static destructors too.
WatchState& state() {
    static WatchState* watched = new WatchState;
    return *watched;
}

void watchOnce() {
    std::lock_guard<std::recursive_mutex> lock(state().mutex);
    // Clients that only publish first: a restart hook of a registered client may have its
    // program publish through one of them at once.
    for (bool registered : {false, true})
        for (size_t i = 0; i < state().clients.size(); ++i)
            if (state().clients[i]->registered() == registered) state().clients[i]->resync_with_broker();
    for (size_t i = 0; i < state().clients.size(); ++i)
        if (state().clients[i]->registered()) state().clients[i]->ask_again_after_missed();
}

// The liveness queue: the kernel lets go of both locks on it when the broker's descriptor
// closes or the broker ends in any way. flock keeps a second broker out; an
// open-file-description read lock, taken once the request queue is made, is what clients
// test.
struct flock wholeFile(short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    lock.l_pid = 0;
    return lock;
}

constexpr mode_t kLivenessMode = 0644;

}  // namespace

std::string QoBrokerWatch::liveness_queue(const std::string& suffix) {
    // One name whatever the instance name holds (a queue name may hold no "/" past its first).
    std::string name = "pushpull" + suffix + ".alive";
    for (char& c : name)
        if (c == '/') c = '_';
    return qo::ipcName("/" + name);
}

bool QoBrokerWatch::broker_alive(const std::string& suffix) {
    const mqd_t queue = mq_open(liveness_queue(suffix).c_str(), O_RDONLY);
    if (queue == (mqd_t)-1) return false;
    // Tested without being taken (F_OFD_GETLK), so a client never stands in a broker's way.
    struct flock lock = wholeFile(F_WRLCK);
    const bool alive = fcntl(queue, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
    close(queue);
    return alive;
}

int QoBrokerWatch::hold_liveness(const std::string& suffix) {
    const std::string name = liveness_queue(suffix);
    struct mq_attr attributes {};
    attributes.mq_maxmsg = 1;
    attributes.mq_msgsize = 1;
    for (int attempt = 0; attempt < 3; ++attempt) {
        mqd_t queue = mq_open(name.c_str(), O_RDONLY | O_CREAT | O_EXCL, kLivenessMode, &attributes);
        if (queue != (mqd_t)-1) {
            (void)fchmod(queue, kLivenessMode);  // whatever the umask: every user may test it
        } else if (errno == EEXIST) {
            queue = mq_open(name.c_str(), O_RDONLY);
            if (queue == (mqd_t)-1 && errno == ENOENT) continue;  // removed meanwhile
            // One that this user may not read is none a broker made (a broker's is readable by
            // all): it guards nothing, so it goes and a new one is made.
            if (queue == (mqd_t)-1 && errno == EACCES && mq_unlink(name.c_str()) == 0) continue;
        }
        if (queue == (mqd_t)-1) return -1;
        if (flock(queue, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno == EWOULDBLOCK ? EWOULDBLOCK : errno;
            close(queue);
            errno = error;
            return -1;
        }
        // A broker that ends in order removes the name: the one taken must still bear it, or
        // clients would test another queue than the one this broker holds.
        const mqd_t byName = mq_open(name.c_str(), O_RDONLY);
        struct stat named {}, held {};
        const bool same = byName != (mqd_t)-1 && fstat(byName, &named) == 0 && fstat(queue, &held) == 0 &&
                          named.st_ino == held.st_ino && named.st_dev == held.st_dev;
        if (byName != (mqd_t)-1) close(byName);
        if (!same) {
            close(queue);
            continue;
        }
        return queue;
    }
    errno = EEXIST;
    return -1;
}

bool QoBrokerWatch::announce_liveness(int held) {
    // The lock's one byte is at an offset of this run's own (from the monotonic clock, 1 to
    // 2^30 so that it fits any off_t): a client that kept the liveness queue open tells a new
    // run that took the same queue from the one it knew by that offset alone.
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long micros = (long long)now.tv_sec * 1000000 + now.tv_nsec / 1000;
    struct flock lock = wholeFile(F_RDLCK);
    lock.l_start = (off_t)(micros % (1LL << 30) + 1);
    lock.l_len = 1;
    return fcntl(held, F_OFD_SETLK, &lock) == 0;
}

int QoBrokerWatch::open_liveness(const std::string& suffix) {
    return (int)mq_open(liveness_queue(suffix).c_str(), O_RDONLY);
}

long QoBrokerWatch::broker_run(int liveness) {
    if (liveness < 0) return 0;
    struct flock lock = wholeFile(F_WRLCK);
    if (fcntl(liveness, F_OFD_GETLK, &lock) != 0 || lock.l_type == F_UNLCK) return 0;
    // A lock on the whole queue (l_start 0) tells no run apart.
    return (long)lock.l_start;
}

namespace {

std::string markName(const std::string& queue) { return qo::ipcName(queue + ".missed"); }

}  // namespace

bool QoBrokerWatch::mark_missed(const std::string& queue) {
    // The smallest queue there is: it holds nothing, its name is the mark.
    struct mq_attr attributes {};
    attributes.mq_maxmsg = 1;
    attributes.mq_msgsize = 1;
    const mqd_t mark = mq_open(markName(queue).c_str(), O_WRONLY | O_CREAT, 0660, &attributes);
    if (mark == (mqd_t)-1) return false;
    close(mark);  // mq_close, as the thread sanitizer follows it
    return true;
}

bool QoBrokerWatch::take_missed_mark(const std::string& queue) { return mq_unlink(markName(queue).c_str()) == 0; }

void QoBrokerWatch::add(QoPushpullApi* client) {
    std::lock_guard<std::recursive_mutex> lock(state().mutex);
    if (std::find(state().clients.begin(), state().clients.end(), client) == state().clients.end())
        state().clients.push_back(client);
    if (state().started) return;
    state().started = true;
    QoLoopTimers& timers = state().thread.timers();
    const long periodMs = qo::scaled(kWatchPeriodMs);
    timers.arm(timers.add("brokerWatch", watchOnce), periodMs, periodMs);
    if (!state().thread.start()) syslog(LOG_ERR, "Broker watch: no thread, a new broker goes unnoticed");
}

void QoBrokerWatch::remove(QoPushpullApi* client) {
    std::lock_guard<std::recursive_mutex> lock(state().mutex);
    state().clients.erase(std::remove(state().clients.begin(), state().clients.end(), client), state().clients.end());
}
