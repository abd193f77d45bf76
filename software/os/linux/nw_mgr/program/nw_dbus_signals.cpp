/*
 * Runs a detached thread that listens on its own system bus connection and turns selected
 * wpa_supplicant signals into JSON documents on a message queue. Set-up stores the queue handle,
 * then adds match rules, then the filter, then looks up the supplicant's current owner;
 * dispatching starts only after that. Each slice of the loop feeds waiting messages to the filter,
 * which compares the sender with the stored owner and picks a handler from a table. Handlers read
 * one argument and post at once, because the strings they read belong to the message. The queue
 * handle is atomic and the owner name is guarded by a mutex.
 */
#include "nw_dbus_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <syslog.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "nw_managers.h"
#include "qo_json_obj_all.h"
#include "qo_pushpull_api.h"
#include "qo_settings.h"
#include "qo_swd.h"

namespace {

const char* const kService = "fi.w1.wpa_supplicant1";
const char* const kInterface = "fi.w1.wpa_supplicant1.Interface";
const char* const kP2PDevice = "fi.w1.wpa_supplicant1.Interface.P2PDevice";
const char* const kGroup = "fi.w1.wpa_supplicant1.Group";
constexpr unsigned kPriority = 1;
constexpr int kSlicesPerWatchdogNote = 60;
constexpr long kSliceMs = 1000;

// Starts as an invalid descriptor, so a post before the queue is set fails in mq_send and is only
// logged.
std::atomic<mqd_t> queueHandle{(mqd_t)-1};
std::string queueSuffix;  // written before the thread starts

// The unique name that owns the supplicant's name now ("" when none); written by the filter
// (NameOwnerChanged) and at set-up.
std::mutex ownerLock;
std::string supplicantOwner;

// Returns a copy, so the lock is released before the filter compares the name and runs a handler.
std::string owner() {
    std::lock_guard<std::mutex> guard(ownerLock);
    return supplicantOwner;
}

void setOwner(const std::string& name) {
    std::lock_guard<std::mutex> guard(ownerLock);
    supplicantOwner = name;
}

// Sends the terminating null as well (size + 1), so the receiver can treat the bytes as a C
// string. A text longer than the queue's message size makes mq_send fail; the document is then
// logged as lost and not retried.
void post(QoNmDbusNotifications& notification) {
    std::string text;
    notification.toJson(text);
    const mqd_t queue = queueHandle.load();
    if (mq_send(queue, text.c_str(), text.size() + 1, kPriority) != 0)
        syslog(LOG_ERR, "dbus: mq_send failed: Descriptor : %x ", (unsigned)queue);
}

// A null objPath leaves that field unset in the document, which differs from setting it to an
// empty text.
void postType(QoNmDbusNotifications::signalTypeEnum type, const char* objPath) {
    QoNmDbusNotifications notification("nmDbusNotifications");
    notification.setSignalType(type);
    if (objPath) notification.setObjPath(objPath);
    post(notification);
}

// Reads the first argument if it has the wanted type. The result points into the message and is
// not copied, so it must be used before the filter returns and the message is released.
bool readArg(DBusMessage* message, int type, const char** value) {
    DBusError error;
    dbus_error_init(&error);
    const bool ok = dbus_message_get_args(message, &error, type, value, DBUS_TYPE_INVALID);
    if (!ok) dbus_error_free(&error);
    return ok;
}

void HandleScanDone(DBusMessage* message) {
    DBusError error;
    dbus_error_init(&error);
    // D-Bus booleans are read into a dbus_bool_t, which is wider than bool; passing the address of
    // a bool here would overwrite its neighbours.
    dbus_bool_t success = FALSE;
    if (!dbus_message_get_args(message, &error, DBUS_TYPE_BOOLEAN, &success, DBUS_TYPE_INVALID)) {
        dbus_error_free(&error);
        return;
    }
    QoNmDbusNotifications notification("nmDbusNotifications");
    notification.setSignalType(QoNmDbusNotifications::kSignalTypeScanDone);
    notification.setStatus(success != FALSE);
    post(notification);
}

// Only two states lead to a document: "disconnected" becomes NetworkRemoved and "completed"
// becomes NetworkAdded. For another state, or when State is not the first entry and the text stays
// empty, the type remains Unknown and only the log is written.
void HandleNetworkPropertiesChanged(DBusMessage* message) {
    syslog(LOG_DEBUG, "Properties changed");
    std::string state;
    GetPropertiesChange(message, "State", state);
    QoNmDbusNotifications::signalTypeEnum type = QoNmDbusNotifications::kSignalTypeUnknown;
    if (state == "disconnected") type = QoNmDbusNotifications::kSignalTypeNetworkRemoved;
    if (state == "completed") type = QoNmDbusNotifications::kSignalTypeNetworkAdded;
    // The path comes from the message header, so it names the object that sent the signal and is
    // not one of the arguments.
    const char* path = dbus_message_get_path(message);
    const bool send = type != QoNmDbusNotifications::kSignalTypeUnknown;
    if (send) postType(type, path ? path : "");
    syslog(LOG_DEBUG, "State %s %d %s", state.c_str(), send ? 1 : 0, path ? path : "");
}

// Shared by the signals whose first argument is an object path; with another argument type nothing
// is posted.
void handlePath(DBusMessage* message, const char* logText, QoNmDbusNotifications::signalTypeEnum type) {
    const char* path = nullptr;
    syslog(LOG_DEBUG, "%s", logText);
    if (!readArg(message, DBUS_TYPE_OBJECT_PATH, &path)) return;
    postType(type, path);
}

void HandleDeviceFound(DBusMessage* m) { handlePath(m, "P2P Device Found", QoNmDbusNotifications::kSignalTypeP2pDeviceFound); }
void HandleDeviceLost(DBusMessage* m) { handlePath(m, "P2P Device Lost", QoNmDbusNotifications::kSignalTypeP2pDeviceLost); }
void HandleGroupFinished(DBusMessage* m) { handlePath(m, "P2P Group Finished", QoNmDbusNotifications::kSignalTypeP2pGroupRemoved); }
void HandlePeerJoined(DBusMessage* m) { handlePath(m, "P2P Peer Joined", QoNmDbusNotifications::kSignalTypeP2pPeerJoined); }
void HandlePeerDisconnected(DBusMessage* m) {
    handlePath(m, "P2P Peer Disconnected", QoNmDbusNotifications::kSignalTypeP2pPeerDisconnected);
}

// Posts GroupStarted without a path whether or not the argument could be read; reading it affects
// only the log.
void HandlePersistentGroupAdded(DBusMessage* message) {
    syslog(LOG_DEBUG, "P2P Persistent Group Added ");
    syslog(LOG_DEBUG, "P2P Group Started");
    if (!message) {
        syslog(LOG_DEBUG, "P2P Group Started - message is null");
    } else {
        const char* path = nullptr;
        if (!readArg(message, DBUS_TYPE_OBJECT_PATH, &path)) syslog(LOG_DEBUG, "P2P Group Started - get message failed");
    }
    syslog(LOG_DEBUG, "P2P Group Started - get message passed");
    syslog(LOG_DEBUG, "P2P Group Started - Sending message");
    postType(QoNmDbusNotifications::kSignalTypeP2pGroupStarted, nullptr);
}

// The station's MAC address travels in the objPath field. A P2pPeerJoined document can therefore
// hold either an object path (PeerJoined) or a MAC (StaAuthorized), and the receiver has to cope
// with both.
void handleStation(DBusMessage* message, const char* name, QoNmDbusNotifications::signalTypeEnum type) {
    syslog(LOG_DEBUG, "%s", name);
    const char* mac = nullptr;
    if (!readArg(message, DBUS_TYPE_STRING, &mac)) {
        syslog(LOG_DEBUG, "%s - Failed", name);
        return;
    }
    postType(type, mac);
}

void HandleStaAuthorized(DBusMessage* m) { handleStation(m, "HandleStaAuthorized", QoNmDbusNotifications::kSignalTypeP2pPeerJoined); }
void HandleStaDeauthorized(DBusMessage* m) {
    handleStation(m, "HandleStaDeauthorized", QoNmDbusNotifications::kSignalTypeP2pPeerDisconnected);
}

void logOnly(DBusMessage*, const char* text) { syslog(LOG_DEBUG, "%s", text); }

// A row may have a handler, a log text or neither; with neither, the signal is recognised and
// dropped.
struct FilterRow {
    const char* interface;
    const char* member;
    void (*handler)(DBusMessage*);
    const char* logText;  // rows that only log
};

// This table and the rules in nm_dbus_signals_add_rules are separate lists. A broadcast signal
// reaches the filter only if a match rule lets it through, so a new row usually needs a rule too.
// GroupStarted does nothing here because PersistentGroupAdded posts the group start.
const FilterRow kFilter[] = {
    {kInterface, "ScanDone", HandleScanDone, nullptr},
    {kInterface, "PropertiesChanged", HandleNetworkPropertiesChanged, nullptr},
    {kP2PDevice, "DeviceFound", HandleDeviceFound, nullptr},
    {kP2PDevice, "DeviceLost", HandleDeviceLost, nullptr},
    {kP2PDevice, "GroupStarted", nullptr, nullptr},
    {kP2PDevice, "GroupFinished", HandleGroupFinished, nullptr},
    {kP2PDevice, "GroupFormationFailure", nullptr, "P2P Group Formation failure"},
    {kP2PDevice, "PersistentGroupAdded", HandlePersistentGroupAdded, nullptr},
    {kGroup, "PeerJoined", HandlePeerJoined, nullptr},
    {kGroup, "PeerDisconnected", HandlePeerDisconnected, nullptr},
    {kInterface, "StaAuthorized", HandleStaAuthorized, nullptr},
    {kInterface, "StaDeauthorized", HandleStaDeauthorized, nullptr},
    {kInterface, "NetworkAdded", nullptr, "P2P Network Added"},
    {kInterface, "NetworkRemoved", nullptr, "P2P Network Removed"},
};

// Asks the bus which unique name holds the service and blocks until the reply or the library's
// default timeout. An error reply, such as for a name without an owner, gives "". Signals arriving
// meanwhile stay queued for the later dispatch.
std::string lookUpOwner(DBusConnection* connection) {
    DBusMessage* message = dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS,
                                                        "GetNameOwner");
    if (!message) return "";
    const char* name = kService;
    dbus_message_append_args(message, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(connection, message, -1, &error);
    dbus_message_unref(message);
    std::string found;
    if (reply) {
        const char* unique = nullptr;
        // Copied into a std::string before the reply is released, since unique points into it.
        if (dbus_message_get_args(reply, &error, DBUS_TYPE_STRING, &unique, DBUS_TYPE_INVALID)) found = unique;
        dbus_message_unref(reply);
    }
    dbus_error_free(&error);
    return found;
}

}  // namespace

void nm_dbus_signals_set_queue(mqd_t queue) { queueHandle.store(queue); }

void nm_dbus_signals_follow_owner(DBusConnection* connection) {
    if (!connection) return;
    dbus_bus_add_match(connection,
                       "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
                       "member='NameOwnerChanged',arg0='fi.w1.wpa_supplicant1'",
                       nullptr);
    // With a null error argument dbus_bus_add_match does not wait for the bus, so the flush sends
    // the request out now.
    dbus_connection_flush(connection);
    // Asked after the rule is in place, so a change in between is not lost.
    setOwner(lookUpOwner(connection));
}

void nm_dbus_signals_add_rules(DBusConnection* connection) {
    if (!connection) return;
    static const char* const kRules[][2] = {
        {kP2PDevice, "GroupStarted"},  {kP2PDevice, "GroupFinished"},        {kInterface, "StaAuthorized"},
        {kInterface, "StaDeauthorized"}, {kP2PDevice, "PersistentGroupAdded"}, {kP2PDevice, "GroupFormationFailure"},
    };
    for (const auto& rule : kRules) {
        // The longest rule, for GroupFormationFailure, takes 129 characters, so 256 is ample; a
        // longer one would be cut off and be malformed.
        char text[256];
        std::snprintf(text, sizeof text, "type='signal',sender='%s',interface='%s',member='%s'", kService, rule[0],
                      rule[1]);
        dbus_bus_add_match(connection, text, nullptr);
        dbus_connection_flush(connection);
    }
}

// Walks array, dictionary entry, string key, then variant holding a string, checking each type
// before reading it. When the answer is false, value keeps what the caller put there. With
// {"Scanning", "State"} in that order, asking for "State" gives false.
bool GetPropertiesChange(DBusMessage* message, const std::string& name, std::string& value) {
    DBusMessageIter iter, array, entry, variant;
    if (!dbus_message_iter_init(message, &iter) || dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_ARRAY)
        return false;
    dbus_message_iter_recurse(&iter, &array);
    if (dbus_message_iter_get_arg_type(&array) != DBUS_TYPE_DICT_ENTRY) return false;
    dbus_message_iter_recurse(&array, &entry);
    if (dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_STRING) return false;
    const char* key = nullptr;
    dbus_message_iter_get_basic(&entry, &key);
    if (!key || name != key || !dbus_message_iter_next(&entry) ||
        dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_VARIANT)
        return false;
    dbus_message_iter_recurse(&entry, &variant);
    if (dbus_message_iter_get_arg_type(&variant) != DBUS_TYPE_STRING) return false;
    const char* text = nullptr;
    dbus_message_iter_get_basic(&variant, &text);
    value = text ? text : "";
    return true;
}

DBusHandlerResult monitor_filter_func(DBusConnection*, DBusMessage* message, void*) {
    if (!message || dbus_message_get_type(message) != DBUS_MESSAGE_TYPE_SIGNAL) return DBUS_HANDLER_RESULT_HANDLED;
    const char* sender = dbus_message_get_sender(message);
    if (dbus_message_is_signal(message, DBUS_INTERFACE_DBUS, "NameOwnerChanged")) {
        // Only the bus itself tells who owns a name.
        const char* name = nullptr;
        const char* oldOwner = nullptr;
        const char* newOwner = nullptr;
        DBusError error;
        dbus_error_init(&error);
        // newOwner is "" when the supplicant leaves the bus. A restart thus goes from ":1.42" to
        // "" to ":1.57", and in between its signals are dropped.
        if (sender && std::strcmp(sender, DBUS_SERVICE_DBUS) == 0 &&
            dbus_message_get_args(message, &error, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING, &oldOwner,
                                  DBUS_TYPE_STRING, &newOwner, DBUS_TYPE_INVALID) &&
            std::strcmp(name, kService) == 0)
            setOwner(newOwner);
        dbus_error_free(&error);
        return DBUS_HANDLER_RESULT_HANDLED;
    }
    // The bus stamps messages with the sender's unique name, such as ":1.42", so the comparison is
    // with the stored owner and not with kService. While no owner is known, everything is dropped.
    const std::string current = owner();
    if (!sender || current.empty() || current != sender) return DBUS_HANDLER_RESULT_HANDLED;
    for (const FilterRow& row : kFilter) {
        if (!dbus_message_is_signal(message, row.interface, row.member)) continue;
        if (row.handler) row.handler(message);
        if (row.logText) logOnly(message, row.logText);
        break;
    }
    return DBUS_HANDLER_RESULT_HANDLED;
}

// Without a usable connection the sleep keeps the caller's loop from spinning while its watchdog
// notes go on.
void nm_dbus_signals_slice(DBusConnection* connection, long pauseMs) {
    if (!connection || !dbus_connection_get_is_connected(connection)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        return;
    }
    // Everything that has arrived, so a burst never waits a pause per signal.
    dbus_connection_read_write(connection, 10);
    // Each call dispatches at most one message. The loop ends when the queue is empty or libdbus
    // is short of memory; in that case the next slice tries again.
    while (dbus_connection_dispatch(connection) == DBUS_DISPATCH_DATA_REMAINS) {
    }
    int fd = -1;
    if (!dbus_connection_get_unix_fd(connection, &fd) || fd < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        return;
    }
    // Waiting on the socket lets a new signal end the pause at once; the next slice then reads it.
    struct pollfd input = {fd, POLLIN, 0};
    poll(&input, 1, (int)pauseMs);
}

void* qo_nm_dbus_signal_thread_exec(void*) {
    const std::string queueName = "/qo_nw_mgr" + queueSuffix;
    QoPushpullApi api;
    api.init("");
    syslog(LOG_INFO, "Dbus thread MessageQueue: open the queue %s", "/qo_nw_mgr");
    struct mq_attr attributes {};
    attributes.mq_maxmsg = qo::settings().mqMaxMsg;
    attributes.mq_msgsize = qo::settings().mqMsgSize;
    const mqd_t queue =
        QoPushpullApi::message_queue_create_and_error_handling(queueName, O_RDWR | O_CREAT, 0660, &attributes);
    syslog(LOG_DEBUG, "Dbus thread : MQ: %x", (unsigned)queue);
    if (queue == (mqd_t)-1)
        syslog(LOG_ERR, "Dbus thread MQ: %s Message queue failed to open", "/qo_nw_mgr");
    else
        syslog(LOG_DEBUG, "Dbus thread MQ: %s Message queue successfully opened", "/qo_nw_mgr");
    // Stored even when opening failed: the thread keeps running, and each post then logs its
    // failure.
    nm_dbus_signals_set_queue(queue);

    DBusError error;
    dbus_error_init(&error);
    // A private connection is not shared with other users of the bus in this process, so a filter
    // that answers handled to everything cannot swallow their messages.
    DBusConnection* connection = dbus_bus_get_private(DBUS_BUS_SYSTEM, &error);
    if (dbus_error_is_set(&error)) {
        syslog(LOG_ERR, "Connection Error (%s)\n", error.message);
        dbus_error_free(&error);
    }
    if (connection) {
        // Bus connections by default end the whole process when the bus goes away; this turns that
        // off, and the slice sleeps instead.
        dbus_connection_set_exit_on_disconnect(connection, FALSE);
        nm_dbus_signals_add_rules(connection);
        if (!dbus_connection_add_filter(connection, monitor_filter_func, nullptr, nullptr))
            syslog(LOG_ERR, "Add filter failed");
        // Comes after the filter is added, so owner changes queued during the lookup are applied
        // by the first dispatch, on top of the looked-up name.
        nm_dbus_signals_follow_owner(connection);
    }
    // A slice ends early when the bus has input, so the watchdog is told after the time of
    // sixty full slices rather than after sixty slices.
    const long pauseMs = qo::scaled(kSliceMs);
    // With a pause of 1000 ms this is 60,000 ms, one note a minute.
    const auto noteEvery = std::chrono::milliseconds(pauseMs * kSlicesPerWatchdogNote);
    // A steady clock, so setting the system time neither delays nor hastens the note.
    auto lastNote = std::chrono::steady_clock::now();
    for (;;) {
        nm_dbus_signals_slice(connection, pauseMs);
        if (std::chrono::steady_clock::now() - lastNote < noteEvery) continue;
        lastNote = std::chrono::steady_clock::now();
        QO_SWD::qo_swd_thread_notify("DBUSSignalThread");
    }
    return nullptr;
}

// The suffix is stored before pthread_create, which makes it visible to the new thread without a
// lock. The thread is detached, so nobody can join it; false means it was not created.
bool startDbusSignalThread(const std::string& suffix) {
    queueSuffix = suffix;
    pthread_t thread;
    if (pthread_create(&thread, nullptr, qo_nm_dbus_signal_thread_exec, nullptr) != 0) return false;
    pthread_detach(thread);
    return true;
}
