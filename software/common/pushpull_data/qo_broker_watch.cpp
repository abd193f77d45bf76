#include "qo_broker_watch.h"

#include <fcntl.h>
#include <mqueue.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "qo_pushpull_api.h"
#include "qo_settings.h"

namespace {

constexpr long kWatchPeriodMs = 2000;

struct WatchState {
    // Guards the list; held while a client is resynced, so a client is never destroyed
    // under the thread. Recursive: a client's restart hook may make or register a client.
    std::recursive_mutex mutex;
    std::vector<QoPushpullApi*> clients;
    bool started = false;
};

// Never destroyed: the thread runs until the process ends, after static destructors too.
WatchState& state() {
    static WatchState* watched = new WatchState;
    return *watched;
}

void watchLoop() {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(qo::scaled(kWatchPeriodMs)));
        std::lock_guard<std::recursive_mutex> lock(state().mutex);
        // Clients that only publish first: a restart hook of a registered client may have its
        // program publish through one of them at once.
        for (bool registered : {false, true})
            for (size_t i = 0; i < state().clients.size(); ++i)
                if (state().clients[i]->registered() == registered) state().clients[i]->resync_with_broker();
        for (size_t i = 0; i < state().clients.size(); ++i)
            if (state().clients[i]->registered()) state().clients[i]->ask_again_after_missed();
    }
}

// An open-file-description lock: released when the broker's descriptor closes or the broker
// ends, and testable without taking it (F_OFD_GETLK), so a test never stands in the way of a
// broker taking it.
struct flock wholeFile(short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    lock.l_pid = 0;
    return lock;
}

}  // namespace

std::string QoBrokerWatch::liveness_file(const std::string& suffix) {
    // One file name whatever the instance name holds (a queue name may not hold "/" either).
    std::string name = qo::ipcName("/pushpull" + suffix).substr(1);
    for (char& c : name)
        if (c == '/') c = '_';
    return "/dev/shm/" + name + ".alive";
}

bool QoBrokerWatch::broker_alive(const std::string& suffix) {
    const int fd = open(liveness_file(suffix).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct flock lock = wholeFile(F_RDLCK);
    const bool alive = fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
    close(fd);
    return alive;
}

int QoBrokerWatch::hold_liveness(const std::string& suffix) {
    const int fd = open(liveness_file(suffix).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    struct flock lock = wholeFile(F_WRLCK);
    if (fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        const int error = errno == EACCES || errno == EAGAIN ? EWOULDBLOCK : errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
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
    mq_close(mark);
    return true;
}

bool QoBrokerWatch::take_missed_mark(const std::string& queue) { return mq_unlink(markName(queue).c_str()) == 0; }

void QoBrokerWatch::add(QoPushpullApi* client) {
    std::lock_guard<std::recursive_mutex> lock(state().mutex);
    if (std::find(state().clients.begin(), state().clients.end(), client) == state().clients.end())
        state().clients.push_back(client);
    if (state().started) return;
    state().started = true;
    std::thread watch(watchLoop);
    pthread_setname_np(watch.native_handle(), "qo_brokerwatch");
    watch.detach();
}

void QoBrokerWatch::remove(QoPushpullApi* client) {
    std::lock_guard<std::recursive_mutex> lock(state().mutex);
    state().clients.erase(std::remove(state().clients.begin(), state().clients.end(), client), state().clients.end());
}
