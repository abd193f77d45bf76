// The firmware manager's file operations under a temporary root, with the stand-ins for
// unzip and systemctl recording their calls.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "fw_test_support.h"
#include "qo_fw_files.h"
#include "qo_fw_version.h"
#include "qo_fw_zip_check.h"
#include "qo_settings.h"

namespace fs = std::filesystem;
using qotest::readFile;
using qotest::writeFile;

namespace {

// The names in a folder, hidden ones included, sorted.
std::vector<std::string> names(const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(folder)) found.push_back(e.path().filename().string());
    // Directory iteration has no set order, so the sort is what lets tests compare the result with
    // a fixed list.
    std::sort(found.begin(), found.end());
    return found;
}

// SHA-256 of the three bytes "abc" in lowercase hex, 64 characters without a newline.
constexpr char kDigestOfAbc[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

class FwFiles : public ::testing::Test {
protected:
    FwFiles() : rig_({"zip"}) {
        rig_.addProgram("unzip", std::string(QO_TEST_STANDINS) + "/unzip");
        rig_.addProgram("systemctl", std::string(QO_TEST_STANDINS) + "/systemctl");
        ::setenv("QO_STANDIN_LOG", log().c_str(), 1);
    }
    // The environment belongs to the whole process; left set, the variable would point later tests
    // at this test's log.
    ~FwFiles() override { ::unsetenv("QO_STANDIN_LOG"); }
    // Plain concatenation, so the argument has to start with a slash.
    std::string at(const std::string& fixed) const { return rig_.root() + fixed; }
    std::string log() const { return rig_.root() + "/standins.log"; }
    fwtest::PackageRig rig_;
};

// Pins which calls touch the caller's pointer: a null mode returns 0 and leaves it alone, while a
// failed open returns -1 and sets it to null. A result of 0 alone therefore does not prove that a
// file was opened.
TEST_F(FwFiles, OpenWithResultCode) {
    // A marker value that is compared but never dereferenced; with null here, "untouched" could
    // not be told from "set to null".
    FILE* f = reinterpret_cast<FILE*>(0x1);
    EXPECT_EQ(qo_fopen_s(&f, "/etc/hostname", nullptr), 0);
    EXPECT_EQ(f, reinterpret_cast<FILE*>(0x1));  // untouched
    EXPECT_EQ(qo_fopen_s(nullptr, "/etc/hostname", "r"), 0);
    EXPECT_EQ(qo_fopen_s(&f, at("/missing").c_str(), "r"), -1);
    EXPECT_EQ(f, nullptr);
    // These two are ASSERTs because the fclose below must not be reached with a null stream.
    ASSERT_EQ(qo_fopen_s(&f, at("/made").c_str(), "w"), 0);
    ASSERT_NE(f, nullptr);
    std::fclose(f);
}

// The table shows that the first 64 characters of the expected text decide: a newline or other
// text after them is ignored, 63 characters are too few, and uppercase hex does not match. A
// missing file, an empty path and a null digest each give -1.
TEST_F(FwFiles, DigestComparison) {
    writeFile(at("/abc"), "abc");
    struct {
        std::string expected;
        int result;
    } cases[] = {
        {kDigestOfAbc, 0},
        {std::string(kDigestOfAbc) + "\n", 0},
        {std::string(kDigestOfAbc) + "trailing bytes", 0},
        {"BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD", -1},
        {std::string(kDigestOfAbc).substr(0, 63), -1},
        {"", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(SHA256Sum(at("/abc").c_str(), c.expected.c_str()), c.result) << c.expected;
    EXPECT_EQ(SHA256Sum(at("/missing").c_str(), kDigestOfAbc), -1);
    EXPECT_EQ(SHA256Sum("", kDigestOfAbc), -1);
    EXPECT_EQ(SHA256Sum(at("/abc").c_str(), nullptr), -1);
    // 64 hex digits plus the terminating zero.
    char text[65];
    // The other 28 bytes are zero-initialised. 0x00 and 0x0f must come out as "00" and "0f";
    // dropping leading zeros would shorten the text and fail both checks below.
    const unsigned char digest[32] = {0x00, 0x0f, 0xa0, 0xff};
    sha256_hash_string(digest, text);
    EXPECT_EQ(std::string(text, 8), "000fa0ff");
    EXPECT_EQ(std::string(text).size(), 64u);
}

// A controller package that fails its digest leaves the model-number hint on the stick.
TEST_F(FwFiles, ZipDigestFailureLeavesHintOnStick) {
    // The last argument of the calls below picks the device: 0 for the controller package, 1 for a
    // board.
    writeFile(at("/abc"), "abc");
    EXPECT_EQ(SHA256CallByModelNumber(at("/abc").c_str(), kDigestOfAbc, 0), 0);
    EXPECT_FALSE(fs::exists(at("/media/usbstorage/FWM_STATUS.txt")));
    // The expected digest has the right length but the wrong value, so this fails in the
    // comparison and not for its form.
    EXPECT_EQ(SHA256CallByModelNumber(at("/abc").c_str(), std::string(64, '0').c_str(), 0), -1);
    EXPECT_EQ(readFile(at("/media/usbstorage/FWM_STATUS.txt")),
              "Parlicon Model Number doesn't match, could cause hash failure. Verify the Model Number in the EEPROM. \n");
    // Boards get no hint.
    EXPECT_EQ(SHA256CallByModelNumber(at("/abc").c_str(), std::string(64, '0').c_str(), 1), -1);
    // The file from the controller failure is still there; a second hint appended for the board
    // would make the count 2.
    EXPECT_EQ(qotest::countOf(readFile(at("/media/usbstorage/FWM_STATUS.txt")), "Parlicon"), 1);
}

// The first argument says whether the number is written before the text as "1 - ", and the last
// whether to append or start the file anew. A newline is added even to text that ends in one,
// which is where the blank line in the first expected content comes from.
TEST_F(FwFiles, UsbStatusFileLines) {
    EXPECT_EQ(qo_statusUpdate_toUsb(true, 1, "PENDING - waiting \n", false), 0);
    EXPECT_EQ(qo_statusUpdate_toUsb(false, 0, "plain", true), 0);
    EXPECT_EQ(readFile(at("/media/usbstorage/FWM_STATUS.txt")), "1 - PENDING - waiting \n\nplain\n");
    EXPECT_EQ(qo_statusUpdate_toUsb(false, 0, "fresh", false), 0);
    EXPECT_EQ(readFile(at("/media/usbstorage/FWM_STATUS.txt")), "fresh\n");
    fs::remove_all(at("/media/usbstorage"));
    // With the stick's folder gone the call still returns 0, so a missing stick does not count as
    // a failure.
    EXPECT_EQ(qo_statusUpdate_toUsb(false, 0, "no stick", true), 0);
}

// The record is kept for device 1. Saving appends a line, reading gives back the first line, and
// device 0 is refused on save and reads as empty even when the file has lines.
TEST_F(FwFiles, BoardStatusRecord) {
    EXPECT_EQ(ReadDevUpdateStatus(1), "");
    EXPECT_EQ(qo_statusSaveDeviceUpdateStatus("JEK_03_01_0050", 1), 0);
    EXPECT_EQ(qo_statusSaveDeviceUpdateStatus("JEK_03_02_0060", 1), 0);
    // The file check that follows also proves that this refused call wrote nothing.
    EXPECT_EQ(qo_statusSaveDeviceUpdateStatus("VUM_01_04_0400", 0), -1);
    EXPECT_EQ(readFile(at("/vum/fw/TstatDevStatus.txt")), "JEK_03_01_0050\nJEK_03_02_0060\n");
    EXPECT_EQ(ReadDevUpdateStatus(1), "JEK_03_01_0050");
    EXPECT_EQ(ReadDevUpdateStatus(0), "");
}

TEST_F(FwFiles, MarkersBackupAndRemovals) {
    fs::create_directories(at("/vum/data"));
    // A marker is named after the zip without folder and extension. The empty path stands before a
    // good one to show that it does not end the loop, and "/x/..zip" would leave just "." as a
    // name.
    createAllFwRef({"/vum/fw/VUM_01_04_0400.zip", "", "/vum/fw/KRYOVANTEX_JEK_03_01_0050.zip", "/x/..zip"});
    EXPECT_TRUE(checkFwRefexist(at("/vum/data/FwR/VUM_01_04_0400")));
    EXPECT_TRUE(checkFwRefexist(at("/vum/data/FwR/KRYOVANTEX_JEK_03_01_0050")));
    // Success is 1 here, unlike the 0 returned by the copy and removal calls further down.
    EXPECT_EQ(RemoveAllPrevFwRef(), 1);
    EXPECT_FALSE(checkFwRefexist(at("/vum/data/FwR")));

    // A package folder holding a link to something outside: removals take the link only.
    writeFile(at("/outside"), "keep");
    fs::create_directories(at("/vum/fw/VUM_01_04_0400"));
    writeFile(at("/vum/fw/VUM_01_04_0400.zip"), "zip");
    // The link leads to the root that holds everything in this test, so a removal that followed it
    // would take /outside along, and the checks of that file would fail.
    fs::create_symlink(rig_.root(), at("/vum/fw/VUM_01_04_0400/root.link"));
    writeFile(at("/vum/fw/KRYOVANTEX_JEK_03_01_0050.hash"), "h");
    writeFile(at("/vum/fw/TstatDevStatus.txt"), "JEK_03_01_0050\n");
    writeFile(at("/vum/fw/other.txt"), "o");

    EXPECT_EQ(CopyBkup(), 0);
    EXPECT_EQ(readFile(at("/vum/data/FWbkup/VUM_01_04_0400.zip")), "zip");
    // The link is copied as a link; following it would pull the whole root into the backup.
    EXPECT_TRUE(fs::is_symlink(at("/vum/data/FWbkup/VUM_01_04_0400/root.link")));
    EXPECT_EQ(readFile(at("/vum/data/FWbkup/TstatDevStatus.txt")), "JEK_03_01_0050\n");

    // Removes package folders, zips and hashes, but leaves the board status record and files that
    // do not belong to a package.
    EXPECT_EQ(RemoveDeviceImages(), 0);
    EXPECT_FALSE(fs::exists(at("/vum/fw/VUM_01_04_0400")));
    EXPECT_FALSE(fs::exists(at("/vum/fw/VUM_01_04_0400.zip")));
    EXPECT_FALSE(fs::exists(at("/vum/fw/KRYOVANTEX_JEK_03_01_0050.hash")));
    EXPECT_TRUE(fs::exists(at("/vum/fw/TstatDevStatus.txt")));
    EXPECT_TRUE(fs::exists(at("/vum/fw/other.txt")));
    EXPECT_EQ(readFile(at("/outside")), "keep");

    // Clears whatever the previous call left, the status record included. The folder itself stays,
    // since is_empty would throw on a missing path.
    EXPECT_EQ(RemoveImageSd(), 0);
    EXPECT_TRUE(fs::is_empty(at("/vum/fw")));
    EXPECT_EQ(readFile(at("/outside")), "keep");
}

TEST_F(FwFiles, RebootThroughServiceManager) {
    EXPECT_EQ(Reboot(), 0);
    // Comparing the whole log, not searching it, also proves that exactly one command ran.
    EXPECT_EQ(readFile(log()), "systemctl isolate reboot.target\n");
}

TEST_F(FwFiles, UnzipArgumentsByDevice) {
    const std::string zip = rig_.pack({"--type", "vum", "--version", "01_04_0400"}, at("/vum/fw"));
    ASSERT_FALSE(zip.empty());
    EXPECT_EQ(UnZipFile(zip, 0, at("/vum/fw")), 0);
    // Device 2 differs from device 0 in the logged command: its target folder is passed without
    // the trailing slash.
    EXPECT_EQ(UnZipFile(zip, 2, at("/vum/fw")), 0);
    // An empty path fails before unzip is started; the log matched below has room for two lines,
    // not three.
    EXPECT_EQ(UnZipFile("", 0, at("/vum/fw")), -1);
    // Each unpack goes into a hidden folder of its own beside the zip, removed afterwards.
    const std::string staging = "unzip -o " + zip + " -d " + at("/vum/fw") + "/\\.unzip-[A-Za-z0-9]{6}";
    EXPECT_TRUE(std::regex_match(readFile(log()), std::regex(staging + "/\n" + staging + "\n"))) << readFile(log());
    EXPECT_EQ(names(at("/vum/fw")), (std::vector<std::string>{"VUM_01_04_0400.hash", "VUM_01_04_0400.zip"}));
    ::setenv("QO_STANDIN_STATUS_unzip", "9", 1);
    // A non-zero exit status of unzip is turned into -1, not passed on as 9.
    EXPECT_EQ(UnZipFile(zip, 0, at("/vum/fw")), -1);
    ::unsetenv("QO_STANDIN_STATUS_unzip");
}

// Entries that would land outside the folder are refused before unzip ever runs.
TEST_F(FwFiles, UnsafeZipEntriesRefused) {
    rig_.addProgram("python3", "/usr/bin/python3");
    // Python's zipfile stores the name as given, which makes it possible to build entries with
    // absolute or climbing paths.
    const std::string script =
        "import sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
        "    z.writestr(sys.argv[2], 'x')\n";
    writeFile(at("/mk.py"), script);
    struct {
        const char* entry;
        bool safe;
    } cases[] = {{"VUM_01_04_0400/key.txt", true}, {"/etc/evil", false}, {"VUM_01_04_0400/../../evil", false},
                 {"..", false}, {"a/..b/c", true}, {"..\\evil", false}};
    // A ".." is refused as a whole path component, wherever it stands and with a backslash as
    // separator too. "a/..b/c" passes because "..b" is an ordinary name.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        const std::string zip = at("/vum/fw/t.zip");
        fs::remove(zip);
        ASSERT_EQ(rig_.run({"python3", at("/mk.py"), zip, c.entry}).status, 0);
        // Hides the helper function of the same name inside this loop.
        std::vector<std::string> names;
        EXPECT_EQ(qo_fw_zip_entries_safe(zip, nullptr, &names), c.safe);
        if (c.safe) {
            EXPECT_EQ(names, std::vector<std::string>{c.entry});
        }
        EXPECT_EQ(UnZipFile(zip, 0, at("/vum/fw")), c.safe ? 0 : -1);
    }
    writeFile(at("/vum/fw/t.zip"), "not a zip at all");
    EXPECT_FALSE(qo_fw_zip_entries_safe(at("/vum/fw/t.zip")));
    // Two of the six entries are safe, so two runs of unzip are expected; the four refused ones
    // left no line in the log.
    EXPECT_EQ(qotest::countOf(readFile(log()), "unzip -o"), 2);
}

// Unpacking with the real unzip, of zips made by hand: what an entry may be, what a package
// may unpack to, and that a refused or failed unpack leaves nothing in the folder.
class FwUnpack : public ::testing::Test {
protected:
    // Runs after a skipped or aborted test too. The settings are reloaded once the variables are
    // gone, as otherwise the small unpack limit of one test would stay in force for the next.
    ~FwUnpack() override {
        ::unsetenv("QO_FW_UNPACK_MAX");
        ::unsetenv("QO_LOG_STDERR");
        qo::reloadSettings();
    }
    std::string at(const std::string& fixed) const { return rig_.root() + fixed; }
    // Entry JSON for zipcraft.py.
    static std::string entry(const std::string& name, const std::string& more) {
        // The second argument is ready-made JSON members and neither argument is escaped, so
        // callers write their own quotes. entry("P/d/", "") gives {"name":"P/d/"}.
        return "{\"name\":\"" + name + "\"" + (more.empty() ? "" : "," + more) + "}";
    }
    std::string craft(const std::string& stem, const std::vector<std::string>& entries) {
        std::string json = "[";
        // The text is longer than its opening bracket once an entry is in, so a comma goes before
        // every entry but the first.
        for (const auto& e : entries) json += (json.size() > 1 ? "," : "") + e;
        const std::string zip = at("/vum/fw/" + stem + ".zip");
        // Tests craft the same stem several times, so the zip of the previous round is cleared
        // first.
        fs::remove(zip);
        EXPECT_TRUE(rig_.craft(zip, json + "]"));
        return zip;
    }
    fwtest::PackageRig rig_;
};

// The type bits of the mode decide, whichever system the entry claims to come from: 0120000 marks
// a link even on a FAT entry, 0100000 a regular file. A mode of 0 carries no type and is taken as
// a plain file.
TEST_F(FwUnpack, OnlyFilesAndFoldersWhateverSystemTheEntryNames) {
    writeFile(at("/outside"), "keep");
    struct {
        const char* what;
        int system;
        int mode;
        bool accepted;
    } cases[] = {
        {"Unix link", 3, 0120777, false},   {"VMS link", 2, 0120777, false},
        {"Atari link", 5, 0120777, false},  {"BeOS link", 16, 0120777, false},
        {"AtheOS link", 30, 0120777, false}, {"link bits on a FAT entry", 0, 0120777, false},
        {"fifo", 3, 0010644, false},        {"character device", 3, 0020644, false},
        {"block device", 3, 0060644, false}, {"socket", 3, 0140755, false},
        {"Unix file", 3, 0100644, true},    {"VMS file", 2, 0100644, true},
        {"FAT file without a mode", 0, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Accepted cases leave the folder P behind; without this the next case could pass on old
        // files.
        fs::remove_all(at("/vum/fw/P"));
        // The entry under test comes last, after a good file and a folder, so a refusal has to
        // cover the whole package. Its content is the path of /outside, which would be the target
        // if it were unpacked as a link.
        const std::string zip =
            craft("P", {entry("P/key.txt", "\"text\":\"k\""), entry("P/d/", ""),
                        entry("P/x", "\"text\":\"" + at("/outside") + "\",\"system\":" + std::to_string(c.system) +
                                         ",\"mode\":" + std::to_string(c.mode))});
        std::string why;
        EXPECT_EQ(qo_fw_zip_entries_safe(zip, &why), c.accepted) << why;
        EXPECT_EQ(UnZipFile(zip, 0, at("/vum/fw")), c.accepted ? 0 : -1);
        if (c.accepted) {
            // symlink_status looks at the entry itself; plain status would follow a link and
            // report the type of its target.
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(at("/vum/fw/P/x"))));
            EXPECT_TRUE(fs::is_directory(fs::symlink_status(at("/vum/fw/P/d"))));
            EXPECT_EQ(readFile(at("/vum/fw/P/key.txt")), "k");
        } else {
            EXPECT_NE(why.find("P/x is neither a file nor a folder"), std::string::npos) << why;
            EXPECT_EQ(names(at("/vum/fw")), (std::vector<std::string>{"P.hash", "P.zip"}));
        }
    }
    EXPECT_EQ(readFile(at("/outside")), "keep");
}

// A link left in the folder by the name of a package's folder (as an earlier package could
// leave one) is replaced by the unpacked folder, never written through.
TEST_F(FwUnpack, LinkInTheFolderReplacedNotFollowed) {
    fs::create_directories(at("/outside-dir"));
    // The link has the very name that the unpacked folder is about to take.
    fs::create_symlink(at("/outside-dir"), at("/vum/fw/P"));
    const std::string zip = craft("P", {entry("P/key.txt", "\"text\":\"k\"")});
    EXPECT_EQ(UnZipFile(zip, 0, at("/vum/fw")), 0);
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(at("/vum/fw/P"))));
    EXPECT_EQ(readFile(at("/vum/fw/P/key.txt")), "k");
    // Had the link been followed, key.txt would be in here.
    EXPECT_TRUE(fs::is_empty(at("/outside-dir")));
}

// unzip writes an entry whole whatever size it states; the check unpacks it in memory first.
TEST_F(FwUnpack, EntryUnpackingToMoreThanItStatesRefused) {
    // The entry holds 1048576 zeros but states 100 bytes.
    std::string zip = craft("P", {entry("P/key.txt", "\"text\":\"k\""), entry("P/image.bin", "\"zeros\":1048576,\"state\":100")});
    std::string why;
    EXPECT_FALSE(qo_fw_zip_entries_safe(zip, &why));
    EXPECT_EQ(why, "entry P/image.bin does not unpack to its stated 100 bytes");
    EXPECT_EQ(UnZipFile(zip, 0, at("/vum/fw")), -1);
    EXPECT_EQ(names(at("/vum/fw")), (std::vector<std::string>{"P.hash", "P.zip"}));

    zip = craft("P", {entry("P/key.txt", "\"text\":\"k\""), entry("P/image.bin", "\"zeros\":1048576")});
    uint64_t bytes = 0;
    EXPECT_TRUE(qo_fw_zip_entries_safe(zip, &why, nullptr, &bytes)) << why;
    // The total over all entries: 1048576 zeros plus the single byte of key.txt.
    EXPECT_EQ(bytes, 1048577u);
    EXPECT_EQ(UnZipFile(zip, 0, at("/vum/fw")), 0);
    EXPECT_EQ(fs::file_size(at("/vum/fw/P/image.bin")), 1048576u);
}

// unzip goes by the local header, the check by the directory: an entry whose two headers
// state other sizes is refused before either is believed.
TEST_F(FwUnpack, EntryWhoseOwnHeaderStatesOtherSizesRefused) {
    // One round falsifies the unpacked size in the local header, the other the packed size; both
    // must be refused with the same reason.
    for (const char* lie : {"\"local_state\":100", "\"local_packed\":100"}) {
        SCOPED_TRACE(lie);
        const std::string zip = craft("P", {entry("P/key.txt", "\"text\":\"k\""),
                                            entry("P/image.bin", std::string("\"zeros\":4096,") + lie)});
        std::string why;
        EXPECT_FALSE(qo_fw_zip_entries_safe(zip, &why));
        EXPECT_EQ(why, "entry P/image.bin states other sizes in its own header");
        EXPECT_EQ(UnZipFile(zip, 0, at("/vum/fw")), -1);
        EXPECT_EQ(names(at("/vum/fw")), (std::vector<std::string>{"P.hash", "P.zip"}));
    }
}

// The check reads a deflated entry in chunks of 64 KiB: whatever its packed size, the last
// chunk to its last byte (one byte past a boundary among them), and the package is accepted.
TEST_F(FwUnpack, EntriesOfEveryPackedSizeAroundTheReadChunkAccepted) {
    // 65536 is exactly one chunk, its neighbours fall one byte short and one byte over, and 131073
    // is two chunks plus one byte.
    for (const int packed : {65535, 65536, 65537, 131073}) {
        SCOPED_TRACE(packed);
        fs::remove_all(at("/vum/fw/P"));
        const std::string zip = craft(
            "P", {entry("P/key.txt", "\"text\":\"k\""), entry("P/image.bin", "\"packed\":" + std::to_string(packed))});
        std::string why;
        uint64_t bytes = 0;
        EXPECT_TRUE(qo_fw_zip_entries_safe(zip, &why, nullptr, &bytes)) << why;
        EXPECT_EQ(UnZipFile(zip, 0, at("/vum/fw")), 0);
        // The error_code overload keeps a missing file from throwing, so the loop goes on to the
        // remaining sizes.
        std::error_code error;
        EXPECT_EQ(bytes, 1 + fs::file_size(at("/vum/fw/P/image.bin"), error));
    }
}

TEST_F(FwUnpack, PackageOverTheLimitRefusedAsTooLarge) {
    ::setenv("QO_FW_UNPACK_MAX", "1048576", 1);
    // The new limit takes effect with this reload, so it has to follow the change of the
    // environment.
    qo::reloadSettings();
    // One byte over: 1048576 zeros and the one byte of key.txt make 1048577 against a limit of
    // 1048576.
    const std::string over = craft("P", {entry("P/key.txt", "\"text\":\"k\""), entry("P/image.bin", "\"zeros\":1048576")});
    EXPECT_EQ(UnZipFile(over, 0, at("/vum/fw")), kUnzipTooLarge);
    EXPECT_EQ(names(at("/vum/fw")), (std::vector<std::string>{"P.hash", "P.zip"}));
    // With one zero fewer the total equals the limit, which is still accepted.
    const std::string within = craft("P", {entry("P/key.txt", "\"text\":\"k\""), entry("P/image.bin", "\"zeros\":1048575")});
    EXPECT_EQ(UnZipFile(within, 0, at("/vum/fw")), 0);
    EXPECT_EQ(fs::file_size(at("/vum/fw/P/image.bin")), 1048575u);
}

// What unzip leaves is looked at before anything is moved into place: a link or a fifo it made
// (here a stand-in adds one after the real unzip) and an unzip that fails after writing leave
// nothing behind, and what was there before stays.
TEST_F(FwUnpack, UnpackedFolderWalkedBeforeUseAndFailuresLeaveNothing) {
    const std::string zip = rig_.pack({"--type", "vum", "--version", "01_04_0400"}, at("/vum/fw"));
    ASSERT_FALSE(zip.empty());
    const std::string unzip = fs::exists("/usr/bin/unzip") ? "/usr/bin/unzip" : "/bin/unzip";
    // The added command finds the target folder in $4, because unzip is called as "-o zip -d
    // folder". Changing the order of those arguments breaks these cases. "&&" adds the link or
    // fifo after a successful unpack; "; exit 9" makes the script fail although the files are
    // written.
    struct {
        const char* what;
        std::string then;
    } cases[] = {
        {"link", "&& ln -s / \"$4/VUM_01_04_0400/root\""},
        {"fifo", "&& mkfifo \"$4/VUM_01_04_0400/pipe\""},
        {"failure after writing", "; exit 9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(at("/unzip.sh"), "#!/bin/sh\n" + unzip + " \"$@\" " + c.then + "\n");
        // The script is started as a program, so it needs the execute bit.
        fs::permissions(at("/unzip.sh"), fs::perms::owner_all);
        rig_.addProgram("unzip", at("/unzip.sh"));
        // In the first two cases the script ends with status 0, so this result has to come from
        // looking at the unpacked files.
        EXPECT_EQ(UnZipFile(zip, 0, at("/vum/fw")), -1);
        EXPECT_EQ(names(at("/vum/fw")), (std::vector<std::string>{"VUM_01_04_0400.hash", "VUM_01_04_0400.zip"}));
    }
}

// A bomb on a small partition, checked by fwcheck: 20 MB of zeros in a zip of some
// kilobytes on an 8 MiB file system is refused for its size after its digest passed, and
// nothing is written; a package that fits is unpacked.
TEST_F(FwUnpack, PackageOverTheFreeSpaceRefusedByFwcheck) {
    // Only as root itself: under another real user (setpriv's queue budget) the rig's tools fail to start here.
    if (::getuid() != 0 || !qotest::enterOwnMountNamespace()) GTEST_SKIP() << "needs root and a mount namespace";
    const std::string small = at("/vum/fw/small");
    fs::create_directories(small);
    // The size option makes the free space a real limit. Without the mount the zip would sit on
    // the ordinary disk and the size case would mean nothing, hence the ASSERT.
    ASSERT_EQ(::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=8m"), 0);
    // The doubled escapes are for the JSON reader. The unpacked text is two lines of 13 and 18
    // bytes, newlines included, which are the 31 bytes added to the total below.
    const std::string key = entry("VUM_01_04_0400/key.txt", "\"text\":\"DEP = \\\"NONE\\\"\\nBIN = \\\"image.bin\\\"\\n\"");
    ::setenv("QO_LOG_STDERR", "1", 1);
    // 20000000 bytes exceed the 8388608 of the file system, while 2000000 fit.
    for (const long zeros : {20000000L, 2000000L}) {
        SCOPED_TRACE(zeros);
        const std::string zip = small + "/VUM_01_04_0400.zip";
        fs::remove(zip);
        ASSERT_TRUE(rig_.craft(zip, "[" + key + "," + entry("VUM_01_04_0400/image.bin", "\"zeros\":" + std::to_string(zeros)) + "]"));
        const qo::RunResult r = rig_.run({"fwcheck", zip});
        // Both packages end with status 1, the smaller one over its unsigned binary, so the output
        // and the files have to tell the two apart.
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.output.find("zip-digest   pass"), std::string::npos) << r.output;
        if (zeros > 4000000) {
            EXPECT_NE(r.output.find("unpack-size  FAIL"), std::string::npos) << r.output;
            // For the large package the reported total is 20000000 + 31 = 20000031 bytes.
            EXPECT_NE(r.output.find("it unpacks to " + std::to_string(zeros + 31) + " bytes, " + small + " has"),
                      std::string::npos) << r.output;
            EXPECT_EQ(names(small), (std::vector<std::string>{"VUM_01_04_0400.hash", "VUM_01_04_0400.zip"}));
        } else {
            EXPECT_NE(r.output.find("dependency   pass"), std::string::npos) << r.output;  // its binary is unsigned
            EXPECT_EQ(fs::file_size(small + "/VUM_01_04_0400/image.bin"), uint64_t(zeros));
        }
    }
    ::umount2(small.c_str(), MNT_DETACH);
}

TEST(FwVersion, Comparison) {
    // The part before the first underscore is dropped. A board name with its long prefix therefore
    // keeps "JEK" as its first part and gives four parts instead of three.
    EXPECT_EQ(get_version_numbers("VUM_01_03_0372"), (std::vector<std::string>{"01", "03", "0372"}));
    EXPECT_EQ(get_version_numbers("KRYOVANTEX_JEK_03_01_0050"), (std::vector<std::string>{"JEK", "03", "01", "0050"}));
    EXPECT_EQ(get_version_numbers("JEK_03_01_0050"), (std::vector<std::string>{"03", "01", "0050"}));
    struct {
        const char* running;
        const char* offered;
        int result;
    } cases[] = {
        {"VUM_01_03_0372", "VUM_01_04_0400", 1}, {"VUM_01_03_0372", "VUM_01_03_0372", 0},
        {"VUM_01_03_0372", "VUM_01_03_0373", 1}, {"VUM_01_03_0372", "VUM_01_03_0371", 0},
        {"VUM_01_03_0372", "VUM_02_00_0000", 1}, {"VUM_01_03_0372", "VUM_00_99_9999", 0},
        {"VUM_01_03_0372", "VUM_01_02_9999", 0}, {"VUM_01_03_0372", "VUM_01_04", 0},
        {"VUM_01_03_0372", "VUM_01_03_x400", 0}, {"JEK_03_01_0050", "JEK_03_01_0051", 1},
    };
    // 1 means that the offered version is newer. Parts count from left to right: 02_00_0000 beats
    // 01_03_0372, but 00_99_9999 does not, however large its later parts. A version with a missing
    // or non-numeric part gives 0.
    for (const auto& c : cases) EXPECT_EQ(compare_version(c.running, c.offered, false, false), c.result) << c.offered;
    // The last flag lets an equal version through; the flag before it, used in the next line,
    // accepts even a name that is no version.
    EXPECT_EQ(compare_version("VUM_01_03_0372", "VUM_01_03_0372", false, true), 1);
    EXPECT_EQ(compare_version("VUM_01_03_0372", "junk", true, false), 1);
    EXPECT_STREQ(qo_fw_running_version(), "VUM_01_03_0372");
    EXPECT_EQ(qo_fw_pathVersion("/vum/fw/VUM_01_04_0400.zip", 0), "VUM_01_04_0400");
    // For device 1 the long prefix is cut off too, which leaves the three-part form that the
    // comparison needs.
    EXPECT_EQ(qo_fw_pathVersion("/vum/fw/KRYOVANTEX_JEK_03_01_0050.zip", 1), "JEK_03_01_0050");
    EXPECT_EQ(qo_fw_pathVersion("VUM_01_04_0400.zip", 0), "");  // "V" at position 0
}

TEST(FwVersion, ServerEntryNames) {
    struct {
        const char* path;
        long size;
        int type;
        int result;
    } cases[] = {
        {"/fw/VUM_01_04_0400.zip", 10, 0, 0},
        {"/fw/KRYOVANTEX_JEK_03_01_0050.zip", 10, 1, 0},
        {"/fw/VUM_01_04_0400.zip", 0, 0, -1},
        {"", 10, 0, -1},
        {"/fw/VUM_01_04_0400.zip", 10, 2, -1},
        {"/fw/VUM_01_04_0400.tar", 10, 0, -1},
        {"/fw/JEK_01_04_0400.zip", 10, 0, -1},
        {"/fw/VUM_00_00_0000.zip", 10, 0, -1},
        {"/fw/VUM_00_00_000.zip1", 10, 0, -1},
        {"/firmware/VUM_00_00_000.zip", 10, 0, 0},
        {"/fw/VUM_1_3_0372.zip", 10, 0, -1},
        {"/fw/VUM_01_04_10000.zip", 10, 0, -1},
        {"/fw/VUM_0a_04_0400.zip", 10, 0, -1},
        {"/VUM_01_04_0.zip", 10, 0, -1},
    };
    // The last three arguments are the same for every row, so the results differ through path,
    // size and type alone. The name has to fit the type: a JEK name offered as type 0 is refused,
    // as are an unknown type, a size of 0 and another extension.
    for (const auto& c : cases) EXPECT_EQ(qo_fw_checkServerEntry(c.path, c.size, c.type, 1, 4, 400), c.result) << c.path;
}

}  // namespace
