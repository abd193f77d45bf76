#include "qo_kx4_eeprom.h"

#include "qo_settings.h"

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>

eepHandle_t eepHandle;
Qo_KX4_Manufacturing_Data_t g_KX4Manufacturing_Data;

namespace {

const int kImageSize = 224;
const int kChecksumOffset = 222;
const int kChunk = 32;
const int kAttempts = 5;
const unsigned long kCopies[] = {0, 512};
const unsigned long kSlaveAddress = 0x54;
const char kSemaphore[] = "/eep";
const char kSemaphoreFile[] = "sem.eep";

// One copy rule: a field of the record from its place in the image.
struct ext_eep_st {
    uint8_t* dst_ptr;
    unsigned long eep_addr;
    unsigned long eep_size;
};

#define QO_EEP_RULE(field) \
    { reinterpret_cast<uint8_t*>(&g_KX4Manufacturing_Data.field), offsetof(Qo_KX4_Manufacturing_Data_t, field), \
      sizeof(g_KX4Manufacturing_Data.field) }
const ext_eep_st ext_eep_data[21] = {
    QO_EEP_RULE(Serial_Number),       QO_EEP_RULE(Reserved1),        QO_EEP_RULE(Hardware_revision),
    QO_EEP_RULE(Model_Number),        QO_EEP_RULE(Factory_Code),     QO_EEP_RULE(Tester_ID),
    QO_EEP_RULE(Test_Hour),           QO_EEP_RULE(Test_Minute),      QO_EEP_RULE(Test_Month),
    QO_EEP_RULE(Test_Date),           QO_EEP_RULE(Test_Year),        QO_EEP_RULE(Test_FW_Revision),
    QO_EEP_RULE(ICT_Completed),       QO_EEP_RULE(FFT_Started),      QO_EEP_RULE(FFT_Completed),
    QO_EEP_RULE(Audit_Counter),       QO_EEP_RULE(RTC_Trim),         QO_EEP_RULE(Micro_Serial_Number),
    QO_EEP_RULE(Micro_Model_Number),  QO_EEP_RULE(Product_Type),     QO_EEP_RULE(Checksum),
};
#undef QO_EEP_RULE

QoEepromIo realIo;
QoEepromIo* io = &realIo;

// The semaphore this process holds (past its wait, before its post), for the exit-time
// release; and the file name of that semaphore under the run-time prefix.
std::atomic<sem_t*> heldSemaphore{nullptr};
char prefixedSemaphoreFile[256];

// Set while a thread waits for "/eep" and marks it held, or clears the mark and posts it.
// Signals are held back only in that thread, so a stop signal may still reach another
// thread in the middle of such a change: the exit release waits for the change to end.
std::atomic<bool> holderChanging{false};
// Set by the exit release: from then on no wait takes the semaphore for good.
std::atomic<bool> exiting{false};
const long kChangeWaitMs = 2000;  // longer than one wait slice

// Asynchronous signals are held back in this thread while the holder changes, so an exit
// callback on this thread never sees a semaphore taken but not yet recorded, or recorded
// but already posted.
class AsyncSignalsBlocked {
public:
    AsyncSignalsBlocked() {
        sigset_t all;
        sigfillset(&all);
        for (int fault : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP}) sigdelset(&all, fault);
        pthread_sigmask(SIG_BLOCK, &all, &previous_);
    }
    ~AsyncSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

private:
    sigset_t previous_;
};

// Marks a change of the holder for the exit release on other threads (see holderChanging).
class HolderChange {
public:
    HolderChange() { holderChanging.store(true); }
    ~HolderChange() { holderChanging.store(false); }
    HolderChange(const HolderChange&) = delete;
    HolderChange& operator=(const HolderChange&) = delete;
};

// Async-signal-safe: waits, bounded, until no thread is changing the holder. The bound
// only matters when the change was itself interrupted on this thread by a fault.
void waitForHolderChange() {
    const struct timespec step = {0, 1000000L};
    for (long waited = 0; holderChanging.load() && waited < kChangeWaitMs; ++waited) nanosleep(&step, nullptr);
}

std::string semaphoreName() {
    return qo::ipcName(kSemaphore);
}

// Opens "/eep", creating it (value 1, mode exactly 0770) when missing. A process that loses
// the creation race opens the semaphore the winner made.
sem_t* openSemaphore() {
    std::string name = semaphoreName();
    snprintf(prefixedSemaphoreFile, sizeof prefixedSemaphoreFile, "sem.%s", name.c_str() + 1);
    for (int attempt = 0; attempt < 3; ++attempt) {
        sem_t* sem = sem_open(name.c_str(), O_RDWR);
        if (sem != SEM_FAILED) return sem;
        if (errno != ENOENT) break;
        syslog(LOG_ERR, "EEPROM Semaphore not exist failed error:%d \n", errno);
        sem = sem_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0770, 1);
        if (sem != SEM_FAILED) {
            // The mode is set on the new semaphore itself rather than by clearing the umask,
            // which other threads rely on while they create files.
            std::string file = std::string("/dev/shm/") + prefixedSemaphoreFile;
            if (chmod(file.c_str(), 0770) != 0)
                syslog(LOG_WARNING, "EEPROM Semaphore mode not set error:%d \n", errno);
            return sem;
        }
        if (errno != EEXIST) break;
    }
    syslog(LOG_ERR, "EEPROM Semaphore open failed error:%d \n", errno);
    return nullptr;
}

// Waits for the semaphore in short slices, so a stop request waits at most that long.
bool acquire(sem_t* sem) {
    for (;;) {
        AsyncSignalsBlocked blocked;
        HolderChange change;
        if (exiting.load()) return false;
        struct timespec deadline {};
        clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_nsec += 100 * 1000000L;
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
        if (sem_timedwait(sem, &deadline) == 0) {
            if (exiting.load()) {
                sem_post(sem);  // the process is ending: the device is not read
                return false;
            }
            heldSemaphore.store(sem);
            return true;
        }
        if (errno != ETIMEDOUT && errno != EINTR) return false;
    }
}

void release(sem_t* sem) {
    int posted = 1;  // nothing to post: the exit release has posted it
    int postError = 0;
    {
        AsyncSignalsBlocked blocked;
        HolderChange change;
        if (heldSemaphore.exchange(nullptr) == sem) {
            posted = sem_post(sem);
            postError = errno;
        }
    }
    if (posted == 0) syslog(LOG_DEBUG, " Released Semaphore \n");
    else if (posted < 0) syslog(LOG_ERR, "Semp_post failed %d \n", postError);
    if (sem_close(sem) != 0) syslog(LOG_ERR, "Semp_close failed %d \n", errno);
}

void say(int priority, const char* text) {
    syslog(priority, "%s \n", text);
    printf("%s ", text);
    fflush(stdout);
}

bool setSlave(int fd) {
    if (io->ioctl(fd, I2C_SLAVE, kSlaveAddress) >= 0) return true;
    say(LOG_ERR, "Failed to set Slave Address");
    return false;
}

// One attempt at one copy: the image in chunks, then its checksum.
bool readCopy(int fd, unsigned long copy, uint8_t* image, EEP_STATUS_t* status) {
    *status = EEP_NOT_OK;
    memset(image, 0, kImageSize);
    for (int k = 0; k < kImageSize / kChunk; ++k) {
        unsigned long offset = copy + (unsigned long)(kChunk * k);
        eepHandle.MemAddr[0] = (unsigned char)(offset >> 8);
        eepHandle.MemAddr[1] = (unsigned char)(offset & 0xFF);
        ssize_t written = io->write(fd, eepHandle.MemAddr, 2);
        if (written != 2) {
            syslog(LOG_ERR, "Write Address Failed: %d \n", (int)written);
            printf("Write Address Failed: %d\n", (int)written);
        }
        ssize_t got = io->read(fd, image + kChunk * k, kChunk);
        if (got != kChunk) {
            syslog(LOG_ERR, "Read Fail: No. Bytes Read:%d \n", (int)got);
            printf("Read Fail: No. Bytes Read:%d \n", (int)got);
            *status = EEP_READ_FAILED;
        }
        usleep(1000);
    }
    fflush(stdout);
    uint32_t crc = QO_CRC_Calc(0xFFFFFFFFu, image, kChecksumOffset, QO_CRC32_TABLE_04C11DB7);
    uint16_t stored = (uint16_t)((image[kChecksumOffset] << 8) | image[kChecksumOffset + 1]);
    if ((crc & 0xFFFFu) == stored) {
        eepHandle.IsInitDone = true;
        *status = EEP_OK;
        return true;
    }
    *status = EEP_CHKSUM_FAILED;
    return false;
}

void copyRecord(const uint8_t* image) {
    for (const ext_eep_st& rule : ext_eep_data) {
        const uint8_t* from = image + rule.eep_addr;
        if (rule.eep_addr == offsetof(Qo_KX4_Manufacturing_Data_t, Checksum)) {
            g_KX4Manufacturing_Data.Checksum = (uint16_t)((from[0] << 8) | from[1]);
        } else if (rule.eep_addr == offsetof(Qo_KX4_Manufacturing_Data_t, Reserved1)) {
            std::reverse_copy(from, from + rule.eep_size, rule.dst_ptr);
        } else {
            memcpy(rule.dst_ptr, from, rule.eep_size);
        }
    }
}

// Every copy, attempt by attempt, until one passes its checksum; true when one did.
bool readRecord(int fd, EEP_STATUS_t* status) {
    *status = EEP_IOCTL_FAILED;
    syslog(LOG_INFO, "EEPROM I2C Bus access... \n");
    if (!setSlave(fd)) return false;
    if (io->ioctl(fd, I2C_TENBIT, kSlaveAddress) < 0) {
        say(LOG_ERR, "Failed to set 10-bit Address");
        return false;
    }
    uint8_t image[kImageSize];
    for (unsigned long copy : kCopies) {
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
            if (!setSlave(fd)) return false;
            if (readCopy(fd, copy, image, status)) {
                copyRecord(image);
                eepHandle.IsgMfrDataSet = true;
                return true;
            }
        }
    }
    return false;
}

}  // namespace

int QoEepromIo::open(const std::string& path, int flags) {
    return ::open(path.c_str(), flags | O_CLOEXEC);
}
int QoEepromIo::ioctl(int fd, unsigned long request, unsigned long argument) {
    return ::ioctl(fd, request, argument);
}
ssize_t QoEepromIo::write(int fd, const void* data, size_t length) {
    return ::write(fd, data, length);
}
ssize_t QoEepromIo::read(int fd, void* data, size_t length) {
    return ::read(fd, data, length);
}
int QoEepromIo::close(int fd) {
    return ::close(fd);
}

void QO_KX4_set_io(QoEepromIo* replacement) {
    io = replacement ? replacement : &realIo;
}

int QO_KX4_eeprom_API_Init(EEP_STATUS_t* status) {
    EEP_STATUS_t ignored;
    if (!status) status = &ignored;
    *status = EEP_NOT_OK;
    eepHandle.file = -1;
    eepHandle.IsInitDone = false;
    eepHandle.IsgMfrDataSet = false;
    syslog(LOG_ERR, "EEPROM : QO_KX4_eeprom_API_Init \n");

    sem_t* sem = openSemaphore();
    if (!sem) return -1;
    syslog(LOG_DEBUG, "Waiting for Semaphore \n");
    if (!acquire(sem)) {
        syslog(LOG_ERR, "EEPROM Semaphore open failed error:%d \n", errno);
        sem_close(sem);
        return -1;
    }

    int fd = io->open(qo::path("/dev/i2c-0"), O_RDWR);
    if (fd < 0) {
        syslog(LOG_ERR, "Failed to open I2C Error:%d \n", fd);
        release(sem);
        return -1;
    }
    eepHandle.file = fd;
    int result = 0;
    if (!readRecord(fd, status)) {
        io->close(fd);
        QO_KX4_Load_Manufacturing_Data_Default();
        result = -6;
    } else {
        io->close(fd);
    }
    eepHandle.file = -1;
    release(sem);
    return result;
}

int QO_KX4_Load_Manufacturing_Data_Default() {
    syslog(LOG_DEBUG, "QO_KX4_Load_Manufacturing_Data_Default \n");
    Qo_KX4_Manufacturing_Data_t& data = g_KX4Manufacturing_Data;
    memset(&data, 0, sizeof data);
    data.ICT_Completed = 1;
    data.FFT_Started = 1;
    data.FFT_Completed = 1;
    auto put = [](char* field, const char* text) { strncpy(field, text, 15); };
    put(data.Serial_Number, "QX47D00000");
    put(data.Micro_Serial_Number, "QX47M00000");
    put(data.Hardware_revision, "A");
    put(data.Test_FW_Revision, "");
    put(data.Model_Number, "53027164");
    put(data.Micro_Model_Number, "620318-07");
    put(data.Product_Type, "K71");
    getEepromSerialNumber(data.Serial_Number);
    syslog(LOG_DEBUG, "QO_Load_Serial_ID = %.16s\r\n", data.Serial_Number);
    return 0;
}

void getEepromSerialNumber(char* destination) {
    std::string line;
    std::ifstream file(qo::path("/vum/data/snum_mac.txt"));
    if (file.is_open()) std::getline(file, line);
    std::string serial = "VUM_";
    if (line.size() >= 9) serial += line.substr(line.size() - 8);
    strncpy(destination, serial.c_str(), 16);
}

char* qo_kx4_eeprom_Read_SerialNumber() {
    return g_KX4Manufacturing_Data.Serial_Number;
}
char* qo_kx4_Read_HW_Version() {
    return g_KX4Manufacturing_Data.Hardware_revision;
}
char* qo_kx4_Read_ModelNum() {
    return g_KX4Manufacturing_Data.Model_Number;
}

int QO_KX4_sem_release() {
    sem_t* sem = sem_open(semaphoreName().c_str(), O_RDWR);
    if (sem == SEM_FAILED) {
        syslog(LOG_ERR, "EEPROM Semaphore open failed error = %d\n", errno);
        return -1;
    }
    if (sem_post(sem) != 0) syslog(LOG_ERR, "Semp_post failed \n");
    int result = sem_close(sem);
    if (result != 0) syslog(LOG_ERR, "Semp_close failed %d \n", result);
    return result;
}

void QO_KX4_clean_up(const char* semaphore_file_name) {
    if (!semaphore_file_name) return;
    if (strcmp(semaphore_file_name, kSemaphoreFile) != 0 && strcmp(semaphore_file_name, prefixedSemaphoreFile) != 0)
        return;
    // Only what this process holds: a process that was still waiting posts nothing, or two
    // readers would drive the bus at once. A reader thread in the middle of taking or giving
    // back the semaphore finishes that first, so the mark tells the truth.
    exiting.store(true);
    waitForHolderChange();
    sem_t* held = heldSemaphore.exchange(nullptr);
    if (!held) return;
    int result = sem_post(held);
    syslog(LOG_ERR, " Released the semaphore cmd system( %s ) error %d", semaphore_file_name, result);
}
