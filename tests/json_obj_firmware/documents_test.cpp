// fwm, dlm and usb documents read through the factory and written back: the text cases of
// the classes' tables, one suite per node.
#include "qo_json_obj_all.h"
#include "qo_json_obj_visit.h"
#include "../json_obj/test_util.h"

namespace {

// One table row: in is the text handed to the factory and out the exact text the object must write
// back. Both point at string literals, so a row can be copied freely and nothing has to be
// released.
struct RoundTrip {
    const char* in;
    const char* out;
};

// Googletest finds this overload by the row's type when it describes a parameter, so a failing
// case is named by its input text instead of by the raw bytes of two pointers.
void PrintTo(const RoundTrip& row, std::ostream* out) { *out << row.in; }

// One fixture serves every table below. Each instantiation adds its rows to the same test under
// its own prefix, so a new node needs a new table but no new test body.
class Documents : public testing::TestWithParam<RoundTrip> {};

// Runs one row through the whole path: text to object by the factory, object to concrete class by
// the visitor, and back to text by that class's toJson.
TEST_P(Documents, ReadAndWrittenBack) {
    // The factory picks the class from the text itself, so the row names no type. The check that
    // follows has to be fatal because the pointer is dereferenced right after it.
    std::shared_ptr<qoJsonObj> object = QoJsonObjFactory().makeObj(GetParam().in);
    ASSERT_TRUE(object);
    std::string text;
    // The lambda is generic, so toJson is looked up on whatever type the visitor passes in. The
    // visitor's result is checked as well: if it reported failure, text could still be empty and
    // the comparison would give a misleading message.
    ASSERT_TRUE(qo_json_obj_visit(*object, [&text](auto& o) { o.toJson(text); }));
    // The comparison is by plain text, so the order of members and the absence of spaces count
    // too. Changing the order in which a class writes its fields breaks these rows even if the
    // JSON means the same.
    EXPECT_EQ(GetParam().out, text);
}

// Members come out in the class's own order, with size first, whatever order the input had. A
// replaced entry keeps its place: ids 1, 2, 1 give entry 1 with the later size 8, still ahead of
// entry 2. Source texts match by exact case, so "OTA" passes while "usb" is kept as a field and
// written as "error". A binary that is an object, such as {"id":4}, is not read as an entry, and
// both that and a missing binary write an empty array.
INSTANTIATE_TEST_SUITE_P(
    DeviceImages, Documents,
    testing::Values(
        // A fresh entry starts with size and id at -1 and valid.
        RoundTrip{R"({"fwm":{"fwmdevimages":{"binary":[{"deviceAddress":"3"}]}}})",
                  R"({"fwm":{"fwmdevimages":{"binary":[{"size":-1,"deviceAddress":"3","id":-1}]}}})"},
        // The later element with the same id replaces the earlier one, members it lacks fresh.
        RoundTrip{R"({"fwm":{"fwmdevimages":{"binary":[{"id":3,"path":"a","size":5},{"deviceAddress":"7","id":3}]}}})",
                  R"({"fwm":{"fwmdevimages":{"binary":[{"size":-1,"deviceAddress":"7","id":3}]}}})"},
        RoundTrip{R"({"fwm":{"fwmdevimages":{"binary":[{"id":1},{"id":2},{"id":1,"size":8}]}}})",
                  R"({"fwm":{"fwmdevimages":{"binary":[{"size":8,"id":1},{"size":-1,"id":2}]}}})"},
        RoundTrip{R"({"fwm":{"fwmdevimages":{"binary":[{"id":0,"source":{"source":"OTA"}}]}}})",
                  R"({"fwm":{"fwmdevimages":{"binary":[{"size":-1,"source":{"source":"OTA"},"id":0}]}}})"},
        RoundTrip{R"({"fwm":{"fwmdevimages":{"binary":[{"id":0,"source":{"source":"usb"}}]}}})",
                  R"({"fwm":{"fwmdevimages":{"binary":[{"size":-1,"source":{"source":"error"},"id":0}]}}})"},
        // A source that is no object counts, but its own field stays not valid.
        RoundTrip{R"({"fwm":{"fwmdevimages":{"binary":[{"id":0,"source":"USB"}]}}})",
                  R"({"fwm":{"fwmdevimages":{"binary":[{"size":-1,"source":{},"id":0}]}}})"},
        RoundTrip{R"({"fwm":{"fwmdevimages":{"binary":[{"id":0,"source":{}}]}}})",
                  R"({"fwm":{"fwmdevimages":{"binary":[{"size":-1,"source":{},"id":0}]}}})"},
        RoundTrip{R"({"fwm":{"fwmdevimages":{"binary":[]}}})", R"({"fwm":{"fwmdevimages":{"binary":[]}}})"},
        RoundTrip{R"({"fwm":{"fwmdevimages":{"binary":{"id":4}}}})", R"({"fwm":{"fwmdevimages":{"binary":[]}}})"},
        RoundTrip{R"({"fwm":{"fwmdevimages":{}}})", R"({"fwm":{"fwmdevimages":{"binary":[]}}})"}));

// Unlike the binary entries above, these elements get no default values: {"size":1} comes back
// without an id. Device types match by exact case, so "JEK" turns into "error" where "jek" is
// accepted.
INSTANTIATE_TEST_SUITE_P(
    Files, Documents,
    testing::Values(
        // Elements stay as they come, duplicates and all.
        RoundTrip{R"({"fwm":{"fwmFiles":[{"size":1},{"major":2},{"id":3},{"id":3}]}})",
                  R"({"fwm":{"fwmFiles":[{"size":1},{"major":2},{"id":3},{"id":3}]}})"},
        RoundTrip{R"({"fwm":{"fwmFiles":[{"deviceType":"jek"},{"deviceType":"JEK"},{"deviceType":"vum"}]}})",
                  R"({"fwm":{"fwmFiles":[{"deviceType":"jek"},{"deviceType":"error"},{"deviceType":"vum"}]}})"},
        RoundTrip{R"({"fwm":{"fwmFiles":[]}})", R"({"fwm":{"fwmFiles":[]}})"},
        // The members of an object are taken like the elements of an array; a member that is
        // no object gives an element without a valid field.
        RoundTrip{R"({"fwm":{"fwmFiles":{"a":{"id":1},"b":5}}})", R"({"fwm":{"fwmFiles":[{"id":1},{}]}})"}));

// These rows pin three rules. Texts match by exact case, and one that does not match stays in the
// output as "error" instead of being dropped. A false value is written, so it differs from an
// absent one. Numbers are not limited to a range: a percentage of 150 passes unchanged. In the
// alarm list id is the one field with a default, so a replaced element leaves nothing behind: the
// code from the first is gone once the second brings just a message.
INSTANTIATE_TEST_SUITE_P(
    SmallChildren, Documents,
    testing::Values(
        RoundTrip{R"({"fwm":{"fwmUI":{"result":"VUM_UPDATE_INPROGRESS"}}})",
                  R"({"fwm":{"fwmUI":{"result":"VUM_UPDATE_INPROGRESS"}}})"},
        RoundTrip{R"({"fwm":{"fwmUI":{"result":"vum_update_inprogress"}}})", R"({"fwm":{"fwmUI":{"result":"error"}}})"},
        RoundTrip{R"({"fwm":{"fwmUI":{"usb_updatereq":true,"check_fw":false,"flashLED":true}}})",
                  R"({"fwm":{"fwmUI":{"flashLED":true,"check_fw":false,"usb_updatereq":true}}})"},
        RoundTrip{R"({"fwm":{"fwmAutoOn":{"auto_on":false}}})", R"({"fwm":{"fwmAutoOn":{"auto_on":false}}})"},
        RoundTrip{R"({"fwm":{"fwmUsbDlInfo":{"percentagedownload":150}}})",
                  R"({"fwm":{"fwmUsbDlInfo":{"percentagedownload":150}}})"},
        // An element without "id" is stored as id -1; a second one replaces the first.
        RoundTrip{R"({"fwm":{"fwmalarminfo":{"alarminfo":[{"tstat_alarm_code":"COMM_FAIL"}]}}})",
                  R"({"fwm":{"fwmalarminfo":{"alarminfo":[{"tstat_alarm_code":"COMM_FAIL","id":-1}]}}})"},
        RoundTrip{R"({"fwm":{"fwmalarminfo":{"alarminfo":[{"tstat_alarm_code":"COMM_FAIL"},{"tstat_alarm_msg":"m"}]}}})",
                  R"({"fwm":{"fwmalarminfo":{"alarminfo":[{"tstat_alarm_msg":"m","id":-1}]}}})"},
        RoundTrip{R"({"fwm":{"fwmalarminfo":{"alarminfo":[{"id":2,"tstat_alarm_code":"comm_fail"}]}}})",
                  R"({"fwm":{"fwmalarminfo":{"alarminfo":[{"tstat_alarm_code":"error","id":2}]}}})"},
        RoundTrip{R"({"fwm":{"fwmalarminfo":{"alarminfo":[]}}})", R"({"fwm":{"fwmalarminfo":{"alarminfo":[]}}})"}));

// A child that is present but empty is kept, so {"dlmFw":{}} and {} remain different documents.
// Keys match by exact case: "dlmfw" is ignored with all it holds and leaves the node empty.
INSTANTIATE_TEST_SUITE_P(
    Dlm, Documents,
    testing::Values(RoundTrip{R"({"dlm":{}})", R"({"dlm":{}})"},
                    RoundTrip{R"({"dlm":{"dlmFw":{}}})", R"({"dlm":{"dlmFw":{}}})"},
                    RoundTrip{R"({"dlm":{"dlmFw":{"dl_done":true,"init_dl":false,"stop_dl":true}}})",
                              R"({"dlm":{"dlmFw":{"stop_dl":true,"init_dl":false,"dl_done":true}}})"},
                    RoundTrip{R"({"dlm":{"dlmfw":{"init_dl":true}}})", R"({"dlm":{}})"}));

// State and mode are accepted in lower case here. "CONNECTED" and "Fwm" both become "error", yet
// the fields still count as given and are written. State is written before mode even when the
// input has them the other way round.
INSTANTIATE_TEST_SUITE_P(
    Usb, Documents,
    testing::Values(RoundTrip{R"({"usb":{"mounted":false}})", R"({"usb":{"mounted":false}})"},
                    RoundTrip{R"({"usb":{"mode":"logging","state":"connected"}})",
                              R"({"usb":{"state":"connected","mode":"logging"}})"},
                    RoundTrip{R"({"usb":{"state":"CONNECTED","mode":"Fwm"}})", R"({"usb":{"state":"error","mode":"error"}})"},
                    RoundTrip{R"({"usb":{"unmounted":true,"state":"disconnected","mode":"fwm"}})",
                              R"({"usb":{"state":"disconnected","mode":"fwm","unmounted":true}})"}));

// Nothing is filled in for missing fields, so a lone status comes back alone. Numbers pass without
// a range check: progress 250 and id -7 are both written as they came.
INSTANTIATE_TEST_SUITE_P(
    DeviceUpdate, Documents,
    testing::Values(RoundTrip{R"({"fwm":{"fwmdevupdate":{"progress":40,"status":"IN_PROGRESS"}}})",
                              R"({"fwm":{"fwmdevupdate":{"status":"IN_PROGRESS","progress":40}}})"},
                    RoundTrip{R"({"fwm":{"fwmdevupdate":{"status":"In_Progress"}}})",
                              R"({"fwm":{"fwmdevupdate":{"status":"error"}}})"},
                    RoundTrip{R"({"fwm":{"fwmdevupdate":{"progress":250,"id":-7}}})",
                              R"({"fwm":{"fwmdevupdate":{"progress":250,"id":-7}}})"}));

// Text fields have no default, so path or deviceType appears just when the input gave it. Two
// entries without an id both count as id -1, so the second replaces the first and size 2 remains.
// The same happens with id 5, where path "a" is lost because the later element lacks it. For input
// "USB" is not an accepted text, although the source object of the other image list accepts it.
INSTANTIATE_TEST_SUITE_P(
    InternalImages, Documents,
    testing::Values(
        // Every int of a fresh entry starts at -1 and valid.
        RoundTrip{R"({"fwm":{"fwmdevimagesInt":{"binary":[{"id":3,"size":4096}]}}})",
                  R"({"fwm":{"fwmdevimagesInt":{"binary":[{"major":-1,"build":-1,"id":3,"minor":-1,"size":4096}]}}})"},
        RoundTrip{R"({"fwm":{"fwmdevimagesInt":{"binary":[{"id":5,"path":"a"},{"id":5,"major":2}]}}})",
                  R"({"fwm":{"fwmdevimagesInt":{"binary":[{"major":2,"build":-1,"id":5,"minor":-1,"size":-1}]}}})"},
        RoundTrip{R"({"fwm":{"fwmdevimagesInt":{"binary":[{"size":1},{"size":2}]}}})",
                  R"({"fwm":{"fwmdevimagesInt":{"binary":[{"major":-1,"build":-1,"id":-1,"minor":-1,"size":2}]}}})"},
        RoundTrip{R"({"fwm":{"fwmdevimagesInt":{"binary":[{"id":1,"deviceType":"jek","input":"USB"}]}}})",
                  R"({"fwm":{"fwmdevimagesInt":{"binary":[{"major":-1,"deviceType":"jek","build":-1,"input":"error","id":1,"minor":-1,"size":-1}]}}})"},
        RoundTrip{R"({"fwm":{"fwmdevimagesInt":{"binary":{}}}})", R"({"fwm":{"fwmdevimagesInt":{"binary":[]}}})"},
        RoundTrip{R"({"fwm":{"fwmdevimagesInt":{"binary":[]}}})", R"({"fwm":{"fwmdevimagesInt":{"binary":[]}}})"}));

// Elements sharing an id are both kept in this list, here Qid 1 and Qid 2 under id 4, and missing
// fields are not filled in. An unmatched status or device type is written as "error".
INSTANTIATE_TEST_SUITE_P(
    DownloadInfo, Documents,
    testing::Values(
        RoundTrip{R"({"fwm":{"fwmdownloadinfo":[{"id":2,"downloadstatus":"DL_COMPLETE","currentbytes":10240}]}})",
                  R"({"fwm":{"fwmdownloadinfo":[{"currentbytes":10240,"downloadstatus":"DL_COMPLETE","id":2}]}})"},
        RoundTrip{R"({"fwm":{"fwmdownloadinfo":[{"downloadstatus":"dl_complete","deviceType":"Vum"}]}})",
                  R"({"fwm":{"fwmdownloadinfo":[{"deviceType":"error","downloadstatus":"error"}]}})"},
        RoundTrip{R"({"fwm":{"fwmdownloadinfo":[{"id":4,"Qid":1},{"id":4,"Qid":2}]}})",
                  R"({"fwm":{"fwmdownloadinfo":[{"Qid":1,"id":4},{"Qid":2,"id":4}]}})"}));

// The first "error" rows show that a plausible state name is not enough: the text has to be one
// the class matches, as "FWM_RESET" is. A devPend of 0 is written, since zero is a value and not a
// sign of absence.
INSTANTIATE_TEST_SUITE_P(
    Internal, Documents,
    testing::Values(RoundTrip{R"({"fwm":{"fwminternal":{"stop_dl":true}}})", R"({"fwm":{"fwminternal":{"stop_dl":true}}})"},
                    RoundTrip{R"({"fwm":{"fwminternal":{"fwm_state":"FWM_DEVUPD"}}})",
                              R"({"fwm":{"fwminternal":{"fwm_state":"error"}}})"},
                    RoundTrip{R"({"fwm":{"fwminternal":{"fwm_state":"FWM_INITUPD_EQUIP"}}})",
                              R"({"fwm":{"fwminternal":{"fwm_state":"error"}}})"},
                    RoundTrip{R"({"fwm":{"fwminternal":{"fwm_state":"FWM_RESET","devPend":0}}})",
                              R"({"fwm":{"fwminternal":{"devPend":0,"fwm_state":"FWM_RESET"}}})"}));

// The package array is written even when the input has none, while source appears just when it was
// given. Package entries start with their five numbers at -1, so an entry naming id 0 and a path
// still writes major, build, minor and size.
INSTANTIATE_TEST_SUITE_P(
    UsbUpdate, Documents,
    testing::Values(
        RoundTrip{R"({"fwm":{"fwmusbupdate":{"source":{"source":"USB"}}}})",
                  R"({"fwm":{"fwmusbupdate":{"source":{"source":"USB"},"packagedetails":[]}}})"},
        RoundTrip{R"({"fwm":{"fwmusbupdate":{"fw_USB_available":true}}})",
                  R"({"fwm":{"fwmusbupdate":{"fw_USB_available":true,"packagedetails":[]}}})"},
        RoundTrip{R"({"fwm":{"fwmusbupdate":{"packagedetails":[{"id":0,"path":"/media/usbstorage/p.zip"}]}}})",
                  R"({"fwm":{"fwmusbupdate":{"packagedetails":[{"major":-1,"build":-1,"path":"/media/usbstorage/p.zip","id":0,"minor":-1,"size":-1}]}}})"},
        RoundTrip{R"({"fwm":{"fwmusbupdate":{"packagedetails":[{"id":0,"deviceType":"JEK"}]}}})",
                  R"({"fwm":{"fwmusbupdate":{"packagedetails":[{"major":-1,"deviceType":"error","build":-1,"id":0,"minor":-1,"size":-1}]}}})"}));

// Here input takes "usb" and "remote" in lower case, and "USB" becomes "error". Both elements with
// id 1 survive, the second without the time of the first, so nothing is merged on reading.
INSTANTIATE_TEST_SUITE_P(
    VersionDetails, Documents,
    testing::Values(RoundTrip{R"({"fwm":{"fwmversiondetails":[{"input":"USB"},{"input":"usb"},{"input":"remote"}]}})",
                              R"({"fwm":{"fwmversiondetails":[{"input":"error"},{"input":"usb"},{"input":"remote"}]}})"},
                    RoundTrip{R"({"fwm":{"fwmversiondetails":[{"id":1,"timeOfUpdate":1700000000},{"id":1}]}})",
                              R"({"fwm":{"fwmversiondetails":[{"timeOfUpdate":1700000000,"id":1},{"id":1}]}})"}));

}  // namespace
