#include "QOProcessED25519Signature.h"

#include <sodium.h>

int QOProcessED25519Signature::open_signature(unsigned char* message, unsigned long long* messageLength,
                                              const unsigned char* signedMessage, unsigned long long signedLength,
                                              const unsigned char* publicKey) {
    if (!message || !signedMessage || !publicKey) return 1;
    if (sodium_init() < 0) return 1;
    return crypto_sign_open(message, messageLength, signedMessage, signedLength, publicKey) == 0 ? 0 : 1;
}
