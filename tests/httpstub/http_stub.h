// httpstub started by pid for a test, in a temporary folder: its script, control file and
// record live there. Later tests (relay, download, upload) script it the same way.
#pragma once

#include "qo_program.h"
#include "qo_test_support.h"

#include <memory>
#include <string>

namespace qotest {

class HttpStub {
public:
    struct Options {
        int port = 0;             // 0: any free port
        std::string tlsCert;      // PEM files: the stub speaks TLS with them
        std::string tlsKey;
        // Upload mode: "POST " requests as HTTP, anything else as raw bytes ended by an idle
        // gap; each request kept whole (requestBytes) unless keepRequests is false.
        bool upload = false;
        bool keepRequests = true;
    };

    // The rules of tests/httpstub/upload.jsonl: 200 for "POST /v1/Upload" and for raw bytes.
    static std::string uploadScript();

    // script: the rules, one JSON object per line. Waits until the stub listens.
    explicit HttpStub(const std::string& script, const Options& options);
    explicit HttpStub(const std::string& script) : HttpStub(script, Options()) {}
    ~HttpStub();

    int port() const { return port_; }
    bool running() const { return port_ > 0; }

    // Replaces the rules through the control file and waits until the stub has taken them.
    bool setScript(const std::string& script);

    // The record: one JSON line per listen, connect, request, close event.
    std::string record() const;
    // How often the text occurs in the record.
    int recordCount(const std::string& text) const;
    bool waitForRecord(const std::string& text, int count, int ms) const;

    // Upload mode: how many requests arrived, and the n-th (from 1) byte for byte.
    int requestCount() const { return recordCount("\"event\": \"request\""); }
    std::string requestBytes(int n) const;

    // Makes in folder: ca.pem; server.pem/key (localhost, 127.0.0.1) and elsewhere.pem/key
    // (elsewhere.example), both signed by it; selfsigned.pem/key (localhost, 127.0.0.1).
    static bool makeCertificates(const std::string& folder);

private:
    TempDir dir_;
    std::unique_ptr<ProgramProcess> process_;
    int port_ = 0;
    int scripts_ = 0;
};

}  // namespace qotest
