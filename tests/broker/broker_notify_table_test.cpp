// Who hears of a publish: a table of publishes against subscribers with and without
// "notifyOnChangeOnly", each case counting the copies every subscriber receives.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "broker_test_support.h"

using brokertest::BrokerProcess;
using brokertest::Component;

namespace {

// Every message waiting in the queue (the broker has handled what came before a settle, so
// its notifications are already there).
std::map<std::string, int> takeWaiting(Component& component) {
    std::map<std::string, int> copies;
    for (long n = component.waiting(); n > 0; --n) ++copies[component.next(500)];
    return copies;
}

}  // namespace

TEST(BrokerNotifyTable, ChangeOnlySubscribersHearOnlyOfPublishesThatChangeAValue) {
    BrokerProcess broker;
    Component bus(QO_CMPID_JEKBUS, "/jekbus");                           // publisher
    Component everything(QO_CMP_ID_USBMGR, "/usbmgr");                   // "/" as cmpID
    Component system(QO_CMP_ID_NETWORK_MANAGER, "/qo_nw_mgr");           // /system as cmpID
    Component statusOnChange(QO_CMPID_LOG_CONSUMER, "/log_consumer");    // /system/status, change only
    Component both(QO_CMPID_DEBUG_LOGGER, "/debug_logger");              // /system change only, /system/status cmpID
    Component unitOnChange(QO_CMP_ID_FWMGR_MNRT, "/fwmgr");             // /devices/device/status, change only
    Component config(QO_CMP_ID_DLMGR_MAIN, "/dlmgr");                    // /system/config as cmpID

    everything.request("subscribe", "/");
    system.request("subscribe", "/system");
    statusOnChange.request("subscribe", "/system/status", "", false, true);
    both.request("subscribe", "/system", "", false, true);
    both.request("subscribe", "/system/status");
    unitOnChange.request("subscribe", "/devices/device/status", "", false, true);
    config.request("subscribe", "/system/config");
    ASSERT_TRUE(config.settle());
    // The publisher subscribes as change-only too: it is left out all the same.
    bus.request("subscribe", "/system", "", false, true);
    ASSERT_TRUE(bus.settle());

    struct Case {
        const char* publish;
        // Copies received by: everything, system, statusOnChange, both, unitOnChange, config.
        int copies[6];
    };
    const Case cases[] = {
        // A new value in /system/status: everyone concerned, "both" through each entry.
        {"{\"system\":{\"status\":{\"state\":\"T1\"}}}", {1, 1, 1, 2, 0, 0}},
        // The same value again: the change-only entries stay quiet.
        {"{\"system\":{\"status\":{\"state\":\"T1\"}}}", {1, 1, 0, 1, 0, 0}},
        // /system/config: only "both"'s change-only entry at /system is concerned of its two.
        {"{\"system\":{\"config\":{\"name\":\"N1\"}}}", {1, 1, 0, 1, 0, 1}},
        {"{\"system\":{\"config\":{\"name\":\"N1\"}}}", {1, 1, 0, 0, 0, 1}},
        // One publish, a change in one place: change-only subscribers of the unchanged place hear too.
        {"{\"system\":{\"status\":{\"state\":\"T1\"},\"config\":{\"name\":\"N2\"}}}", {1, 1, 1, 2, 0, 1}},
        {"{\"system\":{\"status\":{\"state\":\"T1\"},\"config\":{\"name\":\"N2\"}}}", {1, 1, 0, 1, 0, 1}},
        // A new leaf holding its kind's empty value changes nothing.
        {"{\"system\":{\"status\":{\"newCounter\":0}}}", {1, 1, 0, 1, 0, 0}},
        {"{\"system\":{\"status\":{\"newCounter\":5}}}", {1, 1, 1, 2, 0, 0}},
        // A new array element is a change; the same element again is not.
        {"{\"devices\":[{\"id\":1,\"device\":{\"status\":{\"boardVoltage\":24}}}]}", {1, 0, 0, 0, 1, 0}},
        {"{\"devices\":[{\"id\":1,\"device\":{\"status\":{\"boardVoltage\":24}}}]}", {1, 0, 0, 0, 0, 0}},
        {"{\"devices\":[{\"id\":1,\"device\":{\"status\":{\"boardVoltage\":12}}}]}", {1, 0, 0, 0, 1, 0}},
        // Places nobody but "/" subscribed to.
        {"{\"version\":{\"schemaVersion\":\"2.0\"}}", {1, 0, 0, 0, 0, 0}},
        {"{\"system\":{\"szParameters\":3}}", {1, 1, 0, 1, 0, 0}},
        {"{\"system\":{\"szParameters\":3}}", {1, 1, 0, 0, 0, 0}},
    };
    Component* subscribers[] = {&everything, &system, &statusOnChange, &both, &unitOnChange, &config};
    const char* names[] = {"everything", "system", "statusOnChange", "both", "unitOnChange", "config"};
    int row = 0;
    for (const Case& c : cases) {
        bus.request("publish", c.publish);
        ASSERT_TRUE(bus.settle()) << "row " << row;
        for (int s = 0; s < 6; ++s) {
            const std::map<std::string, int> got = takeWaiting(*subscribers[s]);
            std::map<std::string, int> expected;
            if (c.copies[s] > 0) expected[c.publish] = c.copies[s];
            EXPECT_EQ(got, expected) << "row " << row << ", " << names[s] << ": " << c.publish;
        }
        ++row;
    }
}

TEST(BrokerNotifyTable, ChangeOnlyEntriesCountForDeleteAndClearAlike) {
    BrokerProcess broker;
    Component bus(QO_CMPID_JEKBUS, "/jekbus");
    Component onChange(QO_CMPID_LOG_CONSUMER, "/log_consumer");
    Component plain(QO_CMP_ID_NETWORK_MANAGER, "/qo_nw_mgr");
    onChange.request("subscribe", "/system/config", "", false, true);
    plain.request("subscribe", "/system");
    ASSERT_TRUE(plain.settle());

    bus.request("delete", "/system/config/language");
    ASSERT_TRUE(bus.settle());
    EXPECT_EQ(onChange.next(), "NODE DELETED: /system/config/language");
    EXPECT_EQ(plain.next(), "NODE DELETED: /system/config/language");
    bus.request("clear", "/system/config");
    ASSERT_TRUE(bus.settle());
    EXPECT_NE(onChange.next().find("\"language\":\"english\""), std::string::npos);
    EXPECT_NE(plain.next().find("\"language\":\"english\""), std::string::npos);
    EXPECT_EQ(onChange.waiting() + plain.waiting(), 0);
}
