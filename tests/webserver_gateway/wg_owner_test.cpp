// The owner always gets back in: the real broker and qo_webserver_gateway, the owner's web
// client and strangers on its network each at a loopback address of their own.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "qo_syslog_socket.h"
#include "wg_gateway_rig.h"

namespace {

using wgtest::CurlReply;
using wgtest::member;
using wgtest::SourcedClient;

class OwnerTest : public wgtest::GatewayRig {
protected:
    // The python clients' common part: a connection from an address of its own, a session
    // (the connection and the token), and an Access's answer with a Basic passcode.
    static constexpr const char* kClientPy =
        "import http.client, re, sys, threading\n"
        "def conn(src): return http.client.HTTPConnection('127.0.0.1', 80, timeout=120, source_address=(src, 0))\n"
        "def session(src, ep):\n"
        "    c = conn(src); c.request('POST', '/api/v1/Endpoints/%s/Connect' % ep)\n"
        "    return c, re.search(r'\"token\"\\s*:\\s*\"([^\"]*)\"', c.getresponse().read().decode()).group(1)\n"
        "def access(c, ep, token, pin):\n"
        "    b = '{\"TimeStamp\":4000000001,\"userAccess\":{\"passcode\":{\"pin\":\"%s\",\"access\":\"Basic\"}}}' % pin\n"
        "    c.request('POST', '/api/v1/Endpoints/%s/Access' % ep, b.encode(),\n"
        "              {'Content-Type': 'application/octet-stream', 'User-Token': token})\n"
        "    return c.getresponse().read().decode()\n";
    static void pause(long ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
    // The local instance serving, with the tests' passcodes in the tree.
    void serveWithPasscodes() {
        startGateway({"-e"});
        serve();
        publishPasscodes(wgtest::kPasscodes);
    }
    // Connects once a second, as a client that lost its token does, until it gets one; the
    // number of tries, or 0 when none got in within `tries`. Every refusal is "already exist".
    static int connectEverySecond(SourcedClient& client, int tries) {
        for (int i = 1; i <= tries; ++i) {
            const CurlReply r = client.call("POST", "Endpoints/" + client.endpoint + "/Connect");
            client.token = member(r.body, "token");
            if (r.status == 200 && !client.token.empty()) return i;
            EXPECT_EQ(member(r.body, "message"), "Connect: already exist [" + client.endpoint + "]") << i;
            pause(1000);
        }
        return 0;
    }
    // The shop's client Connects, drops its token (a page reload) and Connects again under its
    // EndpointID once a second: it gets a new token within seconds. On Local the old one is
    // dead; on Remote, where a Connect without the token proves nothing, it lives on to its
    // idle limit. Without the fix every refused Connect kept the lost session alive: never in.
    void lostTokenGetsBackIn(int port, bool remote = false) {
        SourcedClient shop("127.0.0.2", "shop", port);
        ASSERT_TRUE(shop.connect());
        const std::string lost = shop.token;
        shop.token.clear();
        ASSERT_GT(connectEverySecond(shop, 30), 0) << gateway->log();
        EXPECT_NE(shop.token, lost);
        EXPECT_EQ(member(shop.retrieve().body, "message"), "Retrieve: No Data in the Queue");
        SourcedClient old("127.0.0.2", "shop", port);
        old.token = lost;
        EXPECT_EQ(old.retrieve().status, remote ? 200 : 401);
    }
};

TEST_F(OwnerTest, ALostTokenGetsBackInWithinSeconds) {
    startGateway({"-e"});
    serve();
    lostTokenGetsBackIn(80);
}

// On the remote instance every client is the relay: the EndpointID is the client.
TEST_F(OwnerTest, ALostTokenGetsBackInWithinSecondsOnRemote) {
    startGateway({"-sRemote", "-i127.0.0.1", "-p8080"});
    ASSERT_TRUE(brokertest::waitUntil([] { return wgtest::statusOf("http://127.0.0.1:8080/none") != 0; }));
    lostTokenGetsBackIn(8080, true);
}

// On Remote every client is the relay: a stranger who knows the owner's EndpointID Connects
// under it while the owner's Expert session has been silent a while (polling every few
// seconds). The stranger gets a session of its own; the owner's session, token and level stay.
// Only the owner's own token, sent with its Connect, takes its session over. Time scale 10: a
// tick lasts 100 ms, the idle limit of 60 ticks 6 s.
TEST_F(OwnerTest, ARemoteStrangerWithTheOwnersEndpointIdTakesNoSession) {
    startGateway({"-sRemote", "-i127.0.0.1", "-p8080"}, "10");
    ASSERT_TRUE(brokertest::waitUntil([] { return wgtest::statusOf("http://127.0.0.1:8080/none") != 0; }));
    publishPasscodes(wgtest::kPasscodes);
    SourcedClient owner("127.0.0.1", "shop", 8080), stranger("127.0.0.1", "shop", 8080);
    ASSERT_TRUE(owner.connect());
    ASSERT_EQ(owner.access(wgtest::kExpert, "Expert"), "Access: success - Expert [shop]");
    ASSERT_EQ(owner.retrieve().status, 200);
    pause(1000);  // ten ticks of silence, past the two after which a lost token may Connect again
    ASSERT_TRUE(stranger.connect()) << gateway->log();
    EXPECT_NE(stranger.token, owner.token);
    // The owner's session is whole: it reads, and its Expert level is in force.
    EXPECT_EQ(member(owner.retrieve().body, "message"), "Retrieve: No Data in the Queue");
    EXPECT_EQ(owner.call("POST", "Endpoints/shop/ChangePasscode",
                         R"({"userAccess":{"passcode":{"pin":")" + std::string(wgtest::kExpert) +
                             R"(","access":"Expert"}}})").status,
              200);
    // The stranger's token reaches only its own session.
    EXPECT_EQ(stranger.call("DELETE", "Endpoints/shop/Disconnect").status, 204);
    EXPECT_EQ(member(owner.retrieve().body, "message"), "Retrieve: No Data in the Queue");
    // Nor does a Connect with a token that is not the owner's take the owner's session, after
    // a silence: one made up, or the stranger's own, now ended.
    for (const std::string& token : {std::string(32, 'f'), stranger.token}) {
        pause(1000);
        SourcedClient forger("127.0.0.1", "shop", 8080);
        forger.token = token;
        ASSERT_TRUE(forger.connect()) << gateway->log();
        EXPECT_NE(forger.token, owner.token);
        EXPECT_EQ(member(owner.retrieve().body, "message"), "Retrieve: No Data in the Queue") << token;
        EXPECT_EQ(forger.call("DELETE", "Endpoints/shop/Disconnect").status, 204);
    }
    // The owner's Connect with its token, after a silence: its session taken over, a new token.
    pause(1000);
    const std::string old = owner.token;
    const CurlReply again = owner.call("POST", "Endpoints/shop/Connect");
    EXPECT_EQ(again.status, 200) << again.body;
    owner.token = member(again.body, "token");
    EXPECT_NE(owner.token, old);
    SourcedClient lost("127.0.0.1", "shop", 8080);
    lost.token = old;
    EXPECT_EQ(lost.retrieve().status, 401);
}

// A stranger on the network takes the owner's EndpointID the moment the owner's session ends,
// and keeps its session busy: the owner's Connect from its own address still gets a session of
// its own, which the stranger can neither read nor end.
TEST_F(OwnerTest, AStrangerWithTheOwnersEndpointIdShutsNobodyOut) {
    serveWithPasscodes();
    SourcedClient owner("127.0.0.2", "shop"), stranger("127.0.0.3", "shop");
    ASSERT_TRUE(owner.connect());
    ASSERT_EQ(owner.call("DELETE", "Endpoints/shop/Disconnect").status, 204);
    owner.token.clear();
    ASSERT_TRUE(stranger.connect());
    EXPECT_EQ(member(stranger.retrieve().body, "message"), "Retrieve: No Data in the Queue");
    ASSERT_TRUE(owner.connect()) << gateway->log();
    EXPECT_NE(owner.token, stranger.token);
    EXPECT_EQ(owner.access(wgtest::kBasic), "Access: success - Basic [shop]");
    EXPECT_EQ(member(stranger.retrieve().body, "message"), "Retrieve: No Data in the Queue");
    // The stranger's token from its own address reaches its own session only.
    EXPECT_EQ(stranger.call("DELETE", "Endpoints/shop/Disconnect").status, 204);
    EXPECT_EQ(member(owner.retrieve().body, "message"), "Retrieve: No Data in the Queue");
    EXPECT_EQ(owner.published(R"({"parameterUpdate":{"pid":1001,"value":"5","deviceAddress":"1"}})"),
              "200 Publish: success [shop]");
}

// Connect, Retrieve and Disconnect churn: each session's queue opened (at its first Retrieve)
// is a debug line, never an error.
TEST_F(OwnerTest, NoErrorLinePerConnect) {
    qotest::SyslogSocket syslog(broker->root(), true);
    startGateway({"-e"});
    serve();
    const std::string opened = "WebserverGW:  message_queue_create_and_error_handling: open ::";
    const int errorsBefore = syslog.count("<11>", opened);
    SourcedClient client("127.0.0.2", "churn");
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(client.connect()) << i;
        ASSERT_EQ(client.retrieve().status, 200) << i;
        ASSERT_EQ(client.call("DELETE", "Endpoints/churn/Disconnect").status, 204) << i;
        client.token.clear();
    }
    ASSERT_TRUE(brokertest::waitUntil([&] { return syslog.count("<15>", opened) >= 20; })) << gateway->log();
    EXPECT_EQ(syslog.count("<11>", opened), errorsBefore);
}

// 1,030 addresses of other networks give one wrong passcode each, more than the guard remembers
// one by one; then five other hosts of the owner's /24 give wrong ones, counted together in
// their network's shared entry. The owner, of that network but never wrong, is still judged.
TEST_F(OwnerTest, TheGuardsSharedEntryNeverRefusesANewcomer) {
    serveWithPasscodes();
    const std::string crowd = std::string(kClientPy) +
        "def wrong(src, ep, n):\n"
        "    c, token = session(src, ep); text = access(c, ep, token, '000000')\n"
        "    if 'Invalid Basic Pin' not in text: sys.exit('%d at %s: %s' % (n, src, text))\n"
        "    c.request('DELETE', '/api/v1/Endpoints/%s/Disconnect' % ep, headers={'User-Token': token})\n"
        "    c.getresponse().read()\n"
        "for n in range(1030):\n"
        "    wrong('127.1.%d.%d' % (n // 250, 1 + n % 250), 'c%d' % n, n)\n"
        "for n in range(5):\n"
        "    wrong('127.0.9.%d' % (2 + n), 'n%d' % n, n)\n";
    ASSERT_NO_FATAL_FAILURE(runScript(crowd, 300));
    ASSERT_NE(gateway->log().find("Passcode tries from 127.0.9.0/24 refused"), std::string::npos) << gateway->log();
    SourcedClient owner("127.0.9.100", "shop");
    ASSERT_TRUE(owner.connect());
    EXPECT_EQ(owner.access(wgtest::kBasic), "Access: success - Basic [shop]") << gateway->log();
    // A host that failed under the shared entry is refused all the same.
    SourcedClient guesser("127.0.9.2", "again");
    ASSERT_TRUE(guesser.connect());
    EXPECT_EQ(guesser.access(wgtest::kBasic), "Access: Invalid Basic Pin");
}

// Two strangers without a passcode download a board's log again and again, each from its own
// address with two downloads asked at once: the owner, with the Basic passcode, gets every one
// of its downloads meanwhile.
TEST_F(OwnerTest, StrangersDownloadingNeverKeepTheOwnerFromItsLogs) {
    // Ten days of one board's operation log, rows that pack poorly (about 1.5 MB packed).
    for (const char* f : {"/vum/data/logs/operation", "/vum/data/logs/operation/jek17"})
        mkdir(broker->path(f).c_str(), 0755);
    const char* make =
        "import os, sys, time\n"
        "for d in range(10):\n"
        "    day = 1710460800 + 86400 * d\n"
        "    with open('%s/operation.%s.csv' % (sys.argv[1], time.strftime('%Y.%m.%d', time.gmtime(day))), 'w') as f:\n"
        "        f.write('header\\n')\n"
        "        for m in range(1440): f.write('%d,%s\\n' % (day + 60 * m, os.urandom(96).hex()))\n";
    int status = -1;
    wgtest::runOutput({QO_PYTHON3, "-c", make, broker->path("/vum/data/logs/operation/jek17")}, 120, &status);
    ASSERT_EQ(status, 0);
    serveWithPasscodes();
    const std::string script = std::string(kClientPy) +
        "def passcode_session(src, ep, pin):\n"
        "    c, token = session(src, ep); text = access(c, ep, token, pin)\n"
        "    if 'success' not in text: sys.exit(text)\n"
        "    return token\n"
        "q = '/api/v1/Endpoints/%s/Download?Jek=17&LogType=0&StartTime=1710460800&EndTime=1711324799'\n"
        "def download(src, ep, token):\n"
        "    d = conn(src); d.request('GET', q % ep, headers={'User-Token': token}); r = d.getresponse()\n"
        "    body = r.read(); return r.status if r.status != 200 or len(body) > 1000000 else -len(body)\n"
        "stop = []; got = {}\n"
        "def stranger(src, ep, token):\n"
        "    while not stop: got.setdefault(src, []).append(download(src, ep, token))\n"
        "pairs = (('127.0.0.2', 'm1'), ('127.0.0.3', 'm2'))\n"
        "tokens = {s: session(s, e)[1] for s, e in pairs}\n"
        "threads = [threading.Thread(target=stranger, args=(s, e, tokens[s])) for s, e in pairs * 2]\n"
        "for t in threads: t.start()\n"
        "token = passcode_session('127.0.0.4', 'shop', 'PIN')\n"
        "owner = [download('127.0.0.4', 'shop', token) for i in range(5)]\n"
        "stop.append(1)\n"
        "for t in threads: t.join()\n"
        "print('owner', ' '.join(str(s) for s in owner))\n"
        "print('strangers', sum(1 for v in got.values() for s in v if s == 200), len(got))\n";
    std::string text = script;
    text.replace(text.find("'PIN'"), 5, std::string("'") + wgtest::kBasic + "'");
    std::string out;
    ASSERT_NO_FATAL_FAILURE(runScript(text, 600, &out));
    EXPECT_NE(out.find("owner 200 200 200 200 200\n"), std::string::npos) << out << gateway->log();
    // The strangers were downloading meanwhile.
    const size_t at = out.find("strangers ");
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_GT(std::atoi(out.c_str() + at + 10), 0) << out;
}

// Three sessions with the Basic passcode download at once (on Local from three addresses, on
// Remote three EndpointIDs of the relay's one client) and hold every place a Basic session may
// take: their board's day file is a FIFO, so each merge waits in its open until the test lets
// it go. The owner's Expert session still downloads another board's log; a fourth Basic
// session is told "busy".
class HeldDownloadsTest : public OwnerTest {
protected:
    static std::string downloadOf(const std::string& endpoint, int board) {
        return "Endpoints/" + endpoint + "/Download?Jek=" + std::to_string(board) +
               "&LogType=0&StartTime=1710460800&EndTime=1710461399";
    }
    // The gateway's download threads now.
    int downloadThreads() const {
        int count = 0;
        const std::string tasks = "/proc/" + std::to_string(gateway->pid()) + "/task";
        if (DIR* folder = opendir(tasks.c_str())) {
            while (const dirent* entry = readdir(folder))
                if (entry->d_name[0] != '.' &&
                    qotest::readFile(tasks + "/" + entry->d_name + "/comm").compare(0, 11, "wg-download") == 0)
                    ++count;
            closedir(folder);
        }
        return count;
    }
    void expertDownloadsPastBasicHolders(bool remote) {
        const int port = remote ? 8080 : 80;
        const std::string operation = broker->path("/vum/data/logs/operation");
        mkdir(operation.c_str(), 0755);
        mkdir((operation + "/jek17").c_str(), 0755);
        mkdir((operation + "/jek18").c_str(), 0755);
        const std::string held = operation + "/jek17/operation.2024.03.15.csv";
        ASSERT_EQ(mkfifo(held.c_str(), 0644), 0);
        FILE* day = std::fopen((operation + "/jek18/operation.2024.03.15.csv").c_str(), "w");
        ASSERT_NE(day, nullptr);
        std::fputs("header\n1710460800,row\n1710460860,row\n", day);
        std::fclose(day);

        std::vector<SourcedClient> basic;
        for (int i = 0; i < 4; ++i)
            basic.emplace_back(remote ? "127.0.0.1" : "127.0.0." + std::to_string(2 + i), "b" + std::to_string(i), port);
        for (SourcedClient& c : basic) {
            ASSERT_TRUE(c.connect()) << c.endpoint << gateway->log();
            ASSERT_EQ(c.access(wgtest::kBasic), "Access: success - Basic [" + c.endpoint + "]");
        }
        SourcedClient owner(remote ? "127.0.0.1" : "127.0.0.9", "shop", port);
        ASSERT_TRUE(owner.connect()) << gateway->log();
        ASSERT_EQ(owner.access(wgtest::kExpert, "Expert"), "Access: success - Expert [shop]");

        std::vector<CurlReply> holderReplies(3);
        std::vector<std::thread> holders;
        // Lets the held merges go on whatever the test's end: a writer opened wakes every open
        // waiting, the FIFO is replaced by an empty file for any open still to come, and the
        // writer closed ends what they read.
        bool released = false;
        auto release = [&] {
            if (released) return;
            released = true;
            const int writer = open(held.c_str(), O_RDWR | O_NONBLOCK);
            const std::string empty = held + ".empty";
            if (FILE* file = std::fopen(empty.c_str(), "w")) std::fclose(file);
            rename(empty.c_str(), held.c_str());
            if (writer >= 0) close(writer);
            for (std::thread& t : holders) t.join();
        };
        struct Releaser {
            std::function<void()> release;
            ~Releaser() { release(); }
        } releaser{release};
        for (int i = 0; i < 3; ++i)
            holders.emplace_back([&, i] { holderReplies[i] = basic[i].call("GET", downloadOf(basic[i].endpoint, 17)); });
        ASSERT_TRUE(brokertest::waitUntil([&] { return downloadThreads() == 3; })) << gateway->log();

        const CurlReply refused = basic[3].call("GET", downloadOf(basic[3].endpoint, 18));
        EXPECT_EQ(refused.status, 503) << refused.body;
        EXPECT_EQ(member(refused.body, "message"), "Download: busy, try again later");
        const CurlReply got = owner.call("GET", downloadOf("shop", 18));
        EXPECT_EQ(got.status, 200) << got.body << gateway->log();
        EXPECT_TRUE(got.hasHeader("Content-Type: application/x-gunzip")) << got.head;

        release();
        for (const CurlReply& r : holderReplies) EXPECT_EQ(r.status, 200) << r.body;
    }
};

TEST_F(HeldDownloadsTest, BasicHoldersNeverKeepTheExpertFromItsLogs) {
    serveWithPasscodes();
    expertDownloadsPastBasicHolders(false);
}

TEST_F(HeldDownloadsTest, BasicHoldersNeverKeepTheExpertFromItsLogsOnRemote) {
    startGateway({"-sRemote", "-i127.0.0.1", "-p8080"});
    ASSERT_TRUE(brokertest::waitUntil([] { return wgtest::statusOf("http://127.0.0.1:8080/none") != 0; }));
    publishPasscodes(wgtest::kPasscodes);
    expertDownloadsPastBasicHolders(true);
}

// A member of serverAssigned.urlsSec that the tree does not hold, published without a passcode:
// the broker's checker would drop it behind the gateway's back, so the gateway refuses it with
// its reason instead of "success"; the tree's own members still pass.
TEST_F(OwnerTest, AnUnknownUrlsSecMemberIsRefusedWithItsReason) {
    startGateway({"-e"});
    serve();
    brokertest::Component reader((eQO_CMP_IDs_)1353, "/wgownerread", 3, 8192);
    SourcedClient stranger("127.0.0.3", "eve");
    ASSERT_TRUE(stranger.connect());
    for (const char* member : {"m00001", "DataUpload", "notification2"})
        EXPECT_EQ(stranger.published(std::string(R"({"serverAssigned":{"urlsSec":{")") + member +
                                     R"(":"http://relay2.vum-cloud.invalid:80"}}})"),
                  "400 Publish: serverAssigned.urlsSec takes only dataUpload, firmwareDownload and notification")
            << member;
    EXPECT_EQ(
        stranger.published(R"({"serverAssigned":{"urlsSec":{"notification":"http://relay2.vum-cloud.invalid:80"}}})"),
        "200 Publish: success [eve]");
    EXPECT_TRUE(brokertest::waitUntil([&] {
        return wgtest::treeGet(reader, "/serverAssigned/urlsSec").find("relay2.vum-cloud.invalid") != std::string::npos;
    }));
}

// Ten sessions that gave the Basic passcode hold every place (on Local four hosts 3+3+3+1, on
// Remote ten EndpointIDs of one relay client), kept alive for 100 s each (an Unsubscribe of
// "/"). The owner's Connect still gets a token: its session waits for a place, which its Expert
// passcode takes from the idlest session below Expert; a Basic passcode takes none.
class PlacesTest : public OwnerTest {
protected:
    // Ten sessions that gave the Basic passcode, each in a place, kept alive for 100 s;
    // `sealed` for an instance that seals its bodies.
    void basicHolders(std::vector<SourcedClient>& strangers, bool remote, int port, bool sealed = false) {
        for (int i = 0; i < 10; ++i)
            strangers.emplace_back(remote ? "127.0.0.1" : "127.0.0." + std::to_string(2 + i / 3),
                                   "s" + std::to_string(i), port);
        for (SourcedClient& c : strangers) {
            c.sealed = sealed;
            ASSERT_TRUE(c.connect()) << c.endpoint << gateway->log();
            ASSERT_EQ(c.access(wgtest::kBasic), "Access: success - Basic [" + c.endpoint + "]");
            ASSERT_EQ(c.call("DELETE", "Messages/" + c.endpoint + "/Unsubscribe",
                             R"({"SubscriberID":")" + c.endpoint + R"(","PublisherID":"VUM","SubscriptionDetails":"/"})")
                          .status,
                      200);
        }
    }
    void ownerTakesAPlace(bool remote) {
        const int port = remote ? 8080 : 80;
        std::vector<SourcedClient> strangers;
        ASSERT_NO_FATAL_FAILURE(basicHolders(strangers, remote, port));
        const std::string waitsMessage = "Retrieve: no place yet - Expert passcode required";
        // A Basic newcomer waits, and its passcode gives it no place.
        SourcedClient basic(remote ? "127.0.0.1" : "127.0.0.7", "basic", port);
        ASSERT_TRUE(basic.connect()) << gateway->log();
        EXPECT_EQ(basic.access(wgtest::kBasic), "Access: success - Basic [basic]");
        CurlReply r = basic.retrieve();
        EXPECT_EQ(r.status, 503);
        EXPECT_EQ(member(r.body, "message"), waitsMessage);
        // The owner.
        SourcedClient owner(remote ? "127.0.0.1" : "127.0.0.9", "shop", port);
        ASSERT_TRUE(owner.connect()) << gateway->log();
        r = owner.retrieve();
        EXPECT_EQ(r.status, 503);
        EXPECT_EQ(member(r.body, "message"), waitsMessage);
        EXPECT_EQ(owner.access(wgtest::kExpert, "Expert"), "Access: success - Expert [shop]");
        r = owner.retrieve();
        EXPECT_EQ(r.status, 200) << r.body << gateway->log();
        EXPECT_EQ(member(r.body, "message"), "Retrieve: No Data in the Queue");
        EXPECT_EQ(owner.published(R"({"parameterUpdate":{"pid":1050,"value":"0","deviceAddress":"250"}})"),
                  "200 Publish: success [shop]");
        // One Basic session gave way.
        int gone = 0;
        for (SourcedClient& c : strangers)
            gone += member(c.retrieve().body, "message") == "Retrieve: no active connection [" + c.endpoint + "]" ? 1 : 0;
        EXPECT_EQ(gone, 1);
    }
};

TEST_F(PlacesTest, TenBasicSessionsAndTheOwnersExpert) {
    serveWithPasscodes();
    ownerTakesAPlace(false);
}

TEST_F(PlacesTest, TenBasicSessionsAndTheOwnersExpertOnRemote) {
    startGateway({"-sRemote", "-i127.0.0.1", "-p8080"});
    ASSERT_TRUE(brokertest::waitUntil([] { return wgtest::statusOf("http://127.0.0.1:8080/none") != 0; }));
    publishPasscodes(wgtest::kPasscodes);
    ownerTakesAPlace(true);
}

// Sessions with long queues: the user's queue memory holds fewer than the ten places. The
// strangers' Basic sessions take all of it; those that find none wait as for a full table.
// The owner's Connect still gets a token and its Expert passcode a place, the memory of the
// session it replaces given back by the broker first. Without it the owner's Connect was
// answered "queue memory used up" for as long as the strangers stayed.
TEST_F(PlacesTest, StrangersHoldingTheQueueMemoryNeverKeepTheOwnerOut) {
    startGateway({"-e"}, "1", "16");
    serve();
    publishPasscodes(wgtest::kPasscodes);
    const std::string waitsMessage = "Retrieve: no place yet - Expert passcode required";
    std::vector<SourcedClient> strangers;
    for (int i = 0; i < 10; ++i) strangers.emplace_back("127.0.0." + std::to_string(2 + i / 3), "m" + std::to_string(i), 80);
    int waiting = 0;
    for (SourcedClient& c : strangers) {
        ASSERT_TRUE(c.connect()) << c.endpoint << gateway->log();
        ASSERT_EQ(c.access(wgtest::kBasic), "Access: success - Basic [" + c.endpoint + "]");
        const CurlReply r = c.retrieve();
        waiting += member(r.body, "message") == waitsMessage ? 1 : 0;
    }
    ASSERT_GT(waiting, 0) << "the memory held all ten: nothing shown" << gateway->log();
    SourcedClient owner("127.0.0.9", "shop", 80);
    ASSERT_TRUE(owner.connect()) << gateway->log();
    EXPECT_EQ(owner.access(wgtest::kExpert, "Expert"), "Access: success - Expert [shop]");
    const CurlReply r = owner.retrieve();
    EXPECT_EQ(r.status, 200) << r.body << gateway->log();
    EXPECT_EQ(owner.published(R"({"parameterUpdate":{"pid":1050,"value":"0","deviceAddress":"250"}})"),
              "200 Publish: success [shop]");
}

// A flood of Connects without a passcode from many addresses (on Remote, from the relay), about
// as fast as the gateway answers them, more than there are waiting slots, while the owner
// does what its page does ten times:
// Connect, at once Access with the Expert passcode, Retrieve, Disconnect. Each time it gets in:
// a newcomer waits without a place, and a flood pushes out only the oldest waiting session,
// never the owner's between its Connect and its Access. Beside ten Basic holders the Expert
// takes one's place; under the queue-memory limit (long queues: fewer than ten fit) the
// strangers also Retrieve, so that their sessions take places and all the memory, and the
// owner's place waits for the memory of the session that gives way (every other try with the
// Basic passcode, which a stranger's session gives way to as well). The flood's own lines stay
// few: its notices are summed per minute. The Wi-Fi Direct instance is started as the remote
// gateway starts it (-i, -p80, -sWIFID last: its bodies sealed), its page and holders sealing
// theirs. The owner's page's p99 (its requests' times) is printed, never judged here.
class FloodedOwnerTest : public PlacesTest {
protected:
    enum class Instance { kLocal, kRemote, kWifiDirect };
    enum class Flood { kConnects, kBesideBasicHolders, kQueueMemory };

    void ownerUnderFlood(Instance instance, Flood flood) {
        const bool remote = instance == Instance::kRemote, sealed = instance == Instance::kWifiDirect;
        const int port = remote ? 8080 : 80;
        const std::string queueLength = flood == Flood::kQueueMemory ? "16" : "3";
        qotest::SyslogSocket syslog(broker->root(), true);
        if (remote) {
            startGateway({"-sRemote", "-i127.0.0.1", "-p8080"}, "1", queueLength);
            ASSERT_TRUE(brokertest::waitUntil([] { return wgtest::statusOf("http://127.0.0.1:8080/none") != 0; }));
        } else if (sealed) {
            startGateway({"-i127.0.0.1", "-p80", "-sWIFID"}, "1", queueLength);
            ASSERT_TRUE(brokertest::waitUntil([] { return wgtest::statusOf("http://127.0.0.1/none") != 0; }));
        } else {
            startGateway({"-e"}, "1", queueLength);
            serve();
        }
        publishPasscodes(wgtest::kPasscodes);
        std::vector<SourcedClient> holders;
        if (flood == Flood::kBesideBasicHolders) {
            ASSERT_NO_FATAL_FAILURE(basicHolders(holders, remote, port, sealed));
        }
        // The gateway's lines at error, warning and notice.
        const std::string ident = remote ? "WebserverRemoteGW:" : sealed ? "WebserverWIFIDGW:" : "WebserverGW:";
        const auto lines = [&] { return syslog.count("<11>", ident) + syslog.count("<12>", ident) + syslog.count("<13>", ident); };
        const int linesBefore = lines();
        std::string script = std::string(kClientPy) +
            "import time\n"
            "PORT = " + std::to_string(port) + "; REMOTE = " + (remote ? "True" : "False") +
            "; READS = " + (flood == Flood::kQueueMemory ? "True" : "False") +
            "; SEALED = " + (sealed ? "True" : "False") + "\n"
            "EXPERT = '" + wgtest::kExpert + "'; BASIC = '" + wgtest::kBasic + "'\n"
            "def conn(src): return http.client.HTTPConnection('127.0.0.1', PORT, timeout=60, source_address=(src, 0))\n"
            // The web page's sealing: key and nonce the token's characters 1-32 and 33-44.
            "if SEALED: from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305\n"
            "def cipher(token): return ChaCha20Poly1305(token[:32].encode()), token[32:44].encode()\n"
            "def ask(c, method, path, token='', body=None):\n"
            "    h = {'User-Token': token, 'Content-Type': 'application/octet-stream'} if token else {}\n"
            "    if SEALED and token and body: key, nonce = cipher(token); body = key.encrypt(nonce, body, None)\n"
            "    c.request(method, '/api/v1/' + path, body, h); r = c.getresponse(); raw = r.read()\n"
            "    if SEALED and token and raw:\n"
            "        key, nonce = cipher(token)\n"
            "        try: raw = key.decrypt(nonce, raw, None)\n"
            "        except Exception: pass\n"
            "    return r.status, raw.decode(errors='replace')\n"
            "times = []\n"
            "def timed(*args):\n"
            "    begin = time.monotonic(); answer = ask(*args); times.append(time.monotonic() - begin); return answer\n"
            "stop = []; sent = [0]\n"
            "def flood(k):\n"
            "    n = 0\n"
            "    while not stop:\n"
            "        src = '127.0.0.1' if REMOTE else '127.3.%d.%d' % (k, 1 + n % 250)\n"
            "        ep = 'f%d-%d' % (k, n); n += 1\n"
            "        try:\n"
            "            c = conn(src); st, text = ask(c, 'POST', 'Endpoints/%s/Connect' % ep)\n"
            "            m = re.search(r'\"token\"\\s*:\\s*\"([^\"]*)\"', text)\n"
            "            if READS and m: ask(c, 'GET', 'Messages/%s/Retrieve' % ep, m.group(1))\n"
            "            c.close(); sent[0] += 1\n"
            "        except Exception: pass\n"
            "threads = [threading.Thread(target=flood, args=(k,)) for k in range(6)]\n"
            "for t in threads: t.start()\n"
            "begin = time.time()\n"
            "while sent[0] < 1100 and time.time() < begin + 60: time.sleep(0.05)\n"
            "ok = 0\n"
            "for i in range(10):\n"
            "    ep = 'shop%d' % i; c = conn('127.0.0.1' if REMOTE else '127.0.0.99')\n"
            "    st, text = timed(c, 'POST', 'Endpoints/%s/Connect' % ep)\n"
            "    m = re.search(r'\"token\"\\s*:\\s*\"([^\"]*)\"', text)\n"
            "    if not m: print('try', i, 'connect', st, text); continue\n"
            "    token = m.group(1); level = 'Basic' if READS and i % 2 else 'Expert'\n"
            "    pin = BASIC if level == 'Basic' else EXPERT\n"
            "    b = '{\"TimeStamp\":%d,\"userAccess\":{\"passcode\":{\"pin\":\"%s\",\"access\":\"%s\"}}}' % (4000000001 + i, pin, level)\n"
            "    st, access = timed(c, 'POST', 'Endpoints/%s/Access' % ep, token, b.encode())\n"
            "    st, read = timed(c, 'GET', 'Messages/%s/Retrieve' % ep, token)\n"
            "    if ('Access: success - %s [%s]' % (level, ep)) in access and 'No Data in the Queue' in read: ok += 1\n"
            "    else: print('try', i, access, st, read)\n"
            "    timed(c, 'DELETE', 'Endpoints/%s/Disconnect' % ep, token); c.close()\n"
            "stop.append(1)\n"
            "for t in threads: t.join()\n"
            "times.sort(); at = lambda q: 1000 * times[min(len(times) - 1, len(times) * q // 100)] if times else 0\n"
            "print('owner %d of 10' % ok); print('flood', sent[0])\n"
            "print('owner page p50 %.1f ms, p99 %.1f ms over %d requests' % (at(50), at(99), len(times)))\n";
        std::string out;
        ASSERT_NO_FATAL_FAILURE(runScript(script, 600, &out));
        EXPECT_NE(out.find("owner 10 of 10\n"), std::string::npos) << out << gateway->log();
        // A figure for the record: a loaded machine's scheduling is in it.
        const size_t figure = out.find("owner page p50");
        if (figure != std::string::npos)
            std::printf("%s", out.substr(figure, out.find('\n', figure) + 1 - figure).c_str());
        const size_t at = out.find("flood ");
        ASSERT_NE(at, std::string::npos) << out;
        const long connects = std::atol(out.c_str() + at + 6);
        EXPECT_GE(connects, 1100) << out;  // past the waiting slots: the oldest gave way
        // A few lines, not one per Connect: the owner's Expert give-ways at most, the strangers'
        // notices and queue failures summed per minute. Written to syslog by then: the owner's
        // last request was answered after them.
        EXPECT_LE(lines() - linesBefore, 15) << connects << " Connects\n" << gateway->log();
    }
};

TEST_F(FloodedOwnerTest, ConnectsAloneLocal) { ownerUnderFlood(Instance::kLocal, Flood::kConnects); }
TEST_F(FloodedOwnerTest, ConnectsAloneRemote) { ownerUnderFlood(Instance::kRemote, Flood::kConnects); }
TEST_F(FloodedOwnerTest, BesideTenBasicHoldersLocal) { ownerUnderFlood(Instance::kLocal, Flood::kBesideBasicHolders); }
TEST_F(FloodedOwnerTest, BesideTenBasicHoldersRemote) { ownerUnderFlood(Instance::kRemote, Flood::kBesideBasicHolders); }
TEST_F(FloodedOwnerTest, UnderTheQueueMemoryLimitLocal) { ownerUnderFlood(Instance::kLocal, Flood::kQueueMemory); }
TEST_F(FloodedOwnerTest, UnderTheQueueMemoryLimitRemote) { ownerUnderFlood(Instance::kRemote, Flood::kQueueMemory); }
TEST_F(FloodedOwnerTest, ConnectsAloneWifiDirect) { ownerUnderFlood(Instance::kWifiDirect, Flood::kConnects); }
TEST_F(FloodedOwnerTest, BesideTenBasicHoldersWifiDirect) {
    ownerUnderFlood(Instance::kWifiDirect, Flood::kBesideBasicHolders);
}
TEST_F(FloodedOwnerTest, UnderTheQueueMemoryLimitWifiDirect) {
    ownerUnderFlood(Instance::kWifiDirect, Flood::kQueueMemory);
}

// A read that does not fit the session's queue is told from a node that does not exist: the
// broker answers the one "<path>:{"tooBig":<bytes>}", the other "<path>:{}", both handed over by
// Retrieve as the message's Data text.
TEST_F(OwnerTest, AReadThatDoesNotFitIsToldFromANodeThatDoesNotExist) {
    startGateway({"-e"});
    serve();
    // /system grown past a message of the rig's 8-KB queues, a piece at a time.
    for (const char* piece : {"fillA", "fillB", "fillC"})
        publish(std::string(R"({"system":{")") + piece + R"(":")" + std::string(3000, 'x') + R"("}})");
    SourcedClient client("127.0.0.2", "reader");
    ASSERT_TRUE(client.connect());
    auto read = [&](const std::string& path, const std::string& expected) {
        const CurlReply asked = client.call(
            "POST", "Messages/reader/RequestData",
            R"({"SenderID":"reader","TargetID":"VUM","AdditionalParameters":{"JSONPath":")" + path + R"("}})");
        ASSERT_EQ(asked.status, 200) << asked.body;
        std::string seen;
        ASSERT_TRUE(brokertest::waitUntil([&] {
            seen += client.retrieve().body;
            return seen.find(expected) != std::string::npos;
        })) << seen << gateway->log();
    };
    read("/system", R"("Data":"/system:{\"tooBig\":)");
    read("/nosuch", R"("Data":"/nosuch:{}")");
}

}  // namespace
