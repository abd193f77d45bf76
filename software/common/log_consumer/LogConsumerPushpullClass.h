// The log consumer's broker thread: registers 0x40000010 with its queue "/log_consumer",
// follows serverAssigned, rgw, interfaces and the clock, copies what the upload side needs
// into the shared state, feeds the service manager's watchdog and ends on a reset or after
// four hours without activity. It never publishes.
#pragma once

#include <memory>
#include <string>

class QoPushpullApi;
class QoPushpullReceiveQueue;

class LogConsumerPushpullClass {
public:
    LogConsumerPushpullClass();
    ~LogConsumerPushpullClass();

    // Set-up: client, queue, registration, subscription, initial gets; each failure is
    // logged and the next step runs all the same.
    void init();
    // The receive loop; returns when the thread shall end. Without a receive queue the
    // program cannot learn anything: it is logged at LOG_CRIT and the program ends non-zero.
    void execute();
    // Asks the broker again for /serverAssigned and /rgw.
    void manuallyUpdateStateID();

    // Acts on one received document.
    void handle(const std::string& text);

    // Releases the receive queue, then the client.
    void release();

private:
    void onServerAssigned(class QoServerAssigned& node);
    void onInterfaces(class QoInterfacesWrapper& interfaces);
    void onSystem(class QoSystem& system);
    void onRgw(class QoRgw& received);

    std::shared_ptr<QoPushpullApi> logPpApi;
    std::shared_ptr<QoPushpullReceiveQueue> logMqueue;
};

// The thread's entry.
void LogConsumerPushpullThreadExecute();
