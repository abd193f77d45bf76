// The lists of the equipment family and their entries: one suite run over every list whose
// entries hold a child, since all of them are read, searched, added to and copied alike.
#include <string>
#include <vector>

#include "../json_obj/test_util.h"
#include "qo_json_obj_all.h"

namespace {

// What differs between the lists: names, the entry's child and a value that tells children apart.
template <class T>
int textMark(bool (T::*getter)(std::string*) const, const T& object) {
    // The getter's result is ignored on purpose: an unset member leaves the text empty, which
    // gives -1. The check is also needed because std::stoi throws on an empty string; "12" gives
    // 12.
    std::string text;
    (object.*getter)(&text);
    return text.empty() ? -1 : std::stoi(text);
}

// Maps one list class onto the common names the typed tests use. The structs after it offer the
// same set of members, so a further list needs all of them and a place in the Lists type list.
struct DevicesList {
    using List = QoDevicesWrapper;
    using Entry = QoDevices;
    using ChildType = QoDevice;
    // The array's name in a document, also passed to the list's constructor.
    static constexpr const char* key = "devices";
    // The name each entry carries, which can differ from the array's name.
    static constexpr const char* literal = "devices";
    // The key under which an entry holds its child.
    static constexpr const char* child = "device";
    // Returns the list's own container by reference, so tests can append to it without going
    // through the add methods.
    static auto& entries(List& list) { return list.devices; }
    static int add(List& list, Entry& entry) { return list.addQoDevices(entry); }
    static int addId(List& list, int id) { return list.addQoDevices(id); }
    // Returns the index of the entry found, or -1 when no entry has the id.
    static int search(const List& list, int id, Entry& out) { return list.searchQoDevicesById(id, out); }
    static bool getChild(const Entry& entry, ChildType** out) { return entry.getDevice(out); }
    static void setChild(Entry& entry, const ChildType& child) { entry.setDevice(child); }
    // Reaches the child without asking its flag, so tests can look at children that getChild would
    // refuse.
    static ChildType& held(Entry& entry) { return *entry.device; }
    static void mark(ChildType& child, int n) { child.setDeviceName(std::to_string(n)); }
    static int markOf(const ChildType& child) { return textMark(&ChildType::getDeviceName, child); }
};

struct FeaturesList {
    using List = QoDeviceFeaturesWrapper;
    using Entry = QoDeviceFeatures;
    using ChildType = QoDeviceFeature;
    static constexpr const char* key = "features";
    static constexpr const char* literal = "features";
    static constexpr const char* child = "feature";
    // The container is named deviceFeatures although the JSON key is features.
    static auto& entries(List& list) { return list.deviceFeatures; }
    static int add(List& list, Entry& entry) { return list.addQoDeviceFeatures(entry); }
    static int addId(List& list, int id) { return list.addQoDeviceFeatures(id); }
    static int search(const List& list, int id, Entry& out) { return list.searchQoDeviceFeaturesById(id, out); }
    static bool getChild(const Entry& entry, ChildType** out) { return entry.getFeature(out); }
    static void setChild(Entry& entry, const ChildType& child) { entry.setFeature(child); }
    static ChildType& held(Entry& entry) { return *entry.feature; }
    static void mark(ChildType& child, int n) { child.setName(std::to_string(n)); }
    static int markOf(const ChildType& child) { return textMark(&ChildType::getName, child); }
};

struct ParametersList {
    using List = QoDeviceParametersWrapper;
    using Entry = QoDeviceParameters;
    using ChildType = QoDeviceParameter;
    static constexpr const char* key = "parameters";
    static constexpr const char* literal = "parameters";
    static constexpr const char* child = "parameter";
    static auto& entries(List& list) { return list.deviceParameters; }
    static int add(List& list, Entry& entry) { return list.addQoDeviceParameters(entry); }
    static int addId(List& list, int id) { return list.addQoDeviceParameters(id); }
    static int search(const List& list, int id, Entry& out) { return list.searchQoDeviceParametersById(id, out); }
    static bool getChild(const Entry& entry, ChildType** out) { return entry.getParameter(out); }
    static void setChild(Entry& entry, const ChildType& child) { entry.setParameter(child); }
    static ChildType& held(Entry& entry) { return *entry.parameter; }
    // The mark travels as decimal text through the parameter's value and is read back as a number
    // by textMark.
    static void mark(ChildType& child, int n) { child.setValue(std::to_string(n)); }
    static int markOf(const ChildType& child) { return textMark(&ChildType::getValue, child); }
};

struct PortsList {
    using List = QoPortsWrapper;
    using Entry = QoPorts;
    using ChildType = QoPort;
    static constexpr const char* key = "ports";
    static constexpr const char* literal = "ports";
    static constexpr const char* child = "port";
    static auto& entries(List& list) { return list.ports; }
    static int add(List& list, Entry& entry) { return list.addQoPorts(entry); }
    static int addId(List& list, int id) { return list.addQoPorts(id); }
    static int search(const List& list, int id, Entry& out) { return list.searchQoPortsById(id, out); }
    static bool getChild(const Entry& entry, ChildType** out) { return entry.getPort(out); }
    static void setChild(Entry& entry, const ChildType& child) { entry.setPort(child); }
    static ChildType& held(Entry& entry) { return *entry.port; }
    static void mark(ChildType& child, int n) { child.setAddress(std::to_string(n)); }
    static int markOf(const ChildType& child) { return textMark(&ChildType::getAddress, child); }
};

struct SpareIOList {
    using List = QoSpareIOWrapper;
    using Entry = QoSpareIO;
    using ChildType = QoSensorDefinition;
    // Key and literal differ here. This lets the tests notice a list that passes its own name,
    // spareIORead, on to its entries instead of spareIO.
    static constexpr const char* key = "spareIORead";
    static constexpr const char* literal = "spareIO";
    static constexpr const char* child = "sensorDefinition";
    static auto& entries(List& list) { return list.spareIO; }
    static int add(List& list, Entry& entry) { return list.addQoSpareIO(entry); }
    static int addId(List& list, int id) { return list.addQoSpareIO(id); }
    static int search(const List& list, int id, Entry& out) { return list.searchQoSpareIOById(id, out); }
    static bool getChild(const Entry& entry, ChildType** out) { return entry.getSensorDefinition(out); }
    static void setChild(Entry& entry, const ChildType& child) { entry.setSensorDefinition(child); }
    static ChildType& held(Entry& entry) { return *entry.sensorDefinition; }
    static void mark(ChildType& child, int n) { child.setSensorCalibration(std::to_string(n)); }
    static int markOf(const ChildType& child) { return textMark(&ChildType::getSensorCalibration, child); }
};

struct PrimarySpareIOList {
    using List = QoPrimarySpareIOWrapper;
    using Entry = QoPrimarySpareIO;
    using ChildType = QoSensorFunction;
    // As with spareIORead, the array's name and the entries' name differ, here by the ending
    // Write.
    static constexpr const char* key = "primarySpareIOWrite";
    static constexpr const char* literal = "primarySpareIO";
    static constexpr const char* child = "sensorFunction";
    static auto& entries(List& list) { return list.primarySpareIO; }
    static int add(List& list, Entry& entry) { return list.addQoPrimarySpareIO(entry); }
    static int addId(List& list, int id) { return list.addQoPrimarySpareIO(id); }
    static int search(const List& list, int id, Entry& out) { return list.searchQoPrimarySpareIOById(id, out); }
    static bool getChild(const Entry& entry, ChildType** out) { return entry.getSensorFunction(out); }
    static void setChild(Entry& entry, const ChildType& child) { entry.setSensorFunction(child); }
    static ChildType& held(Entry& entry) { return *entry.sensorFunction; }
    // The number is cast straight to the enum type. The tests compare marks as numbers and do not
    // write them out, so a mark needs no text of its own.
    static void mark(ChildType& child, int n) { child.setFunction(static_cast<ChildType::functionEnum>(n)); }
    static int markOf(const ChildType& child) {
        ChildType::functionEnum function = ChildType::kFunctionError;
        // Gives -1 for a function that is not valid, matching what textMark reports for unset
        // text.
        return child.getFunction(&function) ? static_cast<int>(function) : -1;
    }
};

struct ZonesList {
    using List = QoPerformanceZonesWrapper;
    using Entry = QoPerformanceZones;
    using ChildType = QoPerformanceZone;
    static constexpr const char* key = "perfZones";
    static constexpr const char* literal = "perfZones";
    static constexpr const char* child = "perfZone";
    static auto& entries(List& list) { return list.performanceZones; }
    static int add(List& list, Entry& entry) { return list.addQoPerformanceZones(entry); }
    static int addId(List& list, int id) { return list.addQoPerformanceZones(id); }
    static int search(const List& list, int id, Entry& out) { return list.searchQoPerformanceZonesById(id, out); }
    static bool getChild(const Entry& entry, ChildType** out) { return entry.getPerfZone(out); }
    static void setChild(Entry& entry, const ChildType& child) { entry.setPerfZone(child); }
    static ChildType& held(Entry& entry) { return *entry.perfZone; }
    static void mark(ChildType& child, int n) { child.setSetpointHeatingF(n); }
    static int markOf(const ChildType& child) {
        // Starts at -1 so that a getter which writes nothing gives the same "no mark" answer as
        // the other lists. Marks are small whole numbers, so the cast back to int loses nothing.
        double value = -1;
        child.getSetpointHeatingF(&value);
        return static_cast<int>(value);
    }
};

// Helpers shared by the typed tests. Being members of a base class that depends on T, they must be
// called through this-> in the test bodies.
template <class T>
class EquipmentLists : public testing::Test {
protected:
    using List = typename T::List;
    using Entry = typename T::Entry;
    using ChildType = typename T::ChildType;

    static int idOf(const Entry& entry) {
        // -99 stands for an entry without a valid id. It must differ from -1, which copyAll can
        // leave as the stored number of such an entry.
        int id = -99;
        return entry.getId(&id) ? id : -99;
    }
    static std::vector<int> ids(List& list) {
        std::vector<int> out;
        for (const auto& entry : T::entries(list)) out.push_back(idOf(*entry));
        return out;
    }
    // An entry made by a program: by name, its child marked, then its id.
    static Entry made(int id, int mark) {
        Entry entry;
        ChildType child;
        T::mark(child, mark);
        T::setChild(entry, child);
        entry.setId(id);
        return entry;
    }
    // Entries appended as they are, equal ids included; each child marked id + offset.
    static List listOf(const std::vector<int>& idList, int offset = 10) {
        // Entries go straight into the container because the add methods keep one entry per id; a
        // list such as {5, 7, 5} could not be built with them. With the default offset, id 2 gets
        // a child marked 12.
        List list(T::key);
        for (int id : idList) T::entries(list).push_back(std::make_shared<Entry>(made(id, id + offset)));
        return list;
    }
};

using Lists = testing::Types<DevicesList, FeaturesList, ParametersList, PortsList, SpareIOList,
                             PrimarySpareIOList, ZonesList>;
// Runs each typed test once per list type, so an expectation below must hold for all seven lists.
TYPED_TEST_SUITE(EquipmentLists, Lists);

TYPED_TEST(EquipmentLists, ReadsEveryEntryUnderTheElementName) {
    using T = TypeParam;
    // For the devices list this builds {"devices":[{"id":1,"device":{}},{"id":2},{"id":2}]}: one
    // entry with a child, then two with equal ids and none.
    const std::string text = std::string("{\"") + T::key + "\":[{\"id\":1,\"" + T::child +
                             "\":{}},{\"id\":2},{\"id\":2}]}";
    Doc doc(text);
    typename T::List list(doc.node(), T::key);
    ASSERT_EQ((std::vector<int>{1, 2, 2}), this->ids(list));  // equal ids are all kept
    for (const auto& entry : T::entries(list)) EXPECT_EQ(T::literal, entry->getJsonWord());
    typename T::ChildType* child = nullptr;
    EXPECT_TRUE(T::getChild(*T::entries(list)[0], &child));
    // The getter hands out the address of the entry's own child, not a copy, so changes through it
    // reach the entry.
    EXPECT_EQ(&T::held(*T::entries(list)[0]), child);
    auto& second = *T::entries(list)[1];
    EXPECT_FALSE(T::getChild(second, &child));
    // The missing child still exists as an object with its proper name; only its flag tells that
    // it was not read.
    EXPECT_EQ(T::child, T::held(second).getJsonWord());

    // A list finds itself by its own name only.
    typename T::List other(doc.node(), "otherList");
    EXPECT_TRUE(T::entries(other).empty());
}

TYPED_TEST(EquipmentLists, EmptyOrAbsentArrayGivesAnEmptyList) {
    using T = TypeParam;
    // The first text has the right name with no elements, the second an element under a foreign
    // name. Both must lead to a list that is written as an empty array.
    for (const std::string& text : {std::string("{\"") + T::key + "\":[]}", std::string("{\"x\":[{\"id\":1}]}")}) {
        Doc doc(text);
        typename T::List list(doc.node(), T::key);
        EXPECT_TRUE(T::entries(list).empty()) << text;
        EXPECT_EQ("[]", nodeText(list.toJsonNode()));
    }
}

TYPED_TEST(EquipmentLists, AddByIdKeepsOneEntryPerId) {
    using T = TypeParam;
    typename T::List list(T::key);
    // Adding by id returns the entry's index. A repeated 5 gives 0 again and the size stays the
    // same, while 7 is appended and gives 1.
    EXPECT_EQ(0, T::addId(list, 5));
    EXPECT_EQ(0, T::addId(list, 5));
    EXPECT_EQ(1, T::addId(list, 7));
    EXPECT_EQ(0, T::addId(list, 5));
    ASSERT_EQ((std::vector<int>{5, 7}), this->ids(list));
    EXPECT_EQ(T::literal, T::entries(list)[0]->getJsonWord());
    // Entries made by id alone have no valid child, so only the id is written.
    EXPECT_EQ(R"([{"id":5},{"id":7}])", nodeText(list.toJsonNode()));

    // The output entry is filled beforehand, so that a failed search which overwrote it would
    // show.
    typename T::Entry out = this->made(3, 3);
    EXPECT_EQ(-1, T::search(list, 9, out));
    EXPECT_EQ(3, this->idOf(out));  // untouched
}

TYPED_TEST(EquipmentLists, SearchHandsOutTheListsOwnChild) {
    using T = TypeParam;
    typename T::List list = this->listOf({1, 2});
    typename T::Entry out;
    ASSERT_EQ(1, T::search(list, 2, out));
    typename T::ChildType* child = nullptr;
    ASSERT_TRUE(T::getChild(out, &child));
    // Marking through the search result changes the list: the child was marked 12 and becomes 4
    // inside it. Callers who want a private copy must make one themselves.
    T::mark(*child, 4);
    EXPECT_EQ(4, T::markOf(T::held(*T::entries(list)[1])));
}

TYPED_TEST(EquipmentLists, AddingAKnownIdSharesTheChildANewIdCopiesIt) {
    using T = TypeParam;
    typename T::List list = this->listOf({1, 2, 3});
    // Id 2 is already at index 1, so adding returns 1 and appends nothing.
    typename T::Entry known = this->made(2, 5);
    EXPECT_EQ(1, T::add(list, known));
    ASSERT_EQ((std::vector<int>{1, 2, 3}), this->ids(list));
    // The mark is changed after the add, so seeing 6 in the list proves that the list's entry and
    // the caller's entry now hold the same child object.
    T::mark(T::held(known), 6);
    EXPECT_EQ(6, T::markOf(T::held(*T::entries(list)[1])));

    typename T::Entry fresh = this->made(7, 8);
    EXPECT_EQ(3, T::add(list, fresh));
    EXPECT_EQ(T::literal, T::entries(list)[3]->getJsonWord());
    // For a new id the same late change must not arrive: the list keeps 8 while the caller's child
    // becomes 9.
    T::mark(T::held(fresh), 9);
    EXPECT_EQ(8, T::markOf(T::held(*T::entries(list)[3])));
}

TYPED_TEST(EquipmentLists, CopyAllRebuildsTheDestinationInSourceOrder) {
    using T = TypeParam;
    typename T::List source = this->listOf({1, 2});
    // An entry with a child but no id, to show that copying does not drop entries that cannot be
    // matched by id.
    auto noId = std::make_shared<typename T::Entry>();
    typename T::ChildType child;
    T::mark(child, 4);
    T::setChild(*noId, child);
    T::entries(source).push_back(noId);
    // Id 3 exists only in the destination and must be gone afterwards; id 2 exists in both.
    typename T::List dest = this->listOf({2, 3});
    source.copyAll(dest);
    ASSERT_EQ((std::vector<int>{1, 2, -99}), this->ids(dest));
    EXPECT_EQ(-1, T::entries(dest)[2]->id.m_data);  // copied as id -1, not valid
    EXPECT_EQ(12, T::markOf(T::held(*T::entries(dest)[1])));
    EXPECT_EQ(4, T::markOf(T::held(*T::entries(dest)[2])));
    // The copy has children of its own.
    T::mark(T::held(*T::entries(source)[0]), 30);
    EXPECT_EQ(11, T::markOf(T::held(*T::entries(dest)[0])));

    // Equal ids in the source end in one entry at the first place, holding the last.
    typename T::List repeated = this->listOf({5, 7, 5});
    // Both entries with id 5 start with the mark 15, so the last one is changed to 40 to tell
    // which of them survives.
    T::mark(T::held(*T::entries(repeated)[2]), 40);
    typename T::List merged(T::key);
    repeated.copyAll(merged);
    ASSERT_EQ((std::vector<int>{5, 7}), this->ids(merged));
    EXPECT_EQ(40, T::markOf(T::held(*T::entries(merged)[0])));
}

TYPED_TEST(EquipmentLists, CopyValidFillsEveryEntryOfTheIdAndAppendsNewIds) {
    using T = TypeParam;
    typename T::List source = this->listOf({2, 4});
    // Offset 20 gives the destination the marks 22, 23 and 22, distinct from the source's 12 and
    // 14, so each mark afterwards tells where its child came from.
    typename T::List dest = this->listOf({2, 3, 2}, 20);
    // Unlike copyAll, this keeps what the destination already has: id 3 stays at 23, both entries
    // with id 2 take 12, and id 4 is appended with 14.
    source.copyValid(dest);
    ASSERT_EQ((std::vector<int>{2, 3, 2, 4}), this->ids(dest));
    EXPECT_EQ(12, T::markOf(T::held(*T::entries(dest)[0])));
    EXPECT_EQ(23, T::markOf(T::held(*T::entries(dest)[1])));
    EXPECT_EQ(12, T::markOf(T::held(*T::entries(dest)[2])));
    EXPECT_EQ(14, T::markOf(T::held(*T::entries(dest)[3])));
}

TYPED_TEST(EquipmentLists, SetInvalidAllKeepsEntriesAndTheirChildren) {
    using T = TypeParam;
    typename T::List list = this->listOf({1, 2});
    list.setInvalidAll();
    ASSERT_EQ(2u, T::entries(list).size());
    // The entries remain but have no valid member left, so each is written as an empty object.
    EXPECT_EQ("[{},{}]", nodeText(list.toJsonNode()));
    auto& first = *T::entries(list)[0];
    EXPECT_EQ(1, first.id.m_data);
    EXPECT_FALSE(T::getChild(first, nullptr));
    // The mark can still be read through the child's own getter, so the child's flags were left
    // alone; only the entry's flags for id and child were cleared.
    EXPECT_EQ(11, T::markOf(T::held(first)));
}

}  // namespace
