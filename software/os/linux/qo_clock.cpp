#include "qo_clock.h"

#include <pthread.h>

#include <ctime>
#include <mutex>

namespace {
pthread_mutex_t* g_Realtime_Mutex = nullptr;  // made once, never freed
std::once_flag g_Realtime_Mutex_once;
bool g_Realtime_Mutex_ok = false;
}  // namespace

int lock_my_mutex() {
    std::call_once(g_Realtime_Mutex_once, [] {
        static pthread_mutex_t mutex;
        if (pthread_mutex_init(&mutex, nullptr) == 0) {
            g_Realtime_Mutex = &mutex;
            g_Realtime_Mutex_ok = true;
        }
    });
    if (!g_Realtime_Mutex_ok) return -1;
    return pthread_mutex_lock(g_Realtime_Mutex) == 0 ? 0 : -1;
}

int64_t QO_API_Get_Time_EPOC_UTC() {
    if (lock_my_mutex() != 0) return 0;
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    pthread_mutex_unlock(g_Realtime_Mutex);
    return (int64_t)now.tv_sec;
}
