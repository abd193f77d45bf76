/*
 * Runs each piece of work on its own thread and limits how many hold a place at once, with one
 * place per client. lock_ guards the worker list and the workers' flags. A thread marks itself
 * ended as its last locked step, and a later start or running call joins and removes it.
 */
#include "wg_downloads.h"

#include <pthread.h>

WgDownloads::~WgDownloads() {
    std::list<std::unique_ptr<Worker>> all;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // The threads take lock_ to finish, so joining them while holding it would deadlock. The
        // swap keeps the Worker objects alive until they are joined.
        all.swap(workers_);
    }
    for (auto& worker : all)
        if (worker->thread.joinable()) worker->thread.join();
}

void WgDownloads::joinEnded() {
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (!(*it)->ended) {
            ++it;
            continue;
        }
        // Ended: the thread has left the work and only returns.
        if ((*it)->thread.joinable()) (*it)->thread.join();
        it = workers_.erase(it);
    }
}

int WgDownloads::running() {
    std::lock_guard<std::mutex> guard(lock_);
    joinEnded();
    return (int)workers_.size();
}

bool WgDownloads::start(Work work, const std::string& client, Standing standing) {
    std::lock_guard<std::mutex> guard(lock_);
    joinEnded();
    int places = 0;
    for (const auto& running : workers_) {
        // A worker that gave its place back may still be running, but counts neither against its
        // client nor towards the limit.
        if (!running->holdsPlace) continue;
        if (running->client == client) return false;
        ++places;
    }
    const int limit = kAtOnce + (standing >= kPasscode ? kPasscodePlaces : 0) + (standing == kExpert ? kExpertPlaces : 0);
    if (places >= limit) return false;
    workers_.push_back(std::make_unique<Worker>());
    Worker* worker = workers_.back().get();
    worker->client = client;
    worker->thread = std::thread([this, worker, work = std::move(work)] {
        pthread_setname_np(pthread_self(), "wg-download");
        work([this, worker] {
            std::lock_guard<std::mutex> given(lock_);
            worker->holdsPlace = false;
        });
        std::lock_guard<std::mutex> done(lock_);
        worker->holdsPlace = false;
        worker->ended = true;
    });
    return true;
}
