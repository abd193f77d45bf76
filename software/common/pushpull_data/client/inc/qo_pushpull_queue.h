// A program's own message queues: the receive queue, read by a thread of its own so that
// the owner can wait for the next message with a time-out, and the transmit queue, the send
// side of a queue the program posts to itself. Both are made only by
// QoPushpullApi::create_receive_queue / create_transmit_queue.
#pragma once

#include <mqueue.h>
#include <pthread.h>
#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// A process-private mutex.
class QoPushpullMutex {
public:
    QoPushpullMutex() { pthread_mutex_init(&_mutex, nullptr); }
    ~QoPushpullMutex() { pthread_mutex_destroy(&_mutex); }
    QoPushpullMutex(const QoPushpullMutex&) = delete;
    QoPushpullMutex& operator=(const QoPushpullMutex&) = delete;
    void lock() { pthread_mutex_lock(&_mutex); }
    void unlock() { pthread_mutex_unlock(&_mutex); }
    pthread_mutex_t& get_reference() { return _mutex; }

private:
    pthread_mutex_t _mutex;
};

class QoPushpullReceiveQueue {
public:
    ~QoPushpullReceiveQueue();
    QoPushpullReceiveQueue(const QoPushpullReceiveQueue&) = delete;
    QoPushpullReceiveQueue& operator=(const QoPushpullReceiveQueue&) = delete;

    bool initialized() const { return _initialized; }

    // Waits up to ms milliseconds (monotonic clock) for the next message. Its length with
    // the terminating NUL as sent (> 0), 0 when none arrived in time, -1 when the receive
    // failed. A message that arrives after a time-out is returned by the next call at once.
    // Each message is handed over exactly once, in queue order.
    ssize_t timed_receive(int ms);

    // The message just returned, always NUL-terminated (valid until the next timed_receive).
    const char* get_queue_buffer() const { return _queue_buffer.get(); }
    // The queue's real message size (the buffer holds one more byte for the terminator).
    size_t get_queue_buffer_size() const { return _queue_buffer_size; }
    int32_t get_queue_size() const { return _queue_size; }

    // Messages waiting in the queue now (-1 when unknown).
    long current_messages() const;

private:
    friend class QoPushpullApi;
    QoPushpullReceiveQueue() = default;
    bool open(const std::string& name, int queue_size, int message_size);
    void receiverLoop();

    bool _initialized = false;
    mqd_t _mqueue = (mqd_t)-1;
    QoPushpullMutex _access_mutex;  // one owner call at a time

    // The hand-over between owner and receiver thread, guarded by _handover_mutex:
    // _pending: length of the message in the buffer not yet taken (0 none, -1 failure);
    // _requested: the owner wants a message and the thread has not delivered it yet, so a
    // second request while one is outstanding never starts a second receive into the buffer.
    std::mutex _handover_mutex;
    std::condition_variable _start_reception;
    std::condition_variable _message_received;
    ssize_t _pending = 0;
    bool _requested = false;
    bool _run_receiver_thread = false;

    int32_t _queue_size = 0;
    size_t _queue_buffer_size = 0;
    std::unique_ptr<char[]> _queue_buffer;
    std::thread _receiver_thread_handle;
};

class QoPushpullTransmitQueue {
public:
    ~QoPushpullTransmitQueue();
    QoPushpullTransmitQueue(const QoPushpullTransmitQueue&) = delete;
    QoPushpullTransmitQueue& operator=(const QoPushpullTransmitQueue&) = delete;

    bool initialized() const { return _initialized; }

    // Sends the text with its NUL at priority 0, waiting at most ms milliseconds in all for
    // room (the queue is looked at every 100 ms at most). 0 sent, -1 refused (too long, bad
    // queue), ETIMEDOUT (110) when the queue stayed full.
    long timedsend(const std::string& text, int ms);

    long current_messages() const;
    int32_t get_queue_size() const { return _queue_size; }

private:
    friend class QoPushpullApi;
    QoPushpullTransmitQueue() = default;
    bool open(const std::string& name, int queue_size, int message_size);

    bool _initialized = false;
    mqd_t _mqueue = (mqd_t)-1;
    QoPushpullMutex _access_mutex;  // the test for room and the send happen under it
    int32_t _queue_size = 0;
    int32_t _message_size = 0;
};
