// The gateway program as a stranger on the same network would attack it: the real broker and
// qo_webserver_gateway under one root, plain HTTP from a second loopback address (127.0.0.2),
// and the time scale for the locks and the queue watch.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "qo_cmp_ids.h"
#include "wg_gateway_rig.h"

namespace {

using wgtest::CurlReply;
using wgtest::member;
// The passcodes the tests give the tree.
using wgtest::kBasic, wgtest::kExpert, wgtest::kPasscodes;

constexpr int WebserverGatewayTableSize = 10;  // sessions an instance holds

// One web client: its source address, the server's API address, its session.
struct Client : wgtest::SourcedClient {
    using SourcedClient::SourcedClient;
    // The lock follows the address (and on the remote instance the endpoint), not the
    // session: a session that idled out on a loaded machine is opened again.
    std::string access(const std::string& pin, const std::string& level = "Basic") {
        std::string message = SourcedClient::access(pin, level);
        if (message == "Access: no active connection [" + endpoint + "]" && connect())
            message = SourcedClient::access(pin, level);
        return message;
    }
    // The message of a Retrieve.
    std::string retrieve() { return member(SourcedClient::retrieve().body, "message"); }
};

// A python script in which 300 clients, each from an address of its own, connect one after
// the other, do `steps` (indented for the loop; `c` the connection, `ep` the endpoint, `token`
// the session's token, `src` the address) and disconnect.
std::string crowdScript(const std::string& steps) {
    return "import http.client, re, sys\n"
           "for n in range(300):\n"
           "    src = '127.0.%d.%d' % (1 + n // 200, 1 + n % 200)\n"
           "    c = http.client.HTTPConnection('127.0.0.1', 80, timeout=10, source_address=(src, 0))\n"
           "    ep = 'c%d' % n\n"
           "    c.request('POST', '/api/v1/Endpoints/%s/Connect' % ep); r = c.getresponse(); body = r.read().decode()\n"
           "    token = re.search(r'\"token\"\\s*:\\s*\"([^\"]*)\"', body).group(1)\n"
           + steps +
           "    c.request('DELETE', '/api/v1/Endpoints/%s/Disconnect' % ep, headers={'User-Token': token})\n"
           "    c.getresponse().read()\n";
}

class AttackTest : public wgtest::GatewayRig {
protected:
    void pins() { publishPasscodes(kPasscodes); }
    void pause(long ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
    // Requests sent in order by one process, each on a connection of its own from its client's
    // address. On a loaded machine a curl each costs a second and more, longer than a session
    // idles at these time scales; here only the first request waits for a process to start.
    // Each Connect's token is kept for that client's later steps; a null client sleeps `path` ms.
    struct Step {
        Client* client;
        std::string method, path, body;
    };
    static std::vector<CurlReply> run(const std::vector<Step>& steps) {
        const char* script =
            "import http.client, re, sys, time, urllib.parse\n"
            "a = sys.argv[1:]; tokens = {}\n"
            "for i in range(0, len(a), 6):\n"
            "    src, base, method, path, body, token = a[i:i + 6]\n"
            "    if method == 'SLEEP':\n"
            "        time.sleep(int(path) / 1000.0); print(0, '-', flush=True); continue\n"
            "    ep = path.split('/')[1]\n"
            "    u = urllib.parse.urlsplit(base + path)\n"
            "    h = {'User-Token': tokens.get(ep, token)} if tokens.get(ep, token) else {}\n"
            "    if body: h['Content-Type'] = 'application/octet-stream'\n"
            "    c = http.client.HTTPConnection(u.hostname, u.port, timeout=30, source_address=(src, 0))\n"
            "    c.request(method, u.path, body.encode() if body else None, h)\n"
            "    r = c.getresponse(); text = r.read().decode(errors='replace').replace('\\n', ' ')\n"
            "    c.close()\n"
            "    m = re.search(r'\"token\"\\s*:\\s*\"([^\"]*)\"', text)\n"
            "    if path.endswith('/Connect') and m: tokens[ep] = m.group(1)\n"
            "    print(r.status, text, flush=True)\n";
        std::vector<std::string> argv = {QO_PYTHON3, "-c", script};
        for (const Step& step : steps) {
            if (!step.client) {
                argv.insert(argv.end(), {"-", "-", "SLEEP", step.path, "", ""});
                continue;
            }
            std::string body = step.body;
            if (!body.empty()) body.insert(1, "\"TimeStamp\":" + std::to_string(++step.client->stamp) + ",");
            argv.insert(argv.end(), {step.client->source, step.client->base, step.method, step.path, body,
                                     step.client->token});
        }
        int status = -1;
        const std::string out = wgtest::runOutput(argv, 120, &status);
        std::vector<CurlReply> replies;
        size_t at = 0;
        for (size_t end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
            const std::string line = out.substr(at, end - at);
            CurlReply reply;
            reply.status = std::atoi(line.c_str());
            reply.body = line.substr(std::min(line.size(), line.find(' ') + 1));
            replies.push_back(reply);
        }
        EXPECT_EQ(replies.size(), steps.size()) << out;
        replies.resize(steps.size());
        for (size_t i = 0; i < steps.size(); ++i)
            if (steps[i].client && steps[i].path.size() > 8 &&
                steps[i].path.compare(steps[i].path.size() - 8, 8, "/Connect") == 0 &&
                !member(replies[i].body, "token").empty())
                steps[i].client->token = member(replies[i].body, "token");
        return replies;
    }
    static Step connectStep(Client& c) { return {&c, "POST", "Endpoints/" + c.endpoint + "/Connect", ""}; }
    static Step accessStep(Client& c, const std::string& pin, const std::string& level = "Basic") {
        return {&c, "POST", "Endpoints/" + c.endpoint + "/Access",
                R"({"userAccess":{"passcode":{"pin":")" + pin + R"(","access":")" + level + R"("}}})"};
    }
    static Step retrieveStep(Client& c) { return {&c, "GET", "Messages/" + c.endpoint + "/Retrieve", ""}; }
    static Step sleepStep(long ms) { return {nullptr, "SLEEP", std::to_string(ms), ""}; }
    // The "message" of each reply.
    static std::vector<std::string> messages(const std::vector<CurlReply>& replies) {
        std::vector<std::string> out;
        for (const CurlReply& r : replies) out.push_back(member(r.body, "message"));
        return out;
    }
    size_t occurrences(const std::string& text, const std::string& part) {
        size_t count = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
        return count;
    }
};

TEST_F(AttackTest, AnOperatorPlantsNoPasscode) {
    startGateway({"-e"});
    serve();
    pins();
    Client mallory = Client("127.0.0.2", "mallory");
    ASSERT_TRUE(mallory.connect());
    // The keys an Operator may write, nested next to a PIN, open nothing.
    for (const char* planted : {R"({"privateNode":{"expert":{"pin":"470113"},"serverAssigned":{"x":1}}})",
                                R"({"privateNode":{"expert":{"pin":"470113"},"x":{"debugloglevel":"debug"}}})"}) {
        const CurlReply r = mallory.publish(planted);
        EXPECT_EQ(r.status, 400) << planted;
        EXPECT_EQ(member(r.body, "message"), "Publish: Access Restriction - Expert passcode required") << planted;
    }
    // Past the gateway, straight into the broker as a web client: refused there, and announced
    // to nobody. The internal publish after it is announced, and the gateway takes passcodes
    // only from the tree, which never held the planted one.
    brokertest::Component direct((eQO_CMP_IDs_)(QO_CMPID_WEBSERVER_GATEWAY_C0 + 9), "/wgattackc9", 3, 8192);
    const std::string planted = R"({"privateNode":{"expert":{"pin":"470113"}}})";
    direct.request("publish", planted);
    ASSERT_TRUE(direct.settle());
    publishPasscodes(R"({"privateNode":{"wifi":{"pin":"55443322"}}})");
    EXPECT_EQ(wgtest::receipts(gateway->log(), planted), 0) << gateway->log();

    EXPECT_EQ(mallory.access("470113", "Expert"), "Access: Invalid Expert Pin");
    Client alice = Client("127.0.0.1", "alice");
    ASSERT_TRUE(alice.connect());
    EXPECT_EQ(alice.access(kExpert, "Expert"), "Access: success - Expert [alice]");
}

TEST_F(AttackTest, AnOperatorCannotEndTheInstances) {
    startGateway({"-e"});
    serve();
    // One process sends them all and reads 3 s later, within a session's idle limit of 10 s:
    // a session still there shows that the instances were not ended (and started again).
    Client mallory = Client("127.0.0.2", "mallory");
    const char* resets[] = {R"({"errorRecovery":{"resetProcess":{"componentId":1205},"serverAssigned":{}}})",
                            R"({"errorRecovery":{"resetProcess":{"componentId":1205,"debugloglevel":"emerg"}}})"};
    std::vector<Step> steps = {connectStep(mallory)};
    for (const char* reset : resets)
        steps.push_back({&mallory, "POST", "Messages/mallory/Publish",
                         std::string(R"({"SenderID":"mallory","TargetID":"VUM","Data":)") + reset + "}"});
    // An accepted reset ends the instances within 3 s.
    steps.push_back(sleepStep(3000));
    steps.push_back(retrieveStep(mallory));
    const std::vector<CurlReply> replies = run(steps);
    ASSERT_EQ(replies[0].status, 200) << replies[0].body;
    for (int i = 1; i <= 2; ++i) {
        EXPECT_EQ(replies[i].status, 400) << resets[i - 1];
        EXPECT_EQ(member(replies[i].body, "message"), "Publish: Access Restriction - Expert passcode required")
            << resets[i - 1];
    }
    EXPECT_TRUE(gateway->running()) << gateway->log();
    EXPECT_EQ(member(replies[4].body, "message"), "Retrieve: No Data in the Queue") << gateway->log();
}

// Time scale 10: the first lock lasts 3 s, the second 6 s; a session idles out after 1 s.
TEST_F(AttackTest, PasscodeGuessingFromOneAddressIsLockedOut) {
    startGateway({"-e"}, "10");
    serve();
    pins();
    Client mallory = Client("127.0.0.2", "mallory");
    Client alice = Client("127.0.0.1", "alice");
    // A right passcode clears the count: four wrong ones on either side of it lock nothing.
    // The fifth wrong one within ten minutes then locks the address: the right passcodes are
    // answered as wrong ones, and no passcode can be changed. Another address is not affected.
    // One process sends them all: a session here idles out after a second.
    std::vector<Step> steps = {connectStep(mallory)};
    std::vector<std::string> expected = {""};
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 4; ++i) {
            steps.push_back(accessStep(mallory, "90210" + std::to_string(i)));
            expected.push_back("Access: Invalid Basic Pin");
        }
        steps.push_back(accessStep(mallory, kBasic));
        expected.push_back("Access: success - Basic [mallory]");
    }
    for (int i = 0; i < 5; ++i) {
        steps.push_back(accessStep(mallory, "31337" + std::to_string(i)));
        expected.push_back("Access: Invalid Basic Pin");
    }
    steps.push_back(accessStep(mallory, kBasic));
    expected.push_back("Access: Invalid Basic Pin");
    steps.push_back(accessStep(mallory, kExpert, "Expert"));
    expected.push_back("Access: Invalid Expert Pin");
    steps.push_back({&mallory, "POST", "Endpoints/mallory/ChangePasscode",
                     R"({"userAccess":{"passcode":{"pin":"111111","access":"Basic"}}})"});
    expected.push_back("ChangePasscode: Access Restriction - Basic passcode required");
    steps.push_back(connectStep(alice));
    expected.push_back("");
    steps.push_back(accessStep(alice, kBasic));
    expected.push_back("Access: success - Basic [alice]");
    const std::vector<CurlReply> replies = run(steps);
    ASSERT_EQ(replies[0].status, 200) << replies[0].body;
    for (size_t i = 1; i < steps.size(); ++i) {
        if (!expected[i].empty()) {
            EXPECT_EQ(member(replies[i].body, "message"), expected[i]) << i;
        }
    }
    EXPECT_EQ(replies[steps.size() - 3].status, 400);
    // One warning per lock, naming the address and no passcode.
    const std::string log = gateway->log();
    EXPECT_EQ(occurrences(log, "Passcode tries from 127.0.0.2 refused for 30 s"), 1u) << log;
    for (const char* secret : {kBasic, kExpert, "313370", "313374", "111111"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;

    // Once the lock is over, five more wrong ones lock for twice as long. The session idled
    // out meanwhile: the lock follows the address, and the client connects again.
    pause(3300);
    steps = {connectStep(mallory)};
    for (int i = 0; i < 5; ++i) steps.push_back(accessStep(mallory, "42424" + std::to_string(i)));
    const auto sent = std::chrono::steady_clock::now();
    const std::vector<std::string> again = messages(run(steps));
    const auto locked = std::chrono::steady_clock::now();
    for (int i = 1; i <= 5; ++i) EXPECT_EQ(again[i], "Access: Invalid Basic Pin") << i;
    EXPECT_TRUE(gateway->waitForLog("Passcode tries from 127.0.0.2 refused for 60 s", 1000));
    pause(3500);
    const std::string stillLocked = messages(run({connectStep(mallory), accessStep(mallory, kBasic)}))[1];
    if (qotest::msSince(sent) < 5500) {  // else too slow to tell
        EXPECT_EQ(stillLocked, "Access: Invalid Basic Pin");
    }
    pause(std::max(0L, 6300 - qotest::msSince(locked)));
    EXPECT_EQ(messages(run({connectStep(mallory), accessStep(mallory, kBasic)}))[1],
              "Access: success - Basic [mallory]");
}

// The remote instance sees every client through the relay from one address. Time scale 10:
// the instance's minute lasts 6 s, a lock 3 s.
TEST_F(AttackTest, RemoteCountsPerEndpointUnderACeilingForTheInstance) {
    startGateway({"-sRemote", "-i127.0.0.1", "-p8080"}, "10");
    ASSERT_TRUE(brokertest::waitUntil([] { return wgtest::statusOf("http://127.0.0.1:8080/none") != 0; }));
    pins();
    Client e1 = Client("127.0.0.1", "e1", 8080), e2 = Client("127.0.0.1", "e2", 8080),
           e3 = Client("127.0.0.1", "e3", 8080);
    // One process sends them all, well within the instance's minute.
    std::vector<Step> steps = {connectStep(e1), connectStep(e2), connectStep(e3)};
    for (int i = 0; i < 5; ++i) steps.push_back(accessStep(e1, "55555" + std::to_string(i)));
    steps.push_back(accessStep(e1, kBasic));
    // Another endpoint from the same address is judged on its own...
    steps.push_back(accessStep(e2, kBasic));
    // ...but ten wrong passcodes within the instance's minute close it to every endpoint.
    for (int i = 0; i < 4; ++i) steps.push_back(accessStep(e2, "66666" + std::to_string(i)));
    steps.push_back(accessStep(e3, "777777"));
    steps.push_back(accessStep(e3, kBasic));
    const std::vector<CurlReply> replies = run(steps);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(replies[i].status, 200) << replies[i].body;
    const std::vector<std::string> said = messages(replies);
    EXPECT_EQ(said[8], "Access: Invalid Basic Pin");
    EXPECT_EQ(said[9], "Access: success - Basic [e2]");
    for (int i = 10; i < 14; ++i) EXPECT_EQ(said[i], "Access: Invalid Basic Pin") << i;
    EXPECT_EQ(said[14], "Access: Invalid Basic Pin");
    EXPECT_EQ(said[15], "Access: Invalid Basic Pin");
    EXPECT_TRUE(gateway->waitForLog("Passcode tries refused on this instance", 1000));
    pause(6300);
    EXPECT_EQ(messages(run({connectStep(e3), accessStep(e3, kBasic)}))[1], "Access: success - Basic [e3]");
}

// Time scale 5: a tick every 200 ms; a session idles out after ten ticks without a request.
// A client that keeps its session alive but never reads loses the session once its queue has
// been full for two ticks (the broker skips what does not fit), and may connect again.
TEST_F(AttackTest, AClientThatNeverReadsLosesItsSessionOnOverflow) {
    startGateway({"-e"}, "5");
    serve();
    Client lazy = Client("127.0.0.2", "lazy");
    // Connected and subscribed by one process: a session here idles out after 2 s.
    const std::vector<CurlReply> made =
        run({connectStep(lazy), {&lazy, "POST", "Messages/lazy/Subscribe",
                                 R"({"SubscriberID":"lazy","PublisherID":"VUM","SubscriptionDetails":"/system/status"})"}});
    ASSERT_EQ(made[0].status, 200) << made[0].body;
    ASSERT_EQ(made[1].status, 200) << made[1].body;
    // Three notifications fill the rig's three-message client queue.
    for (const char* lock : {"LOCK", "UNLOCK", "LOCK"})
        publish(std::string(R"({"system":{"status":{"screenLock":")") + lock + R"("}}})");
    // The client keeps its session alive every 100 ms for 4 s, from one process.
    std::vector<Step> alive;
    for (int i = 0; i < 40; ++i) {
        alive.push_back(accessStep(lazy, "", "Operation"));
        alive.push_back(sleepStep(100));
    }
    const std::vector<std::string> said = messages(run(alive));
    bool ended = false;
    for (size_t i = 0; i < said.size() && !ended; i += 2) {
        ended = said[i] == "Access: no active connection [lazy]";
        if (!ended) {
            ASSERT_EQ(said[i], "Access: success - Operator [lazy]") << i << gateway->log();
        }
    }
    EXPECT_TRUE(ended) << gateway->log();
    EXPECT_TRUE(gateway->waitForLog("Client queue overflow, unregister [lazy]", 1000)) << gateway->log();
    // Connected again, the next request follows at once: a session here idles out after 2 s.
    const std::vector<CurlReply> after = run({retrieveStep(lazy), connectStep(lazy), retrieveStep(lazy)});
    EXPECT_EQ(member(after[0].body, "message"), "Retrieve: no active connection [lazy]");
    ASSERT_EQ(after[1].status, 200) << after[1].body;
    EXPECT_EQ(member(after[2].body, "message"), "Retrieve: No Data in the Queue") << gateway->log();
}

TEST_F(AttackTest, AFloodLeavesTheCommunicationLogSmall) {
    startGateway({"-e"});
    serve();
    // 900 refused requests of 8 KB each, about 7 MB sent: over one keep-alive connection from
    // each of 15 addresses, each within its share of the log's hour.
    const char* flood =
        "import http.client, sys\n"
        "body = b'{\"SenderID\":\"' + b'A' * 8150 + b'\"}'\n"
        "for a in range(2, 17):\n"
        "    c = http.client.HTTPConnection('127.0.0.1', 80, timeout=10, source_address=('127.0.0.%d' % a, 0))\n"
        "    for i in range(60):\n"
        "        c.request('POST', '/api/v1/Messages/x/Publish', body, {'Content-Type': 'application/octet-stream'})\n"
        "        r = c.getresponse(); r.read()\n"
        "        if r.status != 401: sys.exit('status %d' % r.status)\n"
        "    c.close()\n";
    ASSERT_NO_FATAL_FAILURE(runScript(flood, 120));

    const std::string folder = broker->path("/vum/data/logs/wg");
    const std::string current = qotest::readFile(folder + "/mrs_com_local.log");
    // Each body is cut to its first kilobyte, with a mark; its real length stays in the entry.
    EXPECT_NE(current.find("Content-Length: 8165"), std::string::npos);
    EXPECT_NE(current.find("... [cut: 8165 bytes in all]"), std::string::npos);
    EXPECT_EQ(current.find(std::string(1100, 'A')), std::string::npos);
    // About 1.2 MB were logged: the file was turned over at 1 MB and packed.
    EXPECT_LT(current.size(), 1024u * 1024u);
    int archived = -1;
    const std::string archives =
        wgtest::runOutput({"sh", "-p", "-c", "ls " + folder + " | grep -c '_mrs_com_local.log.gz$'"}, 10, &archived);
    EXPECT_EQ(archives, "1\n");
}

// A page from another site whose name was rebound to the controller's address sends that
// name: only an address literal, localhost or the controller's own names are served.
TEST_F(AttackTest, OnlyTheControllersOwnHostNamesAreServed) {
    startGateway({"-e"});
    serve();
    qotest::writeFile(broker->path("/vum/html/index.html"), "<html>VUM</html>");
    char own[256] = {};
    gethostname(own, sizeof own - 1);
    struct Case {
        std::string host;
        int status;
    } cases[] = {{"127.0.0.1", 200},        {"127.0.0.1:80", 200},  {"localhost", 200},
                 {"LOCALHOST:80", 200},     {"[::1]:80", 200},      {own, 200},
                 {"rebound.example", 421},  {"rebound.example:80", 421}, {"127.0.0.1.nip.io", 421},
                 {"127.0.0.1:x", 421},      {"[::1", 421}};
    for (const Case& c : cases) {
        const CurlReply r = wgtest::curl({"--interface", "127.0.0.2", "-H", "Host: " + c.host,
                                          "http://127.0.0.1/index.html"});
        EXPECT_EQ(r.status, c.status) << c.host;
    }
    // The API is closed to such a page too, and the refusal is counted, not written out.
    const CurlReply api = wgtest::curl({"--interface", "127.0.0.2", "-H", "Host: rebound.example", "-X", "POST",
                                        "http://127.0.0.1/api/v1/Endpoints/page/Connect"});
    EXPECT_EQ(api.status, 421);
    EXPECT_EQ(gateway->log().find("rebound"), std::string::npos) << gateway->log();
}

// Junk from a stranger: no text of it in the log, and one line per address and minute.
// Time scale 10: the minute lasts 6 s.
TEST_F(AttackTest, RefusalsAreCountedPerAddressAndMinuteWithoutTheirText) {
    startGateway({"-e"}, "10");
    serve();
    const char* flood =
        "import http.client, sys\n"
        "for src in ('127.0.0.2', '127.0.0.3'):\n"
        "    c = http.client.HTTPConnection('127.0.0.1', 80, timeout=10, source_address=(src, 0))\n"
        "    for i in range(200):\n"
        "        c.request('POST', '/api/v1/Endpoints/JUNKPATH/Access', b'JUNKBODY{' * 50,\n"
        "                  {'Content-Type': 'application/octet-stream', 'User-Token': 'JUNKTOKEN'})\n"
        "        r = c.getresponse(); r.read()\n"
        "        if r.status not in (400, 401): sys.exit('status %d' % r.status)\n";
    ASSERT_NO_FATAL_FAILURE(runScript(flood, 60));
    // The minute ends; the next refusal writes the lines.
    pause(6300);
    wgtest::curl({"--interface", "127.0.0.4", "-X", "POST", "http://127.0.0.1/api/v1/Endpoints/x/Access"});
    ASSERT_TRUE(gateway->waitForLog("requests refused from 127.0.0.3", 2000)) << gateway->log();
    const std::string log = gateway->log();
    EXPECT_EQ(occurrences(log, "requests refused from 127.0.0.2: 200 in a minute"), 1u) << log;
    EXPECT_EQ(occurrences(log, "requests refused from 127.0.0.3: 200 in a minute"), 1u) << log;
    for (const char* junk : {"JUNKPATH", "JUNKBODY", "JUNKTOKEN"}) EXPECT_EQ(log.find(junk), std::string::npos) << junk;
}

// Time scale 2: a tick lasts 500 ms; a session idle for 10 is ended anyway.
TEST_F(AttackTest, OneAddressHoldsAFewSessionsAndAnIdleOneGivesWay) {
    startGateway({"-e"}, "2");
    serve();
    std::vector<Client> strangers;
    for (const char* source : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"})
        for (int i = 0; i < 4; ++i) strangers.push_back(Client(source, std::string("s") + source[8] + "x" + std::to_string(i)));
    // One process sends them all, within a session's idle limit of 5 s: the strangers'
    // Connects, then after 2 s (four ticks) the owner's, which waits without a place as theirs
    // do, and takes one at its Retrieve.
    Client owner = Client("127.0.0.1", "owner");
    std::vector<Step> steps;
    for (Client& c : strangers) steps.push_back(connectStep(c));
    steps.push_back(sleepStep(2000));
    steps.push_back(connectStep(owner));
    steps.push_back(retrieveStep(owner));
    const std::vector<CurlReply> replies = run(steps);
    int made = 0;
    for (size_t i = 0; i < strangers.size(); ++i) {
        const bool connected = replies[i].status == 200 && !member(replies[i].body, "token").empty();
        made += connected ? 1 : 0;
        // Three per address; the fourth is refused while the table still has room.
        if (i % 4 == 3 && made < WebserverGatewayTableSize) {
            EXPECT_FALSE(connected) << strangers[i].endpoint;
        }
    }
    EXPECT_LE(made, 12);
    ASSERT_FALSE(owner.token.empty()) << replies[replies.size() - 2].body << gateway->log();
    EXPECT_EQ(member(replies.back().body, "message"), "Retrieve: No Data in the Queue") << gateway->log();
}

// The remote instance: one session per endpoint, and the idlest gives way when the places are
// full and a newcomer's Retrieve needs one. Time scale 10: a tick lasts 100 ms.
TEST_F(AttackTest, RemoteSessionsAreOnePerEndpointAndTheIdlestGivesWay) {
    startGateway({"-sRemote", "-i127.0.0.1", "-p8080"}, "10");
    ASSERT_TRUE(brokertest::waitUntil([] { return wgtest::statusOf("http://127.0.0.1:8080/none") != 0; }));
    // One process sends them all, well within a session's idle limit of 6 s.
    std::vector<Client> strangers;
    for (int i = 0; i < 10; ++i) strangers.push_back(Client("127.0.0.1", "r" + std::to_string(i), 8080));
    Client owner = Client("127.0.0.1", "owner", 8080);
    std::vector<Step> steps;
    for (Client& c : strangers) steps.push_back(connectStep(c));
    for (Client& c : strangers) steps.push_back(retrieveStep(c));
    steps.push_back(sleepStep(500));
    steps.push_back(connectStep(owner));
    steps.push_back(retrieveStep(owner));
    for (Client& c : strangers) steps.push_back(retrieveStep(c));
    const std::vector<CurlReply> replies = run(steps);
    for (int i = 0; i < 20; ++i) ASSERT_EQ(replies[i].status, 200) << i << replies[i].body;
    ASSERT_FALSE(owner.token.empty()) << replies[21].body << gateway->log();
    EXPECT_EQ(member(replies[22].body, "message"), "Retrieve: No Data in the Queue") << gateway->log();
    // The session that gave way is gone: its next request finds no session.
    int gone = 0;
    for (size_t i = 23; i < replies.size(); ++i)
        gone += member(replies[i].body, "message") == "Retrieve: No Data in the Queue" ? 0 : 1;
    EXPECT_EQ(gone, 1) << gateway->log();
}

// 300 addresses each locking themselves: no lock is forgotten, and a newcomer that has not
// failed is judged.
TEST_F(AttackTest, AFullLockTableForgetsNoLock) {
    startGateway({"-e"});
    serve();
    pins();
    Client mallory = Client("127.0.0.2", "mallory");
    ASSERT_TRUE(mallory.connect());
    for (int i = 0; i < 5; ++i) EXPECT_EQ(mallory.access("31337" + std::to_string(i)), "Access: Invalid Basic Pin");
    // 300 more addresses, each locking itself with five wrong passcodes, then its right one.
    const std::string crowd = crowdScript(
        "    for k, pin in enumerate(['000000'] * 5 + ['246810']):\n"
        "        b = '{\"TimeStamp\":%d,\"userAccess\":{\"passcode\":{\"pin\":\"%s\",\"access\":\"Basic\"}}}' % (4000000000 + k + 1, pin)\n"
        "        c.request('POST', '/api/v1/Endpoints/%s/Access' % ep, b.encode(),\n"
        "                  {'Content-Type': 'application/octet-stream', 'User-Token': token})\n"
        "        r = c.getresponse(); text = r.read().decode()\n"
        "        if 'success' in text: sys.exit('judged and granted at %s' % src)\n");
    const auto locked = std::chrono::steady_clock::now();
    ASSERT_NO_FATAL_FAILURE(runScript(crowd, 120));
    // The first lock (30 s) holds, while a newcomer that has not failed is judged.
    const std::string stillLocked = mallory.access(kBasic);
    if (qotest::msSince(locked) < 28000) {  // else too slow to tell
        EXPECT_EQ(stillLocked, "Access: Invalid Basic Pin");
    }
    Client late = Client("127.0.0.3", "late");
    ASSERT_TRUE(late.connect());
    EXPECT_EQ(late.access(kBasic), "Access: success - Basic [late]");
}

// Four hosts hold every session and keep busy: a newcomer still gets in, taking the place of
// one of the address holding most; once the passcode is given its session never gives way, and
// a second session of the owner gets in as well. Time scale 2: a tick lasts 500 ms.
TEST_F(AttackTest, BusyStrangersNeverEndTheOwnersPasscodeSession) {
    startGateway({"-e"}, "2");
    serve();
    pins();
    std::vector<Client> strangers;
    for (const char* source : {"127.0.0.2", "127.0.0.3", "127.0.0.4"})
        for (int i = 0; i < 3; ++i) strangers.push_back(Client(source, std::string("s") + source[8] + "n" + std::to_string(i)));
    strangers.push_back(Client("127.0.0.5", "s5n0"));
    Client owner = Client("127.0.0.6", "owner"), ownerTablet = Client("127.0.0.6", "tablet");
    std::vector<Client> crowd;  // more strangers, after the owner
    for (int i = 0; i < 12; ++i) crowd.push_back(Client(i % 2 ? "127.0.0.7" : "127.0.0.8", "c" + std::to_string(i)));
    std::vector<Step> steps;
    for (Client& c : strangers) steps.push_back(connectStep(c));
    for (Client& c : strangers) steps.push_back(accessStep(c, "0", "Operation"));  // busy, none idle
    for (Client& c : strangers) steps.push_back(retrieveStep(c));  // each in a place
    steps.push_back(connectStep(owner));
    steps.push_back(accessStep(owner, kBasic));
    for (size_t i = 0; i < crowd.size(); ++i) {
        steps.push_back(connectStep(crowd[i]));
        if (i % 3 == 2) steps.push_back(retrieveStep(owner));
    }
    steps.push_back(connectStep(ownerTablet));
    steps.push_back(retrieveStep(owner));
    const std::vector<CurlReply> replies = run(steps);
    for (size_t i = 0; i < strangers.size(); ++i) ASSERT_EQ(replies[i].status, 200) << i << replies[i].body;
    ASSERT_FALSE(owner.token.empty()) << gateway->log();
    EXPECT_EQ(member(replies[3 * strangers.size() + 1].body, "message"), "Access: success - Basic [owner]");
    // The strangers held every place: the owner's Retrieves below found one only because a
    // stranger's session gave way to its passcode.
    for (size_t i = 2 * strangers.size(); i < 3 * strangers.size(); ++i) EXPECT_EQ(replies[i].status, 200) << i;
    // Every Retrieve of the owner finds its session.
    for (size_t i = 0; i < steps.size(); ++i)
        if (steps[i].client == &owner && steps[i].path.find("/Retrieve") != std::string::npos) {
            EXPECT_EQ(replies[i].status, 200) << i << replies[i].body;
            EXPECT_EQ(member(replies[i].body, "message").find("no active connection"), std::string::npos) << replies[i].body;
        }
    EXPECT_FALSE(ownerTablet.token.empty()) << replies[replies.size() - 2].body << gateway->log();
}

// The remote instance: ten endpoints of one relay client hold every session; the owner gets
// in, and after its passcode twelve more of the stranger's endpoints do not end its session.
TEST_F(AttackTest, RemoteStrangersNeverEndTheOwnersPasscodeSession) {
    startGateway({"-sRemote", "-i127.0.0.1", "-p8080"}, "10");
    ASSERT_TRUE(brokertest::waitUntil([] { return wgtest::statusOf("http://127.0.0.1:8080/none") != 0; }));
    pins();
    std::vector<Client> strangers;
    for (int i = 0; i < 22; ++i) strangers.push_back(Client("127.0.0.2", "r" + std::to_string(i), 8080));
    Client owner = Client("127.0.0.3", "owner", 8080);
    std::vector<Step> steps;
    for (int i = 0; i < 10; ++i) steps.push_back(connectStep(strangers[(size_t)i]));
    steps.push_back(connectStep(owner));
    steps.push_back(accessStep(owner, kBasic));
    for (size_t i = 10; i < strangers.size(); ++i) steps.push_back(connectStep(strangers[i]));
    steps.push_back(retrieveStep(owner));
    const std::vector<CurlReply> replies = run(steps);
    ASSERT_FALSE(owner.token.empty()) << replies[10].body << gateway->log();
    EXPECT_EQ(member(replies[11].body, "message"), "Access: success - Basic [owner]");
    EXPECT_EQ(replies.back().status, 200) << replies.back().body;
    EXPECT_EQ(member(replies.back().body, "message").find("no active connection"), std::string::npos)
        << replies.back().body;
}

// A session's token works only from the address that opened it; and after 300 addresses
// each gave one wrong passcode, a newcomer's right one is still judged.
TEST_F(AttackTest, ATokenWorksOnlyFromItsAddressAndACrowdOfFailuresLocksNobodyOut) {
    startGateway({"-e"});
    serve();
    pins();
    Client owner = Client("127.0.0.2", "owner");
    ASSERT_TRUE(owner.connect());
    Client thief = Client("127.0.0.3", "owner");
    thief.token = owner.token;
    EXPECT_EQ(thief.retrieve(), "Retrieve: invalid user token");
    const CurlReply stolen = thief.call("POST", "Endpoints/owner/Access",
                                        R"({"userAccess":{"passcode":{"pin":"246810","access":"Basic"}}})");
    EXPECT_EQ(stolen.status, 401);
    EXPECT_EQ(member(stolen.body, "message"), "Access: invalid user token");
    EXPECT_EQ(owner.retrieve(), "Retrieve: No Data in the Queue");
    const std::string crowd = crowdScript(
        "    b = '{\"TimeStamp\":4000000001,\"userAccess\":{\"passcode\":{\"pin\":\"000000\",\"access\":\"Basic\"}}}'\n"
        "    c.request('POST', '/api/v1/Endpoints/%s/Access' % ep, b.encode(),\n"
        "              {'Content-Type': 'application/octet-stream', 'User-Token': token})\n"
        "    r = c.getresponse(); text = r.read().decode()\n"
        "    if 'Invalid Basic Pin' not in text: sys.exit('not judged at %s: %s' % (src, text))\n");
    ASSERT_NO_FATAL_FAILURE(runScript(crowd, 120));
    Client late = Client("127.0.0.4", "late");
    ASSERT_TRUE(late.connect());
    EXPECT_EQ(late.access(kBasic), "Access: success - Basic [late]");
}

// A stranger's log downloads: only boards with logs are served, nothing is left on the data
// partition, one at a time for a client while the owner's pages are answered, and a
// download the client never reads is given up. A connection idle for 10 s is closed; the
// sessions keep the system's own idle limits, which a loaded machine's stalls stay within.
TEST_F(AttackTest, DownloadsLeaveNoFileHoldNoThreadAndNoConnection) {
    // 40 days of one board's operation log whose rows pack poorly (about 6 MB packed).
    const std::string folder = broker->path("/vum/data/logs/operation/jek17");
    for (const char* f : {"/vum/data/logs/operation", "/vum/data/logs/operation/jek17"}) mkdir(broker->path(f).c_str(), 0755);
    const char* make =
        "import os, sys, time\n"
        "folder = sys.argv[1]; rng = os.urandom\n"
        "for d in range(40):\n"
        "    day = 1710460800 + 86400 * d\n"
        "    name = time.strftime('%Y.%m.%d', time.gmtime(day))\n"
        "    with open('%s/operation.%s.csv' % (folder, name), 'w') as f:\n"
        "        f.write('header\\n')\n"
        "        for m in range(1440): f.write('%d,%s\\n' % (day + 60 * m, rng(96).hex()))\n";
    int status = -1;
    ASSERT_EQ((wgtest::runOutput({QO_PYTHON3, "-c", make, folder}, 120, &status), status), 0);
    qotest::writeFile(broker->path("/vum/html/index.html"), "<html>owner</html>");
    const std::string before = wgtest::runOutput({"find", folder, "-type", "f"}, 10);
    startGateway({"-e"}, "1", "3", {{"QO_HTTP_TIMEOUT_S", "10"}});
    serve();
    const char* attack =
        "import http.client, re, select, socket, sys, threading, time\n"
        "sys.stderr = sys.stdout  # a failure's reason in the test's output\n"
        "def conn(src): return http.client.HTTPConnection('127.0.0.1', 80, timeout=60, source_address=(src, 0))\n"
        "def session(ep='dl'):\n"
        "    c = conn('127.0.0.2'); c.request('POST', '/api/v1/Endpoints/%s/Connect' % ep)\n"
        "    return re.search(r'\"token\"\\s*:\\s*\"([^\"]*)\"', c.getresponse().read().decode()).group(1)\n"
        "token = session(); c = conn('127.0.0.2')\n"
        "q = '/api/v1/Endpoints/%s/Download?Jek=%d&LogType=0&StartTime=1710460800&EndTime=1713916799'\n"
        "c.request('GET', q % ('dl', 999), headers={'User-Token': token}); r = c.getresponse(); r.read()\n"
        "print('unknown', r.status)\n"
        // A download that fails is counted as neither served nor busy, and named.
        "def download():\n"
        "    try:\n"
        "        d = conn('127.0.0.2'); d.request('GET', q % ('dl', 17), headers={'User-Token': token})\n"
        "        r = d.getresponse(); body = r.read(); statuses.append((r.status, len(body)))\n"
        "        if r.status == 200: ends.append(time.monotonic())\n"
        "    except Exception as e:\n"
        "        print('download failed:', repr(e)); statuses.append((0, 0))\n"
        "    done.append(1)\n"
        // A round whose requests came later than the session's idle limit (a stalled test) met
        // no session (400) and is run again with a new one.
        "for attempt in range(5):\n"
        "    done = []; statuses = []; ends = []\n"
        "    threads = [threading.Thread(target=download) for i in range(4)]\n"
        "    start = time.monotonic()\n"
        "    for t in threads: t.start()\n"
        "    time.sleep(0.2); answered = []\n"
        // The owner's pages, at an owner's pace: a tight loop only loads the machine.
        "    while len(done) < 4:\n"
        "        o = conn('127.0.0.3'); o.request('GET', '/index.html'); r = o.getresponse(); r.read()\n"
        "        if r.status != 200: sys.exit('page %d' % r.status)\n"
        "        answered.append(time.monotonic()); time.sleep(0.05)\n"
        "    for t in threads: t.join()\n"
        "    if all(s[0] != 400 for s in statuses): break\n"
        "    print('round', attempt, 'met no session'); token = session()\n"
        "first = min(ends) if ends else start\n"
        "print('served', sum(1 for s in statuses if s[0] == 200), 'busy', sum(1 for s in statuses if s[0] == 503))\n"
        "print('biggest', max(s[1] for s in statuses), 'pages', sum(1 for a in answered if a < first),\n"
        "      'span', int((first - start) * 1000))\n"
        // A download never read from its reply's first bytes on (making it takes seconds on a
        // loaded machine), on a session of its own: the round's may have idled out meanwhile.
        "for attempt in range(5):\n"
        "    ep = 'nr%d' % attempt; token = session(ep)\n"
        "    s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)\n"
        "    s.bind(('127.0.0.2', 0)); s.connect(('127.0.0.1', 80))\n"
        "    s.sendall(('GET %s HTTP/1.1\\r\\nHost: 127.0.0.1\\r\\nUser-Token: %s\\r\\n\\r\\n' % (q % (ep, 17), token)).encode())\n"
        "    select.select([s], [], [], 120)\n"
        "    status = s.recv(12, socket.MSG_PEEK).decode(errors='replace')[9:]\n"
        "    if status == '200': break\n"
        "    print('unread round', attempt, 'answered', status); s.close()\n"
        "print('unread status', status)\n"
        // The gateway's side of the connection leaves ESTABLISHED when the gateway lets it go;
        // what it had written by then still arrives.
        "me = '0200007F:%04X' % s.getsockname()[1]\n"
        "def held():\n"
        "    for line in open('/proc/net/tcp').read().splitlines()[1:]:\n"
        "        f = line.split()\n"
        "        if f[1] == '0100007F:0050' and f[2] == me: return f[3] == '01'\n"
        "    return False\n"
        "deadline = time.monotonic() + 120\n"
        "while held() and time.monotonic() < deadline: time.sleep(0.1)\n"
        "print('let go', not held())\n"
        "s.settimeout(30); got = 0\n"
        "try:\n"
        "    while True:\n"
        "        b = s.recv(65536)\n"
        "        if not b: break\n"
        "        got += len(b)\n"
        "except Exception: pass\n"
        "print('unread got', got)\n";
    std::string out;
    ASSERT_NO_FATAL_FAILURE(runScript(attack, 240, &out));
    EXPECT_NE(out.find("unknown 400"), std::string::npos) << out;
    // One at a time for a client: of four it started together, at least the first is served;
    // any other is told to come back (503), none waits on the serving thread.
    const size_t served = out.find("served ");
    ASSERT_NE(served, std::string::npos) << out;
    const int made = std::atoi(out.c_str() + served + 7);
    const int busy = std::atoi(out.c_str() + out.find("busy ") + 5);
    EXPECT_GE(made, 1) << out;
    EXPECT_EQ(made + busy, 4) << out;
    const long biggest = std::atol(out.c_str() + out.find("biggest ") + 8);
    EXPECT_GT(biggest, 4000000) << out;
    // Pages were answered while the downloads were being made (when making them took long
    // enough to tell).
    if (std::atol(out.c_str() + out.find("span ") + 5) >= 1000) {
        EXPECT_GE(std::atoi(out.c_str() + out.find("pages ") + 6), 2) << out;
    }
    // The client that never read was served, given up, and got far less than the whole log.
    EXPECT_NE(out.find("unread status 200"), std::string::npos) << out;
    EXPECT_NE(out.find("let go True"), std::string::npos) << out;
    const size_t got = out.find("unread got ");
    ASSERT_NE(got, std::string::npos) << out;
    EXPECT_LT(std::atol(out.c_str() + got + 11), biggest) << out;
    EXPECT_EQ(wgtest::runOutput({"find", folder, "-type", "f"}, 10), before);
    EXPECT_EQ(wgtest::runOutput({"find", broker->path("/vum"), "-name", "*Jek*"}, 10), "");
}

}  // namespace
