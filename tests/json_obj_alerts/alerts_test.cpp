// The alert record and command, the alert lists and the alerts node.
#include "../json_obj/test_util.h"
#include "families.h"
#include "qo_json_obj_all.h"

namespace {

// ---------------------------------------------------------------- documents with odd paths

// Each class writes its node inside a fixed path whatever its own name, and several paths
// hold an empty key where an alerts node's name would stand.
struct PathRow {
    const char* what;
    std::function<std::string()> write;
    const char* document;
};

void PrintTo(const PathRow& row, std::ostream* out) { *out << row.what; }

// Builds an entry under a name of the caller's choice and gives it one valid member, so that a row
// shows both where the name lands and what follows it. renamedWithId<QoAlertsActive>("active", 7)
// writes {"system":{"":{"active":{"id":7}}}}: only the innermost key comes from the argument.
template <class C>
std::string renamedWithId(const char* name, int id) {
    C object(name);
    object.setId(id);
    return jsonOf(object);
}

const std::vector<PathRow>& pathRows() {
    // A function-local static is built on the first call and lives until the program ends, so the
    // returned reference stays valid for whoever holds it.
    static const std::vector<PathRow> table = {
        {"AlertAlwaysUnderErrors",
         [] {
             // The name replaces only the key next to the members. "errors" and the empty key
             // after it belong to the fixed path and stay, whatever the alert is called.
             QoAlert alert("alarmRecord");
             alert.setCode(5);
             return jsonOf(alert);
         },
         R"({"system":{"errors":{"":{"alarmRecord":{"code":5}}}}})"},
        {"AlertCmdUnderEmptyKey",
         [] {
             QoAlertCmd command("cmd");
             // As a child the alert loses its own path: neither "system" nor "errors" appears
             // again inside the command, only the key "alert" with the members.
             QoAlert alert;
             alert.setCode(2);
             command.setAlert(alert);
             return jsonOf(command);
         },
         R"({"system":{"":{"cmd":{"alert":{"code":2}}}}})"},
        {"MetaUnderEmptyKey",
         [] {
             QoAlertsMeta meta("meta");
             meta.setNumActiveAlerts(1);
             return jsonOf(meta);
         },
         R"({"system":{"":{"meta":{"numActiveAlerts":1}}}})"},
        {"ActiveEntryUnderEmptyKey", [] { return renamedWithId<QoAlertsActive>("active", 7); },
         R"({"system":{"":{"active":{"id":7}}}})"},
        {"HistoryEntryUnderEmptyKey", [] { return renamedWithId<QoAlertsHistory>("past", 1); },
         R"({"system":{"":{"past":{"id":1}}}})"},
        {"ActiveListUnderEmptyKey", [] { return jsonOf(QoAlertsActiveWrapper("active")); },
         R"({"system":{"":{"active":[]}}})"},
        {"HistoryListUnderEmptyKey", [] { return jsonOf(QoAlertsHistoryWrapper("history")); },
         R"({"system":{"":{"history":[]}}})"},
        {"ClearedListUnderEmptyKey", [] { return jsonOf(QoAlertsClearedWrapper("cleared")); },
         R"({"system":{"":{"cleared":[]}}})"},
        {"AlertsNodeAtTheTop", [] { return jsonOf(QoAlerts("errors")); }, R"({"errors":{"devices":[]}})"},
    };
    return table;
}

class AlertPaths : public testing::TestWithParam<PathRow> {};

// The write function runs here, inside the test body, so the objects of a row are built and
// released within the test that checks them and not while the table is filled.
TEST_P(AlertPaths, WritesExactlyThisDocument) { EXPECT_EQ(GetParam().document, GetParam().write()); }

// The row's text becomes the last part of the test's name. It therefore has to be unique within
// the table and made of letters, digits and underscores only, as the test framework demands.
INSTANTIATE_TEST_SUITE_P(Documents, AlertPaths, testing::ValuesIn(pathRows()),
                         [](const testing::TestParamInfo<PathRow>& info) { return std::string(info.param.what); });

// ---------------------------------------------------------------- alert record and command

TEST(Alert, ReceivedTextsOutsideTheTablesReadAsErrorAndWriteBackSo) {
    // "Critical" is not the table's "critical", as the match is case-sensitive, and "HUMIDITY" is
    // not in its table either. "set" is known and comes back unchanged. A text outside a table
    // does not make the member invalid: it is stored as the error value and counts as received.
    Doc doc(R"({"alert": {"priority": "Critical", "action": "set", "clearedBy": "error",
                          "optionalfieldType": "HUMIDITY", "code": 12}})");
    QoAlert alert(doc.node(), "alert");
    // Starts at a value other than the expected one, so the check below proves that the getter
    // stored something.
    QoAlert::priorityEnum priority = QoAlert::kPriorityMinor;
    EXPECT_TRUE(alert.getPriority(&priority));
    EXPECT_EQ(QoAlert::kPriorityError, priority);
    // The members come out in the class's own key order, not in the order received: "code" arrived
    // last and is written first. nodeText also releases the node that toJsonNode handed over.
    EXPECT_EQ(R"({"code":12,"priority":"error","action":"set","clearedBy":"error","optionalfieldType":"error"})",
              nodeText(alert.toJsonNode()));
}

TEST(Alert, SetterKeepsTheChangedFlagOnlyForTheSameValidValue) {
    QoAlert alert;
    EXPECT_EQ(R"({})", nodeText(alert.toJsonNode()));
    // An invalid count that already holds 3 still becomes valid and changed.
    alert.count.m_data = 3;
    alert.setCount(3);
    EXPECT_TRUE(alert.count.m_valid);
    EXPECT_TRUE(alert.count.m_changed);
    // The setter does not lower this flag by itself, so it is cleared by hand. The next
    // setCount(3) then meets a valid 3 and must leave it false, while setCount(4) must raise it
    // again.
    alert.count.m_changed = false;
    alert.setCount(3);
    EXPECT_FALSE(alert.count.m_changed);
    alert.setCount(4);
    EXPECT_TRUE(alert.count.m_changed);
}

// Whether the alert is written depends on a flag held by the command, not on the alert. Lowering
// the flag yields {}, and raising it brings back the same code and priority without another
// setAlert.
TEST(AlertCmd, ValidityFlagHidesTheAlertWithoutTouchingIt) {
    QoAlertCmd command;
    QoAlert alert;
    alert.setCode(5);
    alert.setPriority(QoAlert::kPriorityCritical);
    command.setAlert(alert);
    const std::string written = R"({"alert":{"code":5,"priority":"critical"}})";
    EXPECT_EQ(written, nodeText(command.toJsonNode()));
    command.setAlertValid(false);
    EXPECT_EQ("{}", nodeText(command.toJsonNode()));
    // A getter may be given nullptr when only the validity is asked for. Many tests here use that
    // form.
    EXPECT_FALSE(command.getAlert(nullptr));
    command.setAlertValid(true);
    EXPECT_EQ(written, nodeText(command.toJsonNode()));
}

TEST(AlertCmd, CommandWithoutAlertHoldsAFreshDefaultAlert) {
    // The command's node is present but has no "alert" key, so the constructor finds its node and
    // still has no child to read.
    Doc doc(R"({"alertCmd": {"other": 1}})");
    QoAlertCmd command(doc.node(), "alertCmd");
    QoAlert* alert = nullptr;
    EXPECT_FALSE(command.getAlert(&alert));
    // The getter does not hand out an invalid child: the pointer is still null although the child
    // exists, as the next check shows. Code that needs the child regardless of the flag goes
    // through the public member.
    EXPECT_EQ(nullptr, alert);
    ASSERT_NE(nullptr, command.alert);
    EXPECT_EQ("alert", command.alert->getJsonWord());
    // The default value is in place but not valid. A member can thus hold a meaningful value and
    // still be left out of the document.
    EXPECT_EQ(QoAlert::kClearedByDevice, command.alert->clearedBy.m_data);
    EXPECT_FALSE(command.alert->clearedBy.m_valid);
}

// copyValid looks at the source's child flag first and passes the alert on only when it is set.
// copyAll copies the contents and the flag as they are, so an unflagged alert arrives complete but
// hidden.
TEST(AlertCmd, CopiesFollowTheChildFlag) {
    Doc doc(R"({"alertCmd": {"alert": {"code": 9, "update": true}}})");
    QoAlertCmd source(doc.node(), "alertCmd");
    QoAlertCmd valid, all;
    source.copyValid(valid);
    EXPECT_EQ(R"({"alert":{"code":9,"update":true}})", nodeText(valid.toJsonNode()));
    source.setAlertValid(false);
    QoAlertCmd untouched;
    source.copyValid(untouched);
    EXPECT_FALSE(untouched.getAlert(nullptr));
    // copyAll takes the alert along even when it is not flagged.
    source.copyAll(all);
    EXPECT_FALSE(all.getAlert(nullptr));
    // Only the flag is raised here. That code 9 and the update mark then appear proves that
    // copyAll had already brought the contents over.
    all.setAlertValid(true);
    EXPECT_EQ(R"({"alert":{"code":9,"update":true}})", nodeText(all.toJsonNode()));
}

// ---------------------------------------------------------------- alert lists

template <class F>
class AlertLists : public testing::Test {};
using ListFamilies = testing::Types<ActiveFamily, HistoryFamily, ClearedFamily>;
// Each typed test below is compiled and run once per family. The bodies reach the classes only
// through the family type: its Wrapper, Entry and kName, and its list, search and add, since the
// member and method names differ from class to class.
TYPED_TEST_SUITE(AlertLists, ListFamilies);

TYPED_TEST(AlertLists, FreshListAndEntryWithoutAlert) {
    using F = TypeParam;
    typename F::Wrapper list(F::kName);
    // The caller owns the node from toJsonNode and must delete it. The name from json_name is a
    // separate allocation that needs json_free, so both are released here.
    JSONNODE* node = static_cast<JSONNODE*>(list.toJsonNode());
    EXPECT_EQ(JSON_ARRAY, json_type(node));
    EXPECT_EQ(0u, json_size(node));
    json_char* name = json_name(node);
    EXPECT_STREQ(F::kName, name);
    json_free(name);
    json_delete(node);

    typename F::Entry entry(F::kName);
    entry.setId(7);
    ASSERT_NE(nullptr, entry.alert);
    // The entry's alert exists but is not valid, so the id stands alone. For a family named
    // "active" the three pieces join to {"system":{"":{"active":{"id":7}}}}.
    EXPECT_EQ(std::string(R"({"system":{"":{")") + F::kName + R"(":{"id":7}}}})", jsonOf(entry));
}

// Parsing a list appends one entry per member and does not compare ids, so the two members with id
// 1 stay apart. This differs from the devices array of QoAlerts, where a later element with the
// same id replaces the earlier one.
TYPED_TEST(AlertLists, ParsedMembersAreNotMergedByIdAndLackingKeysStayInvalid) {
    using F = TypeParam;
    const std::string name = F::kName;
    Doc doc("{\"" + name + R"(": [{"id": 1, "alert": {"code": 4}}, {"id": 1}, {}]})");
    typename F::Wrapper list(doc.node(), name);
    auto& entries = F::list(list);
    ASSERT_EQ(3u, entries.size());
    for (const auto& entry : entries) EXPECT_EQ(name, entry->getJsonWord());
    EXPECT_TRUE(entries[0]->getAlert(nullptr));
    EXPECT_FALSE(entries[1]->getAlert(nullptr));
    ASSERT_NE(nullptr, entries[1]->alert);
    EXPECT_EQ("alert", entries[1]->alert->getJsonWord());
    EXPECT_FALSE(entries[2]->getId(nullptr));
    EXPECT_FALSE(entries[2]->getAlert(nullptr));

    typename F::Entry found("probe");
    // The search returns the position of the first match and copies that entry into the last
    // argument, its name included: "probe" is overwritten by the element name.
    EXPECT_EQ(0, F::search(list, 1, found));
    EXPECT_EQ(name, found.getJsonWord());
    // An entry without a valid id is found under -1, which is why the empty third member answers
    // at position 2. Yet its getId returns false and no "id" is written for it.
    EXPECT_EQ(2, F::search(list, -1, found));
    EXPECT_EQ(R"([{"id":1,"alert":{"code":4}},{"id":1},{}])", nodeText(list.toJsonNode()));
}

TYPED_TEST(AlertLists, AddedEntriesTakeTheElementName) {
    using F = TypeParam;
    typename F::Wrapper list("renamed");
    typename F::Entry given("given");
    given.setId(3);
    EXPECT_EQ(0, F::add(list, given));
    // Both forms of add return the position of the entry, here 0 for the first and 1 for the
    // second, and not the id that was added.
    EXPECT_EQ(1, F::add(list, 4));
    for (const auto& entry : F::list(list)) EXPECT_EQ(F::kName, entry->getJsonWord());
    // The list's own name shows up once, as the key of the array. Array elements are written
    // without a key, so their names have to be checked through getJsonWord above.
    EXPECT_EQ(R"({"system":{"":{"renamed":[{"id":3},{"id":4}]}}})", jsonOf(list));
}

TEST(AlertListEntry, SetAlertKeepsItsOwnChildAndCopiesFollowTheFlag) {
    QoAlertsActive entry;
    // The raw address is kept to show that setAlert fills the existing child instead of putting
    // another one in its place. A pointer to the child taken earlier therefore stays usable after
    // the call.
    QoAlert* held = entry.alert.get();
    QoAlert alert;
    alert.setCode(3);
    entry.setAlert(alert);
    EXPECT_EQ(held, entry.alert.get());
    // Changes the caller's alert after the set. The entry keeps 3, so the two share nothing.
    alert.setCode(4);
    EXPECT_EQ(3, entry.alert->code.m_data);

    entry.setId(2);
    QoAlertsActive copy;
    entry.copyAll(copy);
    EXPECT_NE(entry.alert.get(), copy.alert.get());
    EXPECT_EQ(R"({"id":2,"alert":{"code":3}})", nodeText(copy.toJsonNode()));
    // Lowers the entry's own flags for the id and the alert and does not go down into the child,
    // whose code stays valid. Raising the alert flag again would therefore bring the old members
    // back.
    entry.setInvalidAll();
    EXPECT_EQ("{}", nodeText(entry.toJsonNode()));
    EXPECT_TRUE(entry.alert->code.m_valid);
    // copyAll also carries invalid flags over: the copy held a valid id 2 and an alert from the
    // first call and is now written as {}.
    entry.copyAll(copy);
    EXPECT_EQ("{}", nodeText(copy.toJsonNode()));
}

// ---------------------------------------------------------------- alerts node

// Parsing "devices": each row is the array as received and the node written back.
struct DevicesRow {
    const char* what;
    const char* devices;
    const char* written;
};

void PrintTo(const DevicesRow& row, std::ostream* out) { *out << row.what; }

class AlertsDevicesParse : public testing::TestWithParam<DevicesRow> {};

TEST_P(AlertsDevicesParse, ReadsEachElementAsAnEntryById) {
    Doc doc(std::string(R"({"alarms": {"devices": )") + GetParam().devices + "}}");
    // A row whose text is not valid JSON would stop here instead of passing as an empty list,
    // which is what several rows expect.
    ASSERT_TRUE(doc.ok());
    QoAlerts alerts(doc.node(), "alarms");
    EXPECT_EQ(std::string(R"({"alarms":{"devices":)") + GetParam().written + "}}", jsonOf(alerts));
}

// Elements are merged by id as they are read. In the first row the second element with id 2 takes
// over completely, so the meta of the first is gone. Elements without an id all count as -1: the
// address 3 gives way to the -1 of the later element. The place is that of the first element with
// the id: for 1, 0, 1 the third element's address 3 lands at position 0 and the order stays 1, 0.
// An object or a number in place of the array gives no entries.
INSTANTIATE_TEST_SUITE_P(
    Cases, AlertsDevicesParse,
    testing::Values(
        DevicesRow{"SameIdReplacedAsAWhole", R"([{"id": 2, "meta": {"count": 1}}, {"id": 2, "equipmentAddress": 7}])",
                   R"([{"equipmentAddress":7,"id":2}])"},
        // Kept on purpose: an element without an address reads as address -1, valid.
        DevicesRow{"NoKeysGivesMinusOneValid", R"([{}])", R"([{"equipmentAddress":-1,"id":-1}])"},
        DevicesRow{"ElementsWithoutIdShareMinusOne", R"([{"equipmentAddress": 3}, {"meta": {}}])",
                   R"([{"equipmentAddress":-1,"meta":{},"id":-1}])"},
        DevicesRow{"MetaReadsOnlyWhatItHolds", R"([{"meta": {"numActiveAlerts": 2}, "id": 0}])",
                   R"([{"equipmentAddress":-1,"meta":{"numActiveAlerts":2},"id":0}])"},
        DevicesRow{"FirstPlaceOfAnIdIsKept", R"([{"id": 1}, {"id": 0}, {"id": 1, "equipmentAddress": 3}])",
                   R"([{"equipmentAddress":3,"id":1},{"equipmentAddress":-1,"id":0}])"},
        DevicesRow{"NotAnArray", R"({"id": 1})", "[]"}, DevicesRow{"ANumber", "5", "[]"},
        DevicesRow{"Empty", "[]", "[]"}),
    [](const testing::TestParamInfo<DevicesRow>& info) { return std::string(info.param.what); });

TEST(AlertsDevices, ParsingKeepsEntriesTheArrayDoesNotNameOrCannotHold) {
    Doc first(R"({"errors": {"devices": [{"id": 4, "equipmentAddress": 1}]}})");
    QoAlerts alerts(first.node(), "errors");
    for (const char* devices : {R"({"id": 1})", "5", "[]"}) {
        Doc again(std::string(R"({"errors": {"devices": )") + devices + "}}");
        // Parses into an object that already holds an entry. searchParse does not clear the
        // devices first, so an object, a number or an empty array leaves id 4 as it was.
        alerts.searchParse(again.node());
        EXPECT_EQ(R"({"errors":{"devices":[{"equipmentAddress":1,"id":4}]}})", jsonOf(alerts)) << devices;
    }
    Doc more(R"({"errors": {"devices": [{"id": 5}]}})");
    // An unknown id is appended after the existing entries. Id 4 is not in this array and
    // survives, so a second parse can extend the list but does not drop what the sender left out.
    alerts.searchParse(more.node());
    EXPECT_EQ(R"({"errors":{"devices":[{"equipmentAddress":1,"id":4},{"equipmentAddress":-1,"id":5}]}})",
              jsonOf(alerts));
}

TEST(AlertsDevices, GettersOnMissingEntriesStoreNothing) {
    QoAlerts alerts("errors");
    // 42 marks the variable as untouched, so any store by a failing getter would show.
    int value = 42;
    QoAlertsMeta* meta = nullptr;
    EXPECT_FALSE(alerts.getDevicesMeta(&meta, 0));
    EXPECT_EQ(nullptr, meta);
    EXPECT_FALSE(alerts.getDevicesEquipmentAddress(&value, 0));
    EXPECT_FALSE(alerts.getDevicesId(&value, 0));
    EXPECT_EQ(42, value);
    // Fills ids 0 to 7. Id 8 is then just past the last one and -1 belongs to no entry, because
    // each of these ids is valid.
    for (int id = 0; id < 8; ++id) alerts.addDevices(id);
    EXPECT_FALSE(alerts.getDevicesId(&value, 8));
    EXPECT_FALSE(alerts.getDevicesId(&value, -1));
    EXPECT_EQ(42, value);
    EXPECT_TRUE(alerts.getDevicesId(&value, 7));
    EXPECT_EQ(7, value);
}

TEST(AlertsDevices, GettersCopyOutInvalidValuesToo) {
    QoAlerts alerts("errors");
    alerts.addDevices(3);
    int address = 42;
    // The entry exists but its address was never set, so the getter returns false and still
    // overwrites 42 with -1. For a missing entry the variable keeps its value, so callers must go
    // by the return value and not by what they find in the variable.
    EXPECT_FALSE(alerts.getDevicesEquipmentAddress(&address, 3));
    EXPECT_EQ(-1, address);
    QoAlertsMeta* meta = nullptr;
    EXPECT_FALSE(alerts.getDevicesMeta(&meta, 3));
    ASSERT_NE(nullptr, meta);
    EXPECT_EQ("meta", meta->getJsonWord());
    meta->setNumActiveAlerts(6);  // the pointer reaches the entry's own meta
    // Filling the meta through the pointer does not make it valid. Without this call the count of
    // 6 would be held but not written.
    alerts.setDevicesMetaValid(true, 3);
    EXPECT_EQ(R"({"errors":{"devices":[{"meta":{"numActiveAlerts":6},"id":3}]}})", jsonOf(alerts));
}

TEST(AlertsDevices, AddAndSetById) {
    QoAlerts alerts("infoalerts");
    alerts.addDevices(5);
    // A known id adds nothing, so the list still has one entry.
    alerts.addDevices(5);
    ASSERT_EQ(1u, alerts.devices.size());
    alerts.setDevicesEquipmentAddress(2, 5);
    QoAlerts::devicesStruct entry;
    entry.id.set(5);
    entry.meta.setNumClearedAlerts(1);
    // Filling a member of meta leaves this flag alone, so an entry built by hand has to raise it
    // or its meta would not be written.
    entry.metaValid = true;
    // Replaces the entry with id 5 as a whole: the address 2 set above is missing from the
    // document because the new entry has no valid address.
    alerts.addDevices(entry);
    ASSERT_EQ(1u, alerts.devices.size());
    EXPECT_EQ(R"({"infoalerts":{"devices":[{"meta":{"numClearedAlerts":1},"id":5}]}})", jsonOf(alerts));

    // The second argument is a position here, not an id: the entry at place 0 changes from 5 to 9.
    // The other devices setters in this test take the id.
    alerts.setDevicesId(9, 0);
    QoAlerts::devicesStruct found;
    EXPECT_EQ(-1, alerts.searchDevicesById(5, found));
    EXPECT_EQ(0, alerts.searchDevicesById(9, found));
    EXPECT_TRUE(found.metaValid);
    EXPECT_EQ(1, found.meta.numClearedAlerts.m_data);
    // Setters on an id no entry has change nothing.
    alerts.setDevicesEquipmentAddress(1, 5);
    alerts.setDevicesMeta(QoAlertsMeta(), 5);
    alerts.setDevicesIdValid(false, 5);
    // Position 1 is past the only entry, so nothing changes and no entry is added.
    alerts.setDevicesId(1, 1);
    EXPECT_EQ(R"({"infoalerts":{"devices":[{"meta":{"numClearedAlerts":1},"id":9}]}})", jsonOf(alerts));
    alerts.deleteAllDevices();
    EXPECT_TRUE(alerts.devices.empty());
}

TEST(AlertsDevices, CopyAllKeepsOneEntryPerIdWithTheLastMembers) {
    QoAlerts source("errors");
    for (int id : {0, 1, 0}) {
        QoAlerts::devicesStruct entry;
        entry.id.set(id);
        entry.equipmentAddress.set(static_cast<int>(source.devices.size()) + 10);
        // Pushed directly, because addDevices would merge the second id 0 into the first. The
        // addresses follow the size before each push: 10, 11 and 12.
        source.devices.push_back(entry);
    }
    source.devices[1].id.setValid(false);  // written out valid all the same
    QoAlerts dest("errors");
    dest.addDevices(7);
    // The destination's id 7 disappears, so copyAll replaces the list. The source is then merged
    // by id: the third entry overwrites the first, giving id 0 the address 12 in the first place,
    // and id 1 keeps 11.
    source.copyAll(dest);
    EXPECT_EQ(R"({"errors":{"devices":[{"equipmentAddress":12,"id":0},{"equipmentAddress":11,"id":1}]}})",
              jsonOf(dest));
}

TEST(AlertsDevices, CopyValidMarksMatchingIdsValidAndAddsNothing) {
    QoAlerts source("errors");
    source.addDevices(0);
    source.addDevices(1);
    source.setDevicesEquipmentAddress(4, 1);
    QoAlerts dest("errors");
    dest.addDevices(0);
    dest.addDevices(1);
    dest.addDevices(2);
    // Lowers the flags but leaves the id values, which copyValid can still match. Ids 0 and 1
    // become valid again, while id 2 is not in the source and is written as {}.
    for (int id : {0, 1, 2}) dest.setDevicesIdValid(false, id);
    source.copyValid(dest);
    EXPECT_EQ(R"({"errors":{"devices":[{"id":0},{"equipmentAddress":4,"id":1},{}]}})", jsonOf(dest));
}

TEST(AlertsDevices, SetInvalidAllEmptiesEveryEntryAndHidesTheChildren) {
    Doc doc(R"({"errors": {"meta": {"numActiveAlerts": 1}, "active": [{"id": 1}],
                           "devices": [{"id": 0, "equipmentAddress": 3, "meta": {"numActiveAlerts": 1}}]}})");
    QoAlerts alerts(doc.node(), "errors");
    alerts.setInvalidAll();
    // The entries themselves stay: the array keeps its one element, now without valid members.
    // "meta" and "active" vanish from the document because their child flags are down.
    EXPECT_EQ(R"({"errors":{"devices":[{}]}})", jsonOf(alerts));
    EXPECT_EQ(1, alerts.devices[0].meta.numActiveAlerts.m_data);
    EXPECT_TRUE(alerts.devices[0].meta.numActiveAlerts.m_valid);
}

TEST(AlertsNode, ChildrenFollowTheChildRule) {
    Doc doc(R"({"errors": {"history": [{"id": 2}], "alertCmd": {"alert": {"code": 1}}}})");
    QoAlerts alerts(doc.node(), "errors");
    EXPECT_FALSE(alerts.getActive(nullptr));
    EXPECT_FALSE(alerts.getMeta(nullptr));
    QoAlertsHistoryWrapper* history = nullptr;
    ASSERT_TRUE(alerts.getHistory(&history));
    ASSERT_EQ(1u, history->alertsHistory.size());
    EXPECT_EQ("active", alerts.active->getJsonWord());
    EXPECT_EQ("meta", alerts.meta->getJsonWord());
    // "devices" is written even though it was not received, since this array has no flag that
    // could hide it. The received children appear around it in key order.
    EXPECT_EQ(R"({"errors":{"alertCmd":{"alert":{"code":1}},"devices":[],"history":[{"id":2}]}})",
              jsonOf(alerts));

    QoAlerts copy("alarms");
    // The copy keeps its own name "alarms". Only members and children are passed on.
    alerts.copyValid(copy);
    EXPECT_EQ(R"({"alarms":{"alertCmd":{"alert":{"code":1}},"devices":[],"history":[{"id":2}]}})", jsonOf(copy));
}

}  // namespace
