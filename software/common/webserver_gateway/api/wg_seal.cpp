// Sealed bodies between the web application and the gateway: ChaCha20-Poly1305 (IETF) in
// combined mode, no associated data. Key and nonce come from the session token the client
// received in the Connect answer: key = characters 1 to 32, nonce = characters 33 to 44, as
// bytes. The token travels in clear, so this protects nothing against a listener; HTTPS does.
#include <sodium.h>
#include <syslog.h>

#include <vector>

#include "wg_seal.h"

namespace {
constexpr size_t kTokenLength = 100, kKeyBytes = crypto_aead_chacha20poly1305_ietf_KEYBYTES,
                 kNonceBytes = crypto_aead_chacha20poly1305_ietf_NPUBBYTES,
                 kTag = crypto_aead_chacha20poly1305_ietf_ABYTES;
static_assert(kKeyBytes == 32 && kNonceBytes == 12 && kTag == 16, "cipher sizes");

// Key and nonce live on the stack of one call and are wiped when it ends.
struct SealKeys {
    unsigned char key[kKeyBytes];
    unsigned char nonce[kNonceBytes];
    bool valid;
    explicit SealKeys(const std::string& token) {
        static const int ready = sodium_init();  // once; the cipher itself needs no state
        (void)ready;
        valid = qo_wgw_key_encryption(token, key, nonce); }
    ~SealKeys() {
        sodium_memzero(key, sizeof key);
        sodium_memzero(nonce, sizeof nonce);
    }
};
}  // namespace

bool qo_wgw_key_encryption(const std::string& token, unsigned char key[32], unsigned char nonce[12]) {
    if (token.size() < kTokenLength) {
        sodium_memzero(key, kKeyBytes);
        sodium_memzero(nonce, kNonceBytes);
        return false;
    }
    for (size_t i = 0; i < kKeyBytes; ++i) key[i] = (unsigned char)token[i];
    for (size_t i = 0; i < kNonceBytes; ++i) nonce[i] = (unsigned char)token[kKeyBytes + i];
    return true;
}

void qo_wgw_decrypt_payload(const std::string& token, std::string& body, const std::string& raw) {
    SealKeys keys(token);
    syslog(LOG_DEBUG, "*********Web Client Request************\r\n");
    std::string plain;
    if (keys.valid && raw.size() >= kTag) {
        std::vector<unsigned char> buffer(raw.size() - kTag + 1);
        unsigned long long length = 0;
        if (crypto_aead_chacha20poly1305_ietf_decrypt(buffer.data(), &length, nullptr,
                                                      (const unsigned char*)raw.data(), raw.size(), nullptr, 0,
                                                      keys.nonce, keys.key) == 0) {
            plain.assign((const char*)buffer.data(), (size_t)length);
        } else {
            syslog(LOG_DEBUG, "\r\ndecryption failed");
        }
        sodium_memzero(buffer.data(), buffer.size());
    } else {
        syslog(LOG_DEBUG, "\r\ndecryption failed");
    }
    // The body text ends at its first NUL, as a received body does.
    const size_t nul = plain.find('\0');
    body = nul == std::string::npos ? plain : plain.substr(0, nul);
    // The plaintext is not logged: it carries PINs.
    syslog(LOG_DEBUG, "*************************************\r\n");
}

void qo_wgw_encrypt_payload(const std::string& token, std::string& answer) {
    if (answer.empty()) return;
    SealKeys keys(token);
    std::string sealed(answer.size() + kTag, '\0');
    unsigned long long length = 0;
    if (!keys.valid || crypto_aead_chacha20poly1305_ietf_encrypt((unsigned char*)&sealed[0], &length,
                                                                 (const unsigned char*)answer.data(), answer.size(),
                                                                 nullptr, 0, nullptr, keys.nonce, keys.key) != 0) {
        syslog(LOG_DEBUG, "\r\nencryption failed");
        length = 0;
    }
    sealed.resize((size_t)length);
    answer.swap(sealed);
}
