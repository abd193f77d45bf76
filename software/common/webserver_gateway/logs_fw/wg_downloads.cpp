#include "wg_downloads.h"

#include <pthread.h>

WgDownloads::~WgDownloads() {
    std::list<std::unique_ptr<Worker>> all;
    {
        std::lock_guard<std::mutex> guard(lock_);
        all.swap(workers_);
    }
    for (auto& worker : all)
        if (worker->thread.joinable()) worker->thread.join();
}

void WgDownloads::joinDone() {
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (!(*it)->done) {
            ++it;
            continue;
        }
        // Done: the thread has left the work and only returns.
        if ((*it)->thread.joinable()) (*it)->thread.join();
        it = workers_.erase(it);
    }
}

int WgDownloads::running() {
    std::lock_guard<std::mutex> guard(lock_);
    joinDone();
    return (int)workers_.size();
}

bool WgDownloads::start(std::function<void()> work, const std::string& client, bool passcode) {
    std::lock_guard<std::mutex> guard(lock_);
    joinDone();
    if ((int)workers_.size() >= kAtOnce + (passcode ? kPasscodePlaces : 0)) return false;
    for (const auto& running : workers_)
        if (running->client == client) return false;
    workers_.push_back(std::make_unique<Worker>());
    Worker* worker = workers_.back().get();
    worker->client = client;
    worker->thread = std::thread([this, worker, work = std::move(work)] {
        pthread_setname_np(pthread_self(), "wg-download");
        work();
        std::lock_guard<std::mutex> done(lock_);
        worker->done = true;
    });
    return true;
}
