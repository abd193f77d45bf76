// A program whose crash handler cannot finish, for the hang tests of the crash handler:
//   callback-hangs      SIGSEGV with a callback that never returns;
//   fault-in-allocator  SIGSEGV raised inside malloc_stats, which holds the allocator's lock
//                       while it prints, so the handler's first allocation waits for good
//                       (run with the thread cache off: GLIBC_TUNABLES=glibc.malloc.tcache_count=0).
#include <malloc.h>
#include <signal.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <thread>

#include "qo_backtrace.h"
#include "qo_settings.h"

namespace {

const int kTrace[] = {SIGSEGV, -1};
const int kCallbacks[] = {SIGSEGV, SIGTERM, SIGABRT, SIGILL, -1};

void hangingCallback(int) {
    for (;;) pause();
}

ssize_t faultingWrite(void*, const char*, size_t) {
    raise(SIGSEGV);
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    qo::openLog("bt_hang_child", 0, LOG_USER);
    if (strcmp(argv[1], "callback-hangs") == 0) {
        qo_bt_install("bt_hang_child", kTrace, kCallbacks, hangingCallback);
        raise(SIGSEGV);
        return 3;
    }
    if (strcmp(argv[1], "fault-in-allocator") == 0) {
        // A process that has had a second thread takes the allocator's lock on every call.
        std::thread([] {}).join();
        qo_bt_install("bt_hang_child", kTrace, kCallbacks, qo_bt_default_callback);
        cookie_io_functions_t functions {};
        functions.write = faultingWrite;
        FILE* faulting = fopencookie(nullptr, "w", functions);
        if (!faulting) return 4;
        setvbuf(faulting, nullptr, _IONBF, 0);
        stderr = faulting;
        malloc_stats();
        return 3;
    }
    return 2;
}
