// The client side of TLS for the HTTP kit: one OpenSSL context that verifies every server's
// certificate chain against the certificate authorities of QO_CA_FILE (the system's store when
// the setting is empty), and the per-connection session made from it, which also checks that
// the certificate names the host that was asked for.
#pragma once

#include <string>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace qo {
namespace http {

class TlsContext {
public:
    // caFile: PEM file of the trusted authorities; empty for the system's store.
    explicit TlsContext(const std::string& caFile);
    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    // False when the context or its trusted authorities could not be loaded.
    bool valid() const { return ctx_ != nullptr; }

    // A client session on the socket fd that verifies the server as `host` (a name or a
    // dotted address); nullptr on failure. The caller frees it with SSL_free.
    SSL* newSession(int fd, const std::string& host) const;

    // The last OpenSSL error as text (empties the thread's error queue).
    static std::string lastError();

private:
    SSL_CTX* ctx_ = nullptr;
};

}  // namespace http
}  // namespace qo
