// What the crypto worker reaches of the manager from its own thread: the
// crypto-framework host, and the message-box holder with the token, its
// lock and the certificate storage.
#pragma once

#include "kordel/attachmentbase.h"
#include "kordel/criticalsection.h"
#include "kvcommon/cryptohost.h"
#include "kvcommon/kvbase.h"
#include "kvcommon/timedata.h"
#include "kvcommon/types.h"

class CBaseCryptoObject;
class MEnvelopeHandler;

// The crypto worker's requests, as the message-box holder hands them out.
// Each posts one request to the worker thread, whose answer (the request's
// id plus one) goes to the manager; a failing allocation leaves and posts
// nothing. The holder owns the worker.
class MCryptoWorker
{
public:
    virtual ~MCryptoWorker() = default;

    virtual TInt EncryptOffMsgL(TUint32 aSequence, TBool aSign, const TDesC8& aCertificate,
                                const TDesC8& aText,
                                const RPointerArray<CAttachmentBase>& aRecords) = 0;
    virtual TInt DecryptOffMsgL(TUint32 aSequence, TBool aFlag, const TDesC8& aEnvelope) = 0;
    virtual TInt VerifyOffMsgSignatureL(TUint32 aSequence, const STimeData& aSendTime,
                                        const TDesC8& aSignature, TUint32 aRequesterId) = 0;
    virtual TInt VerifyCertificateL(TUint32 aSequence, const TDesC8& aSignature,
                                    const STimeData& aSendTime, TUint32 aCheckMode,
                                    TUint32 aRequesterId) = 0;
    virtual TInt CheckOffMsgSignatureL(TUint32 aSequence, const TDesC8& aSignature,
                                       TUint32 aRequesterId) = 0;
    // True stops the processing of further requests, false resumes it.
    virtual TInt CancelNextProcessingL(TBool aStop) = 0;
    virtual TInt GetCertificateL(TUint32 aSequence, TUint32 aRequesterId, const TDesC8& aPart1,
                                 const TDesC8& aPart2) = 0;
    // aCipher stays the caller's; it must outlive the answer.
    virtual TInt CreateAttachmentEnvelopeL(CKVBase* aCipher, const TDesC8& aCertificate,
                                           TUint32 aSequence) = 0;
    virtual TInt GetBlockCipherStreamL(const TDesC8& aKeyEnvelope, TUint32 aSequence) = 0;
};

class MOffMsgCryptoHolder
{
public:
    // Guards the token: held around every read and use of it.
    virtual CCriticalSection& Lock() = 0;
    // The offline-message token, null before the security set-up; read it
    // under Lock().
    virtual CBaseCryptoObject* Token() = 0;
    // Null without a storage.
    virtual CBaseCryptoObject* CertificateStorage() = 0;
    // Aims the storage's late answers at one request: they go to aReplyTo
    // as from aWorker, with the request's sequence number and requester.
    virtual void SetStorageReplyContext(MEnvelopeHandler* aWorker, MEnvelopeHandler* aReplyTo,
                                        TUint32 aSequence, TUint32 aRequesterId) = 0;

protected:
    ~MOffMsgCryptoHolder() = default;
};

class MKVCalculateSite
{
public:
    // Any thread; null when there is none.
    virtual MCryptoHost* CryptoHost() = 0;
    virtual MOffMsgCryptoHolder* Holder() = 0;

protected:
    ~MKVCalculateSite() = default;
};
