// The user's offline-message token (type ECryptoTypeOffMsgToken): it
// envelopes message content for recipients, opens envelopes made for the
// user, and gives the cipher streams of attachments. Every returned object
// is new and the caller's, freed with Release().
#pragma once

#include "cryptoapi/certificate.h"
#include "kvcommon/cryptoobject.h"
#include "kvcommon/kvstring.h"
#include "kvcommon/types.h"

// Builds one envelope over the content given to the token.
class MEnvelopeBuilder : public CKVBase
{
public:
    // 0, or why the certificate cannot be a recipient.
    virtual TInt AddRecipientL(const CBaseCertificate& aCertificate) = 0;
    // The enveloped bytes; null with the reason in aError.
    virtual CKVString* FinishL(TInt* aError) = 0;
    // Wipes what the builder holds of the content.
    virtual void Cleanup() = 0;
};

// The key of one attachment: it makes the key envelope for each recipient.
class MAttachmentCipher : public CKVBase
{
public:
    virtual CKVString* KeyEnvelopeL(const CBaseCertificate& aCertificate, TInt* aError) = 0;
};

class MOffMsgToken : public CBaseCryptoObject
{
public:
    // 0 with a new builder in aBuilder, or the reason (aBuilder null).
    virtual TInt CreateEnvelopeBuilderL(const TUint8* aContent, TInt aLength,
                                        MEnvelopeBuilder*& aBuilder) = 0;
    // The content of an envelope made for the user; null with the reason.
    virtual CKVString* OpenEnvelopeL(const TUint8* aEnvelope, TInt aLength, TInt* aError) = 0;
    // A cipher stream (ECryptoTypeCipherStream) that deciphers the attachment
    // whose key envelope is given; null when the envelope does not open.
    virtual CBaseCryptoObject* CreateCipherStreamL(const TUint8* aKeyEnvelope, TInt aLength,
                                                   TInt aFlags) = 0;

protected:
    using CBaseCryptoObject::CBaseCryptoObject;
};
