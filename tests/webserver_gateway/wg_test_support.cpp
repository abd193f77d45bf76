/*
 * These helpers let the gateway's tests act as web clients: they run curl and other programs as
 * child processes, speak plain HTTP over one kept socket, and read the gateway's log. A
 * SourcedClient request is given its time stamp, sealed if wanted, run through curl, split into
 * status, head and body, and opened again; single fields are then picked out of the JSON as text.
 * The token that connect() keeps is what later calls send and seal with, so connect() comes first.
 * A KeptConnection that fails closes its socket, and its later requests fail at once.
 */
#include "wg_test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "qo_log_redact.h"

namespace wgtest {

namespace {

// Both texts are searched for literally, so they must match the gateway's log wording; if either
// stopped matching, passcodesTaken would stay false.
const char kAsked[] = "privateNode: passcodes asked of the tree";
const char kTaken[] = "privateNode: passcodes taken from the tree";

// Counts the matches that begin before `end`. The search moves on by one character, so overlapping
// matches count too: "aa" is found twice in "aaa".
int count(const std::string& text, const std::string& part, size_t end = std::string::npos) {
    int found = 0;
    for (size_t at = text.find(part); at != std::string::npos && at < end; at = text.find(part, at + 1)) ++found;
    return found;
}

// The receipt as the gateway's main loop logs it, secrets masked.
std::string receiptLine(const std::string& document) { return "] " + qo_redact::forLog(document) + "\n"; }

}  // namespace

// The document is masked as the log masks it, and the "] " and line end around it keep a longer
// line that merely contains it from counting.
int receipts(const std::string& log, const std::string& document) { return count(log, receiptLine(document)); }

bool passcodesTaken(const std::string& log, const std::string& document, int nth) {
    // Walks to the nth receipt, each search starting one past the last hit. With fewer receipts
    // than nth the answer is false, so a caller can poll with a growing log.
    const std::string line = receiptLine(document);
    size_t at = std::string::npos;
    for (int i = 0; i < nth; ++i) {
        at = log.find(line, at == std::string::npos ? 0 : at + 1);
        if (at == std::string::npos) return false;
    }
    const size_t asked = log.find(kAsked, at);
    if (asked == std::string::npos) return false;
    // The bound is exclusive, so asked + 1 includes the ask just found. If that ask is the third
    // in the log, three takes must be logged before this is true.
    return count(log, kTaken) >= count(log, kAsked, asked + 1);
}

// The whole line has to match, name and value, with case ignored: the lengths are compared as well
// as the characters.
bool CurlReply::hasHeader(const std::string& line) const {
    std::istringstream lines(head);
    for (std::string l; std::getline(lines, l);) {
        // getline cuts at the newline and leaves the carriage return, which would make each length
        // differ by one.
        if (!l.empty() && l.back() == '\r') l.pop_back();
        if (strncasecmp(l.c_str(), line.c_str(), line.size()) == 0 && l.size() == line.size()) return true;
    }
    return false;
}

// The colon belongs to the comparison, so "Content" does not count a "Content-Length" line.
int CurlReply::count(const std::string& name) const {
    std::istringstream lines(head);
    int found = 0;
    for (std::string l; std::getline(lines, l);)
        if (strncasecmp(l.c_str(), (name + ":").c_str(), name.size() + 1) == 0) ++found;
    return found;
}

namespace {

// Runs the program with its standard output read back into `text` (standard error dropped
// when `quiet`), its wait status in `wstatus`; false when no pipe could be made.
bool captured(std::vector<std::string> argv, bool quiet, std::string& text, int& wstatus) {
    int out[2];
    // Close-on-exec: a program another thread starts meanwhile would hold the write end, and
    // the read below would wait for that program's end, not this one's.
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    // Made before the fork: the child of a process with threads must not allocate.
    std::vector<char*> args;
    // The pointers lead into argv's own strings, a copy that lives until this function returns;
    // execvp needs the null pointer after them.
    for (std::string& a : argv) args.push_back(&a[0]);
    args.push_back(nullptr);
    const int null = quiet ? open("/dev/null", O_WRONLY | O_CLOEXEC) : -1;
    const pid_t child = fork();
    if (child == 0) {
        // The copies made by dup2 do not inherit close-on-exec, so the program keeps its output
        // while the original pipe ends go away.
        dup2(out[1], 1);
        if (null >= 0) dup2(null, 2);
        close(out[0]);
        close(out[1]);
        execvp(args[0], args.data());
        // Reached when the program could not be started; 127 is the shell's status for that. _exit
        // leaves out the exit handlers and buffered output copied from the parent.
        _exit(127);
    }
    // While the parent held this write end, the read below would not see the end of the output.
    close(out[1]);
    if (null >= 0) close(null);
    char buffer[4096];
    // Read before waiting: a child with more output than the pipe holds would block in its write
    // and not exit.
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, (size_t)n);
    close(out[0]);
    wstatus = 0;
    waitpid(child, &wstatus, 0);
    return true;
}

}  // namespace

CurlReply curl(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {"curl", "-s", "-i", "--max-time", "30"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    CurlReply reply;
    std::string text;
    int wstatus = 0;
    if (!captured(argv, false, text, wstatus)) return reply;
    // A "100 Continue" head comes before the real one.
    while (text.compare(0, 12, "HTTP/1.1 100") == 0) {
        const size_t end = text.find("\r\n\r\n");
        if (end == std::string::npos) break;
        text = text.substr(end + 4);
    }
    const size_t end = text.find("\r\n\r\n");
    if (text.compare(0, 5, "HTTP/") != 0 || end == std::string::npos) return reply;
    // `end` is where the blank line's four characters begin. The head keeps the first two, so its
    // last header line is ended like the others, and the body starts after all four.
    reply.head = text.substr(0, end + 2);
    reply.body = text.substr(end + 4);
    // In "HTTP/1.1 404 Not Found" the first space is at 8, so the number is read from 9 and gives
    // 404.
    reply.status = std::atoi(text.c_str() + text.find(' ') + 1);
    return reply;
}

std::string runOutput(const std::vector<std::string>& program, int seconds, int* status) {
    std::vector<std::string> argv = {"timeout", "-s", "KILL", std::to_string(seconds)};
    argv.insert(argv.end(), program.begin(), program.end());
    std::string text;
    int wstatus = 0;
    if (!captured(argv, true, text, wstatus)) return "";
    // A normal exit gives its own code, a death by signal 128 plus the signal's number: 9 gives
    // 137. When no pipe could be made, `status` is left as it was.
    if (status) *status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return text;
}

int openConnection(int port, const char* from) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons((uint16_t)port);
    inet_pton(AF_INET, "127.0.0.1", &target.sin_addr);
    sockaddr_in source{};
    source.sin_family = AF_INET;
    if (from) inet_pton(AF_INET, from, &source.sin_addr);
    // The source address has to be bound before connecting; its port stays 0, so the system picks
    // a free one.
    if ((from && bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) ||
        connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

KeptConnection::~KeptConnection() {
    if (fd_ >= 0) close(fd_);
}

int KeptConnection::post(const std::string& path, const std::string& token, const std::string& body) {
    return exchange("POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Token: " + token +
                    "\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\n\r\n" + body);
}

std::string KeptConnection::getRequest(const std::string& path, const std::string& token) {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Token: " + token + "\r\n\r\n";
}

int KeptConnection::get(const std::string& path, const std::string& token) {
    return exchange(getRequest(path, token));
}

bool KeptConnection::sendGet(const std::string& path, const std::string& token) {
    return sendAll(getRequest(path, token));
}

bool KeptConnection::sendAll(const std::string& request) {
    // A partly sent request counts as failed, since the server would wait for the rest.
    // MSG_NOSIGNAL turns a connection closed by the peer into an error instead of a signal that
    // ends the test program.
    if (fd_ >= 0 && send(fd_, request.data(), request.size(), MSG_NOSIGNAL) == (ssize_t)request.size()) return true;
    fail();
    return false;
}

std::string KeptConnection::answer(int ms) {
    std::string text;
    size_t headEnd = std::string::npos;
    size_t wanted = 0;
    char buffer[4096];
    for (;;) {
        // The head is looked for until found, then the full length is fixed once: a head ending at
        // 100 with "Content-Length: 20" makes 124 bytes wanted. The name is matched in this
        // spelling and only within the head; without it the body counts as empty.
        if (headEnd == std::string::npos && (headEnd = text.find("\r\n\r\n")) != std::string::npos) {
            const size_t at = text.find("Content-Length:");
            wanted = headEnd + 4 + (at < headEnd ? std::stoul(text.substr(at + 15)) : 0);
        }
        if (headEnd != std::string::npos && text.size() >= wanted) return text;
        // The limit applies to each wait for more bytes, so an answer arriving in pieces may take
        // longer than `ms` in all.
        pollfd p{fd_, POLLIN, 0};
        if (fd_ < 0 || poll(&p, 1, ms) <= 0) break;
        const ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        text.append(buffer, (size_t)got);
    }
    fail();
    return "";
}

bool KeptConnection::closedWithin(int ms) {
    char byte;
    pollfd p{fd_, POLLIN, 0};
    // Readable with zero bytes received means an orderly close. A waiting byte gives false and is
    // consumed by the check.
    return fd_ >= 0 && poll(&p, 1, ms) == 1 && recv(fd_, &byte, 1, 0) == 0;
}

int KeptConnection::exchange(const std::string& request) {
    if (!sendAll(request)) return 0;
    const std::string text = answer(30000);
    return text.compare(0, 9, "HTTP/1.1 ") == 0 ? std::atoi(text.c_str() + 9) : fail();
}

// Returns 0 so that exchange can hand it on as the status; a second call finds fd_ at -1 and does
// nothing more.
int KeptConnection::fail() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    return 0;
}

int statusOf(const std::string& url) { return curl({url}).status; }

// A text search, not a parser: the colon must directly follow the name, the first match at
// whatever depth wins, and a text ends at its next quote, escaped or not. From "TimeStamp":901, it
// gives 901; a value such as true or an object gives "".
std::string member(const std::string& json, const std::string& name) {
    const std::string key = "\"" + name + "\":";
    const size_t at = json.find(key);
    if (at == std::string::npos) return "";
    const size_t value = at + key.size();
    if (json[value] == '"') return json.substr(value + 1, json.find('"', value + 1) - value - 1);
    const size_t end = json.find_first_not_of("0123456789-", value);
    return json.substr(value, end == std::string::npos ? std::string::npos : end - value);
}

SourcedClient::SourcedClient(const std::string& from, const std::string& id, int port)
    : source(from), base("http://127.0.0.1:" + std::to_string(port) + "/api/v1/"), endpoint(id) {}

namespace {

// The web page's key and nonce: the token's characters 1 to 32 and 33 to 44, as bytes.
bool pageKeys(const std::string& token, unsigned char key[32], unsigned char nonce[12]) {
    // sodium_init gives 1 when it has already run, so only a negative result is a failure. On
    // false both callers hand the bytes back unchanged.
    if (token.size() < 44 || sodium_init() < 0) return false;
    std::copy(token.begin(), token.begin() + 32, key);
    std::copy(token.begin() + 32, token.begin() + 44, nonce);
    return true;
}

// ChaCha20-Poly1305 (IETF), tag behind the ciphertext, no associated data.
std::string sealedWith(const std::string& token, const std::string& text) {
    unsigned char key[32], nonce[12];
    if (!pageKeys(token, key, nonce)) return text;
    std::string sealed(text.size() + crypto_aead_chacha20poly1305_ietf_ABYTES, '\0');
    unsigned long long length = 0;
    crypto_aead_chacha20poly1305_ietf_encrypt((unsigned char*)&sealed[0], &length, (const unsigned char*)text.data(),
                                              text.size(), nullptr, 0, nullptr, nonce, key);
    sealed.resize((size_t)length);
    return sealed;
}

// The answer opened, or as it came when it does not open (a plain one: Connect's, the door's).
std::string openedWith(const std::string& token, const std::string& bytes) {
    unsigned char key[32], nonce[12];
    if (!pageKeys(token, key, nonce) || bytes.size() < crypto_aead_chacha20poly1305_ietf_ABYTES) return bytes;
    std::string plain(bytes.size() - crypto_aead_chacha20poly1305_ietf_ABYTES, '\0');
    unsigned long long length = 0;
    // Decryption checks the tag first, so a plain answer, or one sealed under another token, fails
    // here and is returned as it came.
    if (crypto_aead_chacha20poly1305_ietf_decrypt((unsigned char*)&plain[0], &length, nullptr,
                                                  (const unsigned char*)bytes.data(), bytes.size(), nullptr, 0, nonce,
                                                  key) != 0)
        return bytes;
    plain.resize((size_t)length);
    return plain;
}

}  // namespace

CurlReply SourcedClient::call(const char* method, const std::string& path, std::string body) {
    std::vector<std::string> args = {"--interface", source, "-X", method, base + path};
    if (!token.empty()) args.insert(args.end(), {"-H", "User-Token: " + token});
    std::string bodyFile;
    if (!body.empty()) {
        // Goes in right behind the opening brace, before sealing, so the body must be a JSON
        // object with at least one member. From the initial stamp, {"a":1} becomes
        // {"TimeStamp":4000000001,"a":1}.
        body.insert(1, "\"TimeStamp\":" + std::to_string(++stamp) + ",");
        if (sealed) {
            // Sealed bytes may hold NULs, which an argument cannot: curl reads them from a file.
            char name[] = "/tmp/wg_sealed_body.XXXXXX";
            const int fd = mkstemp(name);
            if (fd >= 0) {
                const std::string bytes = sealedWith(token, body);
                const bool written = write(fd, bytes.data(), bytes.size()) == (ssize_t)bytes.size();
                close(fd);
                bodyFile = name;
                body = written ? "@" + bodyFile : std::string();
            }
        }
        args.insert(args.end(), {"-H", "Content-Type: application/octet-stream", "--data-binary", body});
    }
    CurlReply reply = curl(args);
    // Removed only after curl has ended, as curl reads the body from it.
    if (!bodyFile.empty()) unlink(bodyFile.c_str());
    if (sealed && !token.empty()) reply.body = openedWith(token, reply.body);
    return reply;
}

bool SourcedClient::connect() {
    const CurlReply r = call("POST", "Endpoints/" + endpoint + "/Connect");
    // Overwritten even when the Connect fails; the token is then empty and later calls send no
    // User-Token header.
    token = member(r.body, "token");
    return r.status == 200 && !token.empty();
}

CurlReply SourcedClient::publish(const std::string& data) {
    // The data is spliced in unquoted, so it must itself be valid JSON.
    return call("POST", "Messages/" + endpoint + "/Publish",
                R"({"SenderID":")" + endpoint + R"(","TargetID":"VUM","Data":)" + data + "}");
}

std::string SourcedClient::access(const std::string& pin, const std::string& level) {
    return member(call("POST", "Endpoints/" + endpoint + "/Access",
                       R"({"userAccess":{"passcode":{"pin":")" + pin + R"(","access":")" + level + R"("}}})")
                      .body,
                  "message");
}

std::string SourcedClient::published(const std::string& data) {
    const CurlReply r = publish(data);
    return std::to_string(r.status) + " " + member(r.body, "message");
}

CurlReply SourcedClient::retrieve(const std::string& query) {
    const CurlReply r = call("GET", "Messages/" + endpoint + "/Retrieve" + query);
    const std::string at = member(r.body, "TimeStamp");
    // The larger value is kept, so the stamp does not go back: after an answer carrying 4000000100
    // the next body is stamped 4000000101, unless the client was already further on.
    if (!at.empty()) stamp = std::max(stamp, (uint32_t)std::stoul(at));
    return r;
}

}  // namespace wgtest
