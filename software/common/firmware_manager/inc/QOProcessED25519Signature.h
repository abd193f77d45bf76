// Ed25519 in the signed-message form (signature followed by the message).
#pragma once

#include "QOIProcessSignature.h"

class QOProcessED25519Signature : public QOIProcessSignature {
public:
    int open_signature(unsigned char* message, unsigned long long* messageLength,
                       const unsigned char* signedMessage, unsigned long long signedLength,
                       const unsigned char* publicKey) override;
};
