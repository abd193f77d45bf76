// What a web client may read and write of the tree, and what its requests leave in the log:
// the real broker and qo_webserver_gateway under one root, plain HTTP from other loopback
// addresses as a stranger on the shop's network (or on the Wi-Fi Direct access point) would.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <iostream>
#include <sstream>
#include <regex>
#include <thread>

#include "wg_gateway_rig.h"

namespace {

using wgtest::CurlReply;
using wgtest::member;
using wgtest::treeGet;
// The passcodes the tests give the tree.
using wgtest::kBasic, wgtest::kExpert, wgtest::kPasscodes;

const char kNeedsExpert[] = "Publish: Access Restriction - Expert passcode required";

struct Client : wgtest::SourcedClient {
    using SourcedClient::SourcedClient;
    CurlReply requestData(const std::string& paths) {
        return call("POST", "Messages/" + endpoint + "/RequestData",
                    R"({"SenderID":")" + endpoint + R"(","TargetID":"VUM","AdditionalParameters":{"JSONPath":")" +
                        paths + R"("}})");
    }
    CurlReply subscribe(const std::string& paths) {
        return call("POST", "Messages/" + endpoint + "/Subscribe",
                    R"({"SubscriberID":")" + endpoint + R"(","PublisherID":"VUM","SubscriptionDetails":")" + paths +
                        R"("})");
    }
    // Retrieves until every piece has been seen in what was read (kept in `read`).
    bool retrieveUntil(const std::vector<std::string>& pieces, std::string& read) {
        return brokertest::waitUntil([&] {
            read += retrieve("?MessageCount=64").body;
            for (const std::string& piece : pieces)
                if (read.find(piece) == std::string::npos) return false;
            return true;
        });
    }
};

// The counts of the summed lines that begin with `subject`: "<subject>: <n> in a minute".
std::vector<long> summed(const std::string& log, const std::string& subject) {
    std::vector<long> counts;
    const std::string head = subject + ": ";
    for (size_t at = log.find(head); at != std::string::npos; at = log.find(head, at + 1)) {
        const char* number = log.c_str() + at + head.size();
        char* end = nullptr;
        const long n = std::strtol(number, &end, 10);
        if (end != number && std::string(end).rfind(" in a minute", 0) == 0) counts.push_back(n);
    }
    return counts;
}

long total(const std::vector<long>& counts) {
    long sum = 0;
    for (long n : counts) sum += n;
    return sum;
}

class WebDataTest : public wgtest::GatewayRig {};

// The registration PIN, the identity PIN and the relay's tokens, as the programs that own them
// publish them, reach no web client at any level: not in a get reply, not in a notification.
TEST_F(WebDataTest, SecretsNeverLeaveTheGateway) {
    startGateway({"-e"});
    serve();
    publishPasscodes(kPasscodes);
    publish(R"({"rgw":{"regPin":{"pin":"SECRET-REGPIN-1"},"aapState":"registering"}})");
    publish(R"({"serverAssigned":{"claimStatus":"claimed","identities":{"sysId":"SYS-VISIBLE","pin":)"
            R"({"encoded":"SECRET-IDPIN"}},"security":{"moqToken":{"encoded":"SECRET-MOQ"},)"
            R"("userToken":{"encoded":"SECRET-USER"},"certificateToken":{"encoded":"SECRET-CERT"}}}})");
    Client mallory = Client("127.0.0.2", "mallory"), alice = Client("127.0.0.1", "alice");
    ASSERT_TRUE(mallory.connect());
    ASSERT_TRUE(alice.connect());
    ASSERT_EQ(alice.access(kExpert, "Expert"), "Access: success - Expert [alice]");
    for (Client* c : {&mallory, &alice}) {
        std::string read;
        ASSERT_EQ(c->subscribe("/rgw").status, 200);
        ASSERT_EQ(c->requestData("/serverAssigned;/rgw/regPin;/rgw").status, 200);
        // What stands beside the secrets arrives: the proof that the replies were read.
        EXPECT_TRUE(c->retrieveUntil({"SYS-VISIBLE", "registering"}, read)) << c->endpoint << " read " << read;
        // A notification of a new registration PIN.
        publish(R"({"rgw":{"regPin":{"pin":"SECRET-REGPIN-2"},"aapState":"registered"}})");
        EXPECT_TRUE(c->retrieveUntil({"\"registered\""}, read)) << c->endpoint << " read " << read;
        for (const char* secret : {"SECRET", "regPin", "moqToken", "userToken", "certificateToken", "encoded"})
            EXPECT_EQ(read.find(secret), std::string::npos) << c->endpoint << ": " << secret << " in " << read;
        publish(R"({"rgw":{"aapState":"registering"}})");
    }
}

// The Wi-Fi Direct instance's clients are web clients to the broker: the object checker keeps
// what the data objects know, and write access holds for them as for the Local instance's.
TEST_F(WebDataTest, WifiDirectClientsAreCheckedAsWebClients) {
    // Started as the remote gateway starts it: its bodies sealed.
    startGateway({"-i127.0.0.1", "-p8081", "-sWIFID"});
    ASSERT_TRUE(brokertest::waitUntil([] { return wgtest::statusOf("http://127.0.0.1:8081/none") != 0; }));
    publishPasscodes(kPasscodes);
    brokertest::Component reader((eQO_CMP_IDs_)1353, "/wgwebdataread", 3, 8192);
    const std::string url = member(treeGet(reader, "/serverAssigned/urlsSec"), "dataUpload");
    ASSERT_FALSE(url.empty());

    Client phone = Client("127.0.0.2", "phone", 8081);
    phone.sealed = true;
    ASSERT_TRUE(phone.connect());
    // A member no data object knows, under an address the gateway lets an Operator write: below
    // Expert the gateway refuses it with its reason; an Expert's passes the gateway, and the
    // checker takes it out.
    const std::string planted =
        R"({"serverAssigned":{"urlsSec":{"dataUpload":")" + url + R"(","planted":")" + url + R"("}}})";
    EXPECT_EQ(phone.published(planted),
              "400 Publish: serverAssigned.urlsSec takes only dataUpload, firmwareDownload and notification");
    ASSERT_EQ(phone.access(kExpert, "Expert"), "Access: success - Expert [phone]");
    EXPECT_EQ(phone.published(planted), "200 Publish: success [phone]");
    // Expert passes the gateway, yet a kind web clients may not publish is refused whole, and
    // an internal node stays as it was.
    const int refusedBefore = qotest::countOf(broker->log(), "JSON object checker returned unacceptable");
    EXPECT_EQ(phone.published(R"({"version":{"schemaVersion":"9.9"}})"), "200 Publish: success [phone]");
    EXPECT_EQ(phone.published(R"({"privateNode":{"basic":{"pin":"999999"}}})"), "200 Publish: success [phone]");
    // One published after them, handled after them.
    EXPECT_EQ(phone.published(R"({"serverAssigned":{"urlsSec":{"notification":")" + url + R"(?after"}}})"),
              "200 Publish: success [phone]");
    ASSERT_TRUE(brokertest::waitUntil(
        [&] { return treeGet(reader, "/serverAssigned/urlsSec").find("?after") != std::string::npos; }));
    EXPECT_EQ(treeGet(reader, "/serverAssigned/urlsSec").find("planted"), std::string::npos);
    EXPECT_GT(qotest::countOf(broker->log(), "JSON object checker returned unacceptable"), refusedBefore);
    EXPECT_EQ(treeGet(reader, "/version").find("9.9"), std::string::npos);
    const std::string pins = treeGet(reader, "/privateNode");
    EXPECT_NE(pins.find(kBasic), std::string::npos) << pins;
    EXPECT_EQ(pins.find("999999"), std::string::npos) << pins;
}

// EndpointIDs are bounded, and the notices of a client's requests are summed per session and
// minute. Time scale 5: the minute lasts 12 s, a session idles out after 2 s.
TEST_F(WebDataTest, EndpointIdsAreBoundedAndRequestNoticesSummed) {
    startGateway({"-e"}, "5");
    serve();
    const std::string bound = "Connect: invalid endpointId, 1 to 64 letters, digits or - . _ ~";
    for (const std::string& endpoint : {std::string(65, 'e'), std::string(200, 'e'), std::string("a*b"),
                                        std::string("a%2Fb"), std::string("a'b")}) {
        Client c = Client("127.0.0.2", endpoint);
        const CurlReply r = c.call("POST", "Endpoints/" + endpoint + "/Connect");
        EXPECT_EQ(r.status, 400) << endpoint;
        EXPECT_EQ(member(r.body, "message"), bound) << endpoint;
    }
    Client longest = Client("127.0.0.2", std::string(54, 'L') + "-._~0123AZ");
    ASSERT_TRUE(longest.connect());

    // Churn and refused publishes from one process, well within the minute (each publish
    // follows its Connect at once, within the session's idle limit).
    const char* churn =
        "import http.client, re, sys\n"
        "c = http.client.HTTPConnection('127.0.0.1', 80, timeout=10, source_address=('127.0.0.3', 0))\n"
        "for i in range(20):\n"
        "    c.request('POST', '/api/v1/Endpoints/CHURNID/Connect'); r = c.getresponse(); body = r.read().decode()\n"
        "    token = re.search(r'\"token\"\\s*:\\s*\"([^\"]*)\"', body).group(1)\n"
        "    b = '{\"TimeStamp\":%d,\"SenderID\":\"CHURNID\",\"TargetID\":\"VUM\",\"Data\":{\"a\":1,\"A\":2}}' % (4000000000 + i)\n"
        "    c.request('POST', '/api/v1/Messages/CHURNID/Publish', b.encode(),\n"
        "              {'Content-Type': 'application/octet-stream', 'User-Token': token})\n"
        "    r = c.getresponse(); r.read()\n"
        "    if r.status != 400: sys.exit('publish %d' % r.status)\n"
        "    c.request('DELETE', '/api/v1/Endpoints/CHURNID/Disconnect', headers={'User-Token': token})\n"
        "    r = c.getresponse(); r.read()\n"
        "    if r.status != 204: sys.exit('disconnect %d' % r.status)\n";
    std::string out;
    ASSERT_NO_FATAL_FAILURE(runScript(churn, 60, &out));
    // The session's slot: the first free one after the longest's (which may have idled out).
    const auto churned = [&](const char* subject) {
        long sum = 0;
        for (int slot = 0; slot < 2; ++slot) sum += total(summed(gateway->log(), subject + std::to_string(slot)));
        return sum;
    };
    ASSERT_TRUE(brokertest::waitUntil([&] {
        return churned("Disconnect, unregister: session ") == 20 &&
               churned("Publish refused: a name written twice in one object, session ") == 20;
    })) << gateway->log();
    const std::string log = gateway->log();
    const std::vector<long> counts = summed(log, "Connect from 127.0.0.3");
    const long connects = total(counts);
    const size_t lines = counts.size();
    EXPECT_EQ(connects, 20) << log;
    // A line or two (when the run spans two minutes), not one per request.
    EXPECT_LE(lines, 2u) << log;
    EXPECT_EQ(log.find("Disconnect, unregister [CHURNID]"), std::string::npos);
    EXPECT_EQ(log.find("Publish refused [CHURNID]"), std::string::npos);
}

// Identity, claim state and tokens need Expert, the quick-setup owner's publications too; the
// server addresses stay an Operator's to write in the service's domain.
TEST_F(WebDataTest, IdentityClaimAndTokensNeedExpert) {
    startGateway({"-e"});
    serve();
    publishPasscodes(kPasscodes);
    brokertest::Component reader((eQO_CMP_IDs_)1353, "/wgwebdataread", 3, 8192);
    const std::string url = member(treeGet(reader, "/serverAssigned/urlsSec"), "dataUpload");
    Client mallory = Client("127.0.0.2", "mallory"), bob = Client("127.0.0.3", "bob"),
           alice = Client("127.0.0.1", "alice");
    const std::string owned[] = {
        R"({"serverAssigned":{"identities":{"sysId":"EVIL-SYS"}}})",
        R"({"serverAssigned":{"claimStatus":"claimed"}})",
        R"({"serverAssigned":{"security":{"moqToken":{"encoded":"EVIL-TOKEN"}}}})",
        R"({"serverAssigned":{"IDENTITIES":{"sysId":"EVIL-SYS"}}})",
        R"({"serverAssigned":{"urlsSec":{"dataUpload":")" + url + R"("},"identities":{"sysId":"EVIL-SYS"}}})",
    };
    // Each client's requests in a row: a session idles out after 10 s without one, which a
    // loaded machine's curls, a second each, would reach while the others take their turns.
    const auto refused = [&](Client& c) {
        for (const std::string& document : owned)
            EXPECT_EQ(c.published(document), std::string("400 ") + kNeedsExpert) << c.endpoint << " " << document;
    };
    ASSERT_TRUE(mallory.connect());
    refused(mallory);
    EXPECT_EQ(mallory.published(R"({"serverAssigned":{"urlsSec":{"dataUpload":")" + url + R"(?op"}}})"),
              "200 Publish: success [mallory]");
    ASSERT_TRUE(bob.connect());
    ASSERT_EQ(bob.access(kBasic, "Basic"), "Access: success - Basic [bob]");
    refused(bob);
    ASSERT_TRUE(alice.connect());
    ASSERT_EQ(alice.access(kExpert, "Expert"), "Access: success - Expert [alice]");
    EXPECT_EQ(alice.published(R"({"serverAssigned":{"identities":{"sysId":"OWN-SYS"},"claimStatus":"claimed"}})"),
              "200 Publish: success [alice]");
    ASSERT_TRUE(brokertest::waitUntil(
        [&] { return treeGet(reader, "/serverAssigned/identities").find("OWN-SYS") != std::string::npos; }));
    EXPECT_NE(treeGet(reader, "/serverAssigned/urlsSec").find("?op"), std::string::npos);
    std::string assigned = treeGet(reader, "/serverAssigned");
    EXPECT_EQ(assigned.find("EVIL"), std::string::npos) << assigned;

    // In the quick setup the owner is not judged by level, but identity and claim stay Expert's.
    publish(R"({"system":{"status":{"state":"CONFIGURATION"}}})");
    ASSERT_TRUE(brokertest::waitUntil([&] {
        const std::string answer = mallory.published(R"({"system":{"name":"x"}})");
        // Its session may have idled out while the others took their turns.
        if (answer.find("no active connection") != std::string::npos) mallory.connect();
        return answer.find("blocked for quick-setup") != std::string::npos;
    }));
    EXPECT_EQ(mallory.published(R"({"command":{"cmdID":1}})"), "200 Publish: success [mallory]");
    for (const std::string& document : owned)
        EXPECT_EQ(mallory.published(document), std::string("400 ") + kNeedsExpert) << document;
    assigned = treeGet(reader, "/serverAssigned");
    EXPECT_EQ(assigned.find("EVIL"), std::string::npos) << assigned;
}

// Below Expert a client writes no text longer than 256 bytes: an address long enough to grow
// /serverAssigned past a message would leave every program's get of it reading nothing (no
// identity, tokens or addresses), saved so after a restart too.
TEST_F(WebDataTest, NoClientBelowExpertGrowsServerAssignedPastAMessage) {
    startGateway({"-e"});
    serve();
    publishPasscodes(kPasscodes);
    publish(R"({"serverAssigned":{"claimStatus":"claimed","identities":{"sysId":"SYS-KEPT"}}})");
    brokertest::Component reader((eQO_CMP_IDs_)1353, "/wgwebdataread", 3, 8192);
    const std::string url = member(treeGet(reader, "/serverAssigned/urlsSec"), "dataUpload");
    ASSERT_FALSE(url.empty());
    // An address in the service's domain, `bytes` long.
    auto address = [&](size_t bytes) { return url + "?" + std::string(bytes - url.size() - 1, 'a'); };
    auto urls = [](const char* name, const std::string& value) {
        return std::string(R"({"serverAssigned":{"urlsSec":{")") + name + R"(":")" + value + R"("}}})";
    };
    const std::string tooLong = "400 Publish: below Expert a name or text in Data holds at most 256 bytes";
    Client mallory = Client("127.0.0.2", "mallory"), bob = Client("127.0.0.3", "bob");
    for (Client* c : {&mallory, &bob}) ASSERT_TRUE(c->connect());
    ASSERT_EQ(bob.access(kBasic, "Basic"), "Access: success - Basic [bob]");
    for (Client* c : {&mallory, &bob}) {
        EXPECT_EQ(c->published(urls("dataUpload", address(8031))), tooLong) << c->endpoint;
        EXPECT_EQ(c->published(urls("notification", address(257))), tooLong) << c->endpoint;
    }
    EXPECT_EQ(mallory.published(urls("firmwareDownload", address(256))), "200 Publish: success [mallory]");
    ASSERT_TRUE(brokertest::waitUntil([&] {
        return member(treeGet(reader, "/serverAssigned/urlsSec"), "firmwareDownload") == address(256);
    }));
    // The quick-setup owner is held to the same bound.
    publish(R"({"system":{"status":{"state":"CONFIGURATION"}}})");
    ASSERT_TRUE(brokertest::waitUntil([&] {
        return mallory.published(R"({"system":{"name":"x"}})").find("blocked for quick-setup") != std::string::npos;
    }));
    ASSERT_EQ(mallory.published(R"({"command":{"cmdID":1}})"), "200 Publish: success [mallory]");
    EXPECT_EQ(mallory.published(urls("dataUpload", address(8031))), tooLong);
    // A program's get of the whole node still reads it.
    const std::string assigned = treeGet(reader, "/serverAssigned");
    EXPECT_NE(assigned.find("SYS-KEPT"), std::string::npos) << assigned;
    EXPECT_EQ(member(treeGet(reader, "/serverAssigned/urlsSec"), "dataUpload"), url);
}

// A node too big for the client's queue is told as such, and its size, which would count the
// tokens the client never sees, is not: a longer token changes nothing of the answer.
TEST_F(WebDataTest, ANodeTooBigToSendTellsNothingOfItsSecrets) {
    startGateway({"-e"});
    serve();
    Client mallory = Client("127.0.0.2", "mallory");
    ASSERT_TRUE(mallory.connect());
    auto answer = [&](size_t tokenBytes) {
        // One at a time: together they would not fit a message of the publisher's queue.
        for (const char* name : {"moqToken", "userToken", "certificateToken"})
            publish(std::string(R"({"serverAssigned":{"security":{")") + name + R"(":{"encoded":")" +
                    std::string(tokenBytes, 't') + R"("}}}})");
        std::string read;
        const CurlReply asked = mallory.call(
            "POST", "Messages/mallory/RequestData",
            R"({"SenderID":"mallory","TargetID":"VUM","AdditionalParameters":{"JSONPath":"/serverAssigned"}})");
        EXPECT_EQ(asked.status, 200) << asked.body;
        EXPECT_TRUE(brokertest::waitUntil([&] {
            read += mallory.retrieve().body;
            return read.find("/serverAssigned:{") != std::string::npos;
        })) << read << gateway->log();
        const size_t at = read.find("/serverAssigned:{");
        return at == std::string::npos ? read : read.substr(at, read.find('}', at) + 1 - at);
    };
    const std::string first = answer(3000);
    EXPECT_EQ(first, R"(/serverAssigned:{\"tooBig\":true})");
    EXPECT_EQ(answer(3100), first);
}

// A stranger's storm of a write it may make reaches the broker, and every program that
// follows the node, a few times a second; the newest lands.
TEST_F(WebDataTest, AStormOfWritesBelowExpertIsPacedTheNewestLanding) {
    startGateway({"-e"});
    serve();
    brokertest::Component reader((eQO_CMP_IDs_)1353, "/wgwebdataread", 3, 8192);
    const std::string url = member(treeGet(reader, "/serverAssigned/urlsSec"), "notification");
    ASSERT_FALSE(url.empty());
    Client mallory = Client("127.0.0.2", "mallory");
    ASSERT_TRUE(mallory.connect());
    const size_t brokerLogBefore = broker->log().size();
    wgtest::KeptConnection connection(80, "127.0.0.2");
    constexpr int kWrites = 400;
    int accepted = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int n = 1; n <= kWrites && connection.open(); ++n) {
        const std::string body = "{\"TimeStamp\":" + std::to_string(++mallory.stamp) +
                                 R"(,"SenderID":"mallory","TargetID":"VUM","Data":{"serverAssigned":{"urlsSec":)"
                                 R"({"notification":")" + url + "?n=" + std::to_string(n) + "\"}}}}";
        accepted += connection.post("/api/v1/Messages/mallory/Publish", mallory.token, body) == 200 ? 1 : 0;
    }
    EXPECT_EQ(accepted, kWrites);
    ASSERT_TRUE(brokertest::waitUntil([&] {
        return member(treeGet(reader, "/serverAssigned/urlsSec"), "notification") ==
               url + "?n=" + std::to_string(kWrites);
    }));
    const long ms = qotest::msSince(start);
    int forwarded = 0;
    std::istringstream lines(broker->log().substr(brokerLogBefore));
    for (std::string line; std::getline(lines, line);)
        if (line.find("mq_receive") != std::string::npos && line.find("\"function\":\"publish\"") != std::string::npos &&
            line.find("urlsSec") != std::string::npos)
            ++forwarded;
    std::cout << kWrites << " writes in " << ms << " ms, " << forwarded << " reached the broker" << std::endl;
    EXPECT_GE(forwarded, 1);
    EXPECT_LE(forwarded, ms * 4 / 1000 + 3);
}

// One client's flood writes its share of the hour into the communication log and no more:
// what the log held before stays (no archive turns over), and the others are still written.
TEST_F(WebDataTest, AFloodKeepsTheCommunicationLogsHistory) {
    // Five minutes into an hour: the flood stays in it.
    qotest::ClockFile clock;
    clock.useHere();
    const time_t now = time(nullptr);
    clock.at(now - now % 3600 + 300);
    // The log's share of the hour is what is measured: the bound on a client's request rate
    // would make these 2,000 requests take two minutes.
    extraEnvironment["QO_HTTP_CLIENT_RATE"] = "0";
    startGateway({"-e"});
    serve();
    Client alice = Client("127.0.0.1", "alice"), mallory = Client("127.0.0.2", "mallory");
    ASSERT_TRUE(alice.connect());
    ASSERT_TRUE(mallory.connect());
    const std::string folder = broker->path("/vum/data/logs/wg");
    const std::string path = folder + "/mrs_com_local.log";
    auto archives = [&] {
        const std::string listing = wgtest::runOutput({"ls", folder}, 30);
        return qotest::countOf(listing, ".gz");
    };
    const std::string before = qotest::readFile(path);
    ASSERT_NE(before.find("POST /api/v1/Endpoints/alice/Connect HTTP/1.1"), std::string::npos) << before;
    const int archivesBefore = archives();

    wgtest::KeptConnection connection(80, "127.0.0.2");
    const std::string filler(900, 'f');
    int refused = 0;
    for (int n = 0; n < 2000 && connection.open(); ++n) {
        const std::string body = "{\"TimeStamp\":" + std::to_string(++mallory.stamp) +
                                 R"(,"SenderID":"mallory","TargetID":"VUM","Data":{"system":{"x":")" + filler +
                                 "\"}}}";
        refused += connection.post("/api/v1/Messages/mallory/Publish", mallory.token, body) == 400 ? 1 : 0;
    }
    EXPECT_EQ(refused, 2000);
    const std::string after = qotest::readFile(path);
    EXPECT_EQ(archives(), archivesBefore);
    EXPECT_NE(after.find("POST /api/v1/Endpoints/alice/Connect HTTP/1.1"), std::string::npos);
    EXPECT_LT((long)after.size() - (long)before.size(), 100 * 1024);
    EXPECT_NE(after.find("the exchanges of 127.0.0.2 are counted, not written"), std::string::npos);
    // (A new client: under a slow build the flood outlasts a session's idle limit.)
    Client carol = Client("127.0.0.3", "carol");
    EXPECT_TRUE(carol.connect());
    EXPECT_NE(qotest::readFile(path).find("POST /api/v1/Endpoints/carol/Connect HTTP/1.1"), std::string::npos);
}

// A session whose writes wait, then made Expert, writes behind them: its newest write lands
// last, never an older one held from before.
TEST_F(WebDataTest, AWriteMadeAfterAnAccessGoesBehindTheWritesWaiting) {
    startGateway({"-e"});
    serve();
    publishPasscodes(kPasscodes);
    brokertest::Component reader((eQO_CMP_IDs_)1353, "/wgwebdataread", 3, 8192);
    const std::string url = member(treeGet(reader, "/serverAssigned/urlsSec"), "notification");
    ASSERT_FALSE(url.empty());
    auto notification = [&](const char* n) {
        return R"({"serverAssigned":{"urlsSec":{"notification":")" + url + "?n=" + n + "\"}}}";
    };
    Client bob = Client("127.0.0.3", "bob");
    ASSERT_TRUE(bob.connect());
    ASSERT_EQ(bob.access(kBasic, "Basic"), "Access: success - Basic [bob]");
    // The first goes on; the second, sooner than a quarter second after it, waits.
    wgtest::KeptConnection connection(80, "127.0.0.3");
    for (const char* n : {"A", "B"}) {
        const std::string body = "{\"TimeStamp\":" + std::to_string(++bob.stamp) +
                                 R"(,"SenderID":"bob","TargetID":"VUM","Data":)" + notification(n) + "}";
        ASSERT_EQ(connection.post("/api/v1/Messages/bob/Publish", bob.token, body), 200);
    }
    ASSERT_EQ(bob.access(kExpert, "Expert"), "Access: success - Expert [bob]");
    EXPECT_EQ(bob.published(notification("C")), "200 Publish: success [bob]");
    // A level change, paced at every level, lands after whatever waited before it.
    EXPECT_EQ(bob.published(R"({"logs":{"debugloglevel":"info"}})"), "200 Publish: success [bob]");
    ASSERT_TRUE(brokertest::waitUntil([&] { return treeGet(reader, "/logs").find("\"info\"") != std::string::npos; }));
    EXPECT_EQ(member(treeGet(reader, "/serverAssigned/urlsSec"), "notification"), url + "?n=C");
}

}  // namespace
