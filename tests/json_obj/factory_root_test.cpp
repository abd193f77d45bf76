// The object factory and the root node.
#include "qo_json_obj_all.h"
#include "qo_json_obj_visit.h"
#include "test_util.h"

namespace {

// The factory is a temporary destroyed at the end of this statement, so the tests use each object
// after its factory is gone.
std::shared_ptr<qoJsonObj> make(const std::string& text) { return QoJsonObjFactory().makeObj(text); }

// Dereferences the pointer unchecked, so a caller must first rule out the null that an empty
// document gives. The lambda is generic so that the visitor can hand it the object as its concrete
// class, and the text includes the object's own key, as in {"command":{}}.
std::string written(const std::shared_ptr<qoJsonObj>& object) {
    std::string text;
    qo_json_obj_visit(*object, [&text](auto& o) { o.toJson(text); });
    return text;
}

// One expected result: the key put in the document, the number of the resulting objType, and the
// word the object reports. Key and word are separate because they can differ: rgwConfig reports
// configSec and urls reports urlsSec. The kind is a plain number, so renumbering the enum fails
// the table. The key also becomes the test's name, so it must be unique and hold only characters
// googletest accepts there.
struct FactoryRow {
    const char* key;
    int kind;
    const char* name;
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// FactoryRow. Without it a failing row would be printed as raw bytes.
void PrintTo(const FactoryRow& row, std::ostream* out) { *out << row.key; }

class FactoryKeys : public testing::TestWithParam<FactoryRow> {};

// The key table, typed from the table of keys, kinds and names.
INSTANTIATE_TEST_SUITE_P(
    Table, FactoryKeys,
    testing::Values(FactoryRow{"system", 76, "system"}, FactoryRow{"interfaces", 52, "interfaces"},
                    FactoryRow{"logs", 61, "logs"}, FactoryRow{"devices", 23, "devices"},
                    FactoryRow{"nmDbusNotifications", 63, "nmDbusNotifications"}, FactoryRow{"fwm", 25, "fwm"},
                    FactoryRow{"usb", 67, "usb"}, FactoryRow{"centerButton", 57, "centerButton"},
                    FactoryRow{"nmVumwifi", 64, "nmVumwifi"}, FactoryRow{"resetVum", 66, "resetVum"},
                    FactoryRow{"command", 10, "command"}, FactoryRow{"performance", 114, ""},
                    FactoryRow{"perfSystem", 109, "perfSystem"}, FactoryRow{"perfSC", 110, "perfSC"},
                    FactoryRow{"perfDCM", 113, "perfDCM"}, FactoryRow{"perfIU", 112, "perfIU"},
                    FactoryRow{"perfOU", 111, "perfOU"}, FactoryRow{"perfZones", 108, "perfZones"},
                    FactoryRow{"ledErrorType", 128, "ledErrorType"}, FactoryRow{"userAccess", 105, "userAccess"},
                    FactoryRow{"parameterUpdate", 72, "parameterUpdate"},
                    FactoryRow{"parameterReset", 71, "parameterReset"},
                    FactoryRow{"privateNode", 69, "privateNode"}, FactoryRow{"version", 68, "version"},
                    FactoryRow{"rgw", 116, "rgw"}, FactoryRow{"rgwConfig", 118, "configSec"},
                    FactoryRow{"rgwCommand", 117, "command"}, FactoryRow{"rgwDiagnostics", 119, "diagnostics"},
                    FactoryRow{"rgwStatus", 121, "status"}, FactoryRow{"serverAssigned", 124, "serverAssigned"},
                    FactoryRow{"identities", 122, "identities"}, FactoryRow{"token", 125, "token"},
                    FactoryRow{"urls", 126, "urlsSec"}, FactoryRow{"dlm", 130, "dlm"},
                    FactoryRow{"remoteStatus", 127, "remoteStatus"},
                    FactoryRow{"systemCommandRequest", 132, "systemCommandRequest"},
                    FactoryRow{"vumLog", 91, "vumLog"},
                    FactoryRow{"connectionManagement", 95, "connectionManagement"},
                    FactoryRow{"errorRecovery", 134, "errorRecovery"}),
    [](const testing::TestParamInfo<FactoryRow>& info) { return std::string(info.param.key); });

TEST_P(FactoryKeys, EachKeyMakesItsClassUnderItsName) {
    const FactoryRow& row = GetParam();
    // The row with key fwm gives {"fwm":{}}: one known key with an empty value, which is enough to
    // choose the class.
    std::shared_ptr<qoJsonObj> object = make(std::string("{\"") + row.key + "\":{}}");
    ASSERT_TRUE(object);
    EXPECT_EQ(row.kind, static_cast<int>(object->objType));
    EXPECT_EQ(row.name, object->getJsonWord());
}

TEST(Factory, SingleKeyGivesTheParsedObject) {
    std::shared_ptr<qoJsonObj> object = make(R"({"centerButton": {"status": "singleClick"}})");
    ASSERT_TRUE(object);
    ASSERT_EQ(kCenterButtonObj, object->objType);
    // The static_cast checks nothing at run time, so the fatal assertion on objType has to come
    // before it.
    auto* button = static_cast<QoCenterButton*>(object.get());
    EXPECT_EQ("centerButton", button->getJsonWord());
    // Starts at a value other than the expected one, so the comparison below proves that getStatus
    // wrote through the pointer.
    QoCenterButton::statusEnum status = QoCenterButton::kStatusUnknown;
    EXPECT_TRUE(button->getStatus(&status));
    EXPECT_EQ(QoCenterButton::kStatusSingleClick, status);
}

// An empty value under a known key still makes an object, while a document with no keys makes a
// null pointer rather than the error object.
TEST(Factory, EmptyNodeAndEmptyDocument) {
    std::shared_ptr<qoJsonObj> command = make(R"({"command": {}})");
    ASSERT_TRUE(command);
    ASSERT_EQ(kCommandObj, command->objType);
    EXPECT_EQ(R"({"command":{}})", written(command));
    EXPECT_FALSE(make("{}"));
    EXPECT_FALSE(make(" { } "));
}

// Failure comes back as a real object, so a non-null result does not mean success and callers must
// look at objType. Keys match whole and by case, which is why System and systemx fail, and an
// array is refused even when an element holds a known key.
TEST(Factory, BadTextAndUnknownKeysGiveTheErrorObject) {
    for (const char* text : {"", "not json", "{\"a\":", "{\"System\": {}}", "{\"nothing\": 1}",
                             "{\"systemx\": {}}", "[{\"system\": {}}]"}) {
        std::shared_ptr<qoJsonObj> object = make(text);
        ASSERT_TRUE(object) << text;
        EXPECT_EQ(kObjError, object->objType) << text;
        EXPECT_EQ("@error", object->getJsonWord()) << text;
    }
}

TEST(Factory, TwoOrMoreKeysGiveTheRoot) {
    std::shared_ptr<qoJsonObj> object = make(R"({"centerButton": {}, "command": {}})");
    ASSERT_TRUE(object);
    ASSERT_EQ(kRootObj, object->objType);
    auto* root = static_cast<QoRoot*>(object.get());
    // Passing null asks only for the flag, with no child handed back.
    EXPECT_TRUE(root->getCenterButton(nullptr));
    EXPECT_TRUE(root->getCommand(nullptr));
    EXPECT_FALSE(root->getSystem(nullptr));
    EXPECT_FALSE(root->getDevices(nullptr));
    EXPECT_EQ("system", root->system->getJsonWord());  // present, empty, not flagged
    EXPECT_EQ(R"({"centerButton":{},"command":{}})", written(object));
}

TEST(Factory, TheResultOutlivesTheText) {
    std::shared_ptr<qoJsonObj> object;
    {
        std::string text = R"({"version": {"schemaVersion": "3.1"}})";
        object = make(text);
        // Overwrites the characters before the string is destroyed, so an object that still
        // pointed into the text would write x's instead of 3.1.
        text.assign(text.size(), 'x');
    }
    EXPECT_EQ(R"({"version":{"schemaVersion":"3.1"}})", written(object));
}

// A reader that has parsed the document already hands over its tree: the same object as from
// the text, the tree read but not changed, and the object still whole once the tree is gone.
TEST(Factory, AParsedTreeGivesWhatItsTextGives) {
    for (const char* text : {R"({"centerButton": {"status": "singleClick"}})", R"({"centerButton": {}, "command": {}})",
                             R"({"version": {"schemaVersion": "3.1"}})", "{}", R"({"nothing": 1})",
                             R"([{"system": {}}])", "[]"}) {
        JSONNODE* tree = json_parse(text);
        ASSERT_NE(tree, nullptr) << text;
        // The reference copy is taken before the factory runs, so json_equal can show any change
        // made to the tree.
        JSONNODE* before = json_duplicate(tree);
        std::shared_ptr<qoJsonObj> fromTree = QoJsonObjFactory().makeObj(tree);
        std::shared_ptr<qoJsonObj> fromText = make(text);
        EXPECT_TRUE(json_equal(tree, before)) << text;
        json_delete(before);
        // The tree is deleted before fromTree is examined, so every check below works on an object
        // that must own its data.
        json_delete(tree);
        ASSERT_EQ(!fromTree, !fromText) << text;
        // Both pointers are null here, as for {}, so there is nothing to dereference.
        if (!fromText) continue;
        EXPECT_EQ(fromTree->objType, fromText->objType) << text;
        EXPECT_EQ(fromTree->getJsonWord(), fromText->getJsonWord()) << text;
        // Error objects are compared by kind and word only and are not written out.
        if (fromText->objType != kObjError) {
            EXPECT_EQ(written(fromTree), written(fromText)) << text;
        }
    }
    // The cast selects the tree overload. A null tree gives a null pointer, not the error object.
    EXPECT_FALSE(QoJsonObjFactory().makeObj(static_cast<JSONNODE*>(nullptr)));
}

// ---------------------------------------------------------------- root

TEST(Root, WritesTheDocumentsChildrenInKeyOrder) {
    // The input has command before system and the expected output has them reversed: the root
    // writes in its own fixed order, not the document's.
    Doc doc(R"({"command": {"cmdID": 2}, "system": {"status": {"state": "OPERATION"}}})");
    QoRoot root(doc.node(), "");
    EXPECT_TRUE(root.getSystem(nullptr));
    EXPECT_TRUE(root.getCommand(nullptr));
    int flagged = 0;
    // The getters of the remaining children, listed by hand, so a child added to the root must be
    // added here too. Counting gives the number of stray flags, not their names.
    for (bool flag : {root.getCenterButton(nullptr), root.getLogs(nullptr), root.getPrivateNode(nullptr),
                      root.getParameterReset(nullptr), root.getSystemCommandRequest(nullptr),
                      root.getRemoteStatus(nullptr), root.getUsb(nullptr), root.getRgw(nullptr),
                      root.getNmDbusNotifications(nullptr), root.getDlm(nullptr), root.getVersion(nullptr),
                      root.getUserAccess(nullptr), root.getFwm(nullptr), root.getInterfaces(nullptr),
                      root.getResetVum(nullptr), root.getLedErrorType(nullptr), root.getErrorRecovery(nullptr),
                      root.getSiblings(nullptr), root.getServerAssigned(nullptr), root.getVumLog(nullptr),
                      root.getDevices(nullptr), root.getNmVumwifi(nullptr), root.getParameterUpdate(nullptr),
                      root.getError(nullptr), root.getConnectionManagement(nullptr)}) {
        flagged += flag ? 1 : 0;
    }
    EXPECT_EQ(0, flagged);
    EXPECT_EQ(R"({"system":{"status":{"state":"OPERATION"}},"command":{"cmdID":2}})", jsonOf(root));
}

// The unknown key counts towards the two that select a root, but leaves no trace in the output.
// Alone it would have given the error object.
TEST(Root, UnknownSecondKeyStillGivesARoot) {
    std::shared_ptr<qoJsonObj> object = make(R"({"command": {}, "somethingElse": {}})");
    ASSERT_TRUE(object);
    ASSERT_EQ(kRootObj, object->objType);
    EXPECT_EQ(R"({"command":{}})", written(object));
}

TEST(Root, SetInvalidAllLeavesAnEmptyDocument) {
    Doc doc(R"({"command": {"cmdID": 2}, "version": {}})");
    QoRoot root(doc.node(), "");
    root.setInvalidAll();
    EXPECT_EQ("{}", jsonOf(root));
    // A marker address that is never dereferenced. It shows that the getter leaves the caller's
    // pointer untouched when the flag is false.
    QoCommand* command = reinterpret_cast<QoCommand*>(0x1);
    EXPECT_FALSE(root.getCommand(&command));
    EXPECT_EQ(reinterpret_cast<QoCommand*>(0x1), command);
    // Invalidating cleared the root's flag for the child but neither the child's data nor its
    // inner flags, so raising this one flag brings cmdID 2 back.
    root.setCommandValid(true);
    EXPECT_EQ(R"({"command":{"cmdID":2}})", jsonOf(root));
}

// A flagged child that is a list appears as [] when empty, where an object child appears as {}.
TEST(Root, FlaggedEmptyListIsWrittenAsAnEmptyArray) {
    QoRoot root("");
    root.setDevicesValid(true);
    root.setErrorValid(true);
    EXPECT_EQ(R"({"devices":[],"error":[]})", jsonOf(root));
}

TEST(Root, ParsingTwiceKeepsTheUnionOfFlags) {
    QoRoot root("");
    Doc first(R"({"command": {"cmdID": 2}, "version": {"schemaVersion": "1"}})");
    root.searchParse(first.node());
    Doc second(R"({"resetVum": {"state": "reset"}, "userAccess": {}})");
    // The second parse adds its flags to the earlier ones but replaces the children: version stays
    // flagged, yet its schemaVersion is gone.
    root.searchParse(second.node());
    EXPECT_TRUE(root.getCommand(nullptr) && root.getVersion(nullptr) && root.getResetVum(nullptr) &&
                root.getUserAccess(nullptr));
    // The children of keys absent from the second document are new and empty.
    EXPECT_EQ(R"({"version":{},"userAccess":{},"resetVum":{"state":"reset"},"command":{}})", jsonOf(root));
}

TEST(Root, CopiesFollowTheFlags) {
    Doc doc(R"({"command": {"cmdID": 2}, "version": {"schemaVersion": "1"}})");
    QoRoot source(doc.node(), "");
    // Clears only the flag; the schemaVersion stays in the source, which is what tells the two
    // copies apart below.
    source.setVersionValid(false);
    QoRoot valid("");
    valid.setResetVumValid(true);
    // Copies the flagged children and leaves the target's other flags alone, so resetVum survives
    // beside command.
    source.copyValid(valid);
    EXPECT_EQ(R"({"resetVum":{},"command":{"cmdID":2}})", jsonOf(valid));
    QoRoot all("");
    all.setResetVumValid(true);
    // Takes over the flags as well as the data, so the target's own resetVum flag is lost and
    // version arrives unflagged.
    source.copyAll(all);
    EXPECT_EQ(R"({"command":{"cmdID":2}})", jsonOf(all));
    all.setVersionValid(true);  // copied although its flag was false
    EXPECT_EQ(R"({"version":{"schemaVersion":"1"},"command":{"cmdID":2}})", jsonOf(all));
}

}  // namespace
