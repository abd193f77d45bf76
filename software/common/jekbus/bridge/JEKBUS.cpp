// The main object: construction, the wake-up of the main loop, and the state the other
// parts share.
#include "JEKBUS.h"

#include <fcntl.h>
#include <mqueue.h>
#include <syslog.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "p2p_if_rx.h"
#include "p2p_if_tx.h"
#include "qo_settings.h"

// Accepts one to three decimal digits up to 255: "007" gives 7, while "", "256" and "-1" fail. On
// failure *address keeps its old value, so callers must test the result.
bool jekbus_parse_address(const std::string& text, uint8_t* address) {
    if (text.empty() || text.size() > 3) return false;
    unsigned value = 0;
    // The limit of three digits keeps the value at 999 or less, so the sum cannot overflow before
    // the range check.
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (unsigned)(c - '0');
    }
    if (value > 255) return false;
    *address = (uint8_t)value;
    return true;
}

JEKBUS::JEKBUS(JekbusBroker* brokerIn, p2p_if_tx* transmitSide, p2p_if_rx* receiveSide, uint8_t checkPeriod)
    : broker(brokerIn), txLink(transmitSide), rxLink(receiveSide), dataCheck(timers, checkPeriod) {
    dataCheck.requestReboot = [this] { system_command_request_reboot(QoSystemCommandRequest::kRebootREBOOT); };
    if (rxLink) rxLink->Register(DataRcv_IF_callback, this);
    // What the last bridge took and did not write waits first, before anything received.
    for (std::unique_ptr<p2p_if_msg>& record : heldFile.open()) keepWaiting(std::move(record));
    if (rxLink) rxLink->setKeeper([this](p2p_if_msg& message) { return heldFile.keep(message); });
    status.setDoor(QoSystemStatus::kDoorClose);
    // Created here because the command and system document handlers use quickSetup without a null
    // test.
    quickSetup.reset(new Quick_Setup(*this, frames, system, devices, dataCheck, broker));
    wifiDirect.attach([this](int length, p2p_frame_ptr frame) { return frames.sendFrame(length, std::move(frame)); },
                      broker);
}

JEKBUS::~JEKBUS() = default;

// Returns copies, so the result does not follow later changes of the addresses, feature bits or
// humidity.
LogInputs JEKBUS::logInputs() const {
    LogInputs inputs;
    std::copy(boardAddresses, boardAddresses + 8, inputs.boardAddresses);
    inputs.humiditySensor = (compatibleFeatureBits & 1) != 0;
    inputs.lastHumidity = lastHumidityValue;
    return inputs;
}

// The receive side keeps a plain function and a pointer; the pointer must be the JEKBUS given to
// Register in the constructor.
void DataRcv_IF_callback(void* bridge) { static_cast<JEKBUS*>(bridge)->DataRcv_IF_exe(); }

void JEKBUS::DataRcv_IF_exe() {
    // queueName never changes after construction: no lock needed on the receive thread.
    static const char kText[] = "Received";
    mqd_t queue = mq_open(qo::ipcName(queueName).c_str(), O_WRONLY | O_CLOEXEC);
    // The message is only a wake-up and carries no received data. Its size includes the closing
    // zero byte, nine bytes in all. A queue that did not open skips the send and is logged with
    // it.
    if (queue == (mqd_t)-1 || mq_send(queue, kText, sizeof kText, 0) != 0)
        syslog(LOG_DEBUG, "JEKBUS::DataRcv_IF_exe(): mq_send() failed: %d", errno);
    if (queue != (mqd_t)-1) mq_close(queue);
}

// Travels through the same queue as "Received", so the text is what tells the two wake-ups apart.
const char JEKBUS::kBrokerRestarted[] = "Broker restarted";

void JEKBUS::post_broker_restarted() {
    // To the main thread, which owns the system copy, as the link's wake-up does.
    mqd_t queue = mq_open(qo::ipcName(queueName).c_str(), O_WRONLY | O_CLOEXEC);
    // mq_timedsend expects an absolute CLOCK_REALTIME time, not a duration, hence now plus five
    // seconds. A queue that stays full therefore holds the caller for that long at most, and the
    // loss is logged.
    struct timespec deadline {};
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 5;
    if (queue == (mqd_t)-1 ||
        mq_timedsend(queue, kBrokerRestarted, sizeof kBrokerRestarted, 0, &deadline) != 0)
        syslog(LOG_ERR, "JEKBUS: the broker's restart cannot reach the main thread (errno %d)", errno);
    if (queue != (mqd_t)-1) mq_close(queue);
}

void JEKBUS::ReceivedEvConfig() {
    evConfigReceived = true;
    syslog(LOG_DEBUG, "[%s]  received\n ", "ReceivedEvConfig");
}

// False when the system copy has no status or the status has no state; use *state only after true.
bool JEKBUS::getSystemState(QoSystemStatus::stateEnum* state) const {
    QoSystemStatus* held = nullptr;
    if (!system.getStatus(&held) || !held) return false;
    return held->getState(state);
}

int JEKBUS::timer_vars_flash_to_identify(const std::string& address, uint8_t on) {
    QoSystemStatus* held = nullptr;
    QoSystemStatus::stateEnum state;
    // The state's value does not matter here, only whether it is there. A status without a state
    // returns 0 and nothing is sent; with no status node at all the request still goes out.
    if (system.getStatus(&held) && held && !held->getState(&state)) return 0;
    return frames.timer_vars_flash_to_identify(address, on);
}

int JEKBUS::FormTransactionLog_messageType4(vumTransationLogTableElement element, const std::string&,
                                            const std::string& oldValue, const std::string& newValue,
                                            UNIT_TRANS_LOG* record) {
    syslog(LOG_DEBUG, "\r\nFormTransactionLog_messageType4");
    QoSystemTime* time = nullptr;
    std::string now;
    // The record's time comes from the system document, not from the process clock. Without it, or
    // without a record to fill, the result is 0 and the record is not touched.
    if (!record || !system.getTime(&time) || !time || !time->getCurrentTime(&now)) {
        syslog(LOG_DEBUG, "\r\nERROR :: FormTransactionLog_messageType4:  no currenttime available ");
        return 0;
    }
    QoInfo* info = nullptr;
    std::string name;
    // A missing name does not stop the record; it is formed with an empty one.
    if (system.getInfo(&info) && info && !info->getName(&name)) name.clear();
    return frames.FormTransactionLog_messageType4(element, now, name, oldValue, newValue, record);
}
