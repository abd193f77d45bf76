// The board's manufacturing record, read from the I2C EEPROM (address 0x54 on /dev/i2c-0).
// The 224-byte image is stored at EEPROM offset 0 and again at 512, each copy ending in a
// big-endian 16-bit checksum: the low 16 bits of QO_CRC_Calc(0xFFFFFFFF, bytes 0..221).
// Every access to the device is serialised between programs by the named semaphore "/eep".
#pragma once

#include "qo_crc32.h"

#include <sys/types.h>

#include <cstdint>
#include <string>

typedef struct Qo_KX4_Manufacturing_Data_ {
    char Serial_Number[16];
    uint8_t Reserved1[16];
    char Hardware_revision[16];
    char Model_Number[16];
    uint8_t Factory_Code;
    uint8_t Tester_ID;
    uint8_t Test_Hour;
    uint8_t Test_Minute;
    uint8_t Test_Month;
    uint8_t Test_Date;
    uint8_t Test_Year;
    uint8_t Reserved2[9];
    char Test_FW_Revision[16];
    uint8_t ICT_Completed;
    uint8_t FFT_Started;
    uint8_t FFT_Completed;
    uint8_t Audit_Counter;
    uint8_t RTC_Trim;
    uint8_t Reserved3[27];
    char Micro_Serial_Number[16];
    char Micro_Model_Number[16];
    char Product_Type[16];
    uint8_t Reserved5[16];
    uint8_t Reserved4[30];
    uint16_t Checksum;  // host byte order
} Qo_KX4_Manufacturing_Data_t;

static_assert(sizeof(Qo_KX4_Manufacturing_Data_t) == 224, "the record mirrors the EEPROM image");

typedef enum EEP_STATUS_ {
    EEP_OK = 0,
    EEP_NOT_OK = 1,
    EEP_OPEN_FAILED = 2,
    EEP_IOCTL_FAILED = 3,
    EEP_READ_FAILED = 4,
    EEP_CHKSUM_FAILED = 5,
} EEP_STATUS_t;

// The access state of the reader.
struct eepHandle_t {
    int file = -1;                // the I2C device, -1 when none
    unsigned char MemAddr[2]{};   // EEPROM offset being addressed, high byte first
    bool IsInitDone = false;      // a copy passed its checksum
    bool IsgMfrDataSet = false;   // the record was filled from the EEPROM
};
extern eepHandle_t eepHandle;

// The process's one record, zero until QO_KX4_eeprom_API_Init fills it.
extern Qo_KX4_Manufacturing_Data_t g_KX4Manufacturing_Data;

// Reads and checks the record under "/eep". 0 success; -1 the semaphore or the device cannot
// be opened (record untouched); -6 no copy passed its checksum (defaults loaded).
int QO_KX4_eeprom_API_Init(EEP_STATUS_t* status);

// Fills the record with the defaults and the serial number from /vum/data/snum_mac.txt.
int QO_KX4_Load_Manufacturing_Data_Default();

// "VUM_" + the last 8 characters of the first line of /vum/data/snum_mac.txt (nothing after
// "VUM_" when the line is shorter than 9); at most 16 bytes are written.
void getEepromSerialNumber(char* destination);

// Pointers into the record; the 16-byte texts are NUL-terminated only when shorter.
char* qo_kx4_eeprom_Read_SerialNumber();
char* qo_kx4_Read_HW_Version();
char* qo_kx4_Read_ModelNum();

// Opens "/eep" (never creating it), posts it once and closes it.
int QO_KX4_sem_release();

// Exit-time release, safe in a signal callback: posts "/eep" only when this process holds
// it (inside QO_KX4_eeprom_API_Init, past its wait). Callers pass "sem.eep"; null does nothing.
void QO_KX4_clean_up(const char* semaphore_file_name);

// The seam to the device: tests feed record images through their own implementation.
class QoEepromIo {
public:
    virtual ~QoEepromIo() = default;
    virtual int open(const std::string& path, int flags);
    virtual int ioctl(int fd, unsigned long request, unsigned long argument);
    virtual ssize_t write(int fd, const void* data, size_t length);
    virtual ssize_t read(int fd, void* data, size_t length);
    virtual int close(int fd);
};

// Replaces the device access (null: the real device). Not owned.
void QO_KX4_set_io(QoEepromIo* io);
