// The manufacturing record reader against record images fed through its device seam, and
// the "/eep" semaphore between processes.
#include "eeprom_test_support.h"
#include "qo_backtrace.h"
#include "qo_kx4_eeprom.h"
#include "qo_settings.h"
#include "qo_test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <semaphore.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace {

using qotest::StderrCapture;
using qotest::TempDir;

typedef std::vector<uint8_t> Image;

// Copies at most 16 bytes, the width of one text field, and writes no terminator. The zeros
// already in the image end a shorter text; a text of 16 or more characters fills its field
// completely.
void putText(Image& image, size_t offset, const char* text) {
    memcpy(image.data() + offset, text, strnlen(text, 16));
}

// A valid 224-byte image; reserved areas are filled so a copy of them would show.
Image goodImage(const char* serial, const char* model) {
    Image image(224, 0);
    // Each byte gets its own value here, 16 to 31, so the order in which the reader copies this
    // area can be checked as well as the copy itself.
    for (size_t i = 16; i < 32; ++i) image[i] = (uint8_t)i;  // Reserved1
    for (size_t i = 71; i < 80; ++i) image[i] = 0xAA;         // Reserved2
    for (size_t i = 101; i < 128; ++i) image[i] = 0xAA;       // Reserved3
    for (size_t i = 176; i < 222; ++i) image[i] = 0xAA;       // Reserved5, Reserved4
    putText(image, 0, serial);
    putText(image, 32, "B2");
    putText(image, 48, model);
    image[64] = 7;   // Factory_Code
    image[70] = 24;  // Test_Year
    putText(image, 80, "fw 1.2");
    image[96] = 1;
    image[99] = 3;  // Audit_Counter
    putText(image, 128, "MICRO-SN");
    putText(image, 144, "MICRO-MODEL");
    putText(image, 160, "K71");
    // The checksum covers bytes 0 to 221, so it has to be taken after the last field is filled. A
    // byte changed later makes the image invalid, which badImage relies on.
    uint32_t crc = QO_CRC_Calc(0xFFFFFFFFu, image.data(), 222, QO_CRC32_TABLE_04C11DB7);
    // Only the low 16 bits of the CRC are stored, high byte first: a CRC of 0x12345678 would give
    // 0x56 at 222 and 0x78 at 223.
    image[222] = (uint8_t)(crc >> 8);
    image[223] = (uint8_t)crc;
    return image;
}

Image badImage() {
    Image image = goodImage("BROKEN", "0");
    // Flips one bit of the serial number after the checksum was stored, so the contents no longer
    // match it.
    image[5] ^= 0x01;
    return image;
}

// The EEPROM behind /dev/i2c-0: a 2-byte address write, then 32-byte reads from there.
class FakeEeprom : public QoEepromIo {
public:
    // The two copies of the record start at 0 and 512. Everything outside them reads as 0xFF, so a
    // read at a wrong offset doesn't look like an empty record.
    FakeEeprom(const Image& first, const Image& second) : memory(1024, 0xFF) {
        std::copy(first.begin(), first.end(), memory.begin());
        std::copy(second.begin(), second.end(), memory.begin() + 512);
    }
    int open(const std::string& path, int) override {
        openedPath = path;
        return openResult;
    }
    int ioctl(int, unsigned long request, unsigned long argument) override {
        if (request == I2C_SLAVE) {
            EXPECT_EQ(argument, 0x54u);
            return failSlave ? -1 : 0;
        }
        if (request == I2C_TENBIT) return failTenBit ? -1 : 0;
        // A control request other than the two above fails, so a reader that starts to use another
        // one needs it added here.
        return -1;
    }
    ssize_t write(int, const void* data, size_t length) override {
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        // The address comes high byte first: 0x02 0x00 gives 512, the start of the second copy.
        // Writes of another length are accepted but change neither the address nor the memory.
        if (length == 2) address = (size_t)(bytes[0] << 8 | bytes[1]);
        return (ssize_t)length;
    }
    ssize_t read(int, void* data, size_t length) override {
        // The hook runs before the read is counted or any data is copied, so a hook that doesn't
        // return leaves the read unfinished.
        if (onRead) onRead();
        ++reads;
        // There is no range check: address plus length has to stay within the 1024 bytes. The
        // address then moves on, so consecutive reads continue where the last one ended.
        memcpy(data, memory.data() + address, length);
        address += length;
        return (ssize_t)length;
    }
    int close(int) override {
        ++closes;
        return 0;
    }

    std::vector<uint8_t> memory;
    size_t address = 0;
    // Just a number for the reader to pass back: no real descriptor stands behind it, since the
    // fake answers each call itself.
    int openResult = 3;
    bool failSlave = false;
    bool failTenBit = false;
    int reads = 0;
    int closes = 0;
    std::string openedPath;
    void (*onRead)() = nullptr;
};

using eepromtest::semaphoreValue;

class EepromTest : public eepromtest::EepromRootTest {
protected:
    void serialFile(const std::string& content) { qotest::writeFile(root.path() + "/vum/data/snum_mac.txt", content); }
};

TEST_F(EepromTest, GoodFirstCopyFillsTheRecord) {
    FakeEeprom device(goodImage("QX47D12345", "53027164"), badImage());
    QO_KX4_set_io(&device);
    EEP_STATUS_t status = EEP_NOT_OK;
    EXPECT_EQ(QO_KX4_eeprom_API_Init(&status), 0);
    EXPECT_EQ(status, EEP_OK);
    // One copy is 224 bytes, read 32 at a time: 7 reads. The count shows that the second copy is
    // left alone once the first one passes.
    EXPECT_EQ(device.reads, 7);
    EXPECT_EQ(device.closes, 1);
    EXPECT_EQ(device.openedPath, root.path() + "/dev/i2c-0");
    EXPECT_STREQ(qo_kx4_eeprom_Read_SerialNumber(), "QX47D12345");
    EXPECT_STREQ(qo_kx4_Read_ModelNum(), "53027164");
    EXPECT_STREQ(qo_kx4_Read_HW_Version(), "B2");
    const Qo_KX4_Manufacturing_Data_t& data = g_KX4Manufacturing_Data;
    EXPECT_EQ(data.Factory_Code, 7);
    EXPECT_EQ(data.Test_Year, 24);
    EXPECT_EQ(data.Audit_Counter, 3);
    EXPECT_STREQ(data.Test_FW_Revision, "fw 1.2");
    EXPECT_STREQ(data.Micro_Model_Number, "MICRO-MODEL");
    EXPECT_STREQ(data.Product_Type, "K71");
    Image image = goodImage("QX47D12345", "53027164");
    EXPECT_EQ(data.Checksum, (uint16_t)(image[222] << 8 | image[223]));
    // The image holds 0xAA in these areas and SetUp zeroed the record, so a zero here means that
    // the reader didn't copy them.
    for (uint8_t byte : data.Reserved2) EXPECT_EQ(byte, 0);
    for (uint8_t byte : data.Reserved3) EXPECT_EQ(byte, 0);
    for (uint8_t byte : data.Reserved5) EXPECT_EQ(byte, 0);
    for (uint8_t byte : data.Reserved4) EXPECT_EQ(byte, 0);
    EXPECT_EQ(data.Reserved1[0], 31);  // copied in reverse order
    EXPECT_EQ(data.Reserved1[15], 16);
    EXPECT_TRUE(eepHandle.IsInitDone);
    EXPECT_TRUE(eepHandle.IsgMfrDataSet);
    EXPECT_EQ(semaphoreValue(), 1);
}

TEST_F(EepromTest, BadFirstCopyIsRetriedFiveTimesThenTheSecondIsRead) {
    FakeEeprom device(badImage(), goodImage("SECOND", "M2"));
    QO_KX4_set_io(&device);
    EEP_STATUS_t status = EEP_NOT_OK;
    EXPECT_EQ(QO_KX4_eeprom_API_Init(&status), 0);
    EXPECT_EQ(status, EEP_OK);
    // Five passes over the first copy and one over the second, at 7 reads each: 35 + 7 = 42. The
    // five include the first attempt; five retries on top of it would give 49.
    EXPECT_EQ(device.reads, 42);
    EXPECT_STREQ(qo_kx4_eeprom_Read_SerialNumber(), "SECOND");
}

TEST_F(EepromTest, NoGoodCopyLoadsTheDefaultsWithTheSerialFromTheFile) {
    struct Case {
        const char* first;
        const char* second;
    };
    Image swapped = goodImage("SWAPPED", "M");
    // The contents stay valid and only the checksum bytes trade places, so this pair fails only if
    // the reader insists on the high byte first.
    std::swap(swapped[222], swapped[223]);
    std::vector<std::pair<Image, Image>> pairs = {{badImage(), badImage()}, {swapped, swapped}};
    serialFile("0123456789ABCDEF\n00:11:22:33:44:55\n");
    for (auto& pair : pairs) {
        FakeEeprom device(pair.first, pair.second);
        QO_KX4_set_io(&device);
        EEP_STATUS_t status = EEP_OK;
        // The same -6 is returned when a control request fails; only the status tells the two
        // causes apart.
        EXPECT_EQ(QO_KX4_eeprom_API_Init(&status), -6);
        EXPECT_EQ(status, EEP_CHKSUM_FAILED);
        // Both copies get their five passes: 2 * 5 * 7 = 70 reads.
        EXPECT_EQ(device.reads, 70);
        EXPECT_EQ(device.closes, 1);
        EXPECT_STREQ(qo_kx4_eeprom_Read_SerialNumber(), "VUM_89ABCDEF");
        EXPECT_STREQ(qo_kx4_Read_ModelNum(), "53027164");
        EXPECT_STREQ(qo_kx4_Read_HW_Version(), "A");
        EXPECT_STREQ(g_KX4Manufacturing_Data.Micro_Serial_Number, "QX47M00000");
        EXPECT_STREQ(g_KX4Manufacturing_Data.Micro_Model_Number, "620318-07");
        EXPECT_STREQ(g_KX4Manufacturing_Data.Product_Type, "K71");
        EXPECT_EQ(g_KX4Manufacturing_Data.FFT_Completed, 1);
        EXPECT_EQ(semaphoreValue(), 1);
    }
}

// The serial is "VUM_" plus the last eight characters of the first line, line end not counted. The
// line must be longer than eight: "123456789" gives "23456789", while exactly eight characters
// give nothing after the prefix.
TEST_F(EepromTest, SerialNumberFromTheFileFirstLine) {
    struct Case {
        const char* content;  // null: no file
        const char* serial;
    } cases[] = {
        {"0123456789ABCDEF\n", "VUM_89ABCDEF"},
        {"123456789", "VUM_23456789"},
        {"12345678\nmore text on the second line\n", "VUM_"},
        {"", "VUM_"},
        {nullptr, "VUM_"},
    };
    for (const Case& c : cases) {
        // Removes the file of the case before, or the case without a file would still find one.
        unlink((root.path() + "/vum/data/snum_mac.txt").c_str());
        if (c.content) serialFile(c.content);
        char serial[17];
        // With the buffer full of 'x', the terminator has to come from the function under test.
        memset(serial, 'x', sizeof serial);
        getEepromSerialNumber(serial);
        EXPECT_STREQ(serial, c.serial) << (c.content ? c.content : "(no file)");
    }
}

TEST_F(EepromTest, DeviceThatCannotBeOpenedLeavesTheRecordAndReleasesTheSemaphore) {
    FakeEeprom device(goodImage("X", "Y"), goodImage("X", "Y"));
    device.openResult = -1;
    QO_KX4_set_io(&device);
    // A marker: when the open fails, the defaults are not loaded either, unlike after a bad
    // checksum or a failed control request.
    strcpy(g_KX4Manufacturing_Data.Serial_Number, "UNCHANGED");
    StderrCapture log;
    EEP_STATUS_t status = EEP_OK;
    EXPECT_EQ(QO_KX4_eeprom_API_Init(&status), -1);
    EXPECT_EQ(status, EEP_NOT_OK);
    EXPECT_STREQ(qo_kx4_eeprom_Read_SerialNumber(), "UNCHANGED");
    EXPECT_NE(log.text().find("Failed to open I2C Error:-1 "), std::string::npos);
    EXPECT_EQ(semaphoreValue(), 1);
}

TEST_F(EepromTest, DescriptorZeroIsAValidDevice) {
    FakeEeprom device(goodImage("ZERO", "M"), badImage());
    // Zero is a legal descriptor, so only a negative result may count as a failed open.
    device.openResult = 0;
    QO_KX4_set_io(&device);
    EXPECT_EQ(QO_KX4_eeprom_API_Init(nullptr), 0);
    EXPECT_STREQ(qo_kx4_eeprom_Read_SerialNumber(), "ZERO");
}

TEST_F(EepromTest, ControlFailuresSkipReadingAndLoadTheDefaults) {
    // Each pass lets just one request fail: first I2C_SLAVE, then I2C_TENBIT. Both copies are
    // good, so the defaults can only come from that failure.
    for (bool slave : {true, false}) {
        FakeEeprom device(goodImage("X", "Y"), goodImage("X", "Y"));
        device.failSlave = slave;
        device.failTenBit = !slave;
        QO_KX4_set_io(&device);
        StderrCapture log;
        EEP_STATUS_t status = EEP_OK;
        EXPECT_EQ(QO_KX4_eeprom_API_Init(&status), -6);
        EXPECT_EQ(status, EEP_IOCTL_FAILED);
        EXPECT_EQ(device.reads, 0);
        EXPECT_EQ(device.closes, 1);
        EXPECT_NE(log.text().find(slave ? "Failed to set Slave Address " : "Failed to set 10-bit Address "),
                  std::string::npos);
        EXPECT_STREQ(qo_kx4_Read_ModelNum(), "53027164");
    }
}

TEST_F(EepromTest, MissingSemaphoreIsCreatedWithItsModeAndValueOne) {
    FakeEeprom device(goodImage("X", "Y"), badImage());
    QO_KX4_set_io(&device);
    // This mask would cut a requested 0770 down to 0750, so finding 0770 below shows that the mode
    // holds whatever the umask. The mask belongs to the whole process and is put back right after
    // the call.
    mode_t old = umask(027);
    StderrCapture log;
    EXPECT_EQ(QO_KX4_eeprom_API_Init(nullptr), 0);
    umask(old);
    EXPECT_NE(log.text().find("EEPROM Semaphore not exist failed error:2 "), std::string::npos);
    struct stat info {};
    // Linux keeps a named semaphore as /dev/shm/sem.NAME, without the leading slash that substr(1)
    // drops.
    ASSERT_EQ(stat(("/dev/shm/sem." + qo::ipcName("/eep").substr(1)).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0770u);
    EXPECT_EQ(semaphoreValue(), 1);
    // Now it exists: opened, not created again.
    StderrCapture again;
    EXPECT_EQ(QO_KX4_eeprom_API_Init(nullptr), 0);
    EXPECT_EQ(again.text().find("Semaphore not exist"), std::string::npos);
}

TEST_F(EepromTest, SemaphoreReleaseAndCleanUpOutsideARead) {
    EXPECT_EQ(QO_KX4_sem_release(), -1);  // no semaphore yet
    FakeEeprom device(goodImage("X", "Y"), badImage());
    QO_KX4_set_io(&device);
    ASSERT_EQ(QO_KX4_eeprom_API_Init(nullptr), 0);
    // The clean-up runs as a process ends and leaves no later read to it: in a child of its
    // own, so the tests after this one still read.
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        QO_KX4_clean_up(nullptr);
        QO_KX4_clean_up("sem.eep");  // not reading: holds nothing, posts nothing
        _exit(0);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // A clean-up that posted without holding the semaphore would have raised the value above 1.
    EXPECT_EQ(semaphoreValue(), 1);
}

// ---- Stopping a process during its read ----

int notifyFd = -1;

void cleanUpCallback(int) {
    QO_KX4_clean_up("sem.eep");
}

// The read that never finishes: tells the test it is holding the device, then waits.
void hangingRead() {
    char byte = 'r';
    ssize_t ignored = write(notifyFd, &byte, 1);
    (void)ignored;
    // pause returns after a handled signal, so the loop is what keeps the read from ever
    // finishing.
    for (;;) pause();
}

// The lists are passed without a length, so the closing -1 has to stay last.
const int kTrace[] = {SIGSEGV, -1};
const int kCallbacks[] = {SIGSEGV, SIGTERM, SIGABRT, SIGILL, -1};

// The child works on its own copy of the device, so the parent's counters don't move. Anything the
// child needs, such as onRead and notifyFd, must be set before this call.
pid_t readerChild(FakeEeprom& device) {
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        qo_bt_install("reader", kTrace, kCallbacks, cleanUpCallback);
        QO_KX4_set_io(&device);
        QO_KX4_eeprom_API_Init(nullptr);
        // Reached only if the read returns; 9 keeps that apart from the 0 expected after a stop.
        _exit(9);
    }
    return child;
}

int waitStatus(pid_t child) {
    // If waitpid fails, -1 stays, and WIFEXITED doesn't take that for a normal exit.
    int status = -1;
    waitpid(child, &status, 0);
    return status;
}

TEST_F(EepromTest, StoppedWhileHoldingTheDeviceReleasesTheSemaphore) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    notifyFd = fds[1];
    FakeEeprom device(goodImage("X", "Y"), badImage());
    device.onRead = hangingRead;
    pid_t child = readerChild(device);
    close(fds[1]);  // a child that ends before its read gives an end of file, not a hang
    char byte;
    ASSERT_EQ(read(fds[0], &byte, 1), 1);  // the child holds "/eep" and is reading
    EXPECT_EQ(semaphoreValue(), 0);
    kill(child, SIGTERM);
    int status = waitStatus(child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(semaphoreValue(), 1);
    close(fds[0]);
}

TEST_F(EepromTest, StoppedWhileWaitingPostsNothing) {
    // The initial value counts only when the semaphore is created; SetUp removed an older one, so
    // it starts at 1.
    sem_t* held = sem_open(qo::ipcName("/eep").c_str(), O_CREAT, 0600, 1);
    ASSERT_NE(held, SEM_FAILED);
    ASSERT_EQ(sem_wait(held), 0);  // another reader is on the bus
    FakeEeprom device(goodImage("X", "Y"), badImage());
    pid_t child = readerChild(device);
    // Stopped only once it waits for "/eep" (the one wait a lone reader thread can meet): a
    // child stopped before would prove nothing.
    EXPECT_TRUE(qotest::waitUntil(
        [&] { return qotest::processWaitsIn(child, qotest::kFutexChannels, qotest::futexCalls()); }, 20000));
    kill(child, SIGTERM);
    int status = waitStatus(child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Still held by the other reader alone: a post here would let two readers drive the bus.
    EXPECT_EQ(semaphoreValue(), 0);
    // Closing a semaphore doesn't give back what was taken, so the post has to come first.
    sem_post(held);
    sem_close(held);
}

}  // namespace

// A process that took a queue prefix of its own (a benchmark, the chaos run, any test main)
// leaves no semaphore of that prefix in /dev/shm once it has ended.
TEST(EepromSemaphore, NoneIsLeftInDevShmByAProcessOfItsOwnPrefix) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        qotest::enterOwnIpcNamespace("semleft", false);
        sem_t* sem = sem_open(qo::ipcName("/eep").c_str(), O_RDWR | O_CREAT, 0770, 1);
        // A separate status for a failed creation: otherwise the missing file would pass the test
        // without a semaphore ever having existed.
        if (sem == SEM_FAILED) _exit(2);
        // Closing leaves the name in /dev/shm; only an unlink removes it.
        sem_close(sem);
        // Unlike the _exit of the other children, exit runs the atexit handlers and static
        // destructors, so work left to the end of the process gets its turn.
        std::exit(0);  // the ordinary end of a main
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // The name is spelled out with the child's process id, since the prefix was taken in the child
    // and not here: child 123 gives sem.semleft123_eep.
    const std::string file = "/dev/shm/sem.semleft" + std::to_string(child) + "_eep";
    struct stat info {};
    EXPECT_NE(stat(file.c_str(), &info), 0) << file << " left";
}
