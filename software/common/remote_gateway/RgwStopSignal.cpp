#include "RgwStopSignal.h"

#include "RemoteGateway.h"
#include "qo_settings.h"

#include <fcntl.h>
#include <mqueue.h>
#include <pthread.h>
#include <syslog.h>

#include <cstring>

RgwStopSignal::RgwStopSignal() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
    thread_ = std::thread([this] { run(); });
}

RgwStopSignal::~RgwStopSignal() {
    ending_ = true;
    // Directed at the thread, whose wait takes it: the flag tells it this one is no stop.
    pthread_kill(thread_.native_handle(), SIGTERM);
    thread_.join();
}

void RgwStopSignal::run() {
    pthread_setname_np(pthread_self(), "RgwSignal");
    for (;;) {
        siginfo_t info{};
        const int signal = sigwaitinfo(&set_, &info);
        if (ending_) return;
        if (signal != SIGTERM) continue;
        syslog(LOG_ERR, "RGW:SignalHandler(): signo = %d, errno = %d", info.si_signo, info.si_errno);
        syslog(LOG_ERR, "!!!!!! In SignalHandler on SIGTERM.. Terminating Remote Gateway !!!!!!!");
        syslog(LOG_DEBUG, "REMOTE-GATEWAY Receivied Signal %d ", signal);
        asked_ = true;
        // Wakes the control loop. Without the queue (not made yet, or between two runs) the
        // main thread finds the flag; a full queue wakes the loop anyway, which then finds it.
        const mqd_t queue = mq_open(qo::ipcName(RemoteGateway::kControlQueue).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (queue == (mqd_t)-1) continue;
        mq_send(queue, RemoteGateway::kStopWord, std::strlen(RemoteGateway::kStopWord) + 1, 0);
        mq_close(queue);
    }
}
