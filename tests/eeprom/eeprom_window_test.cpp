// The "/eep" semaphore when a stop signal reaches another thread of the reading process just
// as the reading thread takes or gives back the semaphore. The waits and posts of this test
// program are wrapped so that, once armed, they send the process SIGTERM at that very point
// and linger there; the signal goes to the main thread, since the reading thread holds
// signals back while it changes the holder.
#include "eeprom_test_support.h"
#include "qo_backtrace.h"
#include "qo_kx4_eeprom.h"
#include "qo_settings.h"
#include "qo_test_support.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace {

std::atomic<bool> stopAfterWait{false};
std::atomic<bool> stopBeforePost{false};

void stopHereAndLinger() {
    kill(getpid(), SIGTERM);
    usleep(300 * 1000);
}

}  // namespace

extern "C" int sem_timedwait(sem_t* sem, const struct timespec* deadline) {
    using Real = int (*)(sem_t*, const struct timespec*);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "sem_timedwait"));
    const int result = real(sem, deadline);
    if (result == 0 && stopAfterWait.exchange(false)) stopHereAndLinger();
    return result;
}

extern "C" int sem_post(sem_t* sem) {
    using Real = int (*)(sem_t*);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "sem_post"));
    if (stopBeforePost.exchange(false)) stopHereAndLinger();
    return real(sem);
}

namespace {

// A device that answers every read with zeros: no copy passes, the defaults are loaded.
class BlankEeprom : public QoEepromIo {
public:
    int open(const std::string&, int) override { return 3; }
    int ioctl(int, unsigned long, unsigned long) override { return 0; }
    ssize_t write(int, const void*, size_t length) override { return (ssize_t)length; }
    ssize_t read(int, void* data, size_t length) override {
        memset(data, 0, length);
        return (ssize_t)length;
    }
    int close(int) override { return 0; }
};

using eepromtest::semaphoreValue;

void cleanUpCallback(int) {
    QO_KX4_clean_up("sem.eep");
}

const int kTrace[] = {SIGSEGV, -1};
const int kCallbacks[] = {SIGSEGV, SIGTERM, SIGABRT, SIGILL, -1};

// A reading process: the EEPROM is read on a thread of its own while the main thread waits.
// Its exit status: 0 when the stop signal ended it, 9 when the read ran to its end.
int readerProcessStatus(std::atomic<bool>& armed) {
    fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        qo_bt_install("reader", kTrace, kCallbacks, cleanUpCallback);
        static BlankEeprom device;
        QO_KX4_set_io(&device);
        armed.store(true);
        std::thread reader([] { QO_KX4_eeprom_API_Init(nullptr); });
        reader.join();
        _exit(9);
    }
    int status = -1;
    waitpid(child, &status, 0);
    return status;
}

// "/eep" exists, free, when the reading process starts.
class EepromStopWindow : public eepromtest::EepromRootTest {
protected:
    void SetUp() override {
        EepromRootTest::SetUp();
        sem_t* sem = sem_open(qo::ipcName("/eep").c_str(), O_CREAT, 0600, 1);
        ASSERT_NE(sem, SEM_FAILED);
        sem_close(sem);
    }
};

TEST_F(EepromStopWindow, StopJustAfterTheWaitReleasesTheSemaphore) {
    const int status = readerProcessStatus(stopAfterWait);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(semaphoreValue(), 1);
}

TEST_F(EepromStopWindow, StopJustBeforeThePostReleasesTheSemaphoreOnce) {
    const int status = readerProcessStatus(stopBeforePost);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(semaphoreValue(), 1);
}

}  // namespace
