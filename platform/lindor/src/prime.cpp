/*
 * Makes random primes of a wanted bit length and tests given numbers for primality. GeneratePrimeL
 * draws bytes from the random object given to SetRandomL, forces their size and oddness, and draws
 * afresh until a candidate passes the library's test. SetRandomL must therefore come before
 * GeneratePrimeL, while IsProbablePrimeL does not use that object. Numbers go in and out as bytes
 * with the highest first.
 */
#include <openssl/bn.h>
#include <openssl/crypto.h>

#include <memory>
#include <vector>

#include "cryptoapi/errors.h"
#include "cryptoapi/primegenerator.h"
#include "kvcommon/leave.h"
#include "names.h"
#include "objects.h"

namespace {

constexpr TInt KMinPrimeBits = 2;
constexpr TInt KMaxPrimeBits = 16384;

struct TClearFreeNumber
{
    void operator()(BIGNUM* aNumber) const noexcept { BN_clear_free(aNumber); }
};
struct TFreeContext
{
    void operator()(BN_CTX* aContext) const noexcept { BN_CTX_free(aContext); }
};
using TNumber = std::unique_ptr<BIGNUM, TClearFreeNumber>;
using TContext = std::unique_ptr<BN_CTX, TFreeContext>;

// Candidate bytes are secret: they are wiped whatever the way out.
class TSecretBytes
{
public:
    explicit TSecretBytes(std::size_t aLength) : iBytes(aLength) {}
    ~TSecretBytes() { OPENSSL_cleanse(iBytes.data(), iBytes.size()); }
    TSecretBytes(const TSecretBytes&) = delete;
    TSecretBytes& operator=(const TSecretBytes&) = delete;
    TUint8* Data() { return iBytes.data(); }
    TInt Length() const { return TInt(iBytes.size()); }

private:
    std::vector<TUint8> iBytes;
};

TContext NewContextL()
{
    TContext context(BN_CTX_secure_new());
    if (!context)
        User::LeaveNoMemory();
    return context;
}

class CLindorPrimeGenerator final : public CBasePrimeGenerator
{
public:
    static CLindorPrimeGenerator* NewL(MCryptoHost* aHost)
    {
        return NamedL(new CLindorPrimeGenerator(aHost), KNamePrimeGenerator, sizeof KNamePrimeGenerator);
    }

    ~CLindorPrimeGenerator() override
    {
        if (iRandom != nullptr)
            iRandom->Release();
    }
    void Release() override { delete this; }

    // The generator takes over the caller's hold on aRandom and releases it on replacement or
    // destruction. Setting the same object again must not release it, since it stays in use. Null
    // drops the present object, and GeneratePrimeL then returns KErrCryptoNotInitialised.
    void SetRandomL(CBaseRandom* aRandom) override
    {
        if (iRandom != nullptr && iRandom != aRandom)
            iRandom->Release();
        iRandom = aRandom;
    }

    TInt GeneratePrimeL(TInt aBits, CKVString** aPrime) override
    {
        if (aPrime == nullptr)
            return KErrCryptoArgument;
        *aPrime = nullptr;
        if (aBits < KMinPrimeBits || aBits > KMaxPrimeBits)
            return KErrCryptoArgument;
        if (iRandom == nullptr)
            return KErrCryptoNotInitialised;
        if (const TInt error = iRandom->PrepareL(); error != KErrNone)
            return error;

        // Rounded up to whole bytes: 2048 bits take 256 bytes with 0 spare bits, 1023 bits take
        // 128 bytes with 1. spareBits is thus 0 to 7.
        TSecretBytes candidate((std::size_t(aBits) + 7) / 8);
        const TInt spareBits = candidate.Length() * 8 - aBits;
        TContext context = NewContextL();
        TNumber number(BN_secure_new());
        if (!number)
            User::LeaveNoMemory();
        for (;;) {
            const TInt error =
                iRandom->GenerateL(candidate.Data(), candidate.Length(), CBaseRandom::ERandomSecret);
            if (error != KErrNone)
                return error;
            // Exactly aBits bits with the top two set, so that the product of
            // two such primes has the full size; odd.
            TUint8* bytes = candidate.Data();
            // For 10 bits there are 2 bytes and 6 spare bits: the mask is 0x03, and 0xC0 >> 6 sets
            // both remaining bits.
            bytes[0] &= TUint8(0xFF >> spareBits);
            if (spareBits <= 6) {
                bytes[0] |= TUint8(0xC0 >> spareBits);
            } else {
                // With 7 spare bits only one bit of the first byte is used, so the second-highest
                // bit is the top of the next byte. That byte exists: 9 bits is the smallest such
                // size, as KMinPrimeBits rules out 1.
                bytes[0] |= 0x01;
                bytes[1] |= 0x80;
            }
            bytes[candidate.Length() - 1] |= 0x01;
            if (BN_bin2bn(bytes, candidate.Length(), number.get()) == nullptr)
                User::LeaveNoMemory();
            const int prime = BN_check_prime(number.get(), context.get(), nullptr);
            // A negative result is a failure of the test, not a composite number. It ends the
            // loop, where 0 leads to a new draw.
            if (prime < 0)
                return KErrCryptoLibrary;
            if (prime == 1)
                break;
        }
        *aPrime = CBufData::NewFromDataL(candidate.Data(), candidate.Length());
        return KErrNone;
    }

    TBool IsProbablePrimeL(const TUint8* aNumber, TInt aLength) override
    {
        if (aNumber == nullptr || aLength <= 0)
            return false;
        TNumber number(BN_bin2bn(aNumber, aLength, nullptr));
        if (!number)
            User::LeaveNoMemory();
        TContext context = NewContextL();
        return BN_check_prime(number.get(), context.get(), nullptr) == 1;
    }

private:
    explicit CLindorPrimeGenerator(MCryptoHost* aHost) : CBasePrimeGenerator(aHost) { SetType(ECryptoTypePrimeGenerator); }

    CBaseRandom* iRandom = nullptr;
};

} // namespace

CBaseCryptoObject* NewPrimeGeneratorL(MCryptoHost* aHost)
{
    return CLindorPrimeGenerator::NewL(aHost);
}
