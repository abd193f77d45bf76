// The pattern every data-object class follows: field holders, setters with limits,
// enumerations, children, wrappers, struct arrays, parsing and copying.
#include <cmath>
#include <limits>

#include "qo_center_button.h"
#include "qo_command.h"
#include "qo_compatible_features_wrapper.h"
#include "qo_device_feature.h"
#include "qo_info.h"
#include "qo_system.h"
#include "qo_system_config.h"
#include "test_util.h"

namespace {

// ---------------------------------------------------------------- field holder

TEST(FieldHolder, StartsAtTheTypeDefaultNotValid) {
    // The default depends on the held type: -1 for numbers, false for bool, empty for text.
    // Because these look like ordinary values, only the valid flag tells whether a field was set.
    QoJB<int> i;
    QoJB<double> d;
    QoJB<bool> b;
    QoJB<std::string> s;
    EXPECT_EQ(-1, i.m_data);
    EXPECT_EQ(-1.0, d.m_data);
    EXPECT_FALSE(b.m_data);
    EXPECT_TRUE(s.m_data.empty());
    for (bool flag : {i.m_valid, i.m_changed, d.m_valid, b.m_valid, s.m_valid, s.m_changed}) {
        EXPECT_FALSE(flag);
    }
    // An enumeration starts at an enumerator of its own, not at the -1 used for numbers.
    QoJB<QoCommand::statusEnum> e;
    EXPECT_EQ(QoCommand::kStatusNone, e.m_data);
}

TEST(FieldHolder, AssigningAValueMeansTheSetter) {
    QoJB<int> f;
    // Assignment does the work of the setter, so it raises both flags and does not merely store 5.
    f = 5;
    EXPECT_TRUE(f.is_valid());
    EXPECT_TRUE(f.is_changed());
    EXPECT_EQ(5, static_cast<int>(f));
    f.m_changed = false;
    f = 5;  // same value: only the valid flag
    EXPECT_FALSE(f.is_changed());
    // The comparison is with the held 5, so 6 counts as a change.
    f = 6;
    EXPECT_TRUE(f.is_changed());
    QoJB<std::string> s;
    s = "pin";
    EXPECT_EQ("pin", static_cast<std::string>(s));
}

TEST(FieldHolder, SettingTheSameValueKeepsTheChangedFlag) {
    QoCommand command;
    command.setCmdID(7);
    command.cmdID.m_changed = false;
    // The held value is already 7: the field stays valid and is not marked as changed. The 8 below
    // differs and marks it.
    command.setCmdID(7);
    EXPECT_TRUE(command.cmdID.m_valid);
    EXPECT_FALSE(command.cmdID.m_changed);
    command.setCmdID(8);
    EXPECT_TRUE(command.cmdID.m_changed);
}

TEST(FieldHolder, ValiditySetterKeepsTheValue) {
    QoCommand command;
    command.setStatus(QoCommand::kStatusAccepted);
    // Lowering the valid flag also lowers the changed flag, while the value Accepted stays stored
    // for later.
    command.setStatusValid(false);
    EXPECT_FALSE(command.status.m_valid);
    EXPECT_FALSE(command.status.m_changed);
    QoCommand::statusEnum out = QoCommand::kStatusFailed;
    EXPECT_FALSE(command.getStatus(&out));
    EXPECT_EQ(QoCommand::kStatusFailed, out);  // untouched while not valid
    // Becoming valid again counts as a change although the value is the same as before.
    command.setStatusValid(true);
    EXPECT_TRUE(command.getStatus(&out));
    EXPECT_EQ(QoCommand::kStatusAccepted, out);
    EXPECT_TRUE(command.status.m_changed);
    EXPECT_TRUE(command.getStatus(nullptr));
}

TEST(FieldHolder, ValidNaNIsChangedAgainByTheValiditySetter) {
    QoJB<double> f;
    // NaN is not equal to itself, so comparing the held value with itself reports a difference,
    // and raising the valid flag marks the field as changed each time. The 1.5 below is the
    // ordinary case, where nothing changes.
    f.set(std::numeric_limits<double>::quiet_NaN());
    f.m_changed = false;
    f.setValid(true);
    EXPECT_TRUE(f.m_changed);
    QoJB<double> g;
    g.set(1.5);
    g.m_changed = false;
    g.setValid(true);
    EXPECT_FALSE(g.m_changed);
}

// ---------------------------------------------------------------- a new object

TEST(NewObject, HoldsInitialValuesAndWritesAnEmptyNode) {
    QoCommand command("command");
    EXPECT_EQ(kCommandObj, command.objType);
    EXPECT_EQ("command", command.getJsonWord());
    EXPECT_EQ(QoCommand::kStatusNone, command.status.m_data);
    EXPECT_EQ(-1, command.cmdID.m_data);
    EXPECT_TRUE(command.deviceAddress.m_data.empty());
    EXPECT_TRUE(command.request.m_data.empty());
    // The getters are joined so that one field reporting itself valid is enough to fail the check.
    EXPECT_FALSE(command.getStatus(nullptr) || command.getCmdID(nullptr) ||
                 command.getDeviceAddress(nullptr) || command.getRequest(nullptr));
    // Fields that are not valid are left out, but the node's own key is still written around an
    // empty object.
    EXPECT_EQ(R"({"command":{}})", jsonOf(command));
}

TEST(NewObject, DefaultNameIsTheNodeKey) {
    EXPECT_EQ("centerButton", QoCenterButton().getJsonWord());
    EXPECT_EQ("system", QoSystem().getJsonWord());
    // The default name is the JSON key and need not follow from the class name.
    EXPECT_EQ("feature", QoDeviceFeature().getJsonWord());
    QoCenterButton renamed;
    renamed.setJsonWord("other");
    EXPECT_EQ(R"({"other":{}})", jsonOf(renamed));
}

// ---------------------------------------------------------------- limits

TEST(Limits, SetterLogsOutOfRangeAndStoresAllTheSame) {
    QoDeviceFeature feature;
    // The second argument false leaves the limit messages on. The allowed range is 1 to 4095, so 0
    // is just below it.
    std::string log = logOf([&] { feature.setSzValues(0, false); });
    EXPECT_NE(std::string::npos,
              log.find("JSON_OBJ: Warning: minimum value for QoDeviceFeature::SzValues violated, "
                       "minimum (1), set value (0)"))
        << log;
    int out = 99;
    // The limit only warns: 0 is stored and valid, and callers cannot rely on a value being within
    // the range.
    EXPECT_TRUE(feature.getSzValues(&out));
    EXPECT_EQ(0, out);

    log = logOf([&] { feature.setSzValues(4096, false); });
    EXPECT_NE(std::string::npos,
              log.find("JSON_OBJ: Warning: maximum value for QoDeviceFeature::SzValues violated, "
                       "maximum (4095), set value (4096)"))
        << log;

    // With true the same bad value is stored without a message. The next two calls show that both
    // limits, 1 and 4095, are themselves allowed.
    EXPECT_EQ("", logOf([&] { feature.setSzValues(0, true); }));
    EXPECT_EQ("", logOf([&] { feature.setSzValues(1, false); }));
    EXPECT_EQ("", logOf([&] { feature.setSzValues(4095, false); }));
}

TEST(Limits, ParsingAndCopyingNeverLog) {
    // Parsing, reading and copying all run inside the captured block, so a message from any of
    // them would show up in the log.
    std::string log = logOf([] {
        // szValues is 0, below the minimum of 1 that the setter would warn about. Parsing stores
        // it as it stands.
        Doc doc(R"({"feature":{"szValues":0,"fid":70000}})");
        QoDeviceFeature feature(doc.node(), "feature");
        int out = 99;
        EXPECT_TRUE(feature.getSzValues(&out));
        EXPECT_EQ(0, out);
        QoDeviceFeature copy;
        feature.copyAll(copy);
        EXPECT_TRUE(copy.getFid(&out));
        EXPECT_EQ(70000, out);
    });
    EXPECT_EQ("", log);
}

TEST(Limits, DoubleLimitsPrintSixDecimals) {
    QoSystemConfig config;
    // Limits on doubles are printed with six decimals, so 15 appears as 15.000000 and 10.0 as
    // 10.000000.
    std::string log = logOf([&] { config.setCirculateTime(10.0, false); });
    EXPECT_NE(std::string::npos,
              log.find("JSON_OBJ: Warning: minimum value for QoSystemConfig::CirculateTime "
                       "violated, minimum (15.000000), set value (10.000000)"))
        << log;
}

// ---------------------------------------------------------------- enumerations

TEST(Enumerations, UnknownTextsAndValuesGiveTheErrorEnumerator) {
    // Any text that matches nothing gives the error enumerator, the empty one included. Matching
    // minds upper and lower case, so "Error" is simply unknown.
    EXPECT_EQ(QoCenterButton::kStatusError, QoCenterButton::hashStatus("Error"));
    EXPECT_EQ(QoCenterButton::kStatusError, QoCenterButton::hashStatus(""));
    EXPECT_EQ(QoCenterButton::kStatusError, QoCenterButton::hashStatus("error"));
    EXPECT_EQ(QoCenterButton::kStatusDoubleClick, QoCenterButton::hashStatus("doubleClick"));
    // One number above the enumerators and one below them, since a text lookup could go wrong at
    // either end.
    EXPECT_STREQ("error", QoCenterButton::getStatusStr(static_cast<QoCenterButton::statusEnum>(99)));
    EXPECT_STREQ("error", QoCenterButton::getStatusStr(static_cast<QoCenterButton::statusEnum>(-1)));
    EXPECT_STREQ("singleClick", QoCenterButton::getStatusStr(QoCenterButton::kStatusSingleClick));
}

TEST(Enumerations, AnUnknownTextIsParsedAsErrorAndWrittenBack) {
    // Differs from the known "singleClick" by one capital letter only.
    Doc doc(R"({"centerButton":{"status":"SingleClick"}})");
    QoCenterButton button(doc.node(), "centerButton");
    QoCenterButton::statusEnum out = QoCenterButton::kStatusUnknown;
    // The field counts as valid although its text was not understood, so callers must check for
    // the error enumerator as well as the result. Writing gives "error", and the text that was
    // read is lost.
    EXPECT_TRUE(button.getStatus(&out));
    EXPECT_EQ(QoCenterButton::kStatusError, out);
    EXPECT_EQ(R"({"centerButton":{"status":"error"}})", jsonOf(button));
}

// ---------------------------------------------------------------- parsing

TEST(Parsing, AbsentOwnKeyChangesNothing) {
    QoSystem system;
    system.setSzParameters(3, false);
    system.setStatusValid(true);
    QoSystemStatus* before = nullptr;
    system.getStatus(&before);
    // szParameters sits under a foreign key and must not be picked up: the object looks for its
    // own key first.
    Doc doc(R"({"other":{"szParameters":4}})");
    system.searchParse(doc.node());
    int out = 0;
    EXPECT_TRUE(system.getSzParameters(&out));
    EXPECT_EQ(3, out);
    QoSystemStatus* after = nullptr;
    EXPECT_TRUE(system.getStatus(&after));
    // Without the own key the children are left alone too, so the pointer taken earlier is still
    // the held one.
    EXPECT_EQ(before, after);
}

TEST(Parsing, IntBeyond32BitsStopsAtTheIntLimit) {
    const int kMax = 2147483647;
    // Written as a subtraction because 2147483648 does not fit an int before the minus sign is
    // applied.
    const int kMin = -2147483647 - 1;
    // Numbers beyond the int range stop at the nearer limit and do not wrap: 4294967297 gives
    // 2147483647, where cutting it to 32 bits would give 1. The limits themselves pass unchanged.
    struct Case {
        const char* number;
        int want;
    } cases[] = {
        {"4294967296", kMax},  {"-4294967296", kMin}, {"4294967297", kMax}, {"2147483648", kMax},
        {"-2147483649", kMin}, {"2147483647", kMax},  {"-2147483648", kMin}, {"1e12", kMax},
        {"-1e12", kMin},
    };
    for (const Case& c : cases) {
        // A plain field and a record's int member are read alike.
        Doc doc(std::string(R"({"feature":{"fid":)") + c.number + R"(,"values":[{"id":)" + c.number + "}]}}");
        // Checked first, so that a text the parser rejects is not mistaken for a wrongly converted
        // number.
        ASSERT_TRUE(doc.ok()) << c.number;
        QoDeviceFeature feature(doc.node(), "feature");
        int out = 0;
        EXPECT_TRUE(feature.getFid(&out)) << c.number;
        EXPECT_EQ(c.want, out) << c.number;
        ASSERT_EQ(1u, feature.values.size()) << c.number;
        EXPECT_TRUE(feature.getValuesId(&out, 0)) << c.number;
        EXPECT_EQ(c.want, out) << c.number;
    }
}

TEST(Parsing, OwnKeyWithoutKnownMembersReplacesEveryChildByAnEmptyOne) {
    QoSystem system;
    system.setSzParameters(3, false);
    QoSystemStatus status;
    status.setDefrostCycles(4);
    system.setStatus(status);
    QoSystemStatus* before = nullptr;
    system.getStatus(&before);
    Doc doc(R"({"system":{"unknown":1}})");
    // The own key is present, so every child is built anew even though none is mentioned, while
    // the plain szParameters keeps its 3. Pointers to children taken before such a parse must not
    // be used afterwards.
    system.searchParse(doc.node());
    int out = 0;
    EXPECT_TRUE(system.getSzParameters(&out));
    EXPECT_EQ(3, out);
    QoSystemStatus* after = nullptr;
    EXPECT_TRUE(system.getStatus(&after));  // the flag is left as it was
    EXPECT_NE(before, after);
    // The flag is still up but the defrostCycles of 4 is gone: a valid child may well be empty.
    EXPECT_FALSE(after->getDefrostCycles(nullptr));
    EXPECT_EQ("status", after->getJsonWord());
}

TEST(Parsing, ChildStaysFilledAfterSetInvalidAll) {
    Doc doc(R"({"info":{"address":{"city":"Oslo"}}})");
    QoInfo info(doc.node(), "info");
    QoAddress* address = nullptr;
    ASSERT_TRUE(info.getAddress(&address));
    EXPECT_EQ(R"({"info":{"address":{"city":"Oslo"}}})", jsonOf(info));
    // Lowers the flag for address only; the city inside remains valid and comes back with the flag
    // below.
    info.setInvalidAll();
    EXPECT_EQ(R"({"info":{}})", jsonOf(info));
    info.setAddressValid(true);
    EXPECT_EQ(R"({"info":{"address":{"city":"Oslo"}}})", jsonOf(info));
}

// ---------------------------------------------------------------- copies

TEST(Copies, CopyAllMakesTheDestinationValidExactlyWhereTheSourceIs) {
    QoCommand source;
    source.setCmdID(3);
    // A value without its flag: copyAll must carry the text over and still leave the destination's
    // field not valid.
    source.deviceAddress.m_data = "kept in the value";
    QoCommand dest;
    dest.setStatus(QoCommand::kStatusAccepted);
    dest.setDeviceAddress("5");
    dest.setRequest("go");
    source.copyAll(dest);
    // Three fields were valid in the destination, and only the one that is valid in the source
    // remains.
    EXPECT_EQ(R"({"command":{"cmdID":3}})", jsonOf(dest));
    EXPECT_EQ("kept in the value", dest.deviceAddress.m_data);
    EXPECT_EQ(QoCommand::kStatusNone, dest.status.m_data);
}

TEST(Copies, CopyValidTakesBothFlagsOfValidFieldsOnly) {
    QoCommand source;
    source.setCmdID(3);
    // A source field that is valid but not changed shows that copyValid copies the flag; going
    // through the setter would have marked the fresh field as changed.
    source.cmdID.m_changed = false;
    QoCommand dest;
    dest.setRequest("go");
    source.copyValid(dest);
    EXPECT_EQ(R"({"command":{"cmdID":3,"request":"go"}})", jsonOf(dest));
    EXPECT_FALSE(dest.cmdID.m_changed);
}

// A list set back into the object it came from must not be emptied on the way.
TEST(Copies, ChildSetFromItselfKeepsItsEntries) {
    QoSystem system;
    QoCompatibleFeaturesWrapper list;
    list.addQoCompatibleFeatures(1);
    list.addQoCompatibleFeatures(2);
    system.setCompatibleFeatures(list);
    QoCompatibleFeaturesWrapper* held = nullptr;
    ASSERT_TRUE(system.getCompatibleFeatures(&held));
    // Here source and destination are the same object, so clearing the destination before reading
    // the source would lose both entries.
    system.setCompatibleFeatures(*held);
    EXPECT_EQ(2u, held->compatibleFeatures.size());

    held->copyAll(*held);
    held->copyValid(*held);
    EXPECT_EQ(2u, held->compatibleFeatures.size());

    QoDeviceFeature feature;
    feature.addValues(1);
    // Record arrays need the same care as lists when an object is copied onto itself.
    feature.copyAll(feature);
    EXPECT_EQ(1u, feature.values.size());
}

TEST(Copies, CopyAllIntoAnObjectThatSharesTheChildren) {
    QoSystem a;
    QoCompatibleFeaturesWrapper list;
    list.addQoCompatibleFeatures(4);
    a.setCompatibleFeatures(list);
    QoSystem b = a;  // member-wise: both hold the same child objects
    // The outer objects differ but their children are the same, so comparing only the outer
    // addresses would not stop the list from being cleared before it is read.
    a.copyAll(b);
    QoCompatibleFeaturesWrapper* held = nullptr;
    ASSERT_TRUE(b.getCompatibleFeatures(&held));
    EXPECT_EQ(1u, held->compatibleFeatures.size());
}

// ---------------------------------------------------------------- wrappers

TEST(Wrappers, AddByIdKeepsOneElementPerId) {
    QoCompatibleFeaturesWrapper list;
    // The result is the place, not the id: 5 goes to 0, repeating it gives 0 again, and 7 goes to
    // 1.
    EXPECT_EQ(0, list.addQoCompatibleFeatures(5));
    EXPECT_EQ(0, list.addQoCompatibleFeatures(5));
    EXPECT_EQ(1, list.addQoCompatibleFeatures(7));
    EXPECT_EQ(0, list.addQoCompatibleFeatures(5));
    EXPECT_EQ(2u, list.compatibleFeatures.size());
    EXPECT_EQ("compatibleFeatures", list.compatibleFeatures[0]->getJsonWord());
    QoCompatibleFeatures out;
    // Preset so that a failed search can be seen to leave the caller's object alone.
    out.setId(42);
    EXPECT_EQ(-1, list.searchQoCompatibleFeaturesById(9, out));
    int id = 0;
    EXPECT_TRUE(out.getId(&id));
    EXPECT_EQ(42, id);  // untouched
}

QoCompatibleFeaturesWrapper listWithIds(std::initializer_list<int> ids, bool enabledOnLast) {
    QoCompatibleFeaturesWrapper list;
    size_t n = 0;
    for (int id : ids) {
        QoCompatibleFeatures entry;
        entry.setId(id);
        QoCompatibleFeature feature;
        // The counter goes up before the comparison, so only the last entry can become true: for
        // 5, 7, 5 the values are false, false, true.
        feature.setEnabled(++n == ids.size() && enabledOnLast);
        entry.setCompatibleFeature(feature);
        // Pushed directly because adding by id would merge equal ids, and the list needs a
        // duplicate.
        list.compatibleFeatures.push_back(std::make_shared<QoCompatibleFeatures>(entry));
    }
    return list;
}

TEST(Wrappers, CopyAllMergesEqualIdsIntoTheFirstPlace) {
    QoCompatibleFeaturesWrapper source = listWithIds({5, 7, 5}, true);
    QoCompatibleFeaturesWrapper dest = listWithIds({1, 2, 3, 4}, false);
    // The four old entries go. Then 5 takes place 0, 7 takes place 1, and the second 5 is written
    // over place 0 with enabled true, which leaves two entries.
    source.copyAll(dest);
    ASSERT_EQ(2u, dest.compatibleFeatures.size());
    int id = 0;
    dest.compatibleFeatures[0]->getId(&id);
    EXPECT_EQ(5, id);
    dest.compatibleFeatures[1]->getId(&id);
    EXPECT_EQ(7, id);
    QoCompatibleFeature* feature = nullptr;
    ASSERT_TRUE(dest.compatibleFeatures[0]->getCompatibleFeature(&feature));
    bool enabled = false;
    EXPECT_TRUE(feature->getEnabled(&enabled));
    EXPECT_TRUE(enabled);  // the third source element's content
    // The merged entry has a child of its own, so later changes to the source do not reach the
    // destination.
    EXPECT_NE(source.compatibleFeatures[2]->compatibleFeature, dest.compatibleFeatures[0]->compatibleFeature);
}

TEST(Wrappers, WriteEveryElementInOrder) {
    QoCompatibleFeaturesWrapper list;
    EXPECT_EQ(R"({"compatibleFeatures":[]})", jsonOf(list));
    // Added in falling order to show that the list keeps the order of insertion and does not sort
    // by id.
    list.addQoCompatibleFeatures(2);
    list.addQoCompatibleFeatures(1);
    EXPECT_EQ(R"({"compatibleFeatures":[{"id":2},{"id":1}]})", jsonOf(list));
    list.setInvalidAll();
    EXPECT_EQ(R"({"compatibleFeatures":[{},{}]})", jsonOf(list));
}

// ---------------------------------------------------------------- struct arrays

TEST(StructArrays, AlwaysWrittenEvenWithoutRecords) {
    QoDeviceFeature feature("feature");
    // toJsonNode gives the content without the node's name. The array is written even when empty,
    // unlike plain fields, which vanish while not valid.
    EXPECT_EQ(R"({"values":[]})", nodeText(feature.toJsonNode()));
}

TEST(StructArrays, ParsedRecordsMergeByIdAndStartWithAValidId) {
    // The record without an id counts as -1, and the second id 0 overwrites the first. What
    // remains is id 0 with "c" at place 0 and id -1 with "b" at place 1.
    Doc doc(R"({"feature":{"values":[{"id":0,"value":"a"},{"value":"b"},{"id":0,"value":"c"}]}})");
    QoDeviceFeature feature(doc.node(), "feature");
    ASSERT_EQ(2u, feature.values.size());
    std::string value;
    EXPECT_TRUE(feature.getValuesValue(&value, 0));
    EXPECT_EQ("c", value);
    int id = 0;
    // The id getter takes a place, while the value getter takes an id. That is why -1 finds a
    // record in the next value call but is refused as a place further down.
    EXPECT_TRUE(feature.getValuesId(&id, 1));
    EXPECT_EQ(-1, id);
    EXPECT_TRUE(feature.getValuesValue(&value, -1));
    EXPECT_EQ("b", value);
    id = 77;
    EXPECT_FALSE(feature.getValuesId(&id, 2));
    EXPECT_FALSE(feature.getValuesId(&id, -1));
    EXPECT_EQ(77, id);
    value = "kept";
    EXPECT_FALSE(feature.getValuesValue(&value, 5));
    EXPECT_EQ("kept", value);
}

TEST(StructArrays, RecordGettersHandOutInvalidValuesToo) {
    QoDeviceFeature feature;
    // Setters look a record up and never create one, so addValues has to come first.
    feature.setValuesValue("x", 0);  // no record yet: nothing
    feature.setValuesIdValid(false, 0);
    EXPECT_TRUE(feature.values.empty());
    feature.addValues(0);
    feature.setValuesValue("x", 0);
    feature.setValuesValueValid(false, 0);
    EXPECT_EQ(R"({"values":[{"id":0}]})", nodeText(feature.toJsonNode()));
    std::string value;
    // Unlike a plain field's getter, this one writes the stored text even though it returns false,
    // so the result must be checked before the variable is used.
    EXPECT_FALSE(feature.getValuesValue(&value, 0));
    EXPECT_EQ("x", value);
}

TEST(StructArrays, CopyAllGivesEveryRecordAValidId) {
    QoDeviceFeature source;
    source.addValues(3);
    source.setValuesValue("three", 3);
    source.addValues(4);
    // Record 4 keeps its number but not the flag. The copy below comes out with a valid id 4 all
    // the same.
    source.setValuesIdValid(false, 4);
    QoDeviceFeature dest;
    dest.addValues(9);
    // The destination's record 9 is dropped, since copyAll replaces the records and does not add
    // to them.
    source.copyAll(dest);
    EXPECT_EQ(R"({"values":[{"id":3,"value":"three"},{"id":4}]})", nodeText(dest.toJsonNode()));

    QoDeviceFeature merged;
    merged.addValues(4);
    merged.setValuesValue("four", 4);
    // Merges by id: record 4 has no valid value in the source, so "four" stays, and the unknown id
    // 3 is appended behind it.
    source.copyValid(merged);
    EXPECT_EQ(R"({"values":[{"id":4,"value":"four"},{"id":3,"value":"three"}]})",
              nodeText(merged.toJsonNode()));
}

}  // namespace
