// The performance document: QoPerformance reads and writes the node it is given bare, its
// members find themselves by their keys, and the zones are a list of their own.
#include "../json_obj/test_util.h"
#include "qo_json_obj_all.h"

namespace {

// Getters take nullptr when the caller wants only the valid flag, so they serve here as presence
// checks for the members.
TEST(Performance, ReadsItsMembersAtTheTopOfTheNodeGiven) {
    Doc doc(R"({"perfCommand": {"command": "restart"}, "perfSystem": {"humidityOutdoor": 40}})");
    QoPerformance performance(doc.node(), "performance");
    EXPECT_TRUE(performance.getPerfSystem(nullptr));
    EXPECT_TRUE(performance.getPerfCommand(nullptr));
    EXPECT_FALSE(performance.getPerfDCM(nullptr) || performance.getPerfIU(nullptr) ||
                 performance.getPerfZones(nullptr) || performance.getPerfSC(nullptr) || performance.getPerfOU(nullptr));
    // A member absent from the document still has its child object, already named, so the pointer
    // can be followed while the flag is clear.
    EXPECT_EQ("perfOU", performance.perfOU->getJsonWord());
    // The input has perfCommand first, yet perfSystem is written first: output follows the class's
    // key order, not the order read, and leaves out members whose flag is clear.
    EXPECT_EQ(R"({"perfSystem":{"humidityOutdoor":40},"perfCommand":{"command":"restart"}})", jsonOf(performance));

    // One level down, under its own key, it finds nothing.
    Doc nested(R"({"performance": {"perfSystem": {"humidityOutdoor": 40}}})");
    // The name passed in is not used to step down into the node, so perfSystem one level deeper
    // stays unseen.
    QoPerformance wrapped(nested.node(), "performance");
    EXPECT_EQ("{}", jsonOf(wrapped));
    EXPECT_FALSE(wrapped.getPerfSystem(nullptr));
}

TEST(Performance, MemberWithoutKnownKeysIsFlaggedAndWrittenEmpty) {
    // The key perfSystem alone sets the member's flag. Its only content, humidity, is not a key
    // the child knows (humidityOutdoor is), so the child comes out as an empty object.
    Doc doc(R"({"perfSystem": {"humidity": 40}})");
    QoPerformance performance(doc.node(), "");
    EXPECT_EQ(R"({"perfSystem":{}})", jsonOf(performance));
}

TEST(Performance, ChildFlagsDecideWhatIsWritten) {
    QoPerformance performance;
    // The address 0x1 is a marker that is never dereferenced. It shows that a getter returning
    // false leaves the caller's pointer as it was, so callers must test the result first.
    QoPerformanceZonesWrapper* zones = reinterpret_cast<QoPerformanceZonesWrapper*>(0x1);
    EXPECT_FALSE(performance.getPerfZones(&zones));
    EXPECT_EQ(reinterpret_cast<QoPerformanceZonesWrapper*>(0x1), zones);
    EXPECT_NE(nullptr, performance.perfZones.get());

    // Setting a child flags it even when it holds nothing, which is why perfOU later appears as an
    // empty object.
    performance.setPerfOU(QoPerformanceOU());
    EXPECT_TRUE(performance.getPerfOU(nullptr));
    QoPerformanceSystem system;
    system.setHumidityOutdoor(55);
    performance.setPerfSystem(system);
    EXPECT_EQ(R"({"perfSystem":{"humidityOutdoor":55},"perfOU":{}})", jsonOf(performance));
    performance.setInvalidAll();
    EXPECT_EQ("{}", jsonOf(performance));
    // Only the flag is set again, yet 55 comes back: setInvalidAll cleared the flags of the
    // performance object itself and did not reach into the child's value or the child's own flag.
    performance.setPerfSystemValid(true);
    EXPECT_EQ(R"({"perfSystem":{"humidityOutdoor":55}})", jsonOf(performance));
}

TEST(Performance, CopyAllTakesEveryFlagAndEveryChild) {
    Doc doc(R"({"perfSC": {"demandFan": 3}, "perfZones": [{"id": 1}]})");
    QoPerformance source(doc.node(), "");
    QoPerformance dest;
    QoPerformanceDCM dcm;
    dcm.setStatusFreeze(true);
    // The destination starts with a flagged perfDCM that the source lacks, so the copy has
    // something to clear.
    dest.setPerfDCM(dcm);
    source.copyAll(dest);
    EXPECT_EQ(R"({"perfZones":[{"id":1}],"perfSC":{"demandFan":3}})", jsonOf(dest));
    // Raising the flag again shows that the child was replaced too: statusFreeze is gone and
    // perfDCM is written empty.
    dest.setPerfDCMValid(true);
    EXPECT_EQ(R"({"perfDCM":{},"perfZones":[{"id":1}],"perfSC":{"demandFan":3}})", jsonOf(dest));
}

TEST(Performance, ASecondParseEmptiesAnAbsentMemberAndKeepsItsFlag) {
    Doc first(R"({"perfSC": {"demandFan": 3}})");
    QoPerformance performance(first.node(), "");
    Doc second(R"({"perfIU": {"speedFan": 2}})");
    // Parsing into a used object does not reset it. perfSC is missing from the second document, so
    // its demandFan is dropped, but its flag from the first parse stays and it is still written.
    performance.searchParse(second.node());
    EXPECT_EQ(R"({"perfIU":{"speedFan":2},"perfSC":{}})", jsonOf(performance));
}

// The factory gives "performance" the whole document, where its members are not found.
TEST(Performance, FactoryRowsOfThePerformanceDocument) {
    QoJsonObjFactory factory;
    std::shared_ptr<qoJsonObj> object = factory.makeObj(R"({"performance": {"perfSystem": {"humidityOutdoor": 1}}})");
    ASSERT_TRUE(object);
    EXPECT_EQ(kPerformanceObj, object->objType);
    EXPECT_EQ("", object->getJsonWord());
    EXPECT_EQ("{}", jsonOf(static_cast<QoPerformance&>(*object)));
    // perfCommand on its own is not a top-level key the factory knows; the result is an object of
    // kind kObjError, not a null pointer.
    object = factory.makeObj(R"({"perfCommand": {"command": "restart"}})");
    EXPECT_EQ(kObjError, object->objType);
}

// ---------------------------------------------------------------- members

TEST(PerformanceCommand, WrittenAsItsOwnDocument) {
    QoPerformanceCommand command;
    EXPECT_EQ(R"({"perfCommand":{}})", jsonOf(command));
    command.setCommand(QoPerformanceCommand::kCommandRestart);
    EXPECT_EQ(R"({"perfCommand":{"command":"restart"}})", jsonOf(command));
    // Enum texts are matched with case. "Restart" is not "restart", so the member takes the error
    // enumerator but still counts as valid and is written as "error".
    Doc doc(R"({"perfCommand": {"command": "Restart"}})");
    QoPerformanceCommand parsed(doc.node(), "perfCommand");
    EXPECT_EQ(R"({"perfCommand":{"command":"error"}})", jsonOf(parsed));
}

TEST(PerformanceEnumTexts, TextsAndValues) {
    // A number without a text of its own, such as 9 here, is turned into "error".
    EXPECT_STREQ("error", QoPerformanceSC::getStatusHumidificationModeStr(
                              static_cast<QoPerformanceSC::statusHumidificationModeEnum>(9)));
    EXPECT_EQ(3, QoPerformanceSC::hashStatusHumidificationMode("both"));
    EXPECT_EQ(QoPerformanceCommand::kCommandError, QoPerformanceCommand::hashCommand("error"));
    EXPECT_EQ(QoPerformanceCommand::kCommandNone, QoPerformanceCommand::hashCommand("none"));
    EXPECT_EQ(QoPerformanceZone::kModeFanError, QoPerformanceZone::hashModeFan("Auto"));
    EXPECT_EQ(QoPerformanceZone::kModeFanAutoCirculate, QoPerformanceZone::hashModeFan("autoCirculate"));
    EXPECT_STREQ("error", QoPerformanceZone::getModeSystemStr(static_cast<QoPerformanceZone::modeSystemEnum>(6)));
    EXPECT_STREQ("heat and cool", QoPerformanceZone::getModeSystemStr(QoPerformanceZone::kModeSystemHeatAndCool));
}

TEST(PerformanceMembers, InitialEnumeratorsAreTheErrorOnes) {
    QoPerformanceSC sc;
    EXPECT_EQ(QoPerformanceSC::kStatusHumidificationModeError, sc.statusHumidificationMode.m_data);
    QoPerformanceZone zone;
    EXPECT_EQ(QoPerformanceZone::kModeSystemError, zone.modeSystem.m_data);
    EXPECT_EQ(QoPerformanceZone::kModeFanError, zone.modeFan.m_data);
    // The command differs from the other enum members here: it starts at none, not at error.
    EXPECT_EQ(QoPerformanceCommand::kCommandNone, QoPerformanceCommand().command.m_data);

    sc.setStatusHumidificationMode(QoPerformanceSC::kStatusHumidificationModeOff);
    sc.setDemandFan(2);
    // Invalidating clears flags only; the last values, off and 2, stay in m_data.
    sc.setInvalidAll();
    EXPECT_EQ(R"({"perfSC":{}})", jsonOf(sc));
    EXPECT_EQ(QoPerformanceSC::kStatusHumidificationModeOff, sc.statusHumidificationMode.m_data);
    EXPECT_EQ(2, sc.demandFan.m_data);
}

TEST(PerformanceOU, CopyAllLeavesNotValidWhatIsNotValidHere) {
    QoPerformanceOU source;
    source.setPowerFan(150.0);
    // Writing m_data directly bypasses the setter, so the value changes while the flag stays
    // clear.
    source.speedFan.m_data = 7;  // not valid
    QoPerformanceOU dest;
    dest.setSpeedFan(3);
    dest.setDemandCooling(1);
    source.copyAll(dest);
    EXPECT_EQ(R"({"perfOU":{"powerFan":150.0}})", jsonOf(dest));
    // The raw 7 replaced the destination's 3 although neither side now reports the member as
    // valid: copyAll carries value and flag together.
    EXPECT_EQ(7, dest.speedFan.m_data);
}

// ---------------------------------------------------------------- zones

TEST(PerformanceZones, ZoneAndEntryDocuments) {
    // A zone written alone is wrapped as a one-entry list, so the text has the same shape as a
    // perfZones document.
    EXPECT_EQ(R"({"perfZones":[{"perfZone":{}}]})", jsonOf(QoPerformanceZone()));
    QoPerformanceZones entry;
    entry.setId(1);
    QoPerformanceZone zone;
    zone.setDemandAC(1);
    entry.setPerfZone(zone);
    EXPECT_EQ(R"({"perfZone":{"demandAC":1},"id":1})", jsonOf(entry));
}

}  // namespace
