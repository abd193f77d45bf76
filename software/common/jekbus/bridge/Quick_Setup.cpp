/*
 * Translates between the controller's system documents and the quick-setup frames exchanged with
 * the boards. Outgoing methods gather settings from system_ and from remembered members, pack them
 * least significant byte first and hand the frame to frames_. Incoming reports are decoded into
 * status, port and device documents and published through core_ and broker_; the first report of
 * operation also starts the data check. updateParameter changes one remembered setting and then
 * sends the whole configuration or global frame again. Those members therefore have to keep the
 * last known value of each setting between sends.
 */
#include "Quick_Setup.h"

#include <arpa/inet.h>
#include <syslog.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "JEK_Data_Check.h"
#include "default_passcodes.h"
#include "frame_writer.h"
#include "jekbus_broker.h"
#include "qo_clock.h"
#include "qo_dst.h"
#include "qo_json_obj_all.h"
#include "qo_runner.h"
#include "qo_settings.h"
#include "unit_param_tables.h"

namespace {

constexpr int kRequestLength = 8;
constexpr int kCfgHeader = 25;
constexpr int kGlobalBytes = 19;
constexpr long kBoardEpoch = 978307200L;  // 2001-01-01 00:00:00 UTC

// One row pairs the low 24 bits of a board's state word with the published sub-state and, where
// there is one, the operating mode.
struct SubState {
    uint32_t flag;
    QoSystemStatus::subStateEnum subState;
    int operatingMode;  // -1: unchanged
};

constexpr SubState kSubStates[] = {
    {0x0000, QoSystemStatus::kSubStatePOWER_UP, -1},
    {0x0001, QoSystemStatus::kSubStateUNCONFIGURED, -1},
    {0x0002, QoSystemStatus::kSubStateAUTO_ADDRESSING, -1},
    {0x0004, QoSystemStatus::kSubStateEV_SETTINGS, -1},
    {0x0008, QoSystemStatus::kSubStateCONFIGURED, -1},
    {0x0020, QoSystemStatus::kSubStateOFF, QoSystemStatus::kOperatingModeOff},
    {0x0040, QoSystemStatus::kSubStateDELAY, QoSystemStatus::kOperatingModeDelay},
    {0x0080, QoSystemStatus::kSubStateCOOLING, QoSystemStatus::kOperatingModeCooling},
    {0x0100, QoSystemStatus::kSubStatePUMP_DOWN, QoSystemStatus::kOperatingModePumpdown},
    {0x0200, QoSystemStatus::kSubStateDEFROST, QoSystemStatus::kOperatingModeDefrost},
    {0x0400, QoSystemStatus::kSubStateDRAIN, QoSystemStatus::kOperatingModeDrain},
    {0x0800, QoSystemStatus::kSubStateBOX_LOAD, QoSystemStatus::kOperatingModeBoxLoad},
    {0x1000, QoSystemStatus::kSubStateSERVICE_MODE, QoSystemStatus::kOperatingModeService},
    {0x2000, QoSystemStatus::kSubStateTEST_MODE, QoSystemStatus::kOperatingModeFactoryRunTest},
};

// The sub-state into the status; false for a flag the boards do not define.
bool mapSubState(uint32_t flags, QoSystemStatus& status) {
    // The flags are compared as a whole value, not tested bit by bit: 0x0080 matches cooling, but
    // 0x0081 matches no row. That is also why 0x0000 can have a row of its own.
    for (const SubState& entry : kSubStates) {
        if (entry.flag != flags) continue;
        status.setSubState(entry.subState);
        // A row with -1 leaves the operating mode out of the status, so start-up and configuration
        // states do not set one.
        if (entry.operatingMode >= 0) status.setOperatingMode((QoSystemStatus::operatingModeEnum)entry.operatingMode);
        return true;
    }
    return false;
}

// Each octet is widened before its shift, so a top octet of 0x80 or more does not run into the
// sign bit of an int.
uint32_t le32(const uint8_t* at) {
    return (uint32_t)at[0] | ((uint32_t)at[1] << 8) | ((uint32_t)at[2] << 16) | ((uint32_t)at[3] << 24);
}

void putLe16(uint8_t* at, uint16_t value) {
    at[0] = (uint8_t)(value & 0xFF);
    at[1] = (uint8_t)(value >> 8);
}

void putLe32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = (uint8_t)(value >> (8 * i));
}

// A whole decimal integer (optional sign), nothing else.
bool decimalInt(const std::string& text, long* value) {
    // Twelve characters are plenty for a 32-bit value with its sign; a longer text is refused
    // before parsing.
    if (text.empty() || text.size() > 12) return false;
    errno = 0;
    char* end = nullptr;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    // strtol skips leading blanks and stops at the first odd character, so both are tested here:
    // "-12" passes, " 5", "12a" and "-" fail. On failure the caller's value stays as it was.
    if (errno != 0 || *end != '\0' || end == text.c_str() || std::isspace((unsigned char)text[0])) return false;
    *value = parsed;
    return true;
}

// Unix seconds as the clock accepts them: digits only, within 32 bits.
bool clockSeconds(const std::string& text, uint32_t* seconds) {
    // Ten digits cannot overflow the 64-bit sum, so the range needs testing only once at the end:
    // 4294967295 passes and 4294967296 fails.
    if (text.empty() || text.size() > 10) return false;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (uint64_t)(c - '0');
    }
    if (value > UINT32_MAX) return false;
    *seconds = (uint32_t)value;
    return true;
}

// The dotted text's 32-bit value, least significant octet first; 0 for anything else.
bool addressBytes(const std::string& text, uint8_t out[4]) {
    struct in_addr address {};
    if (inet_pton(AF_INET, text.c_str(), &address) != 1) {
        std::memset(out, 0, 4);
        return false;
    }
    const uint32_t value = ntohl(address.s_addr);
    putLe32(out, value);
    return true;
}

}  // namespace

// ---------------------------------------------------------------- to the boards

int Quick_Setup::quickSetup_request_EV_config() {
    p2p_frame_ptr frame = p2p_new_frame();
    frame->type = eQUICK_SETUP_;
    frame->control |= P2P_CTRL_BROADCAST_REQUEST;
    frame->payload[0] = kQuickSetupEvConfig;
    return frames_.sendFrame(kRequestLength, std::move(frame));
}

int Quick_Setup::quickSetup_msg_to_JEK() {
    syslog(LOG_DEBUG, "%s::auto\n", "quickSetup_msg_to_JEK");
    p2p_frame_ptr frame = p2p_new_frame();
    frame->type = eQUICK_SETUP_;
    const uint8_t payload[] = {3, 0, 0, 0x61};
    std::memcpy(frame->payload, payload, sizeof payload);
    return frames_.sendFrame(sizeof payload, std::move(frame));
}

int Quick_Setup::quickSetup_updateJEK_system_state(QO_SYSTEM_STATES state, QO_SYSTEM_SUB_STATES subState) {
    // State in the top byte, sub-state in the lower 24 bits: state 2 with sub-state 4 makes
    // 0x02000004, sent as 04 00 00 02. The two state handlers below take incoming words apart the
    // same way.
    const uint32_t word = ((uint32_t)state << 24) | ((uint32_t)subState & 0xFFFFFF);
    syslog(LOG_DEBUG, "%s:: state %d , %d , 0x%08x\n", "quickSetup_updateJEK_system_state", (int)state,
           (int)subState, word);
    p2p_frame_ptr frame = p2p_new_frame();
    frame->type = eQUICK_SETUP_;
    frame->payload[0] = kQuickSetupSystemState;
    putLe32(frame->payload + 1, word);
    return frames_.sendFrame(5, std::move(frame));
}

int Quick_Setup::quickSetup_send_IP(const std::string& staticIp, const std::string& staticSubnetMask,
                                    const std::string& staticRouter, const std::string& staticDns) {
    syslog(LOG_DEBUG, "%s: ", "quickSetup_send_IP");
    uint8_t ip[4], mask[4], gateway[4], dns[4];
    // An invalid address is logged and goes out as four zero bytes; it does not stop the others
    // from being sent.
    if (!addressBytes(staticIp, ip)) syslog(LOG_DEBUG, "QuickSetup: ERROR: invalid ip %s\n", staticIp.c_str());
    if (!addressBytes(staticSubnetMask, mask))
        syslog(LOG_DEBUG, "QuickSetup: ERROR: invalid subnet mask %s\n", staticSubnetMask.c_str());
    if (!addressBytes(staticRouter, gateway))
        syslog(LOG_DEBUG, "QuickSetup: ERROR: invalid gateway ip %s\n", staticRouter.c_str());
    if (!addressBytes(staticDns, dns)) syslog(LOG_DEBUG, "QuickSetup: ERROR: dns ip %s\n", staticDns.c_str());
    syslog(LOG_DEBUG, "QuickSetup: quickSetup_send_IP %d /%d :%d :%d\n ", (int)le32(ip), (int)le32(mask),
           (int)le32(gateway), (int)le32(dns));
    if (!le32(ip) && !le32(mask) && !le32(gateway) && !le32(dns)) return -1;
    p2p_frame_ptr frame = p2p_new_frame();
    frame->type = eQUICK_SETUP_;
    uint8_t* p = frame->payload;
    p[0] = 5;
    // The address fills bytes 1 to 4, the mask 6 to 9, the gateway 11 to 14 and the DNS server 16
    // to 19, which makes the 20 bytes sent.
    std::memcpy(p + 1, ip, 4);
    p[5] = 2;
    std::memcpy(p + 6, mask, 4);
    std::memcpy(p + 11, gateway, 4);
    std::memcpy(p + 16, dns, 4);
    return frames_.sendFrame(20, std::move(frame));
}

// Refreshes cfg_ from the system document and sends it. cfg_ lasts between calls: bytes 2 to 4
// come from parameters 1032 and 1033, and the name or the board list keeps its earlier content
// when the document cannot supply it.
int Quick_Setup::quickSetup_send_CFG() {
    syslog(LOG_DEBUG, "%s: ", "quickSetup_send_CFG");
    cfg_[0] = 6;
    QoInfo* info = nullptr;
    std::string name;
    if (system_.getInfo(&info) && info && info->getName(&name)) {
        // The field is cleared first so that a shorter name leaves no tail of a longer one. A name
        // of 20 characters fills it with no terminating zero.
        std::memset(cfg_ + 5, 0, 20);
        std::memcpy(cfg_ + 5, name.data(), std::min<size_t>(name.size(), 20));
    }
    QoSystemStatus* status = nullptr;
    if (system_.getStatus(&status) && status) {
        int count = 0;
        status->getNumberOfDevices(&count);
        // Brings whatever count the status holds into 0 to 8, the number of records handled here:
        // 8 stays 8, 9 becomes 0 and -1 becomes 8. The second remainder is needed because % keeps
        // the sign of a negative count.
        const int n = ((count % 9) + 9) % 9;
        cfg_[1] = (uint8_t)n;
        QoPortsWrapper* ports = nullptr;
        system_.getPorts(&ports);
        for (int i = 0; i < n; ++i) {
            uint8_t* record = cfg_ + kCfgHeader + i * kBoardRecord;
            QoPorts entry;
            QoPort* port = nullptr;
            if (!ports || ports->searchQoPortsById(i, entry) < 0 || !entry.getPort(&port) || !port) continue;
            std::string address, portName;
            port->getAddress(&address);
            port->getName(&portName);
            uint8_t board = 0;
            // A port that names no board address goes as 0: the boards then skip it.
            if (!jekbus_parse_address(address, &board))
                syslog(LOG_ERR, "Quick_Setup::quickSetup_send_CFG[%d]: port address %s invalid", i, address.c_str());
            record[0] = board;
            const size_t length = portName.size();
            if (length < 3) syslog(LOG_ERR, "Quick_Setup::quickSetup_send_CFG[%d]: 1032  invalid parameter", i);
            // The short name is the first character followed by the last three in reverse:
            // "EVAP07" gives E, 7, 0, P. The length tests keep the indexes inside names shorter
            // than three characters.
            if (length >= 1) record[1] = (uint8_t)portName[0];
            if (length >= 1) record[2] = (uint8_t)portName[length - 1];
            if (length >= 2) record[3] = (uint8_t)portName[length - 2];
            if (length >= 3) record[4] = (uint8_t)portName[length - 3];
            syslog(LOG_DEBUG, "Quick_Setup::CFG[%d]: index: %d SN: %c%c%c%c name:%s", i, board, record[1] ? record[1] : ' ',
                   record[2] ? record[2] : ' ', record[3] ? record[3] : ' ', record[4] ? record[4] : ' ',
                   portName.c_str());
        }
    }
    // The count is taken from cfg_ again because the block above may have been skipped; the number
    // of the last successful refresh then applies. It also bounds the copy to at most eight
    // records.
    const int n = cfg_[1] % 9;
    p2p_frame_ptr frame = p2p_new_frame();
    frame->type = eQUICK_SETUP_;
    std::memcpy(frame->payload, cfg_, (size_t)(kCfgHeader + n * kBoardRecord));
    syslog(LOG_DEBUG, "%s[%d]\n", "quickSetup_send_CFG", n);
    return frames_.sendFrame(kCfgLength, std::move(frame));
}

// The leading @ makes date read the number as seconds since 1970. The system clock has to be set
// first, because hwclock --systohc copies it into the hardware clock.
void Quick_Setup::setControllerClock(const std::string& seconds) {
    syslog(LOG_DEBUG, "\r\nSystem DateTime Value = %s\r\n", seconds.c_str());
    qo::run({"date", "+%s", "-s", "@" + seconds});
    ::sync();
    qo::run({"hwclock", "--systohc"});
    ::sync();
}

void Quick_Setup::systemDocumentReceived(const QoSystem& document) {
    QoSystemClock* clock = nullptr;
    std::string value;
    if (!document.getClock(&clock) || !clock || !clock->getLocalSetRtcTime(&value)) return;
    // The first value seen is only a baseline, since it may have been stored long ago; applying it
    // would turn the clock back. Only a later, different value marks a time to be applied by
    // quickSetup_send_global. Receiving the same value again changes nothing.
    if (rtcSeen_ && value != rtcLastSeen_) rtcPending_ = true;
    rtcSeen_ = true;
    rtcLastSeen_ = value;
}

// Updates the remembered clock and country values and sends them with the defrost, refrigerant and
// set point settings. An incomplete clock object ends the call with -1 and no frame, leaving a
// pending time still pending. With no clock object at all, the values from an earlier call are
// sent.
int Quick_Setup::quickSetup_send_global() {
    syslog(LOG_DEBUG, "%s: ", "quickSetup_send_global");
    QoSystemClock* clock = nullptr;
    if (system_.getClock(&clock) && clock) {
        std::string local;
        QoSystemClock::tzEnum tz;
        int offset = 0;
        bool enableDst = false;
        if (!clock->getLocalSetRtcTime(&local) || !clock->getTz(&tz) || !clock->getOffset(&offset) ||
            !clock->getEnableDst(&enableDst)) {
            syslog(LOG_DEBUG, "%s: clock data incomplete", "quickSetup_send_global");
            return -1;
        }
        // The controller's clock moves only for a time a user has just set; every other
        // send describes the clock as it runs.
        uint32_t seconds = 0;
        bool valid = clockSeconds(local, &seconds);
        if (rtcPending_ && valid) {
            setControllerClock(local);
        } else {
            if (rtcPending_) syslog(LOG_ERR, "%s: localSetRtcTime is no time: not applied", "quickSetup_send_global");
            // Without a usable new time, the running clock supplies the seconds, so the boards are
            // not given the stale moment at which a user last set it.
            seconds = (uint32_t)QO_API_Get_Time_EPOC_UTC();
            valid = true;
        }
        // Cleared whether or not the time could be applied, so an unusable value is reported once
        // and not tried again at each send.
        rtcPending_ = false;
        const int d = QO_DST_offset(offset, 0, enableDst, (long)seconds, true);
        QoSystem document("system");
        QoSystemClock published("clock");
        published.setDstOffset(0, true);
        QoSystemTime time("time");
        // The published time and the boards' clock_ are both derived from this one reading, so
        // they describe the same moment.
        time.setCurrentTime(std::to_string(seconds));
        document.setClock(published);
        document.setTime(time);
        core_.publishSystem(document);
        enableDst_ = enableDst ? 1 : 0;
        tz_ = (uint16_t)tz;
        // Seconds to whole minutes, with the sign kept: -18000 becomes -300, which putLe16 later
        // sends as D4 FE.
        offsetMinutes_ = (int16_t)(offset / 60);
        dstMinutes_ = (int16_t)(d / 60);
        // The boards count from 2001 and get the daylight saving offset taken off: 1700000000 with
        // d at 0 gives 721692800, and with d at 3600 gives 721689200. The 64-bit step keeps the
        // subtraction from wrapping midway.
        clock_ = valid ? (uint32_t)((int64_t)seconds - kBoardEpoch - d) : 0;
    }
    QoInfo* info = nullptr;
    QoAddress* address = nullptr;
    QoAddress::countryEnum country;
    if (system_.getInfo(&info) && info && info->getAddress(&address) && address && address->getCountry(&country))
        country_ = (uint16_t)country;

    p2p_frame_ptr frame = p2p_new_frame();
    frame->type = eQUICK_SETUP_;
    uint8_t* p = frame->payload;
    p[0] = 7;
    // Bytes 1 to 4 are single settings, followed by five 16-bit values from byte 5 and the 32-bit
    // clock at byte 15, which ends at the 19 bytes of kGlobalBytes.
    p[1] = refrigerant_;
    p[2] = defrostStyle_;
    p[3] = defrostType_;
    p[4] = enableDst_;
    putLe16(p + 5, country_);
    putLe16(p + 7, tz_);
    putLe16(p + 9, (uint16_t)offsetMinutes_);
    putLe16(p + 11, boxSetPoint_);
    putLe16(p + 13, (uint16_t)dstMinutes_);
    putLe32(p + 15, clock_);
    syslog(LOG_DEBUG, "%s[%d]\n", "quickSetup_send_global", kGlobalBytes);
    return frames_.sendFrame(kGlobalLength, std::move(frame));
}

int Quick_Setup::quickSetup_broadcast_global_EXT1() {
    p2p_frame_ptr frame = p2p_new_frame();
    frame->type = eGLOBAL_EXT_1;
    uint8_t* p = frame->payload;
    p[0] = 0;
    p[1] = VUM_ADDRESS;
    p[2] = eGLOBAL_EXT_1;
    p[3] = 11;
    putLe16(p + 12, exvType_);
    return frames_.sendFrame(14, std::move(frame));
}

// ---------------------------------------------------------------- from the boards

void Quick_Setup::quickSetup_process_system_state(const p2p_system_state* report) {
    const uint32_t word = le32(report->state);
    const int state = (int)(word >> 24);
    const uint32_t flags = word & 0xFFFFFF;
    syslog(LOG_DEBUG, "%s: state %d ", "quickSetup_process_system_state", state);
    QoSystemStatus status("status");
    switch (state) {
        case kQoStatePowerUp:
            status.setState(QoSystemStatus::kStatePOWER_UP);
            break;
        case kQoStateConfiguration:
            status.setState(QoSystemStatus::kStateCONFIGURATION);
            break;
        case kQoStateOperation:
        case kQoStateOperation2:
            core_.startPolling();
            status.setState(QoSystemStatus::kStateOPERATION);
            syslog(LOG_DEBUG, "CR31456-quickSetup_process_system_state -- restartCheck");
            // The boards may report operation repeatedly. Restarting the check each time would
            // clear the received flags and set the timer back, so it could never run out; hence
            // once only. quickSetup_process_EV_config has its own flag, so either path can start
            // the check once.
            if (!stateDataCheckStarted_) {
                quickSetup_request_EV_config();
                dataCheck_.restartCheck(1);
                stateDataCheckStarted_ = true;
            }
            broker_->get("/system/wifiDirect");
            break;
        default:
            return;
    }
    if (!mapSubState(flags, status)) return;
    QoSystem document("system");
    document.setStatus(status);
    std::string text;
    document.toJson(text);
    syslog(LOG_DEBUG, "QuickSetup: publish state:: %s ", text.c_str());
    core_.publishSystem(document);
}

void Quick_Setup::quickSetup_process_EV_system_config(const p2p_EV_systemConfig* config) {
    syslog(LOG_DEBUG, "%s: addr %d dev_addr %d ", "quickSetup_process_EV_system_config", config->addr,
           config->dev_addr);
    // Only a report in which both addresses agree is used; its address becomes the primary
    // evaporator further down.
    if (config->addr != config->dev_addr) return;
    const int n = config->n;
    QoSystemStatus status("status");
    status.setNumberOfDevices(n, true);
    // Eight is the number of ports published below, so a larger count is refused before any
    // address is read.
    if (n > 8) return;
    QoPortsWrapper ports("ports");
    QoDevicesWrapper devices("devices");
    for (int i = 0; i < 8; ++i) {
        QoPort port("port");
        QoPorts entry("ports");
        entry.setId(i);
        // All eight ports are written, not just the n in use. With n at 2, ports 0 and 1 carry
        // addresses while 2 to 7 are published as disabled with address "0", so an entry from a
        // larger earlier setup does not stay enabled.
        if (i < n) {
            syslog(LOG_DEBUG, "EV_system_config %d , %d\n", i, config->addresses[i]);
            const std::string address = std::to_string(config->addresses[i]);
            port.setEnabled(true);
            port.setValid(true);
            port.setAddress(address);
            QoDevice device("device");
            device.setDeviceAddress(address);
            QoDevices unit("devices");
            unit.setId(i);
            unit.setDevice(device);
            // Devices, unlike ports, are listed only for the boards that exist.
            devices.addQoDevices(unit);
        } else {
            port.setEnabled(false);
            port.setValid(false);
            port.setAddress("0");
        }
        entry.setPort(port);
        ports.addQoPorts(entry);
    }
    core_.setPrimaryEvap(config->addr, 0);
    QoSystem document("system");
    document.setStatus(status);
    document.setPorts(ports);
    std::string text;
    document.toJson(text);
    syslog(LOG_DEBUG, "QuickSetup: publish slave addresses:: %s ", text.c_str());
    core_.publishSystem(document);
    std::string devicesText;
    devices.toJson(devicesText);
    syslog(LOG_DEBUG, "QuickSetup: publish device:: %s ", devicesText.c_str());
    broker_->publish(devicesText);
    devices.copyValid(devices_);
    QoSystemStatus::stateEnum held;
    // During configuration the boards are moved on to the EV settings step, but only after their
    // addresses have been published. In other states the report has no such reply.
    if (core_.getSystemState(&held) && held == QoSystemStatus::kStateCONFIGURATION)
        quickSetup_updateJEK_system_state(kQoStateConfiguration, kQoSubEvSettings);
}

// Handles the answer to the configuration request. State and flags must both be known before the
// passcodes, the master address or the board count are touched.
void Quick_Setup::quickSetup_process_EV_config(const p2p_EV_config* config) {
    const uint32_t word = le32(config->state);
    const int state = (int)(word >> 24);
    const uint32_t flags = word & 0xFFFFFF;
    syslog(LOG_DEBUG, "%s: state %d  ", "quickSetup_process_EV_config", state);
    QoSystemStatus status("status");
    switch (state) {
        case kQoStateConfiguration:
            status.setState(QoSystemStatus::kStateCONFIGURATION);
            // During configuration the network interfaces are needed: the subscription brings
            // later changes, and the get asks for the present values.
            broker_->subscribe("/interfaces", false);
            broker_->get("/interfaces");
            break;
        case kQoStateOperation:
            status.setState(QoSystemStatus::kStateOPERATION);
            syslog(LOG_DEBUG, "CR31456-quickSetup_process_EV_config -- restartCheck %d ", data_check_started);
            if (!data_check_started) {
                dataCheck_.restartCheck(1);
                data_check_started = true;
            }
            broker_->get("/system/wifiDirect");
            break;
        case kQoStatePowerUp:
            status.setState(QoSystemStatus::kStatePOWER_UP);
            break;
        default:
            return;
    }
    if (!mapSubState(flags, status)) return;
    if (flags == kQoSubUnconfigured) {
        // The boards are new: the default passcodes hold until a user sets others.
        const std::string text = default_passcodes_document();
        syslog(LOG_DEBUG, "\r\n quickSetup_process_EV_config Unconfigured: default passcodes published\r\n");
        broker_->publish(text);
    }
    core_.ReceivedEvConfig();
    // Only a report with role 'M' supplies the master address and a non-zero board count. A count
    // of zero is taken from any role by the test below.
    if (config->role == 'M') {
        core_.setMasterAddress(config->masterAddress);
        core_.setBoardCount(config->boardCount);
        status.setNumberOfDevices(config->boardCount, true);
        syslog(LOG_DEBUG, "JEK is a master %d\n", config->boardCount);
    }
    if (config->boardCount == 0) {
        core_.setBoardCount(0);
        status.setNumberOfDevices(0, true);
    }
    QoSystem document("system");
    document.setStatus(status);
    std::string text;
    document.toJson(text);
    syslog(LOG_DEBUG, "quickSetup_process_EV_config %s\n", text.c_str());
    syslog(LOG_DEBUG, "quickSetup_process_EV_config publish:: %s ", text.c_str());
    core_.publishSystem(document);
}

// ---------------------------------------------------------------- parameter updates

void Quick_Setup::updateParameter(QoParameterUpdate* update) {
    int pid = 0;
    if (!update->getPid(&pid)) return;
    // Stands in when the update carries no value, so such an update is handled as a numeric 0.
    std::string value = "0";
    update->getValue(&value);
    long number = 0;
    const bool numeric = decimalInt(value, &number);
    switch (pid) {
        case 1003:
            if (!numeric) break;
            defrostType_ = (uint8_t)number;
            // This publishes the matching default box set point but does not touch boxSetPoint_,
            // so the frame sent next still holds the old one. The member changes when an update
            // with id 1024 is handled.
            quickSetup_update_BoxSP_By_DefrostType(defrostType_);
            quickSetup_send_global();
            return;
        case 1004:
            if (!numeric) break;
            defrostStyle_ = (uint8_t)number;
            quickSetup_send_global();
            return;
        case 1024: {
            uint32_t fixed = 0;
            // The set point may have a fraction, so it goes through the boards' fixed-point
            // conversion and not through the whole-number test used by the other cases.
            if (!convert_string_To_jek_type(QO_DT_FIXED4, value, fixed)) break;
            boxSetPoint_ = (uint16_t)fixed;
            quickSetup_send_global();
            return;
        }
        case 1030:
            if (!numeric) break;
            refrigerant_ = (uint8_t)number;
            quickSetup_send_global();
            return;
        case 1032: {
            std::string address;
            update->getDeviceAddress(&address);
            long device = 0;
            if (!numeric || !decimalInt(address, &device)) {
                syslog(LOG_ERR, "Quick_Setup::updateParameter[%d]: 1032  invalid parameter", 1);
                return;
            }
            // Both texts have been parsed by now, so value and device address change together or
            // not at all.
            cfg_[3] = (uint8_t)number;
            cfg_[2] = (uint8_t)device;
            syslog(LOG_DEBUG, "Quick_Setup::[%d]: 1032  %s @ %s ", 1, value.c_str(), address.c_str());
            quickSetup_send_CFG();
            return;
        }
        case 1033:
            if (!numeric) break;
            cfg_[4] = (uint8_t)number;
            syslog(LOG_DEBUG, "Quick_Setup::[%d]: 1033  %s ", 2, value.c_str());
            quickSetup_send_CFG();
            return;
        case 1054:
            if (!numeric) break;
            exvType_ = (uint16_t)number;
            quickSetup_broadcast_global_EXT1();
            // The boards get the new type first; the value is then published as parameter 53 so
            // that the system document agrees with what was sent.
            quickSetup_update_EXV_type_back(value);
            return;
        default:
            return;
    }
    syslog(LOG_ERR, "Quick_Setup::updateParameter[%d]: 1033  invalid parameter", pid);
}

// Wraps a single value in a system document holding only that parameter entry. The what text
// serves the log line alone.
void Quick_Setup::publishDerivedParameter(int id, const std::string& value, const char* what) {
    QoDeviceParameter parameter("parameter");
    parameter.setValue(value);
    QoDeviceParameters entry("parameters");
    entry.setId(id);
    entry.setParameter(parameter);
    QoDeviceParametersWrapper parameters("parameters");
    parameters.addQoDeviceParameters(entry);
    QoSystem document("system");
    document.setParameters(parameters);
    std::string text;
    document.toJson(text);
    syslog(LOG_DEBUG, "Quicksetup::%s: %s", what, text.c_str());
    core_.publishSystem(document);
}

void Quick_Setup::quickSetup_update_BoxSP_By_DefrostType(unsigned char defrostType) {
    // Type 0 gives 35, type 1 gives 25 and every other type gives -10. The values are text because
    // parameters are published as text.
    const char* value = defrostType == 0 ? "35" : defrostType == 1 ? "25" : "-10";
    publishDerivedParameter(23, value, "quickSetup_update_BoxSP_By_DefrostType");
}

void Quick_Setup::quickSetup_update_EXV_type_back(std::string value) {
    publishDerivedParameter(53, value, "quickSetup_update_EXV_type_back");
}
