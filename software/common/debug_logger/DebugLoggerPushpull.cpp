/*
 * Runs the logger's side of the broker conversation on the thread that calls run(): it creates the
 * queue, registers, publishes the debug level if asked to, subscribes to /logs and then feeds
 * received documents to handle(). A level found there goes to the pacer, which writes it on its
 * own thread, while a flush runs sync right here. stop() only sets a flag that the receive loop
 * tests between waits.
 */
#include "DebugLoggerPushpull.h"

#include <syslog.h>

#include "qo_json_obj.h"
#include "qo_logs.h"
#include "qo_pushpull_api.h"
#include "qo_pushpull_utils.h"
#include "qo_runner.h"
#include "qo_settings.h"

namespace {
const char* const kQueueName = "/debug_logger";
}

DebugLoggerPushpull::DebugLoggerPushpull(bool publishDebug, const SyslogLevelConf& conf)
    : publishDebug_(publishDebug), level_(conf, std::chrono::milliseconds(qo::scaled(kLevelPauseMs))) {}

DebugLoggerPushpull::~DebugLoggerPushpull() = default;

void DebugLoggerPushpull::stop() { stop_ = true; }

void DebugLoggerPushpull::run() {
    api_ = std::make_unique<QoPushpullApi>("");
    syslog(LOG_INFO, "Debug Logger: Pushpull Obj allocated");
    // The queue exists before its name is registered, so the broker is never given a name without
    // a queue behind it.
    queue_ = QoPushpullApi::create_receive_queue(kQueueName, (int)qo::settings().mqMaxMsg,
                                                 (int)qo::settings().mqMsgSize);
    if (!queue_ || api_->comp_register(QO_CMPID_DEBUG_LOGGER, kQueueName, nullptr) != 0) {
        syslog(LOG_ERR, "Debug Logger: Registration Failed \n");
        return;
    }
    if (publishDebug_) {
        if (api_->publish(QO_CMPID_DEBUG_LOGGER, "{\"logs\": {\"debugloglevel\": \"debug\"}}") != 0) {
            syslog(LOG_ERR, "Debug Logger: publish Failed \n");
            return;
        }
        syslog(LOG_INFO, "Debug Logger: publish successfully \n");
    }
    if (api_->subscribe(QO_CMPID_DEBUG_LOGGER, "/logs") != 0) {
        syslog(LOG_ERR, "Subscribe to pushpull Failed \n");
        return;
    }
    syslog(LOG_INFO, "Subscribed to pushpull queue \n");
    QoPushpullApi* client = api_.get();
    client->on_broker_restart([client] { client->get(QO_CMPID_DEBUG_LOGGER, "/logs"); });
    api_->get(QO_CMPID_DEBUG_LOGGER, "/logs");
    while (!stop_) {
        // The bounded wait brings the loop back to stop_ even when no document arrives.
        const ssize_t length = queue_->timed_receive(1000);
        if (length <= 0) continue;
        handle(queue_->get_queue_buffer());
    }
}

void DebugLoggerPushpull::handle(const std::string& text) {
    if (text.empty()) return;
    qo_follow_log_level(text.c_str());  // this program's own lines follow the level it sets
    syslog(LOG_DEBUG, "Debug Logger: Received Log Level update:\n %s \n", text.c_str());
    QoJsonObjFactory factory;
    std::shared_ptr<qoJsonObj> object = factory.makeObj(text);
    // The cast below is valid only for this object type, so other documents end here.
    if (!object || object->objType != kLogsObj) return;
    auto* logs = static_cast<QoLogs*>(object.get());
    QoLogs::debugloglevelEnum level;
    // A storm of changes costs one rewrite a pause: the queue is read on at once.
    if (logs->getDebugloglevel(&level)) level_.request((int)level);
    std::string flush;
    // Only the presence of flush counts; its text is not looked at.
    if (logs->getFlush(&flush)) {
        qo::run({"sync"});
        syslog(LOG_DEBUG, "Dbg Log Flushed \n");
    }
}
