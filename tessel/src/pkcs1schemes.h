// PKCS#1 v1.5 encodings: EMSA (a DigestInfo padded with FF bytes) for
// signatures and EME (a message padded with random non-zero bytes) for
// encryption.
#pragma once

#include "tessel/signenscheme.h"

class C_RSASSA_PKCS1_v1_5 final : public CBaseSignEnScheme
{
public:
    static constexpr char KName[] = "RSASSA-PKCS1-v1_5";

    static C_RSASSA_PKCS1_v1_5* NewL(MCryptoHost* aHost);
    void Release() override;
    // aParams is a TRsassaParams.
    TInt EncodeL(CKVString** aOut, void* aParams) override;
    TInt DecodeL(const TUint8* aBlock, TInt aLength, void* aParams) override;

private:
    using CBaseSignEnScheme::CBaseSignEnScheme;
};

class C_RSAES_PKCS1_V1_5 final : public CBaseSignEnScheme
{
public:
    static constexpr char KName[] = "RSAES_PKCS1_V1_5";

    static C_RSAES_PKCS1_V1_5* NewL(MCryptoHost* aHost);
    void Release() override;
    // aParams is a TRsaesParams.
    TInt EncodeL(CKVString** aOut, void* aParams) override;
    TInt DecodeL(const TUint8* aBlock, TInt aLength, void* aParams) override;

private:
    using CBaseSignEnScheme::CBaseSignEnScheme;
};

// Bytes of a block for a modulus of aKeyBits bits.
constexpr TInt KeyBytes(TInt aKeyBits) noexcept
{
    return (aKeyBits + 7) / 8;
}
