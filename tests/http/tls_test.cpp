// TLS connections verified against QO_CA_FILE, with a CA and server certificates made by
// openssl for this run: a good server passes; a wrong host name and a self-signed server are
// refused (a close, never a connect).
#include "http_client.h"
#include "http_stub.h"
#include "qo_settings.h"
#include "qo_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

namespace {

using qo::http::Event;
using qo::http::HttpClient;
using qo::http::HttpConnection;

// Makes the certificates once for the whole suite, as that takes a run of another program, and
// points QO_CA_FILE at the good CA before each test. A test that needs another CA calls useCaFile
// again, and TearDown clears whichever was set last.
class HttpTls : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        certs_ = new qotest::TempDir();
        // The result is only stored here; SetUp asserts it, so after a failure each test fails
        // there and its body does not run.
        ready_ = qotest::HttpStub::makeCertificates(certs_->path());
    }
    static void TearDownTestSuite() {
        delete certs_;
        certs_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(ready_);
        useCaFile(dir() + "/ca.pem");
    }
    void TearDown() override {
        // Runs even when SetUp has failed, so later tests in this process do not inherit the CA
        // file.
        unsetenv("QO_CA_FILE");
        qo::reloadSettings();
    }
    static void useCaFile(const std::string& file) {
        setenv("QO_CA_FILE", file.c_str(), 1);
        // The variable is set first, so that the reload can pick up the new path.
        qo::reloadSettings();
    }
    static std::string dir() { return certs_->path(); }

    static std::unique_ptr<qotest::HttpStub> server(const std::string& name) {
        qotest::HttpStub::Options options;
        options.tlsCert = dir() + "/" + name + ".pem";
        options.tlsKey = dir() + "/" + name + ".key";
        return std::unique_ptr<qotest::HttpStub>(new qotest::HttpStub(R"({"path": "*", "status": 200, "body": "secret"})", options));
    }

    struct Outcome {
        int connects = 0, replies = 0, closes = 0;
        std::string content;
    };
    // One GET over TLS to host; polls until the reply or the close.
    static Outcome fetch(const std::string& host, int port, bool expectConnection = true) {
        Outcome o;
        // The callback holds o and host by reference. The client is declared after o and so is
        // destroyed before it, which keeps o valid for any event that arrives until then.
        HttpClient client([&](HttpConnection& c, Event e) {
            if (e == Event::Connect) {
                ++o.connects;
                c.printf("GET / HTTP/1.1\r\nHost: %s\r\n\r\n", host.c_str());
            } else if (e == Event::Reply) {
                ++o.replies;
                o.content = c.reply().content;
            } else if (e == Event::Close) {
                ++o.closes;
            }
            return e == Event::Poll ? 0 : 1;
        });
        HttpConnection* c = client.connect(host, port, true);
        // An EXPECT, since ASSERT cannot be used in a function that returns a value; the null case
        // therefore needs its own return, with all counts at 0.
        EXPECT_EQ(c != nullptr, expectConnection);
        if (!c) return o;
        // The condition itself drives the client: while nothing has ended, the comma expression
        // polls once and yields false, so waitUntil asks again. A reply ends the wait before any
        // later close, so closes says little after a success.
        qotest::waitUntil([&] { return o.replies + o.closes > 0 || (client.poll(50), false); }, 10000);
        return o;
    }

    // A pointer, so that the folder is made when the suite starts and removed when it ends, not
    // during static initialization and exit.
    static qotest::TempDir* certs_;
    static bool ready_;
};

qotest::TempDir* HttpTls::certs_ = nullptr;
bool HttpTls::ready_ = false;

TEST_F(HttpTls, ServerSignedByTheCaPassesByNameAndByAddress) {
    auto stub = server("server");
    ASSERT_TRUE(stub->running());
    for (const char* host : {"localhost", "127.0.0.1"}) {
        const Outcome o = fetch(host, stub->port());
        EXPECT_EQ(o.connects, 1) << host;
        EXPECT_EQ(o.replies, 1) << host;
        EXPECT_EQ(o.content, "secret") << host;
    }
    // One request for each of the two host names; both went to the same stub.
    EXPECT_EQ(stub->recordCount("\"event\": \"request\""), 2);
}

TEST_F(HttpTls, WrongHostNameAndSelfSignedServerAreRefused) {
    // elsewhere.pem is signed by the CA but names another host; selfsigned.pem names
    // localhost but is signed by nobody the CA file holds.
    for (const char* certificate : {"elsewhere", "selfsigned"}) {
        auto stub = server(certificate);
        ASSERT_TRUE(stub->running());
        const Outcome o = fetch("localhost", stub->port());
        EXPECT_EQ(o.connects, 0) << certificate;
        EXPECT_EQ(o.replies, 0) << certificate;
        // The refusal arrives as an event: connect still returns a connection, and the close
        // follows during polling. As the request is written only on Connect, the stub must not
        // have recorded one.
        EXPECT_EQ(o.closes, 1) << certificate;
        EXPECT_EQ(stub->recordCount("\"event\": \"request\""), 0) << certificate;
    }
}

TEST_F(HttpTls, WritingToAServerThatHasGoneEndsInACloseNotASignal) {
    qotest::HttpStub::Options options;
    options.tlsCert = dir() + "/server.pem";
    options.tlsKey = dir() + "/server.key";
    // The rule makes the stub close without sending any reply, so the client sees no Reply event
    // to end on.
    qotest::HttpStub stub(R"({"path": "*", "raw": "", "close": true})", options);
    ASSERT_TRUE(stub.running());
    const std::string block(65536, 'x');
    int connects = 0, closes = 0;
    HttpClient client([&](HttpConnection& c, Event e) {
        if (e == Event::Connect) {
            ++connects;
            c.printf("GET / HTTP/1.1\r\nHost: localhost\r\n\r\n");
        } else if (e == Event::Poll && connects == 1 && stub.recordCount("\"event\": \"close\"") > 0) {
            // Reached only once the stub has recorded its close, so these writes go to a peer that
            // has already gone. An unhandled SIGPIPE would end the whole test process here.
            c.write(block.data(), block.size());  // keeps writing after the server has gone
        } else if (e == Event::Close) {
            ++closes;
        }
        return e == Event::Poll ? 0 : 1;
    });
    ASSERT_NE(client.connect("localhost", stub.port(), true), nullptr);
    EXPECT_TRUE(qotest::waitUntil([&] { return closes > 0 || (client.poll(20), false); }, 10000));
    EXPECT_EQ(connects, 1);
}

// The stub's certificate is a good one, so only the CA file can be the cause. Unlike a bad
// certificate, this fails at once: connect returns null, which fetch checks through its last
// argument.
TEST_F(HttpTls, MissingCaFileRefusesEveryTlsConnect) {
    useCaFile(dir() + "/no-such-ca.pem");
    auto stub = server("server");
    ASSERT_TRUE(stub->running());
    fetch("localhost", stub->port(), false);
}

}  // namespace
