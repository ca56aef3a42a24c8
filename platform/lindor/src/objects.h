// Factories of the module's objects, one per table row.
#pragma once

#include "digests.h"
#include "kvcommon/cryptoobject.h"

// Second phase shared by the module's objects, whose constructors set their
// type: gives aObject its row's name (and OID). aObject is freed on a leave.
template <typename T>
T* NamedL(T* aObject, const char* aName, TInt aNameLength, const TUint8* aOid = nullptr,
          TInt aOidLength = 0)
{
    THeldPtr<T> held(aObject);
    aObject->SetNameL(aName, aNameLength, aOid, aOidLength);
    return held.release();
}

template <TDigestKind Kind>
CBaseCryptoObject* NewHashL(MCryptoHost* aHost);
CBaseCryptoObject* NewRandomL(MCryptoHost* aHost);
CBaseCryptoObject* NewPrimeGeneratorL(MCryptoHost* aHost);
CBaseCryptoObject* NewMacL(MCryptoHost* aHost);
CBaseCryptoObject* NewKeyDerivationL(MCryptoHost* aHost);
CBaseCryptoObject* NewCertificateL(MCryptoHost* aHost);
CBaseCryptoObject* NewCrlL(MCryptoHost* aHost);
CBaseCryptoObject* NewSqlDatabaseL(MCryptoHost* aHost);
CBaseCryptoObject* NewTimeStampResponseL(MCryptoHost* aHost);

extern template CBaseCryptoObject* NewHashL<EMd5>(MCryptoHost*);
extern template CBaseCryptoObject* NewHashL<ESha1>(MCryptoHost*);
extern template CBaseCryptoObject* NewHashL<ESha256>(MCryptoHost*);
extern template CBaseCryptoObject* NewHashL<ESha384>(MCryptoHost*);
extern template CBaseCryptoObject* NewHashL<ESha512>(MCryptoHost*);
extern template CBaseCryptoObject* NewHashL<ERipemd160>(MCryptoHost*);
