/*
 * Gives the system time shifted by a number of seconds kept in a file. Both time functions ask
 * qo_clock_offset, which calls stat on the file each time but reads it again only when its
 * identity, size or times differ, or when it changed very recently. A missing, unreadable or
 * malformed file means no shift. The offset cache and the clock read have separate locks, which
 * are never held together.
 */
#include "qo_clock.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

#include "qo_settings.h"

namespace {
pthread_mutex_t* g_Realtime_Mutex = nullptr;  // made once, never freed
std::once_flag g_Realtime_Mutex_once;
bool g_Realtime_Mutex_ok = false;

// The clock file as last read: its identity and change times decide whether to read it again.
struct OffsetCache {
    std::string path;
    bool present = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified {};
    struct timespec changed {};
    int64_t offset = 0;
};
std::mutex offsetLock;
OffsetCache cached;  // guarded by offsetLock

// A file written within the last seconds may be rewritten within the file system's
// timestamp granularity without any visible change; such a file is always read again.
const time_t kSettleSeconds = 2;

bool sameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// One signed decimal number, blanks around it allowed; anything else gives 0.
int64_t parseOffset(const char* text) {
    while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r') ++text;
    // Refuses here whatever strtoll would skip or accept beyond the four blanks above.
    if (*text != '+' && *text != '-' && (*text < '0' || *text > '9')) return 0;
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    // errno catches a number too large for long long. So " +3600\n" gives 3600, while "3600s"
    // fails the end test below and gives 0.
    if (errno != 0 || end == text || (end[-1] < '0' || end[-1] > '9')) return 0;
    while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r') ++end;
    return *end == '\0' ? (int64_t)value : 0;
}

int64_t readOffset(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[64];
    size_t length = 0;
    for (;;) {
        // Leaves one byte for the terminator, so at most 63 bytes of the file are looked at.
        const ssize_t got = read(fd, text + length, sizeof text - 1 - length);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        length += (size_t)got;
        if (length == sizeof text - 1) break;
    }
    close(fd);
    text[length] = '\0';
    return parseOffset(text);
}

}  // namespace

// On 0 the caller holds g_Realtime_Mutex and must unlock it. The initialisation runs once, so if
// it fails, every later call returns -1.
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

int64_t qo_clock_offset() {
    const std::string& path = qo::settings().clockFile;
    if (path.empty()) return 0;
    struct stat info {};
    std::lock_guard<std::mutex> guard(offsetLock);
    if (stat(path.c_str(), &info) != 0) {
        // Forces a fresh read when the file comes back, even if it looks the same as before.
        cached.present = false;
        return 0;
    }
    // A change time in the future gives a negative age, so such a file is read every time.
    const bool settled = time(nullptr) - info.st_ctim.tv_sec >= kSettleSeconds;
    if (settled && cached.present && cached.path == path && cached.device == info.st_dev &&
        cached.inode == info.st_ino && cached.size == info.st_size && sameTime(cached.modified, info.st_mtim) &&
        sameTime(cached.changed, info.st_ctim))
        return cached.offset;
    // The identity comes from the stat made before the read. If the file changes in between, the
    // next stat differs from the stored one and the file is read again.
    cached.path = path;
    cached.present = true;
    cached.device = info.st_dev;
    cached.inode = info.st_ino;
    cached.size = info.st_size;
    cached.modified = info.st_mtim;
    cached.changed = info.st_ctim;
    cached.offset = readOffset(path);
    return cached.offset;
}

int64_t QO_API_Get_Time_EPOC_UTC() {
    // Fetched before the mutex is taken, so file access never happens under it.
    const int64_t offset = qo_clock_offset();
    if (lock_my_mutex() != 0) return 0;
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    pthread_mutex_unlock(g_Realtime_Mutex);
    return (int64_t)now.tv_sec + offset;
}

// Works like time(): out may be null, and the result is returned either way.
time_t qo_clock_time(time_t* out) {
    const time_t now = time(nullptr) + (time_t)qo_clock_offset();
    if (out) *out = now;
    return now;
}
