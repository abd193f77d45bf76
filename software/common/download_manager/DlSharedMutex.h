// A mutex with the process-shared attribute, initialised when constructed, so it is ready
// before any thread that uses it starts. Locks like std::mutex (lock_guard works).
#pragma once

#include <pthread.h>
#include <syslog.h>

class DlSharedMutex {
public:
    DlSharedMutex() {
        pthread_mutexattr_t attributes;
        int error = pthread_mutexattr_init(&attributes);
        if (error == 0) error = pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
        if (error != 0) syslog(LOG_ERR, "DLMAIN: Unable to initialize DLMutex Attributes, Error %d.", error);
        error = pthread_mutex_init(&mutex_, error == 0 ? &attributes : nullptr);
        if (error != 0) syslog(LOG_ERR, "DLMAIN: Unable to initialize DLMutex, Error %d.", error);
        pthread_mutexattr_destroy(&attributes);
    }
    ~DlSharedMutex() { pthread_mutex_destroy(&mutex_); }
    DlSharedMutex(const DlSharedMutex&) = delete;
    DlSharedMutex& operator=(const DlSharedMutex&) = delete;
    void lock() { pthread_mutex_lock(&mutex_); }
    void unlock() { pthread_mutex_unlock(&mutex_); }

private:
    pthread_mutex_t mutex_;
};
