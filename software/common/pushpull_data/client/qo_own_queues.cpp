#include "qo_own_queues.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace {

const int kMaxQueues = 192;  // the web gateway's session queues and a program's own
const size_t kNameSize = 256;

struct OwnQueue {
    char name[kNameSize];
    std::atomic<int> descriptor{-1};
};

OwnQueue queues[kMaxQueues];
std::atomic<int> noted{0};  // entries below it are complete
std::mutex noting;          // one writer at a time; the stop only reads

}  // namespace

void qo_own_queue_opened(const std::string& full_name, mqd_t queue) {
    if (queue == (mqd_t)-1 || full_name.empty() || full_name.size() >= kNameSize) return;
    std::lock_guard<std::mutex> lock(noting);
    const int count = noted.load(std::memory_order_acquire);
    for (int i = 0; i < count; ++i) {
        if (full_name == queues[i].name) {
            queues[i].descriptor.store((int)queue, std::memory_order_release);
            return;
        }
    }
    if (count == kMaxQueues) return;  // left to the next start, which opens it anew
    std::memcpy(queues[count].name, full_name.c_str(), full_name.size() + 1);
    queues[count].descriptor.store((int)queue, std::memory_order_relaxed);
    noted.store(count + 1, std::memory_order_release);
}

int qo_remove_own_queues() {
    int removed = 0;
    const int count = noted.load(std::memory_order_acquire);
    for (int i = 0; i < count; ++i) {
        const int descriptor = queues[i].descriptor.load(std::memory_order_acquire);
        if (descriptor < 0) continue;
        // The name must still be this queue: the program may have closed it (its descriptor
        // number taken since by another file) or someone may have made the name anew.
        const mqd_t byName = mq_open(queues[i].name, O_RDONLY | O_NONBLOCK);
        if (byName == (mqd_t)-1) continue;
        struct stat named {}, held {};
        const bool same = fstat(byName, &named) == 0 && fstat(descriptor, &held) == 0 &&
                          named.st_ino == held.st_ino && named.st_dev == held.st_dev;
        // close, which on Linux is mq_close: the thread sanitizer follows close only, and would
        // take the next opening under this number (the broker watch's) for a race.
        close(byName);
        if (!same) continue;
        // Every holder keeps a shared lock on its opening: the exclusive lock is only had when
        // no other process holds the queue.
        if (flock(descriptor, LOCK_EX | LOCK_NB) != 0) continue;
        if (mq_unlink(queues[i].name) == 0) ++removed;
    }
    return removed;
}
