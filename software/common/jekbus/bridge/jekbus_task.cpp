#include "jekbus_task.h"

#include <fcntl.h>
#include <mqueue.h>
#include <signal.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "JEKBUS.h"
#include "jekbus_pushpull.h"
#include "p2p_if_rx.h"
#include "p2p_if_tx.h"
#include "p2p_link_threads.h"
#include "qo_backtrace.h"
#include "qo_json_obj.h"
#include "qo_log_redact.h"
#include "qo_pushpull_api.h"
#include "qo_pushpull_utils.h"
#include "qo_settings.h"
#include "qo_tagged_reply.h"

namespace {

// Made at start and never freed: the process ends only by a signal.
QoPushpullApi* pushpull = nullptr;
JekbusBroker* brokerLink = nullptr;
QoPushpullReceiveQueue* receiveQueue = nullptr;

constexpr int kRegisterTries = 120;
constexpr long kRegisterPauseMs = 1000L * 1000L;  // 1000 s between registration attempts
constexpr int kReceiveWaitMs = 500;
constexpr int kFinalWaitMs = 3600 * 1000;

void usage(const char* program) {
    std::fprintf(stderr, "usage: %s [-t minutes]\n", program);
}

// The empty text (its NUL alone) to the bridge's own queue: the loop wakes, handles nothing
// and waits again for its earliest deadline. Never blocks: a full queue wakes the loop anyway.
void wakeLoop(const std::string& queueName) {
    mqd_t queue = mq_open(qo::ipcName(queueName).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (queue == (mqd_t)-1) return;
    if (mq_send(queue, "", 1, 0) != 0 && errno != EAGAIN)
        syslog(LOG_DEBUG, "JEKBUS: the main loop cannot be woken (errno %d)", errno);
    mq_close(queue);
}

}  // namespace

void qo_JEKBUS_cleanup(int signal_number) {
    syslog(LOG_DEBUG, "Signal Received %d ", signal_number);
    syslog(LOG_ERR, "Process Terminated");
}

int qo_jekbus_task_init(int argc, char** argv, JEKBUS** created) {
    static const int traceSignals[] = {SIGSEGV, -1};
    static const int callbackSignals[] = {SIGSEGV, SIGTERM, SIGABRT, SIGILL, -1};
    qo_bt_install(argv[0], traceSignals, callbackSignals, qo_JEKBUS_cleanup);

    qo::openLog("JEKBUS", LOG_ODELAY, LOG_USER);
    // Options first, so a wrong command line opens nothing.
    uint8_t checkPeriod = 10;
    opterr = 0;
    for (int option; (option = getopt(argc, argv, "t:")) != -1;) {
        if (option == 't') {
            checkPeriod = (uint8_t)std::strtol(optarg, nullptr, 10);
            syslog(LOG_DEBUG, "CR31456: timer_check  %s %d ", optarg, checkPeriod);
        } else {
            usage(argv[0]);
            std::exit(2);
        }
    }

    pushpull = new QoPushpullApi("");
    brokerLink = new JekbusPushpull(pushpull);
    p2p_if_tx* tx = p2p_if_tx::getInst().release();
    p2p_if_rx* rx = p2p_if_rx::getInst(tx).release();
    JEKBUS* bridge = new JEKBUS(brokerLink, tx, rx, checkPeriod);
    new p2p_link_threads(tx, rx);
    syslog(LOG_DEBUG, "\tJEKBUS constructor:  tx thread created\n");
    syslog(LOG_DEBUG, "\tJEKBUS constructor:  rx thread created\n");
    *created = bridge;
    syslog(LOG_DEBUG, "qo_jekbus_task_init: JEKBUS object created successfull\n");

    receiveQueue = QoPushpullApi::create_receive_queue(bridge->queue(), (int)qo::settings().mqMaxMsg,
                                                       (int)qo::settings().mqMsgSize)
                       .release();
    if (!receiveQueue) {
        // Without its queue the bridge hears nothing from the broker or the link.
        syslog(LOG_CRIT, "Unable to open message queue (%d)", errno);
        syslog(LOG_ERR, "pushpull register failed");
        std::_Exit(1);
    }
    for (int attempt = 1; attempt <= kRegisterTries; ++attempt) {
        if (attempt == 1) pushpull->on_broker_restart([bridge] { bridge->post_broker_restarted(); });
        if (pushpull->comp_register(QO_CMPID_JEKBUS, bridge->queue(), nullptr) == 0) {
            syslog(LOG_ERR, "pushpull register success");
            return 1;
        }
        syslog(LOG_DEBUG, "waiting...");
        std::this_thread::sleep_for(std::chrono::milliseconds(qo::scaled(kRegisterPauseMs)));
    }
    syslog(LOG_ERR, "pushpull register failed");
    return 1;
}

void setup_subscription(JekbusBroker* broker) {
    // Tagged: only its answer, whole, may become the bridge's system copy.
    broker->getTagged("/system", JEKBUS::kSystemTag);
    broker->get("/devices");
    for (const char* path : {"/version", "/system", "/parameterUpdate", "/privateNode", "/devices", "/interfaces",
                             "/command", "/fwm/fwmdevimages", "/rgw", "/serverAssigned"})
        broker->subscribe(path, false);
    broker->get("/remoteStatus");
    broker->subscribe("/vumLog", false);
    broker->subscribe("/remoteStatus", true);
}

void qo_jekbus_handle_message(JEKBUS* bridge, const char* text, long length) {
    if (length <= 0 || text[0] == '\0') return;  // the loop's own wake-up: nothing to handle
    if (qo::logWanted(LOG_DEBUG)) syslog(LOG_DEBUG, "mq_receive: [%ld] %s", length, qo_redact::forLog(text).c_str());
    if (std::strcmp(text, JEKBUS::kBrokerRestarted) == 0) {
        bridge->republish_held_data();
        return;
    }
    if (qo_follow_log_level(text)) return;  // the log level, the bridge's own business only
    const QoTaggedReply reply(text);
    if (reply.tagged() && bridge->process_tagged_reply(reply.tag(), reply.document())) return;
    if (text[0] == '/' && bridge->process_unanswered_get(text)) return;
    if (text[0] == '{') {
        QoJsonObjFactory factory;
        std::shared_ptr<qoJsonObj> object = factory.makeObj(text);
        if (object) bridge->process_data_object(object.get());
    } else {
        bridge->periodic_poll_recv_data();
    }
}

void qo_jekbus_wake_on_arm(JEKBUS* bridge) {
    // Only an arm from another thread needs the wake-up: the loop's own thread asks for its
    // wait again before it sleeps.
    const std::thread::id loopThread = std::this_thread::get_id();
    const std::string queueName = bridge->queue();
    bridge->loopTimers().setWake([loopThread, queueName] {
        if (std::this_thread::get_id() != loopThread) wakeLoop(queueName);
    });
}

bool qo_jekbus_loop_turn(JEKBUS* bridge, QoPushpullReceiveQueue* queue, long waitMs) {
    // The bridge's timers are deadlines of this loop: it waits for a message no longer than
    // until the earliest of them, and runs the ticks that are due after the message, so every
    // handler and tick runs on this thread, one at a time.
    const ssize_t length = queue->timed_receive((int)bridge->loopTimers().waitMs(waitMs));
    if (length > 0) qo_jekbus_handle_message(bridge, queue->get_queue_buffer(), (long)length);
    if (bridge->factoryResetDone()) return false;
    bridge->loopTimers().runDue();
    return true;
}

void qo_jekbus_task_main(int argc, char** argv) {
    JEKBUS* bridge = nullptr;
    qo_jekbus_task_init(argc, argv, &bridge);
    syslog(LOG_DEBUG, "JEKBUS started");
    bridge->boardPoller().askVersion();
    setup_subscription(brokerLink);
    // Should the answer never come (a broker that started anew meanwhile), asked again.
    bridge->askSystemAgain();
    pushpull->follow_log_level(QO_CMPID_JEKBUS);
    qo_jekbus_wake_on_arm(bridge);
    while (qo_jekbus_loop_turn(bridge, receiveQueue, kReceiveWaitMs)) {
    }
    // After a factory reset: handle nothing and run no timer, but keep taking messages off the
    // queue so the senders never block, each wait asleep in the receive, until the stop comes.
    syslog(LOG_NOTICE, "factory reset complete: waiting for the stop");
    for (;;) receiveQueue->timed_receive(kFinalWaitMs);
}
