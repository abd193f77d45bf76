// Sealed bodies between the web application and the gateway (wg_seal.cpp): key and nonce from
// the session token, ChaCha20-Poly1305 (IETF). No state: any thread may call them.
#pragma once

#include <string>

// Key and nonce from the token; false (both zeroed) for a token under 100 characters.
bool qo_wgw_key_encryption(const std::string& token, unsigned char key[32], unsigned char nonce[12]);
// The body replaced by its plaintext, or emptied when it does not open.
void qo_wgw_decrypt_payload(const std::string& token, std::string& body, const std::string& raw);
// The answer replaced by its sealed bytes; emptied when sealing fails.
void qo_wgw_encrypt_payload(const std::string& token, std::string& answer);
