// The fwm node: its twelve children, their flags and how they are parsed, copied and written.
#include <utility>

#include "qo_json_obj_all.h"
#include "../json_obj/test_util.h"

namespace {

// Each child's flag, in member order.
std::vector<bool> flagsOf(const QoFwm& fwm) {
    // Passing nullptr asks each getter for its flag alone. The order matters because tests address
    // flags by index: fwmUI, for example, is number 7.
    return {fwm.getFwmdevimagesInt(nullptr), fwm.getFwmUsbDlInfo(nullptr), fwm.getFwmdownloadinfo(nullptr),
            fwm.getFwmdevupdate(nullptr),    fwm.getFwmversiondetails(nullptr), fwm.getFwmusbupdate(nullptr),
            fwm.getFwminternal(nullptr),     fwm.getFwmUI(nullptr),          fwm.getFwmalarminfo(nullptr),
            fwm.getFwmFiles(nullptr),        fwm.getFwmdevimages(nullptr),   fwm.getFwmAutoOn(nullptr)};
}

// Each child object with the key it must be named by.
std::vector<std::pair<const qoJsonObj*, const char*>> childrenOf(const QoFwm& fwm) {
    // The pointers are borrowed from fwm, so the list must not outlive it or be used after a parse
    // that replaces the children.
    return {{fwm.fwmdevimagesInt.get(), "fwmdevimagesInt"},   {fwm.fwmUsbDlInfo.get(), "fwmUsbDlInfo"},
            {fwm.fwmdownloadinfo.get(), "fwmdownloadinfo"},   {fwm.fwmdevupdate.get(), "fwmdevupdate"},
            {fwm.fwmversiondetails.get(), "fwmversiondetails"}, {fwm.fwmusbupdate.get(), "fwmusbupdate"},
            {fwm.fwminternal.get(), "fwminternal"},           {fwm.fwmUI.get(), "fwmUI"},
            {fwm.fwmalarminfo.get(), "fwmalarminfo"},         {fwm.fwmFiles.get(), "fwmFiles"},
            {fwm.fwmdevimages.get(), "fwmdevimages"},         {fwm.fwmAutoOn.get(), "fwmAutoOn"}};
}

// Vector equality also compares length, so this count has to match the number of flags flagsOf
// returns.
const std::vector<bool> kNone(12, false);

TEST(Fwm, FreshObjectHasTwelveNamedChildrenAndWritesAnEmptyNode) {
    QoFwm fwm("fwm");
    // The children exist from the start, so it is their flags that keep them out of the text.
    EXPECT_EQ(R"({"fwm":{}})", jsonOf(fwm));
    EXPECT_EQ(kNone, flagsOf(fwm));
    for (const auto& child : childrenOf(fwm)) {
        // Fatal, because the next line follows the pointer.
        ASSERT_NE(nullptr, child.first);
        EXPECT_EQ(child.second, child.first->getJsonWord());
    }
}

TEST(Fwm, ParsedChildAloneIsFlaggedAndWrittenBack) {
    Doc doc(R"({"fwm": {"fwmUI": {"flashLED": true}}})");
    QoFwm fwm(doc.node(), "fwm");
    std::vector<bool> expected = kNone;
    // Index 7 is fwmUI in the order of flagsOf. Comparing the whole vector also shows that no
    // other flag was raised.
    expected[7] = true;
    EXPECT_EQ(expected, flagsOf(fwm));
    QoFwmUI* ui = nullptr;
    ASSERT_TRUE(fwm.getFwmUI(&ui));
    bool flash = false;
    EXPECT_TRUE(ui->getFlashLED(&flash));
    EXPECT_TRUE(flash);
    EXPECT_FALSE(ui->getCheck_fw(nullptr));
    EXPECT_EQ(R"({"fwm":{"fwmUI":{"flashLED":true}}})", jsonOf(fwm));
    // Children missing from the document must carry their keys too, or one filled in later would
    // be written under a wrong name.
    for (const auto& child : childrenOf(fwm)) EXPECT_EQ(child.second, child.first->getJsonWord());
}

TEST(Fwm, DocumentWithoutTheNodeKeyLeavesEveryChildUnflaggedButUsable) {
    // The child stands at the top level without the enclosing "fwm", so the parser does not pick
    // it up.
    Doc doc(R"({"fwmUI": {"flashLED": true}})");
    QoFwm fwm(doc.node(), "fwm");
    EXPECT_EQ(kNone, flagsOf(fwm));
    QoFwmUI* ui = nullptr;
    EXPECT_FALSE(fwm.getFwmUI(&ui));
    // For an unflagged child the getter leaves the caller's pointer alone, so a caller has to test
    // the result before following it.
    EXPECT_EQ(nullptr, ui);

    QoFwminternal internal;
    internal.setStop_dl(true);
    fwm.setFwminternal(internal);
    QoFwm copy;
    fwm.copyAll(copy);
    EXPECT_EQ(R"({"fwm":{"fwminternal":{"stop_dl":true}}})", jsonOf(copy));
}

TEST(Fwm, UnflaggingAParsedChildDropsItButKeepsItsFields) {
    Doc doc(R"({"fwm": {"fwmUI": {"flashLED": true}, "fwmAutoOn": {"auto_on": true}}})");
    QoFwm fwm(doc.node(), "fwm");
    // Flag and content are separate: clearing the flag hides the child from the getter and the
    // text, and raising it again brings flashLED back without a new parse.
    fwm.setFwmUIValid(false);
    EXPECT_FALSE(fwm.getFwmUI(nullptr));
    EXPECT_EQ(R"({"fwm":{"fwmAutoOn":{"auto_on":true}}})", jsonOf(fwm));
    EXPECT_TRUE(fwm.fwmUI->getFlashLED(nullptr));
    fwm.setFwmUIValid(true);
    EXPECT_EQ(R"({"fwm":{"fwmUI":{"flashLED":true},"fwmAutoOn":{"auto_on":true}}})", jsonOf(fwm));
}

TEST(Fwm, SetInvalidAllClearsTheFlagsOnly) {
    Doc doc(R"({"fwm": {"fwmUsbDlInfo": {"percentagedownload": 5}, "fwmFiles": [{"id": 1}]}})");
    QoFwm fwm(doc.node(), "fwm");
    // At this level the call does not reach into the children. That is why percentagedownload 5
    // and the file with id 1 reappear once their flags are raised.
    fwm.setInvalidAll();
    EXPECT_EQ(kNone, flagsOf(fwm));
    EXPECT_EQ(R"({"fwm":{}})", jsonOf(fwm));
    fwm.setFwmUsbDlInfoValid(true);
    fwm.setFwmFilesValid(true);
    EXPECT_EQ(R"({"fwm":{"fwmUsbDlInfo":{"percentagedownload":5},"fwmFiles":[{"id":1}]}})", jsonOf(fwm));
}

// The destination starts with a flagged fwmUI and an old path, both of which have to vanish. A
// copy that merged instead of replacing would leave the path beside progress 10 or keep the fwmUI
// flag up.
TEST(Fwm, CopyAllCopiesTheTwelveFlagsExactly) {
    Doc doc(R"({"fwm": {"fwmdevupdate": {"progress": 10}, "fwmAutoOn": {}, "fwmdevimagesInt": {}}})");
    QoFwm source(doc.node(), "fwm");
    QoFwm dest;
    QoFwmUI ui;
    ui.setFlashLED(true);
    dest.setFwmUI(ui);
    QoFwmdevupdate update;
    update.setPath("/vum/fw/old");
    dest.setFwmdevupdate(update);
    source.copyAll(dest);
    EXPECT_EQ(flagsOf(source), flagsOf(dest));
    EXPECT_EQ(R"({"fwm":{"fwmdevimagesInt":{"binary":[]},"fwmdevupdate":{"progress":10},"fwmAutoOn":{}}})",
              jsonOf(dest));
    // The unflagged child was copied too: flagging it shows the source's empty fields.
    dest.setFwmUIValid(true);
    EXPECT_FALSE(dest.fwmUI->getFlashLED(nullptr));
}

TEST(Fwm, CopyValidLeavesChildrenUnflaggedInTheSourceAlone) {
    Doc doc(R"({"fwm": {"fwmdevupdate": {"progress": 10}}})");
    QoFwm source(doc.node(), "fwm");
    source.fwmUI->setFlashLED(false);  // held, but not flagged
    QoFwm dest;
    QoFwmUI ui;
    ui.setFlashLED(true);
    dest.setFwmUI(ui);
    QoFwmdevupdate update;
    update.setPath("/vum/fw/a");
    dest.setFwmdevupdate(update);
    // Remembered to show that copyValid fills the existing child, so a pointer to it stays good
    // across the call.
    QoFwmdevupdate* held = dest.fwmdevupdate.get();
    source.copyValid(dest);
    EXPECT_EQ(held, dest.fwmdevupdate.get());  // written into, not replaced
    // The path was not valid in the source and survives next to the copied progress. The fwmUI
    // value stays true, since the false held by the source was not flagged.
    EXPECT_EQ(R"({"fwm":{"fwmdevupdate":{"path":"/vum/fw/a","progress":10},"fwmUI":{"flashLED":true}}})",
              jsonOf(dest));
}

TEST(Fwm, SettingAChildKeepsItsKey) {
    QoFwm fwm;
    // Both objects are built under foreign names on purpose. The parent looks children up and
    // writes them by fixed keys, so the name of the object passed in must not win.
    QoFwmUI ui("someOtherName");
    ui.setCheck_fw(true);
    fwm.setFwmUI(ui);
    QoFwmFilesWrapper files("list");
    files.addQoFwmFiles(4);
    fwm.setFwmFiles(files);
    EXPECT_EQ(R"({"fwm":{"fwmUI":{"check_fw":true},"fwmFiles":[{"id":4}]}})", jsonOf(fwm));
    EXPECT_EQ("fwmUI", fwm.fwmUI->getJsonWord());
    EXPECT_EQ("fwmFiles", fwm.fwmFiles->getJsonWord());
}

TEST(Fwm, ParsingAgainReplacesEveryChild) {
    Doc first(R"({"fwm": {"fwmUI": {"flashLED": true}}})");
    QoFwm fwm(first.node(), "fwm");
    // Kept for comparing addresses later. Code holding such a child pointer has to fetch it again
    // after a second parse.
    QoFwmUI* before = fwm.fwmUI.get();
    Doc second(R"({"fwm": {"fwmAutoOn": {"auto_on": true}}})");
    fwm.searchParse(second.node());
    // An absent child becomes a fresh object; its flag stays as it was.
    EXPECT_NE(before, fwm.fwmUI.get());
    EXPECT_TRUE(fwm.getFwmUI(nullptr));
    EXPECT_TRUE(fwm.getFwmAutoOn(nullptr));
    // Parsing raises flags but does not lower them, so the absent fwmUI is written as an empty
    // object. Call setInvalidAll first when the old flags should not carry over.
    EXPECT_EQ(R"({"fwm":{"fwmUI":{},"fwmAutoOn":{"auto_on":true}}})", jsonOf(fwm));
}

// A publisher fills the one child it sends; a receiver gets it back through the factory.
TEST(Fwm, PublishedChildComesBackThroughTheFactory) {
    QoFwmdownloadinfoWrapper requests("fwmdownloadinfo");
    // The add call returns the position of the element, which is then used as the index into the
    // list.
    int pos = requests.addQoFwmdownloadinfo(1);
    QoFwmdownloadinfo& request = *requests.fwmdownloadinfo[static_cast<size_t>(pos)];
    request.setSrc("https://files.example/fw.zip");
    request.setDst("/vum/fw/fw.zip");
    request.setDownloadstatus(QoFwmdownloadinfo::kDownloadstatusDL_INIT);
    // Zero has to be set explicitly to be sent: both zeros appear in the text below, while Qid,
    // which was not set, is absent.
    request.setCurrentbytes(0);
    request.setPercentagedownload(0);
    QoFwm out("fwm");
    out.setFwmdownloadinfo(requests);
    std::string text = jsonOf(out);
    EXPECT_EQ(
        R"({"fwm":{"fwmdownloadinfo":[{"currentbytes":0,"src":"https://files.example/fw.zip","dst":"/vum/fw/fw.zip","percentagedownload":0,"downloadstatus":"DL_INIT","id":1}]}})",
        text);

    std::shared_ptr<qoJsonObj> object = QoJsonObjFactory().makeObj(text);
    ASSERT_TRUE(object);
    // This check guards the static_cast below, which does not verify the type itself.
    ASSERT_EQ(kFwmObj, object->objType);
    auto& in = static_cast<QoFwm&>(*object);
    QoFwmdownloadinfoWrapper* list = nullptr;
    ASSERT_TRUE(in.getFwmdownloadinfo(&list));
    QoFwmdownloadinfo found;
    EXPECT_EQ(0, list->searchQoFwmdownloadinfoById(1, found));
    // Starts at a different value than the expected one, so the test passes just when the getter
    // really writes DL_INIT.
    QoFwmdownloadinfo::downloadstatusEnum status = QoFwmdownloadinfo::kDownloadstatusError;
    EXPECT_TRUE(found.getDownloadstatus(&status));
    EXPECT_EQ(QoFwmdownloadinfo::kDownloadstatusDL_INIT, status);
}

}  // namespace
