// What is particular to the nodes with plain fields: the image source, the UI requests,
// auto-on, the device update, the internal state, and the dlm and usb nodes.
#include "qo_json_obj_all.h"
#include "../json_obj/test_util.h"

namespace {

// ---------------------------------------------------------------- field rules

TEST(FieldRules, SetterMarksChangedOnceAndValiditySetterClearsBoth) {
    // One field goes through set, taken up, set again, withdrawn and made valid again. Each step
    // starts from the flags the step before left, so the calls cannot be reordered on their own.
    QoFwmUI ui;
    ui.setFlashLED(true);
    EXPECT_TRUE(ui.flashLED.m_valid);
    EXPECT_TRUE(ui.flashLED.m_changed);
    ui.flashLED.m_changed = false;  // as if the change had been taken up
    // The field already holds a valid true, so this call must leave m_changed at the false written
    // by hand above. A setter that raised the flag on every call would fail here.
    ui.setFlashLED(true);
    EXPECT_FALSE(ui.flashLED.m_changed);
    ui.setFlashLED(false);
    EXPECT_TRUE(ui.flashLED.m_changed);
    // The change from true to false has just raised m_changed, so this call has both flags to
    // clear.
    ui.setFlashLEDValid(false);
    EXPECT_FALSE(ui.flashLED.m_valid);
    EXPECT_FALSE(ui.flashLED.m_changed);
    // A field that is not valid loses its key altogether; it is not written as null or false. The
    // enclosing objects are still written.
    EXPECT_EQ(R"({"fwm":{"fwmUI":{}}})", jsonOf(ui));
    // Valid again with the value it kept.
    ui.setFlashLEDValid(true);
    // Going from not valid to valid counts as a change even though the held value, false, is the
    // same as before.
    EXPECT_TRUE(ui.flashLED.m_changed);
    EXPECT_EQ(R"({"fwm":{"fwmUI":{"flashLED":false}}})", jsonOf(ui));
}

TEST(FieldRules, DefaultsAreNotValidValues) {
    QoFwmAutoOn autoOn;
    EXPECT_EQ(R"({"fwm":{"fwmAutoOn":{}}})", jsonOf(autoOn));
    EXPECT_FALSE(autoOn.auto_on.m_data);
    QoFwminternal internal;
    // False must count as a real value. A setter that compared only the values, without looking at
    // validity, could miss this call on a field whose default is false.
    internal.setStop_dl(false);
    EXPECT_TRUE(internal.stop_dl.m_changed);
    EXPECT_EQ(R"({"fwm":{"fwminternal":{"stop_dl":false}}})", jsonOf(internal));

    // Both columns are int so that fields of different enumeration types and plain integers fit
    // into one table.
    struct Default {
        int value;
        int expected;
    };
    // The objects are temporaries, so the table keeps copies of their numbers. The defaults are
    // not uniform: many fields start at their error value, but the image source starts at unknown
    // and the usb node at disconnected and fwm.
    const Default defaults[] = {
        {QoFwmimageSource().source.m_data, QoFwmimageSource::kSourceUnknown},
        {QoFwmUI().result.m_data, QoFwmUI::kResultError},
        {QoFwmdevupdate().status.m_data, QoFwmdevupdate::kStatusError},
        {QoFwminternal().fwm_state.m_data, QoFwminternal::kFwm_stateError},
        {QoUsb().state.m_data, QoUsb::kStateDisconnected},
        {QoUsb().mode.m_data, QoUsb::kModeFwm},
        {QoFwmFiles().deviceType.m_data, QoFwmFiles::kDeviceTypeError},
        {QoFwmdownloadinfo().downloadstatus.m_data, QoFwmdownloadinfo::kDownloadstatusError},
        {QoFwmversiondetails().input.m_data, QoFwmversiondetails::kInputError},
        {QoFwmusbupdate::packagedetailsStruct().deviceType.m_data, QoFwmusbupdate::kDeviceTypeError},
        {QoFwmalarminfo::alarminfoStruct().tstat_alarm_code.m_data, QoFwmalarminfo::kTstat_alarm_codeError},
        {QoFwmdevimagesInt::binaryStruct().input.m_data, QoFwmdevimagesInt::kInputError},
        {QoFwmUsbDlInfo().percentagedownload.m_data, -1},
        {QoFwmdevupdate().progress.m_data, -1},
    };
    // The row number goes into the message because a failure would otherwise show two bare
    // integers. Rows count from 0, so row 12 is percentagedownload.
    for (size_t i = 0; i < sizeof defaults / sizeof defaults[0]; ++i) {
        EXPECT_EQ(defaults[i].expected, defaults[i].value) << "row " << i;
    }
}

TEST(FieldRules, NoFieldHasALimit) {
    // The log is the only thing checked: 250, -3 and 150 are no percentages, yet the setters must
    // take them without a line. What the fields hold afterwards is not tested here.
    std::string log = logOf([] {
        QoFwmdevupdate update;
        update.setProgress(250);
        update.setProgress(-3);
        QoFwmUsbDlInfo info;
        info.setPercentagedownload(150);
    });
    EXPECT_EQ("", log);
}

// hashX and getXStr of every enumeration of the family: exact texts, anything else the last value.
TEST(FieldRules, EnumerationTexts) {
    EXPECT_EQ(QoFwmimageSource::kSourceJEKUI, QoFwmimageSource::hashSource("JEKUI"));
    EXPECT_EQ(QoFwmimageSource::kSourceUnknown, QoFwmimageSource::hashSource("unknown"));
    // One capital letter makes the text unknown, so it gives the error value, while the lower-case
    // text above is an enumerator of its own.
    EXPECT_EQ(QoFwmimageSource::kSourceError, QoFwmimageSource::hashSource("Unknown"));
    EXPECT_EQ(QoFwmimageSource::kSourceError, QoFwmimageSource::hashSource("error"));
    EXPECT_STREQ("YOL", QoFwmimageSource::getSourceStr(QoFwmimageSource::kSourceYOL));
    // The cast numbers, 7 here and -1 for the status below, show that the text getter answers
    // "error" when a number has no other text.
    EXPECT_STREQ("error", QoFwmimageSource::getSourceStr(static_cast<QoFwmimageSource::sourceEnum>(7)));
    EXPECT_EQ(QoFwmUI::kResultRESETTING_CONTROL_CENTER, QoFwmUI::hashResult("RESETTING_CONTROL_CENTER"));
    EXPECT_EQ(QoFwmUI::kResultError, QoFwmUI::hashResult(""));
    EXPECT_STREQ("DEMAND_ON_HOLD", QoFwmUI::getResultStr(QoFwmUI::kResultDEMAND_ON_HOLD));
    EXPECT_EQ(QoFwmdevupdate::kStatusFIRMWARE_UPDATE_FAILED, QoFwmdevupdate::hashStatus("FIRMWARE_UPDATE_FAILED"));
    EXPECT_STREQ("error", QoFwmdevupdate::getStatusStr(static_cast<QoFwmdevupdate::statusEnum>(-1)));
    EXPECT_EQ(QoFwminternal::kFwm_stateFWM_HISTORY, QoFwminternal::hashFwm_state("FWM_HISTORY"));
    EXPECT_STREQ("FWM_USBDNLD", QoFwminternal::getFwm_stateStr(QoFwminternal::kFwm_stateFWM_USBDNLD));
    EXPECT_EQ(QoFwmalarminfo::kTstat_alarm_codeFACTORY_RESET, QoFwmalarminfo::hashTstat_alarm_code("FACTORY_RESET"));
    EXPECT_EQ(QoFwmdownloadinfo::kDownloadstatusDL_WAIT, QoFwmdownloadinfo::hashDownloadstatus("DL_WAIT"));
    // The trailing blank is what this case is about: the text is not trimmed before it is
    // compared.
    EXPECT_EQ(QoFwmdownloadinfo::kDownloadstatusError, QoFwmdownloadinfo::hashDownloadstatus("DL_WAIT "));
    EXPECT_EQ(QoFwmusbupdate::kDeviceTypeJek, QoFwmusbupdate::hashDeviceType("jek"));
    EXPECT_EQ(QoFwmversiondetails::kInputRemote, QoFwmversiondetails::hashInput("remote"));
    EXPECT_EQ(QoUsb::kModeLogging, QoUsb::hashMode("logging"));
    EXPECT_EQ(QoUsb::kStateError, QoUsb::hashState("Connected"));
}

// ---------------------------------------------------------------- image source

TEST(ImageSource, FreshSourceWritesAnEmptyObjectAndLeavesOutAlone) {
    QoFwmimageSource source("source");
    EXPECT_EQ("{}", nodeText(source.toJsonNode()));
    // The variable starts at a value that is neither the default nor the error value, so a getter
    // that wrote through the pointer despite returning false would be noticed.
    QoFwmimageSource::sourceEnum out = QoFwmimageSource::kSourceOTA;
    EXPECT_FALSE(source.getSource(&out));
    EXPECT_EQ(QoFwmimageSource::kSourceOTA, out);
}

TEST(ImageSource, ParsedFromItsOwnKey) {
    // The outer key names the object and the inner one its field. The constructor looks up the
    // outer key in the node it is given and reads the field inside it.
    Doc doc(R"({"source": {"source": "YOL"}})");
    QoFwmimageSource source(doc.node(), "source");
    QoFwmimageSource::sourceEnum out = QoFwmimageSource::kSourceError;
    EXPECT_TRUE(source.getSource(&out));
    EXPECT_EQ(QoFwmimageSource::kSourceYOL, out);
}

// ---------------------------------------------------------------- device update

TEST(DeviceUpdate, ParsedFieldsAreValidAndTheRestStayOut) {
    Doc doc(R"({"fwmdevupdate": {"status": "IN_PROGRESS", "progress": 40}})");
    QoFwmdevupdate update(doc.node(), "fwmdevupdate");
    QoFwmdevupdate::statusEnum status = QoFwmdevupdate::kStatusError;
    int progress = 0;
    EXPECT_TRUE(update.getStatus(&status));
    EXPECT_TRUE(update.getProgress(&progress));
    EXPECT_EQ(QoFwmdevupdate::kStatusIN_PROGRESS, status);
    EXPECT_EQ(40, progress);
    // A null pointer turns a getter into a bare question about validity. Five getters share this
    // expectation, so a failure does not tell which of them answered true.
    EXPECT_FALSE(update.getPath(nullptr) || update.getDeviceName(nullptr) || update.getDeviceAddress(nullptr) ||
                 update.getUpgradeSwRevision(nullptr) || update.getId(nullptr));
}

TEST(DeviceUpdate, SameStatusAgainChangesNothing) {
    QoFwmdevupdate update;
    update.setStatus(QoFwmdevupdate::kStatusFIRMWARE_HASH_FAIL);
    // Lowering the flag by hand makes the second call visible: if it raised the flag again, the
    // check below would fail.
    update.status.m_changed = false;
    update.setStatus(QoFwmdevupdate::kStatusFIRMWARE_HASH_FAIL);
    EXPECT_TRUE(update.status.m_valid);
    EXPECT_FALSE(update.status.m_changed);
    EXPECT_EQ(QoFwmdevupdate::kStatusFIRMWARE_HASH_FAIL, update.status.m_data);
}

TEST(DeviceUpdate, CopyAllMakesTheDestinationValidExactlyWhereTheSourceIs) {
    QoFwmdevupdate source;
    source.setProgress(100);
    // Writing m_data directly goes round the setter and so gives a field with a value but no
    // validity, which setPath cannot produce.
    source.path.m_data = "/vum/fw/held";  // held but not valid
    QoFwmdevupdate dest;
    dest.setPath("/vum/fw/other");
    dest.setDeviceAddress("250");
    // This overwrites instead of merging. The path and the address were valid in dest and are not
    // afterwards, the held path text still goes across, and progress 100 is the only field
    // written.
    source.copyAll(dest);
    EXPECT_FALSE(dest.getPath(nullptr));
    EXPECT_FALSE(dest.getDeviceAddress(nullptr));
    EXPECT_EQ("/vum/fw/held", dest.path.m_data);
    EXPECT_EQ(R"({"fwm":{"fwmdevupdate":{"progress":100}}})", jsonOf(dest));
}

TEST(DeviceUpdate, CopyValidCopiesFlagsAsTheyAre) {
    QoFwmdevupdate source;
    source.setId(1);
    // Valid but not changed is the state that tells a copy of flags from a setter call: setId on
    // the fresh dest would have raised m_changed.
    source.id.m_changed = false;
    QoFwmdevupdate dest;
    dest.setPath("/vum/fw/a");
    // Unlike copyAll, this leaves alone what is not valid in the source, so the path set in dest
    // survives beside the copied id.
    source.copyValid(dest);
    EXPECT_TRUE(dest.id.m_valid);
    EXPECT_FALSE(dest.id.m_changed);
    EXPECT_EQ(R"({"fwm":{"fwmdevupdate":{"path":"/vum/fw/a","id":1}}})", jsonOf(dest));
}

// ---------------------------------------------------------------- dlm node

TEST(Dlm, ParsedChildGivesTheOneFlagItHolds) {
    Doc doc(R"({"dlm": {"dlmFw": {"init_dl": true}}})");
    QoDlm dlm(doc.node(), "dlm");
    QoDlmFw* fw = nullptr;
    // The assertion must stop the test on false, because fw is followed right after and would
    // still be null. The pointer leads to a child that dlm holds; the test does not free it.
    ASSERT_TRUE(dlm.getDlmFw(&fw));
    bool init = false;
    EXPECT_TRUE(fw->getInit_dl(&init));
    EXPECT_TRUE(init);
    EXPECT_FALSE(fw->getStop_dl(nullptr));
    EXPECT_FALSE(fw->getDl_done(nullptr));
    EXPECT_EQ("dlmFw", fw->getJsonWord());
}

TEST(Dlm, EmptyNodeHasNoChild) {
    Doc doc(R"({"dlm": {}})");
    QoDlm dlm(doc.node(), "dlm");
    QoDlmFw* fw = nullptr;
    // Without the dlmFw key the getter returns false and does not touch the pointer.
    EXPECT_FALSE(dlm.getDlmFw(&fw));
    EXPECT_EQ(nullptr, fw);
}

TEST(Dlm, PublisherSendsOneFlag) {
    QoDlm dlm("dlm");
    EXPECT_EQ(R"({"dlm":{}})", jsonOf(dlm));
    QoDlmFw empty("dlmFw");
    // A child counts as set even when none of its fields is valid: its key appears with an empty
    // object, which differs from the document without a child above.
    dlm.setDlmFw(empty);
    EXPECT_EQ(R"({"dlm":{"dlmFw":{}}})", jsonOf(dlm));
    QoDlmFw done("dlmFw");
    done.setDl_done(true);
    dlm.setDlmFw(done);
    EXPECT_EQ(R"({"dlm":{"dlmFw":{"dl_done":true}}})", jsonOf(dlm));
    // This takes out the child itself, not just its flag, so the node is written as it was when
    // fresh.
    dlm.setInvalidAll();
    EXPECT_EQ(R"({"dlm":{}})", jsonOf(dlm));
}

// ---------------------------------------------------------------- usb node

TEST(Usb, MountedIsWrittenTrueOrFalse) {
    QoUsb mounted("usb");
    mounted.setMounted(true);
    EXPECT_EQ(R"({"usb":{"mounted":true}})", jsonOf(mounted));
    QoUsb removed("usb");
    // False is written as a value of its own, so a reader can tell it from a document that says
    // nothing about mounted.
    removed.setMounted(false);
    EXPECT_EQ(R"({"usb":{"mounted":false}})", jsonOf(removed));
}

TEST(Usb, ParsedEnumerationsAndAbsentMounted) {
    Doc doc(R"({"usb": {"state": "connected", "mode": "logging"}})");
    QoUsb usb(doc.node(), "usb");
    QoUsb::stateEnum state = QoUsb::kStateError;
    QoUsb::modeEnum mode = QoUsb::kModeError;
    EXPECT_TRUE(usb.getState(&state));
    EXPECT_TRUE(usb.getMode(&mode));
    EXPECT_EQ(QoUsb::kStateConnected, state);
    EXPECT_EQ(QoUsb::kModeLogging, mode);
    // A missing key shows in the return value; it is not reported as mounted being false.
    EXPECT_FALSE(usb.getMounted(nullptr));
}

TEST(Usb, FreshNodeHoldsItsDefaultsNotValid) {
    QoUsb usb("usb");
    QoUsb::stateEnum state = QoUsb::kStateError;
    QoUsb::modeEnum mode = QoUsb::kModeError;
    EXPECT_FALSE(usb.getState(&state));
    EXPECT_FALSE(usb.getMode(&mode));
    EXPECT_EQ(QoUsb::kStateError, state);
    EXPECT_EQ(QoUsb::kModeError, mode);
    // Plain numbers are compared here, so renumbering the enumerators fails this test even if the
    // defaults keep their names.
    EXPECT_EQ(1, usb.state.m_data);
    EXPECT_EQ(0, usb.mode.m_data);
    // toJsonNode gives the bare object, without the enclosing usb key that the whole document has.
    EXPECT_EQ("{}", nodeText(usb.toJsonNode()));
}

TEST(Usb, CopyAllAndCopyValid) {
    QoUsb source;
    source.setMounted(true);
    source.setState(QoUsb::kStateConnected);
    QoUsb dest;
    dest.setUnmounted(true);
    // The merge adds state and mounted and keeps unmounted, which only dest holds. The copyAll
    // that follows takes unmounted away, because it is not valid in the source.
    source.copyValid(dest);
    EXPECT_EQ(R"({"usb":{"state":"connected","mounted":true,"unmounted":true}})", jsonOf(dest));
    source.copyAll(dest);
    EXPECT_EQ(R"({"usb":{"state":"connected","mounted":true}})", jsonOf(dest));
}

}  // namespace
