// The D-Bus signal thread: wpa_supplicant's Wi-Fi Direct and station signals, turned into
// "nmDbusNotifications" documents on the program's own queue (with its -m suffix), where the
// main loop acts on them. The thread changes no state of its own managers; it only translates
// and posts. Only signals from the current owner of "fi.w1.wpa_supplicant1" count: the match
// rules name that sender and the filter checks it, so no other process on the bus can forge
// a station or a group.
#pragma once

#include <dbus/dbus.h>
#include <mqueue.h>

#include <string>

// The thread's entry: opens the queue "/qo_nw_mgr" + the suffix given to
// startDbusSignalThread, connects, adds the rules and dispatches forever.
void* qo_nm_dbus_signal_thread_exec(void*);

// The filter; always answers handled.
DBusHandlerResult monitor_filter_func(DBusConnection* connection, DBusMessage* message, void* userData);

// Reads the first entry of a PropertiesChanged dictionary: true with its string value when
// its key is the name.
bool GetPropertiesChange(DBusMessage* message, const std::string& name, std::string& value);

// What the thread sets up before its loop, also for tests on a connection of their own:
// the queue the handlers post to, and the owner of the supplicant's name, followed on the
// bus through NameOwnerChanged (the rule added here).
void nm_dbus_signals_set_queue(mqd_t queue);
void nm_dbus_signals_follow_owner(DBusConnection* connection);
// The six rules of the thread, each naming the supplicant as sender.
void nm_dbus_signals_add_rules(DBusConnection* connection);
// One slice of the loop: dispatches everything pending, then waits for input at most
// pauseMs (a disconnected bus: sleeps pauseMs).
void nm_dbus_signals_slice(DBusConnection* connection, long pauseMs);
