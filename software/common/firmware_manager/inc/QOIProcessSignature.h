// The signature check of signed binary digests, behind an interface so another scheme can
// take its place.
#pragma once

class QOIProcessSignature {
public:
    virtual ~QOIProcessSignature() = default;
    // 0 when the signature over the signed message is good (the message is written to
    // message and its length to messageLength); 1 when it is not, or a pointer is absent.
    virtual int open_signature(unsigned char* message, unsigned long long* messageLength,
                               const unsigned char* signedMessage, unsigned long long signedLength,
                               const unsigned char* publicKey) = 0;
};
