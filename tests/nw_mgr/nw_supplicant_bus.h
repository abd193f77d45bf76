// A private system bus for one test: a real dbus-daemon (--nofork, by pid) on an abstract
// address of the test's own network namespace, named by DBUS_SYSTEM_BUS_ADDRESS for the test
// process and every program it starts, with the wpa_supplicant stand-in service
// (tests/standins/dbus/wpa_supplicant1.py) owning "fi.w1.wpa_supplicant1" on it. The service
// records every call in calls(); command() makes it emit signals or refuse a method.
#pragma once

#include <dbus/dbus.h>
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace nwtest {

class SupplicantBus {
public:
    // folder: where the call record and the group flag live (a test's root folder).
    explicit SupplicantBus(const std::string& folder);
    ~SupplicantBus();
    SupplicantBus(const SupplicantBus&) = delete;
    SupplicantBus& operator=(const SupplicantBus&) = delete;

    // Both the daemon and the service are up.
    bool ready() const { return ready_; }
    const std::string& address() const { return address_; }
    // The environment that points a program at this bus and the stand-in's group flag.
    std::map<std::string, std::string> environment() const;

    // The recorded calls, one line each.
    std::vector<std::string> calls() const;
    // The recorded calls of one method.
    std::vector<std::string> callsOf(const std::string& method) const;
    void clearCalls() const;

    // Commands: Emit(member, mac, count) ("StaAuthorized", "StaDeauthorized", "Burst",
    // "PersistentGroupAdded", "GroupStarted"); NoReply(method).
    bool emit(const std::string& member, const std::string& mac, int count = 1);
    bool noReply(const std::string& method);
    // The station interface's "State" property from now on ("disconnected" at start).
    bool setState(const std::string& state);

    // The unique name that owns "fi.w1.wpa_supplicant1" now, or "".
    std::string ownerName();
    // A private connection of the test process to this bus.
    DBusConnection* testConnection();

    // The group interface p2p-wlan0-0 in the test's namespace, its peer phone0 (with this
    // MAC) in "phone", both made now and removed with the bus; the stand-in brings it up.
    bool makeGroupInterface(const std::string& phoneMac);
    // The stand-in's pid (for a NoReply death the service stays).
    pid_t servicePid() const { return service_; }

private:
    bool call(const char* method, const std::vector<std::string>& strings, int number, bool withNumber);

    std::string folder_, address_, config_;
    pid_t daemon_ = -1;
    pid_t service_ = -1;
    bool ready_ = false;
    bool groupInterface_ = false;
    DBusConnection* connection_ = nullptr;
};

}  // namespace nwtest
