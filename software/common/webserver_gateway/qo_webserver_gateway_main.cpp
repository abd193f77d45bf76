#include "qo_webserver_gateway_main.h"

#include <signal.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <ctype.h>
#include <thread>

#include "WebserverGateway.h"
#include "wg_sessions.h"
#include "qo_backtrace.h"
#include "qo_json_obj.h"
#include "qo_kx4_eeprom.h"
#include "qo_log_redact.h"
#include "qo_loop_timers.h"
#include "qo_own_queues.h"
#include "qo_pushpull_utils.h"
#include "qo_pushpull_api.h"
#include "qo_settings.h"
#include "qo_tagged_reply.h"

int g_connection_timeout = 600;
bool g_mrs_com_log_enabled = true;

namespace {

const char* const kVersion = "0.1";
constexpr int kRegisterTries = 120;
constexpr long kRegisterPauseMs = 1000;
constexpr long kTickMs = 1000;
// The main loop waits for the next message or its next deadline, whichever comes first: a
// stop wakes it with a message of its own (wakeForStop). A wait that ends without either
// only starts again.
constexpr long kReceiveWaitMs = std::numeric_limits<int>::max();
// A SIGTERM ends the process within this, however the stop goes.
constexpr long kStopBoundMs = 4500;

// Set by the signal thread, acted on by the main thread.
std::atomic<int> stopSignal{0};

// The send side of the instance's own queue, through which a stop wakes the main loop; set
// by the main thread once the queue exists, never released (the signal thread may reach it
// until the process ends).
std::atomic<QoPushpullTransmitQueue*> wakeQueue{nullptr};

// After stopSignal is set: a message on the instance's queue ends the main loop's wait. A
// full queue needs none: the loop looks at stopSignal after each message it takes.
void wakeForStop() {
    QoPushpullTransmitQueue* queue = wakeQueue.load();
    if (queue) queue->timedsend("stop", 0);
}

// The process's gateway, made by the start-up and never destroyed: every thread may reach it.
// The start-up and the stop reach it here; everything else is handed it.
WebserverGateway* processGateway = nullptr;

// SIGTERM is blocked in every thread and taken here, so no handler runs on a thread that
// holds a lock; the main thread does the stop.
void signalThread(sigset_t set) {
    for (;;) {
        int signal = 0;
        if (sigwait(&set, &signal) != 0) continue;
        syslog(LOG_ERR, "wgw SignalHandler(): signo = %d, errno = %d", signal, errno);
        stopSignal = signal;
        wakeForStop();
        // Whatever holds the orderly stop up (a request stuck in a handler, a broker that no
        // longer reads), the process ends within the bound. Not scaled: it bounds, it paces
        // nothing.
        std::this_thread::sleep_for(std::chrono::milliseconds(kStopBoundMs));
        syslog(LOG_ERR, "the stop took longer than %ld ms: ending now", kStopBoundMs);
        qo_remove_own_queues();
        _exit(0);
    }
}

void stopEverything() {
    processGateway->stop_server();
    setup_subscription(*processGateway, false);
    processGateway->sessions().cleanup_connections();
}

}  // namespace

void qo___wgw__cleanup(int signal_number) {
    syslog(LOG_DEBUG, "Signal Received %d ", signal_number);
    QO_KX4_clean_up("sem.eep");
    syslog(LOG_ERR, "Process Terminated");
}

int webserver_terminate() {
    syslog(LOG_ERR, "@@@@@ Calling Terminating Web-Server @@@@@");
    stopEverything();
    return 0;
}

int qo_webserver_gateway_init(int argc, char** argv, wgwparams*) {
    syslog(LOG_NOTICE, "Webserver Gateway before bt install\n");
    static const int traceSignals[] = {SIGSEGV, -1};
    static const int callbackSignals[] = {SIGSEGV, SIGTERM, SIGABRT, SIGILL, -1};
    qo_bt_install(argv[0], traceSignals, callbackSignals, qo___wgw__cleanup);
    syslog(LOG_NOTICE, "Webserver Gateway after bt install\n");

    processGateway = new WebserverGateway();
    WebserverGateway& gateway = *processGateway;
    opterr = 0;
    for (int option; (option = getopt(argc, argv, "vm:p:i:ex:f:c:s:lx:t?")) != -1;) {
        switch (option) {
            case 's':
                gateway.selectInstance(optarg);
                syslog(LOG_NOTICE, "Webserver Gateway Server Type  %s", optarg);
                break;
            case 'i':
                gateway.ip_addr = optarg;
                syslog(LOG_NOTICE, "Webserver Gateway IP Address  %s", optarg);
                break;
            case 'p':
                gateway.mrs_local_server_port_cfg = optarg;
                syslog(LOG_NOTICE, "Webserver Gateway port number  %s", optarg);
                break;
            case 'e':
                gateway.enableEncryption = "False";
                syslog(LOG_NOTICE, "Webserver Gateway Disable Encryption ");
                break;
            case 'c':
                g_connection_timeout = (int)std::strtol(optarg, nullptr, 10);
                syslog(LOG_NOTICE, "Webserver Gateway Connection Timeout  %s", optarg);
                break;
            case 'f':
                gateway.fwmStatus = (int)std::strtol(optarg, nullptr, 10);
                syslog(LOG_NOTICE, "Webserver Gateway FW status  %d", gateway.fwmStatus);
                break;
            case 'l':
                g_mrs_com_log_enabled = true;
                syslog(LOG_NOTICE, "%s logging enabled",
                       gateway.remoteWebserver == WebserverGateway::WGW_REMOTE  ? "mrs_com_remote.log"
                       : gateway.remoteWebserver == WebserverGateway::WGW_WIFID ? "mrs_com_wifid.log"
                                                                                 : "mrs_com_local.log");
                break;
            case 't': g_loop_back_test = true; break;
            case 'v': syslog(LOG_NOTICE, "Webserver Gateway version %s", kVersion); break;
            default:
                if (optopt == 'm') syslog(LOG_ERR, "Option -%c requires an argument (instance name).", optopt);
                else if (optopt == 'w') syslog(LOG_ERR, "Option -%c requires an argument (wirelink name).", optopt);
                else if (isprint(optopt)) syslog(LOG_ERR, "Unknown option `-%c'.\n", optopt);
                else syslog(LOG_ERR, "Unknown option character `\\x%x'.\n", (unsigned)optopt);
                return 0;
        }
    }
    qo::openLog(gateway.syslogIdentity(), LOG_ODELAY, LOG_USER);
    syslog(LOG_NOTICE, "** WebserverGateway (%s)**\n", kVersion);
    syslog(LOG_DEBUG, "Build@ %s %s", __DATE__, __TIME__);
    gateway.pushpull = new QoPushpullApi(gateway.subqueue_name);  // never destroyed, as the gateway
    return 1;
}

int qo_webserver_gateway_main(int argc, char** argv) {
    // Before any thread starts, so every thread inherits the mask.
    sigset_t stopSet;
    sigemptyset(&stopSet);
    sigaddset(&stopSet, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSet, nullptr);
    std::thread(signalThread, stopSet).detach();

    wgwparams params;
    while (true) {
        params = wgwparams();
        // A pass that stopped at a wrong option is followed by one over the options behind it.
        if (qo_webserver_gateway_init(argc, argv, &params) == 1) break;
    }
    WebserverGateway& gateway = *processGateway;
    QoPushpullApi* const pushpull = gateway.pushpull;
    const int base = (int)gateway.cmpID;
    for (int i = 1; i <= SessionTable::kSlots; ++i) {
        const long result = pushpull->comp_unregister((eQO_CMP_IDs_)(base + i));
        if (result != 0) syslog(LOG_DEBUG, "component-id (%d) unregister failed (%ld)", base + i, result);
    }
    gateway.sessions().remove_client_queues();
    std::unique_ptr<QoPushpullReceiveQueue> queue = QoPushpullApi::create_receive_queue(
        gateway.instance_name, (int)qo::settings().mqMaxMsg, (int)qo::settings().mqMsgSize);
    if (!queue) {
        // Nothing to wait on: end so that the service manager starts the instance again.
        syslog(LOG_CRIT, "Unable to open message queue (%d)", errno);
        syslog(LOG_ERR, "pushpull register failed");
        return 1;
    }
    params.pwg_mqueue = queue.get();
    // Published before the loop first looks at stopSignal: a stop either finds the queue to
    // wake the loop through, or is seen by the loop before it waits.
    wakeQueue = QoPushpullApi::create_transmit_queue(gateway.instance_name, (int)qo::settings().mqMaxMsg,
                                                     (int)qo::settings().mqMsgSize)
                    .release();
    if (!wakeQueue.load()) syslog(LOG_ERR, "the stop cannot wake the main loop through its queue");
    bool registered = false;
    for (int attempt = 1; attempt <= kRegisterTries && !stopSignal; ++attempt) {
        if (pushpull->comp_register(gateway.cmpID, gateway.instance_name, nullptr) == 0) {
            registered = true;
            break;
        }
        syslog(LOG_DEBUG, "waiting...");
        std::this_thread::sleep_for(std::chrono::milliseconds(qo::scaled(kRegisterPauseMs)));
    }
    if (!registered) {
        syslog(LOG_CRIT, "pushpull register failed");
        return stopSignal ? 0 : 1;
    }
    syslog(LOG_DEBUG, "pushpull register success");
    if (g_mrs_com_log_enabled) gateway.mrs_com_log_start();
    // The one-second tick is a deadline of the main loop (monotonic clock, first after one
    // period): it runs between notifications, on the thread that handles them.
    QoLoopTimers timers;
    const QoLoopTimers::Id tick = timers.add("tick", [&gateway] { gateway.timer_tick(); });
    timers.arm(tick, qo::scaled(kTickMs), qo::scaled(kTickMs));
    setup_subscription(gateway, true);
    gateway.pushpull->follow_log_level(gateway.cmpID);
    if (!gateway.mrs_local) gateway.mrs_local = wg_make_server(&gateway.parts());
    if (gateway.remoteWebserver != WebserverGateway::WGW_LOCAL) gateway.setup_local_server(gateway.ip_addr);

    EEP_STATUS_t status = EEP_OK;
    if (QO_KX4_eeprom_API_Init(&status) != 0 || status != EEP_OK) {
        syslog(LOG_ERR, "EEPROM error: Default Manufacturer Data loaded ");
        QO_KX4_Load_Manufacturing_Data_Default();
    }
    PublishComponentData(gateway);

    QoJsonObjFactory factory;
    while (true) {
        if (stopSignal) {
            syslog(LOG_ERR, "@@@@@ In SignalHandler on SIGTERM.. Terminating Web-Server @@@@@");
            stopEverything();
            break;
        }
        // A tick that fell due while a notification was handled runs before the next is taken.
        timers.runDue();
        const ssize_t length = queue->timed_receive((int)timers.waitMs(kReceiveWaitMs));
        // The stop's own wake-up message is not a notification.
        if (length <= 0 || stopSignal) continue;
        const char* text = queue->get_queue_buffer();
        if (qo::logWanted(LOG_DEBUG)) {
            std::string storage;
            syslog(LOG_DEBUG, "mq_receive: [%d] %s", (int)length, qo_redact::forLog(text, std::strlen(text), storage));
        }
        if (qo_follow_log_level(text)) continue;
        const QoTaggedReply reply(text);
        if (reply.answers(WebserverGateway::kPrivateNodeTag)) {
            std::shared_ptr<qoJsonObj> object = factory.makeObj(reply.document());
            gateway.take_passcodes(object.get());
        } else if (reply.answers(WebserverGateway::kRestartInterfacesTag)) {
            std::shared_ptr<qoJsonObj> object = factory.makeObj(reply.document());
            gateway.take_interfaces_after_restart(object.get());
        } else {
            std::shared_ptr<qoJsonObj> object = factory.makeObj(text);
            if (!object) syslog(LOG_DEBUG, "Received invalid json");
            else gateway.process_data_object(object.get());
        }
        if (gateway.exitProcess == "exit") {
            syslog(LOG_ERR, "@@@@@ Terminating Web-Server - Unrecoverable failure @@@@@");
            webserver_terminate();
            break;
        }
    }
    queue.reset();
    qo_remove_own_queues();
    return 0;
}
