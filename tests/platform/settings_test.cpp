/*
 * Checks how environment variables become the program's settings, and what is used when a value is
 * absent or malformed. Tests set variables, call qo::reloadSettings and then read qo::settings()
 * or the helpers that build on it: qo::path, qo::rooted, qo::ipcName and qo::scaled. The settings
 * are shared by the whole process and a changed variable counts only after a reload. For that
 * reason the fixture clears the variables and reloads after each test.
 */
#include "qo_settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

class SettingsTest : public ::testing::Test {
protected:
    void TearDown() override {
        for (const char* name : {"QO_ROOT", "QO_IPC_PREFIX", "QO_MQ_MAXMSG", "QO_MQ_MSGSIZE"}) unsetenv(name);
        for (const char* name : {"QO_TIME_SCALE", "QO_BOARD_TEA_KEY", "QO_WFD_DEFAULT_PIN"}) unsetenv(name);
        for (const char* name : {"QO_INET_TEST_HOST", "QO_VPN_SERVERS", "QO_USB_DUMP_PASSPHRASE"}) unsetenv(name);
        // Without this reload the next test would still see the values read before the variables
        // were cleared.
        qo::reloadSettings();
    }
};

TEST_F(SettingsTest, DefaultsAreTheSystemsOwn) {
    // Cleared here too, since the variables may come from the environment the test program was
    // started in.
    for (const char* name : {"QO_ROOT", "QO_IPC_PREFIX", "QO_MQ_MAXMSG", "QO_MQ_MSGSIZE"}) unsetenv(name);
    qo::reloadSettings();
    EXPECT_EQ(qo::path("/vum/data/saved_tree.json"), "/vum/data/saved_tree.json");
    EXPECT_EQ(qo::ipcName("/pushpull"), "/pushpull");
    EXPECT_EQ(qo::settings().mqMaxMsg, 64);
    EXPECT_EQ(qo::settings().mqMsgSize, 262144);
}

TEST_F(SettingsTest, RootAndPrefixApply) {
    // The slash at the end must not double: "/tmp/r1/" and "/vum/data/x" join to
    // "/tmp/r1/vum/data/x".
    setenv("QO_ROOT", "/tmp/r1/", 1);
    setenv("QO_IPC_PREFIX", "t9_", 1);
    qo::reloadSettings();
    EXPECT_EQ(qo::path("/vum/data/x"), "/tmp/r1/vum/data/x");
    EXPECT_EQ(qo::path("etc/syslog.conf"), "/tmp/r1/etc/syslog.conf");
    EXPECT_EQ(qo::rooted("/vum/fw/a.bin"), "/tmp/r1/vum/fw/a.bin");
    // A path already under the root is left as it is, so applying the root twice does no harm.
    EXPECT_EQ(qo::rooted("/tmp/r1/vum/fw/a.bin"), "/tmp/r1/vum/fw/a.bin");
    // The match is by whole folder names: "/tmp/r10" begins with the text "/tmp/r1" but lies
    // outside that root, so it gets the root in front.
    EXPECT_EQ(qo::rooted("/tmp/r10/a.bin"), "/tmp/r1/tmp/r10/a.bin");
    // The prefix goes after the leading slash, and a name given without a slash gets one.
    EXPECT_EQ(qo::ipcName("/eep"), "/t9_eep");
    EXPECT_EQ(qo::ipcName("jekbus"), "/t9_jekbus");
}

TEST_F(SettingsTest, SlashAloneAsRootIsNoRoot) {
    for (const char* root : {"/", "//", "///"}) {
        setenv("QO_ROOT", root, 1);
        qo::reloadSettings();
        // A root of slashes alone is reduced to the empty string, so paths come out unchanged and
        // without a double slash.
        EXPECT_EQ(qo::settings().root, "") << root;
        EXPECT_EQ(qo::path("/vum/data/saved_tree.json"), "/vum/data/saved_tree.json") << root;
        EXPECT_EQ(qo::path("/dev/ttymxc1"), "/dev/ttymxc1") << root;
    }
}

TEST_F(SettingsTest, MalformedGeometryKeepsDefaults) {
    // Each variable is judged on its own. In the last row the count is too large for a 64-bit long
    // and falls back to 64, while the size 1 beside it is taken. "8x" shows that digits followed
    // by other text are refused as a whole.
    struct Case {
        const char* maxmsg;
        const char* msgsize;
        long wantMax;
        long wantSize;
    } cases[] = {
        {"8", "8192", 8, 8192},
        {"0", "-5", 64, 262144},
        {"8x", "", 64, 262144},
        {"99999999999999999999", "1", 64, 1},
    };
    for (const auto& c : cases) {
        setenv("QO_MQ_MAXMSG", c.maxmsg, 1);
        setenv("QO_MQ_MSGSIZE", c.msgsize, 1);
        qo::reloadSettings();
        EXPECT_EQ(qo::settings().mqMaxMsg, c.wantMax) << c.maxmsg;
        EXPECT_EQ(qo::settings().mqMsgSize, c.wantSize) << c.msgsize;
    }
}

TEST_F(SettingsTest, TimeScaleDividesFixedTimes) {
    EXPECT_EQ(qo::scaled(1000), 1000);
    EXPECT_EQ(qo::scaled(std::chrono::milliseconds(2)), std::chrono::milliseconds(2));
    setenv("QO_TIME_SCALE", "10", 1);
    qo::reloadSettings();
    EXPECT_EQ(qo::scaled(1000), 100);
    // 5 / 10 is 0 in whole numbers; the result is held at 1 so that a timed loop does not spin
    // without a pause. Only a time of 0 stays 0.
    EXPECT_EQ(qo::scaled(5), 1);  // a period stays a period
    EXPECT_EQ(qo::scaled(0), 0);
    // Durations keep their fraction: 2 ms / 10 is 200 microseconds, not 0 ms.
    EXPECT_EQ(qo::scaled(std::chrono::milliseconds(2)), std::chrono::microseconds(200));
    // A scale of 0 cannot divide anything, so times stay unscaled.
    setenv("QO_TIME_SCALE", "0", 1);
    qo::reloadSettings();
    EXPECT_EQ(qo::scaled(1000), 1000);
}

TEST_F(SettingsTest, BoardKeyIsSixteenCharactersOrTheBoardsOwn) {
    EXPECT_EQ(qo::settings().boardTeaKey, "Rw9#kPq2Tv7!mZc4");
    setenv("QO_BOARD_TEA_KEY", "0123456789abcdef", 1);
    qo::reloadSettings();
    EXPECT_EQ(qo::settings().boardTeaKey, "0123456789abcdef");
    // Five characters instead of sixteen: the value is dropped whole, not padded, and the earlier
    // override does not linger.
    setenv("QO_BOARD_TEA_KEY", "short", 1);
    qo::reloadSettings();
    EXPECT_EQ(qo::settings().boardTeaKey, "Rw9#kPq2Tv7!mZc4");
}

TEST_F(SettingsTest, WifiDirectDefaultPassphraseCanBeReplaced) {
    EXPECT_EQ(qo::settings().wifiDirectPin, "6280417355");
    setenv("QO_WFD_DEFAULT_PIN", "0011223344", 1);
    qo::reloadSettings();
    EXPECT_EQ(qo::settings().wifiDirectPin, "0011223344");
    // A variable that is set but empty counts as not set.
    setenv("QO_WFD_DEFAULT_PIN", "", 1);
    qo::reloadSettings();
    EXPECT_EQ(qo::settings().wifiDirectPin, "6280417355");
}

// openssl reads the phrase as one line of its input: a phrase with a line break is not taken.
TEST_F(SettingsTest, UsbDumpPassphraseIsOneLineOrTheControllersOwn) {
    EXPECT_EQ(qo::settings().usbDumpPassphrase, "VarnikOp5173");
    setenv("QO_USB_DUMP_PASSPHRASE", "a phrase of the site", 1);
    qo::reloadSettings();
    EXPECT_EQ(qo::settings().usbDumpPassphrase, "a phrase of the site");
    for (const char* bad : {"", "two\nlines", "carriage\rreturn"}) {
        setenv("QO_USB_DUMP_PASSPHRASE", bad, 1);
        qo::reloadSettings();
        EXPECT_EQ(qo::settings().usbDumpPassphrase, "VarnikOp5173") << bad;
    }
}

TEST_F(SettingsTest, InternetTestHostAndVpnServers) {
    const std::vector<std::string> defaults = {"prod.vpn.vum.invalid", "dev.vpn.vum.invalid", "qa.vpn.vum.invalid",
                                               "qaalpha.vpn.vum.invalid", "ft.vpn.vum.invalid"};
    EXPECT_EQ(qo::settings().inetTestHost, "online.vum.invalid");
    EXPECT_EQ(qo::settings().vpnServers, defaults);
    setenv("QO_INET_TEST_HOST", "ping.example.test", 1);
    // Blanks around a name are trimmed, as in " d.test ". The order matters, since a name's place
    // in the list gives its type.
    setenv("QO_VPN_SERVERS", "p.test, d.test ,q.test,a.test,f.test", 1);
    qo::reloadSettings();
    EXPECT_EQ(qo::settings().inetTestHost, "ping.example.test");
    EXPECT_EQ(qo::settings().vpnServers, (std::vector<std::string>{"p.test", "d.test", "q.test", "a.test", "f.test"}));
    // Four names would shift the types: the list is ignored.
    setenv("QO_VPN_SERVERS", "p.test,d.test,q.test,a.test", 1);
    qo::reloadSettings();
    EXPECT_EQ(qo::settings().vpnServers, defaults);
}

}  // namespace
