/*
 * Gives the network manager's tests a simulated EEPROM and real programs to work with. The serial
 * number goes in through an in-memory chip, plugged into the EEPROM code for just one
 * initialisation. The other helpers run programs in the test's own namespaces or in the peer
 * "lan", where lan0 needs its address before the DHCP server can lease from it.
 */
#include "nw_test_support.h"

#include <linux/i2c-dev.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "qo_crc32.h"
#include "qo_net_rig.h"

namespace nwtest {

namespace {

// The EEPROM behind /dev/i2c-0 holding one record image at offsets 0 and 512.
class RecordEeprom : public QoEepromIo {
public:
    // The record is 222 bytes plus a 2-byte checksum. A serial longer than 16 bytes is cut; a
    // shorter one is followed by zeros.
    explicit RecordEeprom(const std::string& serial) : memory_(1024, 0xFF) {
        std::vector<uint8_t> image(224, 0);
        std::memcpy(image.data(), serial.data(), std::min<size_t>(serial.size(), 16));
        const uint32_t crc = QO_CRC_Calc(0xFFFFFFFFu, image.data(), 222, QO_CRC32_TABLE_04C11DB7);
        // Only the low 16 bits are stored, high byte first: 0x1234ABCD is kept as AB, CD.
        image[222] = (uint8_t)(crc >> 8);
        image[223] = (uint8_t)crc;
        std::copy(image.begin(), image.end(), memory_.begin());
        std::copy(image.begin(), image.end(), memory_.begin() + 512);
    }
    int open(const std::string&, int) override { return 3; }
    int ioctl(int, unsigned long request, unsigned long) override {
        return request == I2C_SLAVE || request == I2C_TENBIT ? 0 : -1;
    }
    ssize_t write(int, const void* data, size_t length) override {
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        // Two bytes set the read position, high byte first: 02 00 gives 512, the second copy.
        if (length == 2) address_ = (size_t)(bytes[0] << 8 | bytes[1]);
        return (ssize_t)length;
    }
    ssize_t read(int, void* data, size_t length) override {
        std::memcpy(data, memory_.data() + address_, length);
        address_ += length;
        return (ssize_t)length;
    }
    int close(int) override { return 0; }

private:
    std::vector<uint8_t> memory_;
    size_t address_ = 0;
};

}  // namespace

void loadSerialNumber(const std::string& serial) {
    RecordEeprom eeprom(serial);
    QO_KX4_set_io(&eeprom);
    EEP_STATUS_t status = EEP_NOT_OK;
    QO_KX4_eeprom_API_Init(&status);
    // Detached before the assertion, which returns on failure, because eeprom dies with this
    // function.
    QO_KX4_set_io(nullptr);
    ASSERT_EQ(status, EEP_OK);
}

int runReal(const std::vector<std::string>& argv) { return qotest::runRealProgram(argv); }

std::string realOutput(const std::vector<std::string>& argv) {
    // Started directly, not through a shell: a shell would give root up under the test's own
    // queue budget (a real user id other than root).
    if (argv.empty()) return "";
    std::vector<std::string> arguments = argv;
    std::vector<char*> args;
    for (std::string& argument : arguments) args.push_back(&argument[0]);
    args.push_back(nullptr);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return "";
    const pid_t child = fork();
    if (child == 0) {
        dup2(out[1], 1);
        dup2(out[1], 2);
        execvp(args[0], args.data());
        _exit(127);
    }
    // While the parent held this write end, its read loop would not reach end of file.
    close(out[1]);
    std::string text;
    char buffer[512];
    for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, (size_t)got);
    close(out[0]);
    // Reaped only after the pipe is drained, since a child with more output than the pipe holds
    // would block.
    if (child > 0) waitpid(child, nullptr, 0);
    return text;
}

// ip refuses an address that is already there, so lan0 must be flushed before another call.
void lanUp() {
    ASSERT_EQ(qotest::runInPeer("lan", {"ip", "addr", "add", "10.1.0.1/24", "dev", "lan0"}), 0);
    ASSERT_EQ(qotest::runInPeer("lan", {"ip", "link", "set", "lan0", "up"}), 0);
}

pid_t startLanDhcpServer(const std::string& folder) {
    const std::string conf = folder + "/udhcpd.conf";
    qotest::writeFile(folder + "/udhcpd.leases", "");
    qotest::writeFile(conf, "start 10.1.0.100\nend 10.1.0.150\ninterface lan0\nlease_file " + folder +
                                "/udhcpd.leases\npidfile " + folder +
                                "/udhcpd.pid\noption subnet 255.255.255.0\noption router 10.1.0.1\noption dns 10.1.0.1\n");
    // -f keeps udhcpd in the foreground, so it does not fork away from the process started here.
    return qotest::startPeer("lan", {qotest::realProgram("udhcpd"), "-f", conf});
}

std::string eth0Address() {
    std::ifstream in("/sys/class/net/eth0/address");
    std::string line;
    std::getline(in, line);
    return line;
}

}  // namespace nwtest
