// The loop's dispatch in process: documents handed to NetworkManager::handleMessage with
// recording managers; outside programs through the recording stand-ins.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "NetworkManager.h"
#include "nw_mgr_main.h"
#include "nw_system_command.h"
#include "nw_test_support.h"
#include "qo_log_redact.h"
#include "qo_process_api.h"
#include "qo_pushpull_api.h"

namespace {

using nwtest::ScopedEnv;

// Hands documents straight to the manager and reads what they led to. The three recording managers
// write into one shared list, so its joined text shows the order of calls across them; programs
// run outside are read from standins.log. The members rely on their order: root exists before the
// settings that use its path, and manager comes last, so it's built with the settings in place and
// destroyed while the call list still exists.
class LoopTest : public ::testing::Test {
protected:
    LoopTest() : rootSetting("QO_ROOT", root.path()), scale("QO_TIME_SCALE", "1000"),
                 standinLog("QO_STANDIN_LOG", root.path() + "/standins.log") {
        // The manager takes ownership below. These raw pointers are kept only so that tests can
        // set and read the state of the recorders, and they are valid as long as manager lives.
        wired = new nwtest::RecordingWired(calls);
        wifiDirect = new nwtest::RecordingWifiDirect(calls);
        NwManagers managers;
        managers.wired.reset(wired);
        managers.wifiDirect.reset(wifiDirect);
        managers.station.reset(new nwtest::RecordingStation(calls));
        manager.useManagers(std::move(managers));
    }
    std::string standins() const { return qotest::readFile(root.path() + "/standins.log"); }

    qotest::TempDir root;
    ScopedEnv rootSetting, scale, standinLog;
    nwtest::Calls calls;
    nwtest::RecordingWired* wired;
    nwtest::RecordingWifiDirect* wifiDirect;
    NetworkManager manager;
};

// Builds one document with a parameter object per value, in the given order. Values go in as they
// are, so callers must bring the JSON quotes themselves: "\"0\"" becomes "value":"0".
std::string parameters(const std::vector<std::string>& values) {
    std::string items;
    for (const std::string& value : values)
        items += std::string(items.empty() ? "" : ",") + "{\"parameter\":{\"pid\":1051,\"value\":" + value + "}}";
    return "{\"system\":{\"parameters\":[" + items + "]}}";
}

TEST_F(LoopTest, RemoteAccessParameterBlocksAtOneOrMore) {
    const struct {
        std::vector<std::string> values;
        uint8_t blocked;
        const char* calls;
    } cases[] = {
        {{"\"1\""}, 1, ""},             // VPN not running: nothing to stop
        {{"\"0\""}, 0, "start;"},
        {{"\"0\"", "\"2\""}, 1, "start;stop;"},  // twice in one array, in order
        {{"\"x\""}, 0, "start;"},       // no number counts as 0
        {{"\"-1\""}, 0, "start;"},
    };
    for (const auto& c : cases) {
        calls.list.clear();
        // Each row starts with the VPN down, whatever the row before did. Only then do the
        // expected calls come from the row alone: in the third, the 0 starts it and the 2 stops it
        // again.
        wired->running = false;
        // The parameters of one array are handled one after another, and the blocking state left
        // at the end is that of the last.
        EXPECT_TRUE(manager.handleMessage(parameters(c.values)));
        EXPECT_EQ(manager.blockRemoteAccess(), c.blocked) << c.values[0];
        EXPECT_EQ(calls.joined(), c.calls) << c.values[0];
    }
    // Blocked, the VPN asked for by the tunnel element does not start, and a running one stops.
    manager.handleMessage(parameters({"\"2\""}));
    calls.list.clear();
    manager.handleMessage(R"({"interfaces":[{"id":1,"adapterType":"openvpn","config":{"command":"enable"}}]})");
    EXPECT_EQ(calls.joined(), "");
    // The same enable request now finds a running VPN while access is still blocked, so it leads
    // to a stop instead of being ignored.
    wired->running = true;
    manager.handleMessage(R"({"interfaces":[{"id":1,"adapterType":"openvpn","config":{"command":"enable"}}]})");
    EXPECT_EQ(calls.joined(), "stop;");
}

// Six elements lead to four calls. The ethernet element alone gives two, the backup details before
// its config. The wifi element with id 2 and the openvpn disable give one each. The wifi element
// with id 0, the openvpn element without a command and the ethernet element without an id give
// none.
TEST_F(LoopTest, InterfacesElementsGoToTheirManagers) {
    manager.handleMessage(
        R"({"interfaces":[{"id":0,"adapterType":"wifi","config":{"command":"enable"}},)"
        R"({"id":0,"adapterType":"ethernet","backupDetails":{"networkStatus":{"ip":"1.2.3.4"}},"config":{"command":"enable"}},)"
        R"({"id":2,"adapterType":"wifi","config":{"command":"scan"}},)"
        R"({"id":1,"adapterType":"openvpn","config":{"command":"disable"}},)"
        R"({"id":1,"adapterType":"openvpn","config":{}},)"
        R"({"adapterType":"ethernet","config":{"command":"enable"}}]})");
    EXPECT_EQ(calls.joined(), "backup;config;wifi;stop;");
}

TEST_F(LoopTest, MessagesThatAreNoDocumentsOfTheLoop) {
    qotest::StderrCapture log;
    // Only the exact word "exit" ends the loop, as the last check shows; a longer word that starts
    // with it is treated as any other message and returns true.
    EXPECT_TRUE(manager.handleMessage("exit2"));
    EXPECT_TRUE(manager.handleMessage("{\"version\":{}}"));
    EXPECT_NE(log.text().find("Unknown message"), std::string::npos);
    EXPECT_TRUE(manager.handleMessage(R"({"centerButton":{"status":"doubleClick"}})"));
    // Set just ahead of the single click, which is handled with the group in this state. Of the
    // four documents from the double click on, three leave a call.
    wifiDirect->groupState = 2;
    EXPECT_TRUE(manager.handleMessage(R"({"centerButton":{"status":"singleClick"}})"));
    EXPECT_TRUE(manager.handleMessage(R"({"nmVumwifi":{"command":"endSession"}})"));
    EXPECT_TRUE(manager.handleMessage(R"({"nmVumwifi":{"command":"doNetworkRecovery"}})"));
    EXPECT_EQ(calls.joined(), "disconnect;disconnect;recovery;");
    EXPECT_FALSE(manager.handleMessage("exit"));
}

// The passphrase comes from the tree: a privateNode notice makes the manager ask the broker
// for "/privateNode" with its tag, and only the answer with that tag is taken. The broker's
// request queue is a plain queue here, read by the test.
class PassphraseTest : public LoopTest {
protected:
    // The queue's name ends in the same suffix that the API object is given, which is how requests
    // of the manager land here. As a member it's created before the body runs, so it exists by the
    // time the API object is made.
    PassphraseTest() : brokerQueue("/pushpull_nwloop", 4, 4096) {
        manager.useApi(std::make_unique<QoPushpullApi>("_nwloop"));
    }
    // The tag of the get of "/privateNode" the manager sent, "" when it sent none.
    std::string askedTag() {
        std::string envelope;
        unsigned priority = 0;
        // Takes one request off the queue per call, so calling this again counts the requests. It
        // gives up after a short wait, which is how a test sees that nothing was asked.
        if (!brokerQueue.receive(envelope, priority, 200)) return "";
        QoProcessApi request;
        // The received bytes may include a terminating NUL, so the length is measured up to it,
        // and never beyond the bytes received.
        EXPECT_EQ(request.parseJSON(envelope.c_str(), strnlen(envelope.c_str(), envelope.size())), 0) << envelope;
        EXPECT_EQ(request.getfunction(), "get") << envelope;
        EXPECT_EQ(request.getBuff(), "/privateNode") << envelope;
        EXPECT_EQ(request.getcomp_id(), QO_CMP_ID_NETWORK_MANAGER) << envelope;
        return request.getsenderId();
    }
    // A notice of the passphrase, then the tree's answer to the get it leads to, as the
    // broker sends it.
    void change(const std::string& notice, const std::string& tree) {
        manager.handleMessage(notice);
        const std::string tag = askedTag();
        // The tag is read from the request before the answer is built, so the answer is sent only
        // if the manager really asked. A failed assertion leaves just this helper; the calling
        // test goes on.
        ASSERT_EQ(tag, NetworkManager::kPrivateNodeTag);
        manager.handleMessage("sender_id:" + tag + ";" + tree);
    }
    static std::string wifi(const std::string& pin) { return R"({"privateNode":{"wifi":{"pin":")" + pin + R"("}}})"; }

    qotest::RawQueue brokerQueue;
};

TEST_F(PassphraseTest, PassphraseChangeIsRecordedMasked) {
    // Capturing starts before the first change, so the checks at the end cover what was logged
    // during all of them.
    qotest::StderrCapture log;
    // No passphrase yet: stored, nothing else.
    change(wifi("Secret-77"), wifi("Secret-77"));
    EXPECT_EQ(wifiDirect->current, "Secret-77");
    // The same again: nothing.
    change(wifi("Secret-77"), wifi("Secret-77"));
    // Covers both changes so far: neither taking the first passphrase nor getting the same one
    // again may restart the group.
    EXPECT_EQ(calls.joined(), "");
    // A new one: the record without either passphrase, then the group restarts.
    change(wifi("Other-88"), wifi("Other-88"));
    // The list is in order of time, so the record is written before the group restarts.
    EXPECT_EQ(calls.joined(), "vumLog transactionLogs;groupAdd;");
    ASSERT_EQ(wifiDirect->records.size(), 1u);
    const std::string& record = wifiDirect->records[0];
    EXPECT_NE(record.find("FE14"), std::string::npos) << record;
    // Two masks, one where the old passphrase would stand and one for the new.
    EXPECT_EQ(qotest::countOf(record, qo_redact::kMask), 2) << record;
    EXPECT_EQ(wifiDirect->current, "Other-88");
    // An empty pin stands for the default passphrase.
    change(wifi(""), wifi(""));
    EXPECT_EQ(wifiDirect->current, "6280417355");
    const std::string text = log.text();
    EXPECT_EQ(text.find("Secret-77"), std::string::npos);
    EXPECT_EQ(text.find("Other-88"), std::string::npos);
    EXPECT_EQ(text.find("6280417355"), std::string::npos);
}

// The broker announces a publish it refused as well: the notice's passphrase is never taken,
// whatever arrives without the manager's tag; the tree's answer is.
TEST_F(PassphraseTest, OnlyTheTreesAnswerSetsThePassphrase) {
    // Put in directly, so the manager holds a passphrase to defend without a question having been
    // asked for it.
    wifiDirect->current = "Tree-1234";
    const struct {
        const char* what;
        std::string text;
    } untrusted[] = {
        {"notice", wifi("Planted-1")},
        {"start-up tag", std::string("sender_id:") + NetworkManager::kStartupTag + ";" + wifi("Planted-2")},
        {"another tag", "sender_id:other;" + wifi("Planted-3")},
        {"no end to the tag", std::string("sender_id:") + NetworkManager::kPrivateNodeTag + wifi("Planted-4")},
    };
    for (const auto& c : untrusted) {
        manager.handleMessage(c.text);
        EXPECT_EQ(wifiDirect->current, "Tree-1234") << c.what;
        EXPECT_EQ(calls.joined(), "") << c.what;
        EXPECT_TRUE(wifiDirect->records.empty()) << c.what;
    }
    // Each privateNode document without the tag asked the tree again; no answer, no change.
    EXPECT_EQ(askedTag(), NetworkManager::kPrivateNodeTag);
    // Three requests are waiting for the four texts above: those of the plain notice, of the
    // start-up tag and of the foreign tag.
    EXPECT_EQ(askedTag(), NetworkManager::kPrivateNodeTag);
    EXPECT_EQ(askedTag(), NetworkManager::kPrivateNodeTag);
    EXPECT_EQ(askedTag(), "") << "the text without its \";\" is no privateNode document";
    // A notice naming no passphrase asks nothing.
    manager.handleMessage(R"({"privateNode":{"basic":{"pin":"1234"}}})");
    EXPECT_EQ(askedTag(), "");
    // The tree's answer to a planted notice: the tree's passphrase, unchanged.
    change(wifi("Planted-5"), wifi("Tree-1234"));
    // The planted value only caused the question. The answer names the passphrase already in use,
    // so it counts as no change and the group is left alone.
    EXPECT_EQ(wifiDirect->current, "Tree-1234");
    EXPECT_EQ(calls.joined(), "");
}

TEST_F(LoopTest, RebootAndClockRequests) {
    // The applications go down in a single killall, while the broker and the bridge get one each
    // afterwards, so the comparison below fixes the order as well as the names.
    const std::string killApplications =
        "killall -15 qo_webserver_gateway qo_remote_gateway qo_log_consumer qo_usb qo_download_manager "
        "qo_firmware_manager qo_debug_logger\n";
    const std::string killRest = "killall -15 qo_pushpull_data\nkillall -15 qo_JEKBUS\nreboot\n";
    // REBOOT and SHUTDOWN lead to the same commands. An accepted date is run as given and then
    // written to the hardware clock, with a sync before and after. In the last row the document
    // carries the start-up tag: its date is left out, but its reboot still runs.
    const struct {
        const char* document;
        bool replayed;
        std::string ran;
    } cases[] = {
        {R"({"systemCommandRequest":{"reboot":"NONE"}})", false, ""},
        {R"({"systemCommandRequest":{"reboot_status":"NONE"}})", false, ""},
        {R"({"systemCommandRequest":{"reboot":"REBOOT"}})", false, killApplications + killRest},
        {R"({"systemCommandRequest":{"reboot":"SHUTDOWN"}})", false, killApplications + killRest},
        {R"({"systemCommandRequest":{"date":"date +%s -s @1700000000"}})", false,
         "date +%s -s @1700000000\nsync\nhwclock --systohc\nsync\n"},
        {R"({"systemCommandRequest":{"date":"date; reboot"}})", false, ""},
        {R"({"systemCommandRequest":{"date":"date +%s -s @17x"}})", false, ""},
        {R"({"systemCommandRequest":{"date":"date +%s -s @1700000000","reboot":"REBOOT"}})", true,
         killApplications + killRest},
    };
    for (const auto& c : cases) {
        // Removed before each row, so the log holds what this row ran and nothing from earlier
        // ones.
        unlink((root.path() + "/standins.log").c_str());
        const std::string text = c.replayed ? std::string("sender_id:") + NetworkManager::kStartupTag + ";" + c.document
                                            : std::string(c.document);
        EXPECT_TRUE(manager.handleMessage(text));
        EXPECT_EQ(standins(), c.ran) << c.document;
    }
}

// A file goes when its name has a dot, at any depth shown here: /logs/rg/old.gz is deleted, while
// /logs/keep and the folder /logs/rg stay.
TEST_F(LoopTest, FactoryResetDeletesOnlyDottedFilesInsideTheDataFolder) {
    const std::string data = root.path() + "/vum/data";
    qotest::TempDir outside;
    // Parents come before their children, because mkdir makes one level at a time.
    for (const std::string& folder : {root.path() + "/vum", data, data + "/logs", data + "/logs/rg"})
        mkdir(folder.c_str(), 0755);
    for (const char* file : {"/saved_tree.json", "/plain", "/logs/rgw.log", "/logs/rg/old.gz", "/logs/keep"})
        qotest::writeFile(data + file, "x");
    qotest::writeFile(outside.path() + "/outside.txt", "x");
    // Both links have a dot in their names, so the name alone would select them. The file they
    // lead to lies outside the data folder and must survive, whether reached through the folder
    // link or directly.
    symlink(outside.path().c_str(), (data + "/link.dir").c_str());
    symlink((outside.path() + "/outside.txt").c_str(), (data + "/link.txt").c_str());

    manager.handleMessage(R"({"systemCommandRequest":{"reboot":"FACTORY_RESET"}})");

    for (const char* gone : {"/saved_tree.json", "/logs/rgw.log", "/logs/rg/old.gz"})
        EXPECT_NE(access((data + gone).c_str(), F_OK), 0) << gone;
    for (const char* kept : {"/plain", "/logs/keep", "/logs/rg"})
        EXPECT_EQ(access((data + kept).c_str(), F_OK), 0) << kept;
    EXPECT_EQ(access((outside.path() + "/outside.txt").c_str(), F_OK), 0);
    struct stat info {};
    // lstat looks at the link itself. access would follow it and so say nothing about whether the
    // link is still there.
    EXPECT_EQ(lstat((data + "/link.txt").c_str(), &info), 0);
    // The applications are asked to end first, the broker and the bus bridge last.
    const std::string ran = standins();
    // Position 0 shows that no other recorded program ran before the applications were told to
    // end.
    EXPECT_EQ(ran.find("killall -15 qo_webserver_gateway"), 0u) << ran;
    EXPECT_NE(ran.find("killall -15 qo_pushpull_data\nkillall -15 qo_JEKBUS\nreboot\n"), std::string::npos) << ran;
}

// The whole text has to match: the fixed beginning, then at least one digit and nothing else. A
// leading space, a minus sign or anything after the digits refuses it, and no seconds come back.
// Zero is a valid time, so "@0" is accepted and returned as "0".
TEST(ClockRequest, OnlyTheClockFormIsAccepted) {
    const struct {
        const char* command;
        const char* seconds;
    } cases[] = {
        {"date +%s -s @1700000000", "1700000000"}, {"date +%s -s @0", "0"},
        {"date +%s -s @", ""},                     {"date +%s -s @12 ; reboot", ""},
        {"date -s @12", ""},                       {"date +%s -s @12$(reboot)", ""},
        {" date +%s -s @12", ""},                  {"date +%s -s @-5", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(clockRequestSeconds(c.command), c.seconds) << c.command;
}

}  // namespace

namespace {

// Each -m adds to the suffix, so A and B give "AB". The function runs once per row in the same
// process, so nothing may carry over: the third row must come out without the "AB" of the second.
TEST(Options, SuffixJoinsAndUnusedLettersChangeNothing) {
    const struct {
        std::vector<std::string> args;
        const char* suffix;
        int recover, wait;
    } cases[] = {
        {{}, "", 0, 0},
        {{"-m", "A", "-m", "B"}, "AB", 0, 0},
        {{"-r", "0", "-w", "0"}, "", 0, 0},
        {{"-r", "12", "-w", "30", "-g", "5", "-s", "6", "-j", "x", "-d", "1", "-y", "2", "-q"}, "", 12, 30},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"qo_nw_mgr"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        // The pointers lead into the strings of args, so args must not change after this. The
        // parser gets writable characters, as main does.
        for (std::string& arg : args) argv.push_back(&arg[0]);
        // Follows the convention for main: a null pointer ends the array and isn't counted in the
        // number passed below.
        argv.push_back(nullptr);
        const NwMgrOptions options = parseNwMgrOptions((int)args.size(), argv.data());
        EXPECT_EQ(options.suffix, c.suffix);
        EXPECT_EQ(options.recoverEnableCount, c.recover);
        EXPECT_EQ(options.enableWaitTime, c.wait);
    }
}

}  // namespace
