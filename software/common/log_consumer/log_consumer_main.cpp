// qo_log_consumer: uploads the finished log files of every log type, one file per request,
// to the data-upload or the relay server.
#include <signal.h>
#include <syslog.h>

#include <memory>
#include <thread>

#include "HttpLogUploader.h"
#include "LogConsumer.h"
#include "LogConsumerOptions.h"
#include "LogConsumerPushpullClass.h"
#include "LogConsumerShared.h"
#include "log_consumer_types.h"
#include "qo_backtrace.h"
#include "qo_settings.h"

int main(int argc, char** argv) {
    LogConsumer consumer(std::make_unique<HttpLogUploader>());
    // Must come before the options are parsed, because parse is given the shared state and a later
    // reset could undo what it set there.
    logConsumerShared.reset();
    // No count is passed with these lists, so -1 marks their end.
    static const int traceSignals[] = {SIGSEGV, -1};
    static const int callbackSignals[] = {SIGSEGV, SIGTERM, SIGABRT, SIGILL, -1};
    qo_bt_install(argv[0], traceSignals, callbackSignals, qo_bt_default_callback);
    qo::openLog("LogConsumer", LOG_ODELAY, LOG_USER);
    syslog(LOG_DEBUG, "Build@ %s %s", __DATE__, __TIME__);

    LogConsumerOptions options;
    // Without arguments the defaults of LogConsumerOptions stay in force.
    if (argc > 1) options = LogConsumerOptions::parse(argc, argv, logConsumerShared);

    const std::vector<logConsumerType> table = buildLogTypeTable();
    std::thread broker(LogConsumerPushpullThreadExecute);
    consumer.init(table, options.sleepSeconds, options.address, options.port);
    consumer.execute();
    // A std::thread that is still joinable when destroyed ends the program, so main waits here
    // until the broker function returns, even after execute is done.
    broker.join();
    return 0;
}
