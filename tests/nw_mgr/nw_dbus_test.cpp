// The D-Bus clients and the signal filter in process, against a real dbus-daemon and the
// wpa_supplicant stand-in service.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "NwDbusConnections.h"
#include "nw_dbus.h"
#include "nw_dbus_dict.h"
#include "nw_dbus_signals.h"
#include "nw_supplicant_bus.h"
#include "qo_test_support.h"
#include "vumWiFi_dbus.h"

namespace {

using nwtest::SupplicantBus;

// Starts a bus of its own for each test and opens the station client on it. Tests call the client
// functions, then read back from SupplicantBus the method calls it recorded as text, or from
// standins.log the command lines of outside programs. Since root is declared before bus, the
// folder outlives the service that was started in it.
class DbusClients : public ::testing::Test {
protected:
    void SetUp() override {
        bus.reset(new SupplicantBus(root.path()));
        ASSERT_TRUE(bus->ready());
        qotest::writeFile(root.path() + "/standins.log", "");
        setenv("QO_STANDIN_LOG", (root.path() + "/standins.log").c_str(), 1);
        // The order is needed: the daemon has to be ready before the client connects, and the
        // interface path has to be known before the tests send calls that belong to an interface.
        nw_dbus_init(dbus);
        ASSERT_NE(dbus.get(NwDbusClient::Station), nullptr);
        ASSERT_EQ(nw_dbus_get_interface_wifi(dbus), 1);
        EXPECT_EQ(nw_dbus_interface_path(), "/fi/w1/wpa_supplicant1/Interfaces/0");
        // Set-up has already made calls such as the interface lookup. They are dropped here so
        // that tests can index the recorded calls from 0.
        bus->clearCalls();
    }
    void TearDown() override {
        // Both clients are closed while the bus still runs. The second shutdown also runs after
        // tests that never opened that client.
        nw_dbus_shutdown(dbus);
        vumWiFi_nw_dbus_shutdown(dbus);
        unsetenv("QO_STANDIN_LOG");
        bus.reset();
    }
    qotest::TempDir root;
    std::unique_ptr<SupplicantBus> bus;
    NwDbusConnections dbus;
};

// Writes two lower-case digits per byte, so "abcde" becomes 6162636465, the form in which the
// recorded calls show byte arrays. Taking each character as unsigned matters: a negative char
// would widen to ffffff80 and the three-byte buffer would keep the wrong two digits.
std::string hexOf(const std::string& bytes) {
    std::string text;
    char digits[3];
    for (unsigned char c : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", c);
        text += digits;
    }
    return text;
}

// Each row pairs a security number with a passphrase and gives the full text of the dictionary, so
// the D-Bus type and the order of the entries are checked too. With security 1, 5 or 13 characters
// go out as their own bytes, and 10 or 26 hex digits are decoded to 5 or 13 bytes.
TEST_F(DbusClients, AddNetworkCarriesTheKeyOfEachSecurity) {
    // The second half is in capitals while the expected text is in small letters. That can only
    // match if the 64 digits were decoded to 32 bytes and not passed on as a string.
    const std::string hex64 = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";
    // A WPA passphrase may have at most 63 characters, so this is the longest that still travels
    // as a string (psk:s) and not as bytes (psk:ay).
    const std::string text63(63, 'k');
    struct Case {
        int security;
        std::string passphrase;
        int result;
        std::string entries;  // after "ssid:s=Net"
    };
    const Case cases[] = {
        {4, hex64, 1, " psk:ay=00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff key_mgmt:s=WPA-PSK"},
        {2, text63, 1, " psk:s=" + text63 + " key_mgmt:s=WPA-PSK"},
        {5, "secret", 1, " psk:s=secret key_mgmt:s=WPA-EAP"},
        {1, "abcde", 1, " wep_key0:ay=" + hexOf("abcde") + " key_mgmt:s=NONE"},
        {1, "0a1B2c3D4e", 1, " wep_key0:ay=0a1b2c3d4e key_mgmt:s=NONE"},
        {1, "abcdefghijklm", 1, " wep_key0:ay=" + hexOf("abcdefghijklm") + " key_mgmt:s=NONE"},
        {1, "00112233445566778899aabbcc", 1, " wep_key0:ay=00112233445566778899aabbcc key_mgmt:s=NONE"},
        {1, "abcdefg", 0, " key_mgmt:s=NONE"},
        {0, "ignored", 1, " key_mgmt:s=NONE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.security) + " " + c.passphrase);
        bus->clearCalls();
        ConnInfo_t info;
        setField(info.ssid, "Net");
        setField(info.passphrase, c.passphrase);
        info.security = c.security;
        // The seven-character key gives 0, yet the checks below still expect one AddNetwork for
        // it, just without a wep_key0 entry. A result of 0 therefore doesn't mean that nothing was
        // sent.
        EXPECT_EQ(nw_dbus_connect_wifi(dbus, info), c.result);
        const std::vector<std::string> calls = bus->callsOf("AddNetwork");
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0], "AddNetwork a{sv} ssid:s=Net" + c.entries + " auth_alg:s=OPEN scan_ssid:i=1");
        // A search limited to position 0 is a prefix test, which leaves the network's number open
        // because it grows from row to row. In the failing row the stored path must be empty even
        // though the row before it succeeded, so an old path can't survive a failed connect.
        if (c.result == 1) {
            EXPECT_EQ(std::string(info.networkPath).rfind("/fi/w1/wpa_supplicant1/Interfaces/0/Networks/", 0), 0u);
        } else {
            EXPECT_TRUE(nw_dbus_network_path().empty());
        }
    }
    // Each connect drops the current network first.
    EXPECT_EQ(qotest::countOf(qotest::readFile(root.path() + "/standins.log"), "wpa_cli -iwlan0 disconnect\n"), 9);
}

TEST_F(DbusClients, SelectScanAndDisconnect) {
    // No network added: nothing sent.
    nw_dbus_select_wifi(dbus);
    EXPECT_TRUE(bus->callsOf("SelectNetwork").empty());
    // Select takes no network argument. It works on the path that the last successful connect
    // stored, which is why the same call sends something from here on.
    ConnInfo_t info;
    setField(info.ssid, "Open");
    ASSERT_EQ(nw_dbus_connect_wifi(dbus, info), 1);
    nw_dbus_select_wifi(dbus);
    nw_dbus_scan_wifi(dbus);
    // This is no local flag: the client reads the Scanning property over the bus, which shows up
    // below as the Get call at index 3.
    EXPECT_FALSE(nw_dbus_is_scan_in_progress(dbus));
    nw_dbus_disconnect(dbus);
    // Index 0 holds the AddNetwork of the connect above, so the calls of interest start at 1.
    const std::vector<std::string> calls = bus->calls();
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[1], "SelectNetwork o o=" + std::string(info.networkPath));
    EXPECT_EQ(calls[2], "Scan a{sv} Type:s=passive");
    EXPECT_EQ(calls[3], "Get ss s=fi.w1.wpa_supplicant1.Interface s=Scanning");
    // A call is recorded as its name, a space, its signature and then its arguments. Disconnect
    // has neither signature nor arguments, so only the space is left.
    EXPECT_EQ(calls[4], "Disconnect ");
}

TEST_F(DbusClients, PersistentGroupEntriesInOrderThenGroupAdd) {
    // This client is set up separately from the station client of the fixture and looks up the
    // interface for itself, hence the second clearing of the calls below.
    vumWiFi_nw_dbus_init(dbus);
    vumWiFi_nw_dbus_get_interface(dbus);
    EXPECT_EQ(vumWiFi_interface_path(), "/fi/w1/wpa_supplicant1/Interfaces/0");
    bus->clearCalls();
    vumWiFi_add_persistent_group(dbus, "02:11:22:33:44:55", "DT-Kryovantex-abcd", "6280417355", 3);
    EXPECT_EQ(vumWiFi_group_path(), "/fi/w1/wpa_supplicant1/Interfaces/0/PersistentGroups/0");
    // The group to start isn't passed in. The call takes the path that the answer to
    // AddPersistentGroup left behind, so it has to follow it; the persistent_group_object entry
    // below shows that path.
    vumWiFi_p2p_group_add(dbus);
    vumWiFi_removeInterface("");
    const std::vector<std::string> calls = bus->calls();
    // Removing the interface adds no third bus call, since it runs wpa_cli as an outside program
    // and is looked for in the log instead.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0],
              "AddPersistentGroup a{sv} bssid:s=02:11:22:33:44:55 ssid:s=DT-Kryovantex-abcd psk:s=6280417355 mode:i=3");
    EXPECT_EQ(calls[1], "GroupAdd a{sv} persistent:b=false "
                        "persistent_group_object:o=/fi/w1/wpa_supplicant1/Interfaces/0/PersistentGroups/0 frequency:i=2");
    EXPECT_NE(qotest::readFile(root.path() + "/standins.log").find("wpa_cli -ip2p-dev-wlan0 p2p_group_remove \n"),
              std::string::npos)
        << qotest::readFile(root.path() + "/standins.log");
}

// The process ends with 1 when a call is answered NoReply, whichever client made it.
TEST_F(DbusClients, NoReplyEndsTheProgramWithOne) {
    struct Case {
        const char* method;
        // A plain function pointer is enough because the lambdas capture nothing. Their parameter
        // hides the fixture's member of the same name, so they work on the connections handed to
        // them.
        void (*call)(NwDbusConnections&);
    };
    const Case cases[] = {
        {"GetInterface", [](NwDbusConnections& dbus) { nw_dbus_get_interface_wifi(dbus); }},
        {"AddNetwork",
         [](NwDbusConnections& dbus) {
             ConnInfo_t info;
             nw_dbus_connect_wifi(dbus, info);
         }},
        {"GroupAdd",
         [](NwDbusConnections& dbus) {
             vumWiFi_nw_dbus_init(dbus);
             vumWiFi_nw_dbus_get_interface(dbus);
             vumWiFi_p2p_group_add(dbus);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        ASSERT_TRUE(bus->noReply(c.method));
        // The call is expected to end its process, so it runs in a child and the test program
        // itself lives on to read the exit status.
        const pid_t child = fork();
        if (child == 0) {
            // A connection of the child's own: the parent's is not shared across fork.
            nw_dbus_init(dbus);
            c.call(dbus);
            // Reached only if the call came back, so 0 marks the failure and can't be mistaken for
            // the expected 1. Using _exit keeps the child from running the exit handlers and
            // flushing the buffers it inherited from the test program.
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // Tells a regular exit from death by a signal, for example an abort inside libdbus; the
        // exit status has a meaning only in the first case.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1);
    }
}

// An odd number of digits is refused before anything is decoded, whereas a bad digit stops the
// work midway: "0aG1" returns 0 but leaves the byte 0x0a. The expected strings with a zero byte
// are built with an explicit length, or they would end at that byte.
TEST(DbusDictionary, HexDecoding) {
    struct Case {
        const char* hex;
        int result;
        std::string bytes;
    };
    const Case cases[] = {
        {"0aFF", 1, std::string("\x0a\xff", 2)},
        {"", 1, ""},
        {"0a0", 0, ""},
        {"0aG1", 0, std::string("\x0a", 1)},
        {"00ab", 1, std::string("\x00\xab", 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hex);
        unsigned char out[8];
        // The filling makes the check of the terminator mean something: a zero found behind the
        // decoded bytes must have been written by the function, in the refused rows as well.
        std::memset(out, 0x55, sizeof out);
        const size_t length = std::strlen(c.hex);
        EXPECT_EQ(hexStrToStrlen(out, c.hex, length), c.result);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), c.bytes.size()), c.bytes);
        EXPECT_EQ(out[c.bytes.size()], 0);
    }
    EXPECT_STREQ(EnumToString(6), "WPA-NONE");
    EXPECT_STREQ(EnumToString(0), "NONE");
    EXPECT_STREQ(EnumToString(3), "WPA-EAP");
}

// libdbus would end the process on these; the functions refuse them.
TEST(DbusDictionary, RefusesWhatLibdbusWouldAbortOn) {
    DBusMessage* message = dbus_message_new_method_call("a.b", "/a", "a.b", "M");
    DBusMessageIter iter, dict;
    dbus_message_iter_init_append(message, &iter);
    ASSERT_EQ(dbus_dict_open_write(&iter, &dict), 1);
    // D-Bus strings must be valid UTF-8, which 0xff can never be part of, and an object path must
    // begin with a slash.
    EXPECT_EQ(dbus_dict_append_string(&dict, "ssid", "\xff\xfe"), 0);
    EXPECT_EQ(dbus_dict_append_object(&dict, "path", "not a path"), 0);
    EXPECT_EQ(dbus_dict_append_string(&dict, nullptr, "x"), 0);
    // A refusal must not leave a half-open entry behind. This append, the closing of the
    // dictionary and the signature below only work out if the three refused ones left the iterator
    // as it was.
    EXPECT_EQ(dbus_dict_append_string(&dict, "ssid", "fine"), 1);
    EXPECT_EQ(dbus_dict_close_write(&iter, &dict), 1);
    EXPECT_EQ(dbus_dict_open_write(nullptr, &dict), 0);
    EXPECT_STREQ(dbus_message_get_signature(message), "a{sv}");
    dbus_message_unref(message);
}

// The signal filter on a connection of the test, posting to a queue of the test.
class SignalFilter : public ::testing::Test {
protected:
    void SetUp() override {
        bus.reset(new SupplicantBus(root.path()));
        ASSERT_TRUE(bus->ready());
        // The queue is set before the filter is installed, so no signal can reach the filter while
        // it has nowhere to post.
        nm_dbus_signals_set_queue(queue.get());
        DBusError error;
        dbus_error_init(&error);
        // A private connection may be closed by its owner, which TearDown does; a shared one may
        // not. It isn't registered on opening either, so the registration follows by hand and
        // gives it its name on the bus.
        connection = dbus_connection_open_private(bus->address().c_str(), &error);
        ASSERT_NE(connection, nullptr);
        ASSERT_TRUE(dbus_bus_register(connection, &error));
        // Otherwise a lost bus could end the whole test program.
        dbus_connection_set_exit_on_disconnect(connection, FALSE);
        ASSERT_TRUE(dbus_connection_add_filter(connection, monitor_filter_func, nullptr, nullptr));
        nm_dbus_signals_add_rules(connection);
        nm_dbus_signals_follow_owner(connection);
        // The unique name of the service. Signals built in process carry it as sender when they
        // are meant to pass the filter's check.
        owner = bus->ownerName();
        ASSERT_FALSE(owner.empty());
    }
    void TearDown() override {
        // TearDown also runs after an assertion has stopped SetUp, when there may be no connection
        // yet. A private connection must be closed before its last reference goes.
        if (connection) {
            dbus_connection_close(connection);
            dbus_connection_unref(connection);
        }
        // Takes the descriptor away from the filter before the queue member is destroyed.
        nm_dbus_signals_set_queue((mqd_t)-1);
        bus.reset();
    }
    // Runs slices until a notification arrives (or the patience ends).
    bool next(std::string& text, unsigned& priority, int ms = 5000) {
        return qotest::waitUntil(
            [&] {
                // One thread does both jobs, so the queue is looked at first and the connection is
                // served only when it's empty. A slice that posts something still returns false;
                // the next round picks it up.
                if (queue.count() > 0) return queue.receive(text, priority, 10);
                nm_dbus_signals_slice(connection, 20);
                return false;
            },
            ms, std::chrono::microseconds(1));
    }
    // Hands an in-process signal to the filter as if the bus had delivered it.
    void filter(const char* interface, const char* member, const char* sender,
                const std::function<void(DBusMessageIter&)>& arguments) {
        DBusMessage* message = dbus_message_new_signal("/fi/w1/wpa_supplicant1/Interfaces/0", interface, member);
        // The bus daemon fills in the sender of a delivered message. One made in process has none,
        // so it's set here for the filter to compare.
        dbus_message_set_sender(message, sender);
        DBusMessageIter iter;
        dbus_message_iter_init_append(message, &iter);
        arguments(iter);
        monitor_filter_func(connection, message, nullptr);
        dbus_message_unref(message);
    }
    qotest::TempDir root;
    std::unique_ptr<SupplicantBus> bus;
    qotest::RawQueue queue{"/nwSignals", 256, 1024};
    DBusConnection* connection = nullptr;
    std::string owner;
};

TEST_F(SignalFilter, StaAuthorizedPostsPeerJoinedWithItsNul) {
    ASSERT_TRUE(bus->emit("GroupStarted", ""));
    ASSERT_TRUE(bus->emit("StaAuthorized", "02:11:22:33:44:55"));
    std::string text;
    unsigned priority = 0;
    ASSERT_TRUE(next(text, priority));
    // GroupStarted gives nothing: the first one is the station.
    const std::string expected = R"({"nmDbusNotifications":{"objPath":"02:11:22:33:44:55","signalType":"p2pPeerJoined"}})";
    // The terminating NUL is part of the message sent, and comparing whole strings counts it.
    EXPECT_EQ(text, expected + std::string(1, '\0'));
    EXPECT_EQ(priority, 1u);
    ASSERT_TRUE(bus->emit("StaDeauthorized", "02:11:22:33:44:55"));
    ASSERT_TRUE(bus->emit("PersistentGroupAdded", ""));
    ASSERT_TRUE(next(text, priority));
    EXPECT_NE(text.find("\"signalType\":\"p2pPeerDisconnected\""), std::string::npos) << text;
    ASSERT_TRUE(next(text, priority));
    // The notification called p2pGroupStarted comes from PersistentGroupAdded, not from the signal
    // named GroupStarted.
    EXPECT_EQ(text, std::string(R"({"nmDbusNotifications":{"signalType":"p2pGroupStarted"}})") + '\0');
}

TEST_F(SignalFilter, ForgedSignalsFromAnotherConnectionAreIgnored) {
    // On the bus: a signal of the same interface and member from the test's own connection.
    DBusMessage* forged = dbus_message_new_signal("/fi/w1/wpa_supplicant1/Interfaces/0",
                                                  "fi.w1.wpa_supplicant1.Interface", "StaAuthorized");
    const char* mac = "66:66:66:66:66:66";
    dbus_message_append_args(forged, DBUS_TYPE_STRING, &mac, DBUS_TYPE_INVALID);
    dbus_connection_send(bus->testConnection(), forged, nullptr);
    // Pushes the signal out to the daemon before the service is told to emit its own.
    dbus_connection_flush(bus->testConnection());
    dbus_message_unref(forged);
    // In process: the filter itself checks the sender.
    filter("fi.w1.wpa_supplicant1.Interface", "StaAuthorized", ":1.999", [](DBusMessageIter& iter) {
        const char* text = "77:77:77:77:77:77";
        dbus_message_iter_append_basic(&iter, DBUS_TYPE_STRING, &text);
    });
    // The genuine signal comes last and serves as a marker: if the first notification carries its
    // address and the queue is then empty, the two earlier signals posted nothing. No fixed
    // waiting time is needed for that.
    ASSERT_TRUE(bus->emit("StaAuthorized", "02:00:00:00:00:01"));
    std::string text;
    unsigned priority = 0;
    ASSERT_TRUE(next(text, priority));
    EXPECT_NE(text.find("02:00:00:00:00:01"), std::string::npos) << text;
    EXPECT_EQ(queue.count(), 0);
}

TEST_F(SignalFilter, InterfaceStateOnlyFromTheFirstEntry) {
    auto properties = [](std::vector<std::pair<const char*, const char*>> entries) {
        // The entries are captured by value because the returned function runs after the call that
        // received them has ended.
        return [entries](DBusMessageIter& iter) {
            DBusMessageIter array, entry, variant;
            dbus_message_iter_open_container(&iter, DBUS_TYPE_ARRAY, "{sv}", &array);
            for (const auto& item : entries) {
                dbus_message_iter_open_container(&array, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
                // libdbus wants the address of the value, which for a string is the address of the
                // char pointer.
                dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &item.first);
                dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "s", &variant);
                dbus_message_iter_append_basic(&variant, DBUS_TYPE_STRING, &item.second);
                dbus_message_iter_close_container(&entry, &variant);
                dbus_message_iter_close_container(&array, &entry);
            }
            dbus_message_iter_close_container(&iter, &array);
        };
    };
    const char* const iface = "fi.w1.wpa_supplicant1.Interface";
    filter(iface, "PropertiesChanged", owner.c_str(), properties({{"Scanning", "x"}, {"State", "completed"}}));
    filter(iface, "PropertiesChanged", owner.c_str(), properties({{"State", "associating"}}));
    // The filter ran directly inside the two calls above, so the queue can be checked at once. The
    // first call had State only in second place, the second a state that is not reported.
    EXPECT_EQ(queue.count(), 0);
    filter(iface, "PropertiesChanged", owner.c_str(), properties({{"State", "completed"}}));
    filter(iface, "PropertiesChanged", owner.c_str(), properties({{"State", "disconnected"}}));
    std::string text;
    unsigned priority = 0;
    ASSERT_TRUE(queue.receive(text, priority, 1000));
    EXPECT_EQ(text, std::string(R"({"nmDbusNotifications":{"objPath":"/fi/w1/wpa_supplicant1/Interfaces/0",)"
                                R"("signalType":"networkAdded"}})") +
                        '\0');
    ASSERT_TRUE(queue.receive(text, priority, 1000));
    EXPECT_NE(text.find("\"signalType\":\"networkRemoved\""), std::string::npos);
    // The rows no rule asks for, from the owner.
    filter(iface, "ScanDone", owner.c_str(), [](DBusMessageIter& iter) {
        // A D-Bus boolean is read as a 32-bit dbus_bool_t; a one-byte bool would make libdbus read
        // past it.
        const dbus_bool_t ok = TRUE;
        dbus_message_iter_append_basic(&iter, DBUS_TYPE_BOOLEAN, &ok);
    });
    ASSERT_TRUE(queue.receive(text, priority, 1000));
    EXPECT_EQ(text, std::string(R"({"nmDbusNotifications":{"status":true,"signalType":"scanDone"}})") + '\0');
    filter("fi.w1.wpa_supplicant1.Group", "PeerJoined", owner.c_str(), [](DBusMessageIter& iter) {
        const char* path = "/fi/w1/wpa_supplicant1/Peers/1";
        dbus_message_iter_append_basic(&iter, DBUS_TYPE_OBJECT_PATH, &path);
    });
    // The signalType is the same as for StaAuthorized, but objPath now holds the object path of
    // the peer instead of a hardware address.
    ASSERT_TRUE(queue.receive(text, priority, 1000));
    EXPECT_NE(text.find(R"("objPath":"/fi/w1/wpa_supplicant1/Peers/1","signalType":"p2pPeerJoined")"),
              std::string::npos)
        << text;
}

TEST_F(SignalFilter, ABurstOfTwoHundredAllArrive) {
    ASSERT_TRUE(bus->emit("Burst", "02:00:00:00:00:02", 200));
    int joined = 0, left = 0;
    std::string text;
    unsigned priority = 0;
    // The count is tested first, so the loop doesn't wait again after the last one. If a
    // notification is lost, the wait runs out and the totals below fall short of 100 each instead
    // of the test hanging.
    while (joined + left < 200 && next(text, priority, 10000)) {
        if (text.find("p2pPeerJoined") != std::string::npos) ++joined;
        if (text.find("p2pPeerDisconnected") != std::string::npos) ++left;
    }
    EXPECT_EQ(joined, 100);
    EXPECT_EQ(left, 100);
}

}  // namespace
