// curl as the web client of the gateway's tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wgtest {

struct CurlReply {
    int status = 0;  // 0: no reply (nothing listening, refused, timed out)
    std::string head, body;
    bool hasHeader(const std::string& line) const;  // a header line, start compared without case
    int count(const std::string& name) const;       // header lines of that name
};

// Runs curl -s -i with the arguments and splits its answer. Its time-out of 30 s is only a
// guard against a hang: a later --max-time among the arguments takes its place.
CurlReply curl(const std::vector<std::string>& arguments);

// Runs the program (through timeout, at most `seconds`) and gives its standard output; the
// exit status in `status` (124 when it ran out of time). Standard error is dropped.
std::string runOutput(const std::vector<std::string>& argv, int seconds, int* status = nullptr);

// A TCP connection to 127.0.0.1 at `port`, from the address `from` when one is given (a second
// loopback address, as a stranger on the network); -1 when it was not made.
int openConnection(int port, const char* from = nullptr);

// One kept-alive HTTP connection, as a browser's: requests one after another, each answer
// read whole before the next is sent; from `from` when one is given.
class KeptConnection {
public:
    explicit KeptConnection(int port, const char* from = nullptr) : fd_(openConnection(port, from)) {}
    ~KeptConnection();
    KeptConnection(const KeptConnection&) = delete;
    KeptConnection& operator=(const KeptConnection&) = delete;
    bool open() const { return fd_ >= 0; }
    // The answer's status, or 0 when the connection failed (it is closed then).
    int post(const std::string& path, const std::string& token, const std::string& body);
    int get(const std::string& path, const std::string& token);
    // A GET sent without waiting for its answer (many at once, each on its connection); false
    // when it could not be sent.
    bool sendGet(const std::string& path, const std::string& token);
    // The whole answer (head and its Content-Length of body), "" when none came within `ms`
    // (the connection is closed then).
    std::string answer(int ms);
    // Whether the server closes the connection within `ms`, nothing more coming.
    bool closedWithin(int ms);

private:
    static std::string getRequest(const std::string& path, const std::string& token);
    bool sendAll(const std::string& request);
    int exchange(const std::string& request);
    int fail();
    int fd_ = -1;
};

// The status of a GET of the URL, 0 when nothing answers.
int statusOf(const std::string& url);

// The first member of a JSON answer so named: a text without its quotes, or a number; "" when
// absent.
std::string member(const std::string& json, const std::string& name);

// Whether the gateway, whose log this is, has taken its passcodes from the tree's answer to
// the get that its `nth` receipt (from 1) of this privateNode document led to. The main
// thread logs the receipt, then its get ("asked"), and takes the answers in the order asked
// ("taken"); so the takes reaching the count of asks up to that one means it is done, and
// every document received before it too.
bool passcodesTaken(const std::string& log, const std::string& document, int nth);
// How often the gateway's log shows the document received.
int receipts(const std::string& log, const std::string& document);

// The passcodes the tests give the tree, and the privateNode document that carries them.
inline constexpr char kBasic[] = "246810";
inline constexpr char kExpert[] = "135791";
inline constexpr char kPasscodes[] = R"({"privateNode":{"basic":{"pin":"246810"},"expert":{"pin":"135791"}}})";

// A web client at a source address of its own (curl --interface), as the attack tests drive
// the gateway: its session token, and a "TimeStamp" put in front of every body it sends.
struct SourcedClient {
    std::string source, base, endpoint, token;
    uint32_t stamp = 4000000000u;
    // As the web page talks to an instance that seals (Wi-Fi Direct, Local without -e): every
    // body sealed with the session's token, every answer that opens under it opened.
    bool sealed = false;

    // From `source` to the API of the gateway on 127.0.0.1 at `port`.
    SourcedClient(const std::string& from, const std::string& id, int port = 80);

    CurlReply call(const char* method, const std::string& path, std::string body = "");
    bool connect();  // a session: its token kept
    CurlReply publish(const std::string& data);
    // The message of the answer to an Access with the passcode at the level.
    std::string access(const std::string& pin, const std::string& level = "Basic");
    // The answer to a Publish of the data as "<status> <message>".
    std::string published(const std::string& data);
    // A Retrieve (`query` after the path, e.g. "?MessageCount=64"); it moves the session's
    // time stamp on, and the client's next one follows it.
    CurlReply retrieve(const std::string& query = "");
};

}  // namespace wgtest
