#include "qo_settings.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class SettingsTest : public ::testing::Test {
protected:
    void TearDown() override {
        for (const char* name : {"QO_ROOT", "QO_IPC_PREFIX", "QO_MQ_MAXMSG", "QO_MQ_MSGSIZE"}) unsetenv(name);
        qo::reloadSettings();
    }
};

TEST_F(SettingsTest, DefaultsAreTheSystemsOwn) {
    for (const char* name : {"QO_ROOT", "QO_IPC_PREFIX", "QO_MQ_MAXMSG", "QO_MQ_MSGSIZE"}) unsetenv(name);
    qo::reloadSettings();
    EXPECT_EQ(qo::path("/vum/data/saved_tree.json"), "/vum/data/saved_tree.json");
    EXPECT_EQ(qo::ipcName("/pushpull"), "/pushpull");
    EXPECT_EQ(qo::settings().mqMaxMsg, 64);
    EXPECT_EQ(qo::settings().mqMsgSize, 262144);
}

TEST_F(SettingsTest, RootAndPrefixApply) {
    setenv("QO_ROOT", "/tmp/r1/", 1);
    setenv("QO_IPC_PREFIX", "t9_", 1);
    qo::reloadSettings();
    EXPECT_EQ(qo::path("/vum/data/x"), "/tmp/r1/vum/data/x");
    EXPECT_EQ(qo::path("etc/syslog.conf"), "/tmp/r1/etc/syslog.conf");
    EXPECT_EQ(qo::ipcName("/eep"), "/t9_eep");
    EXPECT_EQ(qo::ipcName("jekbus"), "/t9_jekbus");
}

TEST_F(SettingsTest, SlashAloneAsRootIsNoRoot) {
    for (const char* root : {"/", "//", "///"}) {
        setenv("QO_ROOT", root, 1);
        qo::reloadSettings();
        EXPECT_EQ(qo::settings().root, "") << root;
        EXPECT_EQ(qo::path("/vum/data/saved_tree.json"), "/vum/data/saved_tree.json") << root;
        EXPECT_EQ(qo::path("/dev/ttymxc1"), "/dev/ttymxc1") << root;
    }
}

TEST_F(SettingsTest, MalformedGeometryKeepsDefaults) {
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

}  // namespace
