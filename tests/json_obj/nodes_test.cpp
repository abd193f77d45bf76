// What is particular to the system node, its members and the small top-level nodes.
#include "qo_json_obj_all.h"
#include "test_util.h"

namespace {

// ---------------------------------------------------------------- system node

TEST(SystemNode, ParsedChildIsFlaggedAndEveryChildIsNamedByItsKey) {
    // Only status appears in the text, so parsing must flag that child alone. The other children
    // still exist as objects, which is why the checks below tell a missing flag from a missing
    // object.
    Doc doc(R"({"system": {"status": {"state": "OPERATION"}}})");
    QoSystem system(doc.node(), "system");
    QoSystemStatus* status = nullptr;
    ASSERT_TRUE(system.getStatus(&status));
    // Starts at a value other than the expected one, so a getter that returned true without
    // writing would be noticed.
    QoSystemStatus::stateEnum state = QoSystemStatus::kStateError;
    EXPECT_TRUE(status->getState(&state));
    EXPECT_EQ(QoSystemStatus::kStateOPERATION, state);
    // A getter accepts null when only the valid flag is of interest; its return value is that
    // flag.
    EXPECT_FALSE(status->getDoor(nullptr));
    EXPECT_FALSE(system.getInfo(nullptr) || system.getErrors(nullptr) || system.getClock(nullptr) ||
                 system.getParameters(nullptr) || system.getPorts(nullptr) || system.getAlarms(nullptr));
    // -1 is what an unset int field holds, so an absent key leaves it there rather than at 0.
    EXPECT_EQ(-1, system.szParameters.m_data);
    EXPECT_FALSE(system.getSzParameters(nullptr) || system.getSzCompatibleFeatures(nullptr));
    EXPECT_EQ(R"({"status":{"state":"OPERATION"}})", nodeText(system.toJsonNode()));

    // The members are read directly because a getter hands out no pointer while its child is not
    // flagged. The raw pointers stay owned by system and are good only while it lives and is not
    // parsed again.
    const std::pair<const qoJsonObj*, const char*> names[] = {
        {system.info.get(), "info"}, {system.status.get(), "status"}, {system.errors.get(), "errors"},
        {system.wifiDirect.get(), "wifiDirect"}, {system.parameters.get(), "parameters"},
        {system.compatibleFeatures.get(), "compatibleFeatures"}, {system.clock.get(), "clock"},
        {system.primarySpareIOWrite.get(), "primarySpareIOWrite"}, {system.registration.get(), "registration"},
        {system.primarySpareIORead.get(), "primarySpareIORead"}, {system.infoalerts.get(), "infoalerts"},
        {system.remoteConnection.get(), "remoteConnection"}, {system.time.get(), "time"},
        {system.alarms.get(), "alarms"}, {system.config.get(), "config"}, {system.ports.get(), "ports"}};
    for (const auto& child : names) EXPECT_EQ(child.second, child.first->getJsonWord());
    // Raising the flag is enough to publish a child. The list has no entries, yet its devices
    // array is written as [].
    system.setAlarmsValid(true);
    EXPECT_EQ(R"({"status":{"state":"OPERATION"},"alarms":{"devices":[]}})", nodeText(system.toJsonNode()));
}

TEST(SystemNode, AlertListsKeepTheirKeys) {
    // Both keys hold empty objects: it is the presence of the key, not its content, that flags a
    // child.
    Doc doc(R"({"system": {"errors": {}, "alarms": {}}})");
    QoSystem system(doc.node(), "system");
    EXPECT_TRUE(system.getErrors(nullptr));
    EXPECT_TRUE(system.getAlarms(nullptr));
    EXPECT_FALSE(system.getInfoalerts(nullptr));
    EXPECT_EQ("errors", system.errors->getJsonWord());
    EXPECT_EQ("infoalerts", system.infoalerts->getJsonWord());
    EXPECT_EQ("alarms", system.alarms->getJsonWord());
    // An object built without a node takes another path than a parsed one and must name its
    // children in the same way.
    QoSystem made;
    EXPECT_EQ("primarySpareIOWrite", made.primarySpareIOWrite->getJsonWord());
    EXPECT_EQ("infoalerts", made.infoalerts->getJsonWord());
}

TEST(SystemNode, SetInvalidAllKeepsTheChildrensFields) {
    Doc doc(R"({"system": {"status": {"defrostCycles": 4}, "szParameters": 1}})");
    QoSystem system(doc.node(), "system");
    // This lowers the flags of the node's own members only. The status object keeps defrostCycles
    // at 4 with its flag still up.
    system.setInvalidAll();
    EXPECT_EQ(R"({"system":{}})", jsonOf(system));
    // One flag brings the child back with its old content, while szParameters stays out because
    // its own flag is still down.
    system.setStatusValid(true);
    EXPECT_EQ(R"({"system":{"status":{"defrostCycles":4}}})", jsonOf(system));
}

TEST(SystemNode, CopyValidTouchesOnlyWhatIsValid) {
    // The source has only clock and the destination only time, so the result must hold both:
    // copyValid merges and does not mirror.
    QoSystem source;
    QoSystemClock clock;
    clock.setTz(QoSystemClock::kTzEST);
    source.setClock(clock);
    QoSystem dest;
    QoSystemTime time;
    time.setSysUpTime(5);
    dest.setTime(time);
    QoSystemClock* before = nullptr;
    dest.setClockValid(false);
    // Taken from the member because getClock would refuse while the flag is down. The same address
    // after the copy means that pointers to a child survive copyValid.
    before = dest.clock.get();
    source.copyValid(dest);
    QoSystemClock* after = nullptr;
    ASSERT_TRUE(dest.getClock(&after));
    EXPECT_EQ(before, after);  // written into, not replaced
    // The order of the keys is fixed by the node: clock comes before time although time was set
    // first.
    EXPECT_EQ(R"({"system":{"clock":{"tz":"EST"},"time":{"sysUpTime":5}}})", jsonOf(dest));
}

TEST(SystemNode, SettingAChildKeepsItsOwnName) {
    QoSystem system;
    // The given object has a name of its own. The setter copies fields into the held child, and
    // the name must not travel with them.
    QoSystemStatus other("elsewhere");
    other.setDefrostCycles(2);
    system.setStatus(other);
    EXPECT_EQ("status", system.status->getJsonWord());
    EXPECT_EQ(R"({"system":{"status":{"defrostCycles":2}}})", jsonOf(system));
}

// ---------------------------------------------------------------- status and configuration

TEST(SystemStatus, InitialEnumeratorsAreWrittenOnlyOnceValid) {
    QoSystemStatus status;
    // Preset to an enumerator that is not the initial one, so that a refused read can be seen to
    // leave the variable alone.
    QoSystemStatus::subStateEnum subState = QoSystemStatus::kSubStateOFF;
    EXPECT_FALSE(status.getSubState(&subState));
    EXPECT_EQ(QoSystemStatus::kSubStateOFF, subState);
    // The validity setter stores no new value; it publishes the one already held, here the initial
    // POWER_DOWN.
    status.setSubStateValid(true);
    EXPECT_TRUE(status.getSubState(&subState));
    EXPECT_EQ(QoSystemStatus::kSubStatePOWER_DOWN, subState);
    status.setOperatingModeValid(true);
    status.setStateValid(true);
    EXPECT_EQ(R"({"status":{"subState":"POWER_DOWN","state":"POWER_DOWN","operatingMode":"undefined"}})",
              jsonOf(status));
    // The texts are those written to JSON and may contain spaces, so they can differ from the
    // enumerator's name.
    EXPECT_STREQ("Manual EXV", QoSystemStatus::getOperatingModeStr(QoSystemStatus::kOperatingModeManualEXV));
    // A number without a text of its own still gives the printable "error", so callers need not
    // check the range first.
    EXPECT_STREQ("error", QoSystemStatus::getDoorStr(static_cast<QoSystemStatus::doorEnum>(7)));
}

TEST(SystemStatus, CopyAllClearsWhatTheSourceLacks) {
    QoSystemStatus source;
    // Written past the setter, which leaves a value in the field with its valid flag down.
    source.state.m_data = QoSystemStatus::kStatePOWER_UP;
    QoSystemStatus dest;
    dest.setState(QoSystemStatus::kStateOPERATION);
    source.copyAll(dest);
    // copyAll carries over value and flag together, so the valid OPERATION turns into a POWER_UP
    // that is not valid. Skipping fields that are not valid would leave the destination reporting
    // a state the source does not have.
    EXPECT_FALSE(dest.getState(nullptr));
    EXPECT_EQ(QoSystemStatus::kStatePOWER_UP, dest.state.m_data);
}

TEST(SystemConfig, InitialUnitIsFahrenheit) {
    QoSystemConfig config;
    EXPECT_FALSE(config.getTemperatureUnit(nullptr));
    config.setTemperatureUnitValid(true);
    // Preset to C so that F can only have come from the object.
    QoSystemConfig::temperatureUnitEnum unit = QoSystemConfig::kTemperatureUnitC;
    EXPECT_TRUE(config.getTemperatureUnit(&unit));
    EXPECT_EQ(QoSystemConfig::kTemperatureUnitF, unit);
    EXPECT_EQ(R"({"config":{"temperatureUnit":"F"}})", jsonOf(config));
}

TEST(SystemConfig, FilterBoostAccessors) {
    QoSystemConfig config;
    bool boost = true;
    EXPECT_FALSE(config.getFilterBoost(&boost));
    // false is a value like any other: setting it makes the field valid, and the getter then
    // overwrites the true in boost.
    config.setFilterBoost(false);
    EXPECT_TRUE(config.getFilterBoost(&boost));
    EXPECT_FALSE(boost);
    config.setFilterBoostValid(false);
    EXPECT_EQ(R"({"config":{}})", jsonOf(config));
}

TEST(SystemConfig, SameNameKeepsTheChangedFlag) {
    QoSystemConfig config;
    config.setName("Box 1");
    // Lowered by hand because the first call raised it; only then does the flag show what the
    // second call does.
    config.name.m_changed = false;
    config.setName("Box 1");
    EXPECT_FALSE(config.name.m_changed);
    EXPECT_TRUE(config.name.m_valid);
}

TEST(SystemConfig, CopyAllOfAnInvalidGroupIdIsSilent) {
    QoSystemConfig source;
    QoSystemConfig dest;
    // Gives the destination a valid id, so the copy has both a flag to lower and a value to
    // replace.
    dest.setMoqGroupId(5, false);
    // The source holds the unset -1. Copying it must produce no limit warning, since an unset
    // field is a normal state and not a bad input.
    EXPECT_EQ("", logOf([&] { source.copyAll(dest); }));
    EXPECT_FALSE(dest.getMoqGroupId(nullptr));
    EXPECT_EQ(-1, dest.moqGroupId.m_data);
}

// ---------------------------------------------------------------- info and address

TEST(Info, NameOnlyLeavesTheAddressEmptyAndUnflagged) {
    Doc doc(R"({"info": {"name": "C1"}})");
    QoInfo info(doc.node(), "info");
    EXPECT_TRUE(info.getName(nullptr));
    EXPECT_FALSE(info.getStorename(nullptr));
    // A marker address that is only compared and never dereferenced. It shows that the getter
    // leaves the caller's pointer alone when the child is not flagged.
    QoAddress* address = reinterpret_cast<QoAddress*>(0x1);
    EXPECT_FALSE(info.getAddress(&address));
    EXPECT_EQ(reinterpret_cast<QoAddress*>(0x1), address);
    // The child object exists and carries its key although the text has no address.
    EXPECT_EQ("address", info.address->getJsonWord());
}

TEST(Info, SetAddressCopiesEverythingIntoTheHeldChild) {
    QoInfo info;
    // The address is not flagged yet, so the pointer comes from the member. setAddress has to fill
    // this very object.
    QoAddress* held = info.address.get();
    held->setZip("12345");
    QoAddress given;
    // A value without its flag tells a full copy from a merge: a full copy must take over both the
    // text and the lowered flag.
    given.zip.m_data = "99999";  // not valid
    given.setCity("Bergen");
    info.setAddress(given);
    QoAddress* after = nullptr;
    ASSERT_TRUE(info.getAddress(&after));
    EXPECT_EQ(held, after);
    // The valid 12345 is gone. The child setter behaves like copyAll, so fields missing in the
    // given object do not survive from the held one.
    EXPECT_FALSE(after->getZip(nullptr));
    EXPECT_EQ("99999", after->zip.m_data);
    EXPECT_EQ(R"({"info":{"address":{"city":"Bergen"}}})", jsonOf(info));
}

TEST(Info, CopyAllCopiesTheAddressFlag) {
    QoInfo source;
    QoInfo dest;
    // Only the destination is flagged. copyAll must lower this flag too, as it does for plain
    // fields.
    dest.setAddressValid(true);
    source.copyAll(dest);
    EXPECT_FALSE(dest.getAddress(nullptr));
}

// ---------------------------------------------------------------- clock and time

TEST(SystemClock, FlagsFollowThePattern) {
    Doc doc(R"({"clock": {"format": "24hour"}})");
    QoSystemClock clock;
    // Gives the field the same value as the text, so that the parse below has nothing new to
    // store.
    clock.setFormat(QoSystemClock::kFormat24hour);
    clock.format.m_changed = false;
    // Parsing follows the setter's rule: an equal value leaves the changed flag down and the valid
    // flag up.
    clock.searchParse(doc.node());
    EXPECT_TRUE(clock.format.m_valid);
    EXPECT_FALSE(clock.format.m_changed);

    // The first set raises both flags even for false, the value a bool holder starts with by
    // default.
    clock.setEnableDst(false);
    EXPECT_TRUE(clock.enableDst.m_valid);
    EXPECT_TRUE(clock.enableDst.m_changed);

    // The doubled word is correct: the member is called setRtcTime, and its setter puts another
    // set in front.
    clock.setSetRtcTime("1700000000");
    clock.setSetRtcTimeValid(false);
    EXPECT_EQ(std::string::npos, jsonOf(clock).find("setRtcTime"));
    EXPECT_EQ("1700000000", clock.setRtcTime.m_data);
    // The text never differed, but a field that becomes valid again counts as changed, so code
    // that watches the changed flag notices its return.
    clock.setSetRtcTimeValid(true);
    EXPECT_TRUE(clock.setRtcTime.m_changed);
    EXPECT_EQ(R"({"clock":{"setRtcTime":"1700000000","format":"24hour","enableDst":false}})", jsonOf(clock));
}

// ---------------------------------------------------------------- registration

TEST(Registration, InitialStateIsNotRegistered) {
    QoSystemRegistration registration;
    // Publishes the initial enumerator, whose text contains a space.
    registration.setStateValid(true);
    EXPECT_EQ(R"({"registration":{"state":"not registered"}})", jsonOf(registration));
    QoRemoteConnection remote;
    remote.setRemoteStatus("up");
    // Remote connection strings follow the same rule: repeating the stored text does not mark the
    // field as changed.
    remote.remoteStatus.m_changed = false;
    remote.setRemoteStatus("up");
    EXPECT_FALSE(remote.remoteStatus.m_changed);
}

// ---------------------------------------------------------------- compatible features

QoCompatibleFeaturesWrapper threeFeatures() {
    // Builds entries with the ids 0, 1 and 2 at the places 0, 1 and 2, so index and id agree in
    // the tests below until one of them alters an entry.
    QoCompatibleFeaturesWrapper list("compatibleFeatures");
    QoCompatibleFeature feature("compatibleFeature");
    feature.setFeature(QoCompatibleFeature::kFeatureSpareIOFeature);
    feature.setEnabled(true);
    for (int id : {0, 1, 2}) {
        QoCompatibleFeatures entry("compatibleFeatures");
        // The one feature object can serve every round because the setter copies it into the
        // entry's own child.
        entry.setCompatibleFeature(feature);
        entry.setId(id);
        list.addQoCompatibleFeatures(entry);
    }
    return list;
}

TEST(CompatibleFeatures, AddAnExistingIdSharesTheChild) {
    QoCompatibleFeaturesWrapper list = threeFeatures();
    QoCompatibleFeatures in;
    in.setId(0);
    in.setCompatibleFeatureValid(true);
    // The result is the place of the element. Id 0 is already there, so 0 comes back and the list
    // stays at three elements.
    EXPECT_EQ(0, list.addQoCompatibleFeatures(in));
    EXPECT_EQ(3u, list.compatibleFeatures.size());
    // Changes the caller's object after the add. The change shows up in the list because an
    // existing element takes over the child itself and not a copy, so the caller's object stays
    // tied to the list.
    in.compatibleFeature->setEnabled(false);
    bool enabled = true;
    list.compatibleFeatures[0]->compatibleFeature->getEnabled(&enabled);
    EXPECT_FALSE(enabled);
}

TEST(CompatibleFeatures, AddANewIdGetsAChildOfItsOwn) {
    QoCompatibleFeaturesWrapper list = threeFeatures();
    QoCompatibleFeatures in;
    in.setId(7);
    in.compatibleFeature->setEnabled(true);
    // Id 7 is unknown, so the entry is appended and its place equals the former size, 3.
    EXPECT_EQ(3, list.addQoCompatibleFeatures(in));
    // Unlike with an existing id, a new element has a child of its own: this later change must not
    // reach the list, which still says true.
    in.compatibleFeature->setEnabled(false);
    bool enabled = false;
    list.compatibleFeatures[3]->compatibleFeature->getEnabled(&enabled);
    EXPECT_TRUE(enabled);
    EXPECT_EQ("compatibleFeatures", list.compatibleFeatures[3]->getJsonWord());
}

TEST(CompatibleFeatures, InvalidIdsCountAsMinusOne) {
    QoCompatibleFeaturesWrapper list = threeFeatures();
    // The entry keeps the number 1 but loses its flag. From here on the search treats its id as
    // -1, so the stored number no longer counts.
    list.compatibleFeatures[1]->setIdValid(false);
    QoCompatibleFeatures out;
    EXPECT_EQ(1, list.searchQoCompatibleFeaturesById(-1, out));
    QoCompatibleFeatures in;  // its id is not valid either
    // The new entry also counts as -1 and therefore lands on place 1 instead of being appended.
    EXPECT_EQ(1, list.addQoCompatibleFeatures(in));
    EXPECT_EQ(3u, list.compatibleFeatures.size());
}

TEST(CompatibleFeatures, ParsedEntriesAreAllKept) {
    Doc doc(R"({"system": {"compatibleFeatures": [{"id": 0}, {"id": 0}]}})");
    QoSystem system(doc.node(), "system");
    QoCompatibleFeaturesWrapper* list = nullptr;
    ASSERT_TRUE(system.getCompatibleFeatures(&list));
    // Parsing keeps both entries with id 0, whereas adding by id would have merged them. A search
    // then gives the first match, place 0.
    EXPECT_EQ(2u, list->compatibleFeatures.size());
    QoCompatibleFeatures out;
    EXPECT_EQ(0, list->searchQoCompatibleFeaturesById(0, out));
    // An empty array and an absent key end alike: the list object exists and has no elements, so
    // the member can be used without a null check.
    for (const char* text : {R"({"system": {"compatibleFeatures": []}})", R"({"system": {}})"}) {
        Doc other(text);
        QoSystem empty(other.node(), "system");
        EXPECT_TRUE(empty.compatibleFeatures->compatibleFeatures.empty()) << text;
    }
}

TEST(CompatibleFeatures, CopyValidIntoAnEmptyList) {
    QoCompatibleFeaturesWrapper source = threeFeatures();
    // Lowers one flag deep inside the third entry, so that only id 2 may come out without
    // "enabled".
    source.compatibleFeatures[2]->compatibleFeature->setEnabledValid(false);
    QoCompatibleFeaturesWrapper dest;
    source.copyValid(dest);
    std::string text;
    dest.toJson(text);
    // Within an entry the key order is fixed: compatibleFeature before id, and enabled before
    // feature, although the helper sets them the other way round.
    EXPECT_EQ(R"({"compatibleFeatures":[)"
              R"({"compatibleFeature":{"enabled":true,"feature":"SpareIOFeature"},"id":0},)"
              R"({"compatibleFeature":{"enabled":true,"feature":"SpareIOFeature"},"id":1},)"
              R"({"compatibleFeature":{"feature":"SpareIOFeature"},"id":2}]})",
              text);
    // Invalidating never removes elements, so three empty objects remain and the length of the
    // list is kept.
    source.setInvalidAll();
    // The string still holds the earlier output; toJson replaces it and does not append.
    source.toJson(text);
    EXPECT_EQ(R"({"compatibleFeatures":[{},{},{}]})", text);
    // A single list entry is written without a key around it, unlike the nodes that put their name
    // in front.
    EXPECT_EQ("{}", jsonOf(QoCompatibleFeatures()));
}

// ---------------------------------------------------------------- passcodes

TEST(PrivateNode, ChildSettersCopyIntoTheHeldPasscodes) {
    QoPrivateNode node;
    QoPasscode expert;
    expert.setPin("4321");
    node.setExpert(expert);
    EXPECT_EQ(R"({"privateNode":{"expert":{"pin":"4321"}}})", jsonOf(node));
    QoPasscode notValid;
    // Leaves a text in the passcode with its valid flag down.
    notValid.pin.m_data = "0000";
    node.basic->setPin("1111");
    // Replaces the valid 1111 by a pin that is not valid. The child itself becomes flagged, which
    // is why basic is written as an empty object.
    node.setBasic(notValid);
    node.setWifiValid(true);
    EXPECT_EQ(R"({"privateNode":{"basic":{},"expert":{"pin":"4321"},"wifi":{}}})", jsonOf(node));
    EXPECT_EQ("basic", node.basic->getJsonWord());
    // Written on its own, the child puts its held name in front, so it must have kept "expert"
    // through the setter.
    EXPECT_EQ(R"({"expert":{"pin":"4321"}})", jsonOf(*node.expert));
}

TEST(PrivateNode, ParsingLeavesAbsentPasscodesEmpty) {
    Doc doc(R"({"privateNode": {"wifi": {"pin": "secret"}}})");
    QoPrivateNode node(doc.node(), "privateNode");
    QoPasscode* wifi = nullptr;
    ASSERT_TRUE(node.getWifi(&wifi));
    std::string pin;
    EXPECT_TRUE(wifi->getPin(&pin));
    EXPECT_EQ("secret", pin);
    // Absent passcodes are not flagged, but their objects exist with the right name and can be
    // filled later.
    EXPECT_FALSE(node.getBasic(nullptr) || node.getExpert(nullptr));
    EXPECT_EQ("expert", node.expert->getJsonWord());
}

TEST(PrivateNode, CopiesOfChildren) {
    QoPrivateNode source;
    // Sets the pin inside the child only. The parent's flag for basic stays down, and the two
    // copies below treat that case differently.
    source.basic->setPin("1");
    source.setExpertValid(true);
    source.expert->setPin("2");
    QoPrivateNode viaValid;
    // Skips basic as a whole, because the parent's flag decides whether a child is looked at, not
    // the valid pin inside it.
    source.copyValid(viaValid);
    EXPECT_EQ(R"({"privateNode":{"expert":{"pin":"2"}}})", jsonOf(viaValid));
    QoPrivateNode viaAll;
    source.copyAll(viaAll);
    viaAll.setBasicValid(true);  // copyAll took the unflagged child's fields too
    EXPECT_EQ(R"({"privateNode":{"basic":{"pin":"1"},"expert":{"pin":"2"}}})", jsonOf(viaAll));
}

TEST(UserAccess, ParseInvalidateAndCopy) {
    Doc doc(R"({"userAccess": {"changeExpertPin": {"pin": "77"}}})");
    QoUserAccess access(doc.node(), "userAccess");
    EXPECT_TRUE(access.getChangeExpertPin(nullptr));
    EXPECT_FALSE(access.getPasscode(nullptr) || access.getChangeBasicPin(nullptr));
    QoUserAccess dest;
    // Flagged beforehand and absent in the source, so copyValid has to leave it standing as an
    // empty object.
    dest.setPasscodeValid(true);
    access.copyValid(dest);
    EXPECT_EQ(R"({"userAccess":{"passcode":{},"changeExpertPin":{"pin":"77"}}})", jsonOf(dest));
    access.setInvalidAll();
    EXPECT_EQ(R"({"userAccess":{}})", jsonOf(access));
    // The flag that was lowered belongs to the parent; the pin inside the child is still valid.
    EXPECT_TRUE(access.changeExpertPin->getPin(nullptr));
}

// ---------------------------------------------------------------- commands and parameters

TEST(Commands, RequestsAndCommands) {
    QoSystemCommandRequest request;
    request.setReboot(QoSystemCommandRequest::kRebootFACTORY_RESET);
    EXPECT_EQ(R"({"systemCommandRequest":{"reboot":"FACTORY_RESET"}})", jsonOf(request));
    EXPECT_STREQ("SHUTING_DOWN",
                 QoSystemCommandRequest::getReboot_statusStr(QoSystemCommandRequest::kReboot_statusSHUTING_DOWN));

    Doc doc(R"({"command": {"cmdID": 7}})");
    QoCommand command(doc.node(), "command");
    int id = 0;
    EXPECT_TRUE(command.getCmdID(&id));
    EXPECT_EQ(7, id);
    // The absent key leaves the field not valid and at its initial None, which is a different
    // thing from the error enumerator.
    EXPECT_FALSE(command.getStatus(nullptr));
    EXPECT_EQ(QoCommand::kStatusNone, command.status.m_data);
    EXPECT_STREQ("error", QoCommand::getStatusStr(static_cast<QoCommand::statusEnum>(9)));
}

TEST(Parameters, UpdateAndReset) {
    Doc doc(R"({"parameterUpdate": {"pid": 12, "value": "5"}})");
    QoParameterUpdate update(doc.node(), "parameterUpdate");
    EXPECT_FALSE(update.getEt(nullptr) || update.getDeviceAddress(nullptr));
    // What was parsed comes out again as it was: the two absent members do not appear as empty or
    // default values.
    EXPECT_EQ(R"({"parameterUpdate":{"pid":12,"value":"5"}})", jsonOf(update));

    QoParameterReset reset;
    reset.setResetAll(true);
    // Lowered so that the two parses can be told apart: the equal value must leave it down, the
    // differing one must raise it.
    reset.resetAll.m_changed = false;
    Doc same(R"({"parameterReset": {"resetAll": true}})");
    reset.searchParse(same.node());
    EXPECT_FALSE(reset.resetAll.m_changed);
    Doc other(R"({"parameterReset": {"resetAll": false}})");
    reset.searchParse(other.node());
    EXPECT_TRUE(reset.resetAll.m_changed);
    // Starts as true so that the parsed false has to be written by the getter.
    bool all = true;
    EXPECT_TRUE(reset.getResetAll(&all));
    EXPECT_FALSE(all);
}

}  // namespace
