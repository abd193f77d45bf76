#include "qo_pushpull_api.h"
#include "qo_pushpull_queue.h"
#include "qo_pushpull_utils.h"

#include <fcntl.h>
#include <syslog.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <system_error>

namespace {

const char kWakeUpText[] = "DESTRUCTOR CALLED";

// A CLOCK_REALTIME deadline ms milliseconds from now, as mq_timedsend wants it.
struct timespec deadlineIn(long ms) {
    struct timespec when {};
    clock_gettime(CLOCK_REALTIME, &when);
    when.tv_sec += ms / 1000;
    when.tv_nsec += (ms % 1000) * 1000000L;
    if (when.tv_nsec >= 1000000000L) {
        when.tv_sec += 1;
        when.tv_nsec -= 1000000000L;
    }
    return when;
}

long currentMessages(mqd_t queue) {
    struct mq_attr attr {};
    if (queue == (mqd_t)-1 || mq_getattr(queue, &attr) != 0) return -1;
    return attr.mq_curmsgs;
}

bool sizesSupported(const std::string& name, int queue_size, int message_size) {
    if (queue_size >= 1 && message_size >= 1) return true;
    syslog(LOG_ERR, "Unsupported queue or mesage size (queue = %s, queue_size = %d, message_size = %d)", name.c_str(),
           queue_size, message_size);
    return false;
}

// Opens the queue for a queue object; the descriptor or -1 (logged).
mqd_t openOwnQueue(const std::string& name, int queue_size, int message_size) {
    qo_set_mqueue_limits();
    struct mq_attr attr {};
    attr.mq_maxmsg = queue_size;
    attr.mq_msgsize = message_size;
    mqd_t queue = QoPushpullApi::qo_mq_open(name, O_RDWR | O_CREAT, 0660, &attr);
    if (queue == (mqd_t)-1)
        syslog(LOG_ERR, "Unable to open message queue %s (error %d)", name.c_str(), errno);
    return queue;
}

}  // namespace

// ---- Receive queue ----

bool QoPushpullReceiveQueue::open(const std::string& name, int queue_size, int message_size) {
    if (!sizesSupported(name, queue_size, message_size)) return false;
    _mqueue = openOwnQueue(name, queue_size, message_size);
    if (_mqueue == (mqd_t)-1) return false;
    qo_handle_error_and_flush(_mqueue);
    // An existing queue keeps its own geometry: size the buffer by what the queue really holds.
    struct mq_attr attr {};
    if (mq_getattr(_mqueue, &attr) != 0 || attr.mq_msgsize < 1) {
        syslog(LOG_ERR, "Unable to open message queue %s (error %d)", name.c_str(), errno);
        return false;
    }
    _queue_size = (int32_t)attr.mq_maxmsg;
    _queue_buffer_size = (size_t)attr.mq_msgsize;
    _queue_buffer.reset(new char[_queue_buffer_size + 1]());
    _pending = 0;
    _requested = false;
    _run_receiver_thread = true;
    try {
        _receiver_thread_handle = std::thread(&QoPushpullReceiveQueue::receiverLoop, this);
    } catch (const std::system_error& e) {
        _run_receiver_thread = false;
        syslog(LOG_ERR, "Unable to create receiver thread for message queue %s (error %d)", name.c_str(),
               e.code().value());
        return false;
    }
    pthread_setname_np(_receiver_thread_handle.native_handle(), "qo_mq_receive");
    _initialized = true;
    return true;
}

void QoPushpullReceiveQueue::receiverLoop() {
    std::unique_lock<std::mutex> lock(_handover_mutex);
    for (;;) {
        _start_reception.wait(lock, [this] { return _requested || !_run_receiver_thread; });
        if (!_run_receiver_thread) break;
        // Only asked for when nothing is pending, so the owner is not reading the buffer.
        lock.unlock();
        ssize_t length;
        do {
            length = mq_receive(_mqueue, _queue_buffer.get(), _queue_buffer_size, nullptr);
        } while ((length < 0 && errno == EINTR) || length == 0);
        if (length > 0) _queue_buffer[length] = '\0';  // a text sent without its NUL stays bounded
        lock.lock();
        _pending = length;
        _requested = false;
        _message_received.notify_one();  // the one owner call waiting, serialised by _access_mutex
    }
}

ssize_t QoPushpullReceiveQueue::timed_receive(int ms) {
    std::lock_guard<QoPushpullMutex> access(_access_mutex);
    std::unique_lock<std::mutex> lock(_handover_mutex);
    if (_pending == 0) {
        if (!_requested) {
            // The thread is idle, so the buffer is free: a message already waiting is taken at
            // once without waking the thread (still one receive for this one request).
            struct timespec past = {0, 0};
            ssize_t length = mq_timedreceive(_mqueue, _queue_buffer.get(), _queue_buffer_size, nullptr, &past);
            if (length > 0) {
                _queue_buffer[length] = '\0';
                return length;
            }
            _requested = true;
            _start_reception.notify_one();
        }
        _message_received.wait_for(lock, std::chrono::milliseconds(std::max(ms, 0)),
                                   [this] { return _pending != 0; });
    }
    ssize_t length = _pending;
    _pending = 0;
    return length;
}

long QoPushpullReceiveQueue::current_messages() const {
    return currentMessages(_mqueue);
}

QoPushpullReceiveQueue::~QoPushpullReceiveQueue() {
    std::lock_guard<QoPushpullMutex> access(_access_mutex);
    if (_receiver_thread_handle.joinable()) {
        {
            std::lock_guard<std::mutex> lock(_handover_mutex);
            _run_receiver_thread = false;
            _start_reception.notify_all();
        }
        // Wakes a thread blocked in its receive. A deadline already passed: a full queue
        // means the thread's receive returns anyway, and the destructor must never block.
        struct timespec now = deadlineIn(0);
        (void)mq_timedsend(_mqueue, kWakeUpText, sizeof kWakeUpText, 0, &now);
        _receiver_thread_handle.join();
    }
    if (_mqueue != (mqd_t)-1) mq_close(_mqueue);
    _mqueue = (mqd_t)-1;
}

// ---- Transmit queue ----

bool QoPushpullTransmitQueue::open(const std::string& name, int queue_size, int message_size) {
    if (!sizesSupported(name, queue_size, message_size)) return false;
    _mqueue = openOwnQueue(name, queue_size, message_size);
    if (_mqueue == (mqd_t)-1) return false;
    struct mq_attr attr {};
    if (mq_getattr(_mqueue, &attr) != 0) {
        syslog(LOG_ERR, "Unable to open message queue %s (error %d)", name.c_str(), errno);
        return false;
    }
    _queue_size = (int32_t)attr.mq_maxmsg;
    _message_size = (int32_t)attr.mq_msgsize;
    _initialized = true;
    return true;
}

long QoPushpullTransmitQueue::timedsend(const std::string& text, int ms) {
    long budget = std::max(ms, 0);
    for (;;) {
        {
            std::lock_guard<QoPushpullMutex> access(_access_mutex);
            struct mq_attr attr {};
            if (mq_getattr(_mqueue, &attr) != 0) return -1;
            if (attr.mq_curmsgs < attr.mq_maxmsg) {
                // Another process may fill the queue after the look: the send itself waits
                // only for what is left of the budget.
                struct timespec deadline = deadlineIn(budget);
                if (mq_timedsend(_mqueue, text.c_str(), text.size() + 1, 0, &deadline) == 0) return 0;
                return errno == ETIMEDOUT ? ETIMEDOUT : -1;
            }
        }
        if (budget == 0) return ETIMEDOUT;
        long step = std::min(budget, 100L);
        struct timespec pause = {0, step * 1000000L};
        while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
        }
        budget -= step;
    }
}

long QoPushpullTransmitQueue::current_messages() const {
    return currentMessages(_mqueue);
}

QoPushpullTransmitQueue::~QoPushpullTransmitQueue() {
    if (_mqueue != (mqd_t)-1) mq_close(_mqueue);
}

// ---- Factories ----

std::unique_ptr<QoPushpullReceiveQueue> QoPushpullApi::create_receive_queue(const std::string& name, int queue_size,
                                                                            int message_size) {
    std::unique_ptr<QoPushpullReceiveQueue> queue(new QoPushpullReceiveQueue());
    if (!queue->open(name, queue_size, message_size)) return nullptr;
    return queue;
}

std::unique_ptr<QoPushpullTransmitQueue> QoPushpullApi::create_transmit_queue(const std::string& name, int queue_size,
                                                                              int message_size) {
    std::unique_ptr<QoPushpullTransmitQueue> queue(new QoPushpullTransmitQueue());
    if (!queue->open(name, queue_size, message_size)) return nullptr;
    return queue;
}
