// The lists of the fwm node: entry arrays held by value (device images, internal images,
// alarm information, USB package details) and object arrays (file list, download requests,
// version details).
#include "qo_json_obj_all.h"
#include "../json_obj/test_util.h"

namespace {

// ---------------------------------------------------------------- entry arrays

TEST(EntryArray, AddByIdOnceAndLookUpIdsByPosition) {
    QoFwmdevimagesInt images;
    // A marker value: if a failed lookup wrote to its output, 99 would be gone.
    int out = 99;
    EXPECT_FALSE(images.getBinaryId(&out, 0));
    EXPECT_EQ(99, out);
    images.addBinary(7);
    // The id is already there, so the second call adds nothing.
    images.addBinary(7);
    ASSERT_EQ(1u, images.binary.size());
    // The id getter and setter take a position, where the other field accessors of an entry take
    // its id. Positions outside the list, negative ones included, give false.
    EXPECT_TRUE(images.getBinaryId(&out, 0));
    EXPECT_EQ(7, out);
    EXPECT_FALSE(images.getBinaryId(&out, 1));
    EXPECT_FALSE(images.getBinaryId(&out, -1));
    images.setBinaryId(8, 3);  // no position 3: nothing
    images.setBinaryId(8, 0);
    EXPECT_TRUE(images.getBinaryId(&out, 0));
    EXPECT_EQ(8, out);
    // An entry added by id has just its id valid. A parsed entry differs, as its missing numbers
    // would be written as -1.
    EXPECT_EQ(R"({"fwm":{"fwmdevimagesInt":{"binary":[{"id":8}]}}})", jsonOf(images));
}

TEST(EntryArray, IdValiditySetterTakesAnIdNotAPosition) {
    QoFwmdevimagesInt images;
    // Ids 100 to 107 fill positions 0 to 7, so position 7 and id 7 belong to different entries. If
    // the setter took a position, the entry with id 107 would lose its flag instead of the one at
    // position 8.
    for (int id = 100; id < 108; ++id) images.addBinary(id);
    images.addBinary(7);  // position 8
    images.setBinaryIdValid(false, 7);
    EXPECT_TRUE(images.binary[7].id.m_valid);
    EXPECT_FALSE(images.binary[8].id.m_valid);
    // Lookups go by the id's value, valid or not.
    images.setBinaryMajor(3, 7);
    int major = 0;
    EXPECT_TRUE(images.getBinaryMajor(&major, 7));
    EXPECT_EQ(3, major);
}

TEST(EntryArray, GetterByIdCopiesTheValueEvenWhenItIsNotValid) {
    QoFwmdevimages images;
    std::string path = "before";
    // With no such entry the output is left untouched.
    EXPECT_FALSE(images.getBinaryPath(&path, 7));
    EXPECT_EQ("before", path);
    images.addBinary(7);
    // Now the entry exists but its path is not valid: the result is false again, yet the output is
    // overwritten with the empty text. A false result therefore does not promise that the old
    // value is still there.
    EXPECT_FALSE(images.getBinaryPath(&path, 7));
    EXPECT_EQ("", path);
    images.setBinaryPath("/vum/fw/jek.bin", 7);
    images.setBinaryPath("/vum/fw/other.bin", 8);  // no entry 8: nothing
    EXPECT_TRUE(images.getBinaryPath(&path, 7));
    EXPECT_EQ("/vum/fw/jek.bin", path);
    // Clearing the flag keeps the stored path, and the getter still hands it out together with
    // false.
    images.setBinaryPathValid(false, 7);
    EXPECT_FALSE(images.getBinaryPath(&path, 7));
    EXPECT_EQ("/vum/fw/jek.bin", path);
}

TEST(EntryArray, EmbeddedSourceHasItsOwnFlag) {
    QoFwmdevimages images;
    images.addBinary(3);
    QoFwmimageSource* held = nullptr;
    // Unlike the child getters of the fwm node, this one hands out the embedded object even while
    // its flag is down. Just a missing entry gives no object to work with, so the pointer has to
    // be tested apart from the result.
    EXPECT_FALSE(images.getBinarySource(&held, 3));
    ASSERT_NE(nullptr, held);
    EXPECT_EQ("source", held->getJsonWord());

    // The foreign name must not reach the entry: the object is written under "source" whatever it
    // was called before.
    QoFwmimageSource usb("elsewhere");
    usb.setSource(QoFwmimageSource::kSourceUSB);
    images.setBinarySource(usb, 3);
    EXPECT_EQ(R"({"fwm":{"fwmdevimages":{"binary":[{"source":{"source":"USB"},"id":3}]}}})", jsonOf(images));

    // Two flags are involved, one in the entry for the source as a whole and one inside the source
    // for its own field. This clears the first, so the object disappears from the text while its
    // USB value stays readable.
    images.setBinarySourceValid(false, 3);
    EXPECT_EQ(R"({"fwm":{"fwmdevimages":{"binary":[{"id":3}]}}})", jsonOf(images));
    held = nullptr;
    EXPECT_FALSE(images.getBinarySource(&held, 3));
    ASSERT_NE(nullptr, held);
    EXPECT_EQ("source", held->getJsonWord());
    QoFwmimageSource::sourceEnum value = QoFwmimageSource::kSourceError;
    EXPECT_TRUE(held->getSource(&value));
    EXPECT_EQ(QoFwmimageSource::kSourceUSB, value);

    // The caller may change the source through the pointer.
    held->setSource(QoFwmimageSource::kSourceVUM);
    images.setBinarySourceValid(true, 3);
    EXPECT_EQ(R"({"fwm":{"fwmdevimages":{"binary":[{"source":{"source":"VUM"},"id":3}]}}})", jsonOf(images));
    EXPECT_FALSE(images.getBinarySource(&held, 4));
}

TEST(EntryArray, ParsedSourceTextIsCompared) {
    Doc doc(R"({"fwmdevimages": {"binary": [{"id": 0, "source": {"source": "OTA"}},
                                            {"id": 1, "source": {"source": "usb"}}]}})");
    QoFwmdevimages images(doc.node(), "fwmdevimages");
    QoFwmimageSource* source = nullptr;
    // Starts at a value that neither lookup is expected to give, so each comparison depends on
    // what the getter wrote.
    QoFwmimageSource::sourceEnum value = QoFwmimageSource::kSourceUnknown;
    ASSERT_TRUE(images.getBinarySource(&source, 0));
    EXPECT_TRUE(source->getSource(&value));
    // Compared as a bare number, so this also pins the numeric values of sourceEnum: inserting or
    // reordering enumerators breaks it.
    EXPECT_EQ(3, value);
    ASSERT_TRUE(images.getBinarySource(&source, 1));
    // A text that does not match still makes the field valid, so the getter returns true and the
    // caller has to check the value: "usb" gives 6.
    EXPECT_TRUE(source->getSource(&value));
    EXPECT_EQ(6, value);
}

TEST(EntryArray, SetInvalidAllKeepsEntriesAndTheEmbeddedField) {
    Doc doc(R"({"fwmdevimages": {"binary": [{"id": 0, "size": 5, "source": {"source": "OTA"}}, {"id": 1}]}})");
    QoFwmdevimages images(doc.node(), "fwmdevimages");
    // The entries remain but lose the flags of their own fields, id included, which leaves two
    // empty objects. The call stops at the embedded source, whose inner field stays valid.
    images.setInvalidAll();
    EXPECT_EQ(R"({"fwm":{"fwmdevimages":{"binary":[{},{}]}}})", jsonOf(images));
    QoFwmimageSource* source = nullptr;
    EXPECT_FALSE(images.getBinarySource(&source, 0));
    EXPECT_TRUE(source->getSource(nullptr));
    // Id 0 is no longer valid, but the entry is still found because lookups compare the stored
    // number.
    images.setBinarySourceValid(true, 0);
    EXPECT_EQ(R"({"fwm":{"fwmdevimages":{"binary":[{"source":{"source":"OTA"}},{}]}}})", jsonOf(images));
}

TEST(EntryArray, CopyValidMergesByIdAndCopyAllReplaces) {
    Doc doc(R"({"fwmdevimages": {"binary": [{"id": 1, "path": "/a", "source": {"source": "YOL"}}, {"id": 4}]}})");
    QoFwmdevimages source(doc.node(), "fwmdevimages");
    // Parsing gave both entries a valid size of -1. Without clearing those flags, copyValid would
    // write -1 over the 77 set in the destination below.
    source.setBinarySizeValid(false, 1);
    source.setBinarySizeValid(false, 4);

    QoFwmdevimages dest;
    dest.addBinary(9);
    dest.addBinary(1);
    dest.setBinaryDeviceAddress("250", 1);
    dest.setBinarySize(77, 1);
    // Entries are matched by id, not by position. Entry 9 is unknown to the source and stays,
    // entry 1 gains path and source while keeping size and address, and entry 4 is appended at the
    // end.
    source.copyValid(dest);
    EXPECT_EQ(
        R"({"fwm":{"fwmdevimages":{"binary":[{"id":9},{"size":77,"source":{"source":"YOL"},"deviceAddress":"250","id":1,"path":"/a"},{"id":4}]}}})",
        jsonOf(dest));

    // Now the destination takes over the source's entries and their order: entry 9 is gone, and
    // entry 1 loses the size and address that the source does not have.
    source.copyAll(dest);
    EXPECT_EQ(R"({"fwm":{"fwmdevimages":{"binary":[{"source":{"source":"YOL"},"id":1,"path":"/a"},{"id":4}]}}})",
              jsonOf(dest));
    QoFwmimageSource* held = nullptr;
    EXPECT_FALSE(dest.getBinarySource(&held, 4));
}

TEST(EntryArray, SearchAndAddWholeEntries) {
    QoFwmalarminfo info;
    std::string msg = "kept";
    // The list is empty, so there is no entry to read and the text keeps its old value.
    EXPECT_FALSE(info.getAlarminfoTstat_alarm_msg(&msg, 0));
    EXPECT_EQ("kept", msg);
    QoFwmalarminfo::alarminfoStruct entry;
    // A search returns the position of the entry, or -1 when the id is not found. Since 0 is a
    // valid position, the result must not be tested as a boolean.
    EXPECT_EQ(-1, info.searchAlarminfoById(2, entry));

    entry.id.set(2);
    entry.tstat_alarm_msg.set("hash");
    entry.tstat_alarm_code.set(QoFwmalarminfo::kTstat_alarm_codeHASH_MISMATCH);
    // There are two forms of this call: one stores a whole entry under the id it carries, the
    // other takes an id and makes an entry with nothing else valid.
    info.addAlarminfo(entry);
    info.addAlarminfo(5);
    QoFwmalarminfo::alarminfoStruct other;
    other.id.set(2);
    other.tstat_alarm_code.set(QoFwmalarminfo::kTstat_alarm_codeCOMM_FAIL);
    info.addAlarminfo(other);  // replaces the entry with id 2 in place, flags and all
    // The message "hash" is gone because the second entry with id 2 had none: storing a whole
    // entry replaces and does not merge.
    EXPECT_EQ(R"({"fwm":{"fwmalarminfo":{"alarminfo":[{"tstat_alarm_code":"COMM_FAIL","id":2},{"id":5}]}}})",
              jsonOf(info));
    QoFwmalarminfo::alarminfoStruct found;
    // The position is 1 because the replacement stayed in the first slot. The entry found is also
    // copied into the output argument.
    EXPECT_EQ(1, info.searchAlarminfoById(5, found));
    EXPECT_EQ(5, found.id.m_data);
    info.deleteAllAlarminfo();
    EXPECT_EQ(R"({"fwm":{"fwmalarminfo":{"alarminfo":[]}}})", jsonOf(info));
}

// ---------------------------------------------------------------- USB update

TEST(UsbUpdate, SourceFlagFollowsTheParseAndTheSetter) {
    Doc doc(R"({"fwmusbupdate": {"fw_USB_available": true}})");
    QoFwmusbupdate update(doc.node(), "fwmusbupdate");
    QoFwmimageSource* source = nullptr;
    EXPECT_FALSE(update.getSource(&source));
    // The source held directly by this node follows the rule of the fwm children: while unflagged,
    // the pointer is not set. The source inside a device image entry behaves differently.
    EXPECT_EQ(nullptr, source);
    QoFwmimageSource usb("x");
    usb.setSource(QoFwmimageSource::kSourceUSB);
    update.setSource(usb);
    ASSERT_TRUE(update.getSource(&source));
    EXPECT_EQ("source", source->getJsonWord());
    // toJsonNode gives the node's content alone, without the enclosing "fwm" and without its own
    // key, which jsonOf would include.
    EXPECT_EQ(R"({"source":{"source":"USB"},"fw_USB_available":true,"packagedetails":[]})",
              nodeText(update.toJsonNode()));
}

TEST(UsbUpdate, SetInvalidAllLeavesOnlyTheEntries) {
    Doc doc(R"({"fwmusbupdate": {"source": {"source": "USB"}, "fw_USB_authorized": false,
                                "packagedetails": [{"id": 0, "path": "/p"}, {"id": 1, "size": 3}]}})");
    QoFwmusbupdate update(doc.node(), "fwmusbupdate");
    // Flags of the node and of its entries go down, but the number of entries is kept, so the
    // array holds two empty objects. The embedded source again keeps its own field valid.
    update.setInvalidAll();
    EXPECT_EQ(R"({"packagedetails":[{},{}]})", nodeText(update.toJsonNode()));
    EXPECT_TRUE(update.source->getSource(nullptr));
}

TEST(UsbUpdate, CopyAllLeavesExactlyTheSourceEntries) {
    // Reading already reduces this to two entries: the second element with id 2 replaces the first
    // in place, so path "/b" is gone and id 2 still precedes id 1.
    Doc doc(R"({"fwmusbupdate": {"packagedetails": [{"id": 2, "path": "/b"}, {"id": 1}, {"id": 2, "size": 9}]}})");
    QoFwmusbupdate source(doc.node(), "fwmusbupdate");
    QoFwmusbupdate dest;
    // The destination is filled with everything that has to vanish: an extra entry 5, an old path
    // under the shared id 1, a flag and a source.
    dest.addPackagedetails(5);
    dest.addPackagedetails(1);
    dest.setPackagedetailsPath("/old", 1);
    dest.setFw_USB_available(true);
    QoFwmimageSource web("source");
    web.setSource(QoFwmimageSource::kSourceJEKUI);
    dest.setSource(web);
    source.copyAll(dest);
    EXPECT_FALSE(dest.getSource(nullptr));
    // Copying also clears the field inside the unflagged source. Without that, raising the flag
    // later would bring back the old JEKUI value.
    EXPECT_FALSE(dest.source->getSource(nullptr));
    EXPECT_EQ(
        R"({"packagedetails":[{"major":-1,"build":-1,"id":2,"minor":-1,"size":9},{"major":-1,"build":-1,"id":1,"minor":-1,"size":-1}]})",
        nodeText(dest.toJsonNode()));
}

TEST(UsbUpdate, PublishedPackageIsReadBackById) {
    QoFwmusbupdate update("fwmusbupdate");
    QoFwmimageSource web("source");
    web.setSource(QoFwmimageSource::kSourceJEKUI);
    update.setSource(web);
    // Zero is an ordinary id. It must be added before the setters below, which do nothing for an
    // id that has no entry.
    update.addPackagedetails(0);
    update.setPackagedetailsPath("/vum/fw/upload.zip", 0);
    update.setPackagedetailsDeviceAddress("250", 0);
    update.setPackagedetailsDeviceType(QoFwmusbupdate::kDeviceTypeJek, 0);
    QoFwm fwm("fwm");
    fwm.setFwmusbupdate(update);
    std::string text = jsonOf(fwm);
    // An entry built by hand writes just what was set, so no -1 values appear in what is sent.
    EXPECT_EQ(
        R"({"fwm":{"fwmusbupdate":{"source":{"source":"JEKUI"},"packagedetails":[{"deviceType":"jek","path":"/vum/fw/upload.zip","deviceAddress":"250","id":0}]}}})",
        text);
    Doc doc(text);
    QoFwm in(doc.node(), "fwm");
    QoFwmusbupdate* read = nullptr;
    ASSERT_TRUE(in.getFwmusbupdate(&read));
    QoFwmusbupdate::packagedetailsStruct entry;
    ASSERT_EQ(0, read->searchPackagedetailsById(0, entry));
    EXPECT_EQ("/vum/fw/upload.zip", entry.path.m_data);
    // The sender gave no size, but the parsed entry has a valid -1. After reading, the valid flag
    // alone therefore does not show that a number was sent; the value has to be looked at as well.
    EXPECT_EQ(-1, entry.size.m_data);
    EXPECT_TRUE(entry.size.m_valid);
}

// ---------------------------------------------------------------- object arrays

TEST(FileList, ElementsWithoutIdAllCountAsMinusOne) {
    Doc doc(R"({"fwmFiles": [{"major": 1}, {"major": 2}, {"major": 3, "path": "/c"}]})");
    QoFwmFilesWrapper files(doc.node(), "fwmFiles");
    // Reading does not join elements by id, so all three are kept even though each holds the
    // default id.
    ASSERT_EQ(3u, files.fwmFiles.size());
    for (const auto& element : files.fwmFiles) {
        EXPECT_FALSE(element->getId(nullptr));
        EXPECT_EQ("fwmFiles", element->getJsonWord());
        EXPECT_EQ(kFwmFilesObj, element->objType);
    }
    QoFwmFiles found("other");
    // The stored id of an element without one is -1, valid or not, so searching for -1 finds the
    // first of them, with major 1.
    EXPECT_EQ(0, files.searchQoFwmFilesById(-1, found));
    int major = 0;
    EXPECT_TRUE(found.getMajor(&major));
    EXPECT_EQ(1, major);
    // A hit copies the key along with the fields, so the name "other" does not survive the search.
    EXPECT_EQ("fwmFiles", found.getJsonWord());

    QoFwmFilesWrapper copy;
    // Copying looks each element up by id in the destination. All three count as -1 and therefore
    // land in the same element, each overwriting the one before.
    files.copyAll(copy);
    ASSERT_EQ(1u, copy.fwmFiles.size());
    // The third element had no id, and copyAll makes the copy equal to it.
    EXPECT_EQ(R"([{"major":3,"path":"/c"}])", nodeText(copy.toJsonNode()));
}

TEST(FileList, AddByIdReturnsThePositionOfTheId) {
    QoFwmFilesWrapper files;
    EXPECT_EQ(0, files.addQoFwmFiles(5));
    EXPECT_EQ(1, files.addQoFwmFiles(6));
    // Id 5 is already at position 0, so that position is returned and the list does not grow. A
    // caller can use the result as an index either way.
    EXPECT_EQ(0, files.addQoFwmFiles(5));
    EXPECT_EQ(2u, files.fwmFiles.size());
    QoFwmFiles out;
    EXPECT_EQ(-1, files.searchQoFwmFilesById(9, out));
    EXPECT_EQ(R"({"fwm":{"fwmFiles":[{"id":5},{"id":6}]}})", jsonOf(files));
    files.deleteAll();
    EXPECT_EQ(R"({"fwm":{"fwmFiles":[]}})", jsonOf(files));
}

TEST(DownloadInfo, DuplicateIdsStayAndLookupsFindTheFirst) {
    Doc doc(R"({"fwmdownloadinfo": [{"id": 4, "Qid": 1}, {"id": 4, "Qid": 2}, {"src": "s"}]})");
    QoFwmdownloadinfoWrapper list(doc.node(), "fwmdownloadinfo");
    ASSERT_EQ(3u, list.fwmdownloadinfo.size());
    QoFwmdownloadinfo out;
    EXPECT_EQ(0, list.searchQoFwmdownloadinfoById(4, out));
    int qid = 0;
    EXPECT_TRUE(out.getQid(&qid));
    EXPECT_EQ(1, qid);
    // With two elements of id 4 present, adding that id again returns the position of the first
    // and leaves the list at three.
    EXPECT_EQ(0, list.addQoFwmdownloadinfo(4));
    EXPECT_EQ(3u, list.fwmdownloadinfo.size());
    // The third element has no id and is found under -1.
    EXPECT_EQ(2, list.searchQoFwmdownloadinfoById(-1, out));
    std::string src;
    EXPECT_TRUE(out.getSrc(&src));
    EXPECT_EQ("s", src);
    QoFwmdownloadinfo untouched;
    untouched.setSrc("mine");
    // A miss returns -1 and leaves the output object alone, so the text set beforehand is still
    // there.
    EXPECT_EQ(-1, list.searchQoFwmdownloadinfoById(7, untouched));
    EXPECT_TRUE(untouched.getSrc(&src));
    EXPECT_EQ("mine", src);
}

TEST(DownloadInfo, AddToAnEmptyListSetsOnlyTheId) {
    QoFwmdownloadinfoWrapper list;
    EXPECT_EQ(0, list.addQoFwmdownloadinfo(4));
    ASSERT_EQ(1u, list.fwmdownloadinfo.size());
    EXPECT_EQ("fwmdownloadinfo", list.fwmdownloadinfo[0]->getJsonWord());
    // The other fields stay unset and are not written, unlike the -1 defaults of parsed image
    // entries.
    EXPECT_EQ("{\"id\":4}", nodeText(list.fwmdownloadinfo[0]->toJsonNode()));
}

TEST(DownloadInfo, CopyAllMergesRepeatedIds) {
    Doc doc(R"({"fwmdownloadinfo": [{"id": 1, "src": "a", "Qid": 1}, {"id": 2}, {"id": 1, "dst": "c"}]})");
    QoFwmdownloadinfoWrapper source(doc.node(), "fwmdownloadinfo");
    QoFwmdownloadinfoWrapper dest;
    dest.addQoFwmdownloadinfo(9);
    // Element 9 is dropped. The third source element then overwrites the copy of the first because
    // both have id 1: "dst" is taken over, while "src" and Qid are lost, and the place ahead of id
    // 2 is kept.
    source.copyAll(dest);
    EXPECT_EQ(R"([{"dst":"c","id":1},{"id":2}])", nodeText(dest.toJsonNode()));
}

TEST(DownloadInfo, CopyValidWritesIntoEveryElementWithTheId) {
    QoFwmdownloadinfoWrapper source;
    // The position returned by the add call is used at once as the index, so the new element can
    // be filled in the same statement.
    source.fwmdownloadinfo[static_cast<size_t>(source.addQoFwmdownloadinfo(3))]->setCurrentbytes(512);
    Doc doc(R"({"fwmdownloadinfo": [{"id": 3, "src": "a"}, {"id": 3, "src": "b"}]})");
    QoFwmdownloadinfoWrapper dest(doc.node(), "fwmdownloadinfo");
    // Where a search stops at the first match, this copy updates both elements with id 3. Their
    // own "src" texts stay, since the source has none to give.
    source.copyValid(dest);
    EXPECT_EQ(R"([{"currentbytes":512,"src":"a","id":3},{"currentbytes":512,"src":"b","id":3}])",
              nodeText(dest.toJsonNode()));
}

TEST(VersionDetails, TwoElementsOfWhichOneIsFilled) {
    QoFwmversiondetailsWrapper details("fwmversiondetails");
    EXPECT_EQ(0, details.addQoFwmversiondetails(0));
    EXPECT_EQ(1, details.addQoFwmversiondetails(1));
    // A reference to the element at position 1, so the setters below change the list itself and
    // not a copy.
    QoFwmversiondetails& boards = *details.fwmversiondetails[1];
    boards.setSize(65536);
    boards.setMajor(2);
    boards.setDeviceType(QoFwmversiondetails::kDeviceTypeJek);
    boards.setTimeOfUpdate(1700000000);
    boards.setDescription("unit board");
    EXPECT_EQ(
        R"({"fwm":{"fwmversiondetails":[{"id":0},{"major":2,"timeOfUpdate":1700000000,"description":"unit board","deviceType":"jek","id":1,"size":65536}]}})",
        jsonOf(details));

    QoFwmversiondetails out("other");
    EXPECT_EQ(1, details.searchQoFwmversiondetailsById(1, out));
    EXPECT_EQ("fwmversiondetails", out.getJsonWord());
    EXPECT_EQ(kFwmversiondetailsObj, out.objType);
    // The search carries over both marks that the setter left on size, not just the value.
    EXPECT_TRUE(out.size.m_valid && out.size.m_changed);
    EXPECT_FALSE(out.getMinor(nullptr));
}

TEST(VersionDetails, CopyValidIntoAnEmptyListAddsOnePerDistinctId) {
    Doc doc(R"({"fwmversiondetails": [{"id": 1, "major": 1}, {"id": 0}, {"id": 1, "minor": 4}, {"major": 9}]})");
    QoFwmversiondetailsWrapper source(doc.node(), "fwmversiondetails");
    QoFwmversiondetailsWrapper dest;
    // Elements with the same id are merged here, not replaced: major 1 from the first and minor 4
    // from the third end up together under id 1. The element without an id is added under -1, and
    // that id becomes valid in the destination, so it is written although the source would not
    // write it.
    source.copyValid(dest);
    EXPECT_EQ(R"([{"major":1,"id":1,"minor":4},{"id":0},{"major":9,"id":-1}])", nodeText(dest.toJsonNode()));
}

}  // namespace
