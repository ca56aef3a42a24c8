// What the crypto worker reaches of the manager from its own thread: the
// crypto-framework host, and the message-box holder with the token, its
// lock and the certificate storage.
#pragma once

#include "kordel/criticalsection.h"
#include "kvcommon/cryptohost.h"
#include "kvcommon/types.h"

class CBaseCryptoObject;
class MEnvelopeHandler;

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
