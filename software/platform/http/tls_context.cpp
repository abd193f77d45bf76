/*
 * Builds one verifying OpenSSL context and makes client sessions from it. A constructor that fails
 * leaves ctx_ null, which valid() reports and newSession answers with nullptr. Each session is
 * bound to its host before any handshake, so a good chain issued for another host is still
 * refused.
 */
#include "tls_context.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <syslog.h>

namespace qo {
namespace http {

TlsContext::TlsContext(const std::string& caFile) {
    // Errors left by earlier OpenSSL calls on this thread would otherwise show up in lastError().
    ERR_clear_error();
    ctx_ = SSL_CTX_new(TLS_client_method());
    if (!ctx_) {
        syslog(LOG_ERR, "HTTP: cannot make a TLS context: %s", lastError().c_str());
        return;
    }
    SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    // A retried SSL_write may then pass a different address, as when a growing send buffer was
    // reallocated; by default OpenSSL rejects that.
    SSL_CTX_set_mode(ctx_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // Whole records (and what follows them) in one read from the socket.
    SSL_CTX_set_read_ahead(ctx_, 1);
    const int loaded = caFile.empty() ? SSL_CTX_set_default_verify_paths(ctx_)
                                      : SSL_CTX_load_verify_locations(ctx_, caFile.c_str(), nullptr);
    if (loaded != 1) {
        syslog(LOG_ERR, "HTTP: cannot load the certificate authorities%s%s: %s", caFile.empty() ? "" : " of ",
               caFile.c_str(), lastError().c_str());
        SSL_CTX_free(ctx_);
        ctx_ = nullptr;
    }
}

TlsContext::~TlsContext() { SSL_CTX_free(ctx_); }

SSL* TlsContext::newSession(int fd, const std::string& host) const {
    if (!ctx_) return nullptr;
    SSL* ssl = SSL_new(ctx_);
    if (!ssl) return nullptr;
    bool ok = SSL_set_fd(ssl, fd) == 1;
    in_addr address{};
    if (inet_pton(AF_INET, host.c_str(), &address) == 1) {
        // An address is matched against the certificate's IP entries; it is no server name.
        ok = ok && X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) == 1;
    } else {
        // The first call tells the server which certificate to present, the second makes
        // verification compare it with host.
        ok = ok && SSL_set_tlsext_host_name(ssl, host.c_str()) == 1 && SSL_set1_host(ssl, host.c_str()) == 1;
    }
    if (!ok) {
        SSL_free(ssl);
        return nullptr;
    }
    SSL_set_connect_state(ssl);
    return ssl;
}

std::string TlsContext::lastError() {
    std::string text;
    // ERR_get_error removes the oldest entry each time, so causes are joined in order of
    // occurrence.
    while (unsigned long code = ERR_get_error()) {
        char line[256];
        ERR_error_string_n(code, line, sizeof line);
        if (!text.empty()) text += "; ";
        text += line;
    }
    return text.empty() ? "no detail" : text;
}

}  // namespace http
}  // namespace qo
