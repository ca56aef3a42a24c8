// Finite-field Diffie-Hellman over X9.42 domain parameters in DER:
// SEQUENCE { p, g, q INTEGER, j INTEGER OPTIONAL,
//            SEQUENCE { seed BIT STRING, pgenCounter INTEGER } OPTIONAL }.
// The private exponent stays inside the object and is wiped with it.
#pragma once

#include "cryptoapi/random.h"
#include "kvnumber.h"
#include "pelmar/asymcipher.h"

constexpr TInt KErrDhBadParameters = -1402;
constexpr TInt KErrDhMissingValue = -5184;
constexpr TInt KErrDhBadPeerValue = -5216;

class CDiffieHellman final : public CKeyExchangeAlgoritm
{
public:
    static constexpr char KName[] = "DiffieHellman";

    static CDiffieHellman* NewL(MCryptoHost* aHost);
    void Release() override;

    TInt InitL(const char* /*aCurveOid*/) override { return KErrAsymNotSupported; }
    // aAuxiliary: the random object, owned from a successful call on; on a
    // failure the caller keeps it. Parameters whose group is unsound (p or
    // q not prime, q not dividing p - 1, g outside [2, p - 2] or not of
    // order q, p beyond 8192 bits) give KErrDhBadParameters.
    TInt InitOtherL(CBaseCryptoObject* aAuxiliary, const TUint8* aParams, TInt aLength) override;
    // A new private exponent x with 2 <= x <= q - 3.
    TInt GenerateKeyL() override;
    // g^x mod p, without leading zero bytes.
    CKVString* PublicValueL(TInt* aError) override;
    // y^x mod p with the byte length of p. The peer value y must lie in
    // [2, p - 2] and in the subgroup of order q (KErrDhBadPeerValue).
    CKVString* SharedSecretL(const TUint8* aPeer, TInt aLength, TInt* aError) override;

    const CKVNumber* P() const noexcept { return iP.get(); }
    const CKVNumber* G() const noexcept { return iG.get(); }
    const CKVNumber* Q() const noexcept { return iQ.get(); }
    const CKVNumber* J() const noexcept { return iJ.get(); }
    const CKVNumber* PgenCounter() const noexcept { return iPgenCounter.get(); }
    const CKVString* Seed() const noexcept { return iSeed.get(); }

private:
    using CKeyExchangeAlgoritm::CKeyExchangeAlgoritm;
    void Clear() noexcept;
    // Also checks the group they give (with bases for the primality tests
    // from aRandom).
    TInt ReadParametersL(CBaseRandom& aRandom, const TUint8* aParams, TInt aLength);

    TBool iInitialised = false;
    THeldPtr<CBaseRandom> iRandom;
    TNumberPtr iP;
    TNumberPtr iG;
    TNumberPtr iQ;
    TNumberPtr iJ;
    TNumberPtr iPgenCounter;
    THeldPtr<CKVString> iSeed;
    TNumberPtr iX;
};

