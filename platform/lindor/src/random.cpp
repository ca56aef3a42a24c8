/*
 * Fills buffers with random bytes from the OpenSSL generators of the calling thread. Both
 * generating methods check the buffer, pick a generator and let Fill draw in chunks;
 * GenerateNonZeroL then replaces the zero bytes. The object keeps no generator of its own, so it
 * asks for one on each call, and failures come back as error codes.
 */
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>

#include "cryptoapi/errors.h"
#include "cryptoapi/random.h"
#include "kvcommon/leave.h"
#include "names.h"
#include "objects.h"

namespace {

// Well below the generators' per-request limit.
constexpr TInt KMaxRequest = 4096;

// Draws from the library's per-thread generators directly, not through
// RAND_bytes: a module may install a RAND method that forwards to this very
// object, and the detour would never end.
EVP_RAND_CTX* Generator(TInt aMode)
{
    // A mode other than ERandomSecret gets the public generator, which is why GenerateL refuses
    // unknown modes before it asks.
    return aMode == CBaseRandom::ERandomSecret ? RAND_get0_private(nullptr)
                                                : RAND_get0_public(nullptr);
}

// A request for 10000 bytes is drawn as 4096, 4096 and 1808. After a failure the earlier chunks
// are still in the buffer, so its contents count only with KErrNone. A length of 0 draws nothing
// and succeeds.
TInt Fill(EVP_RAND_CTX* aGenerator, TUint8* aBuffer, TInt aLength)
{
    while (aLength > 0) {
        const TInt chunk = std::min(aLength, KMaxRequest);
        if (EVP_RAND_generate(aGenerator, aBuffer, std::size_t(chunk), 0, 0, nullptr, 0) != 1)
            return KErrCryptoLibrary;
        aBuffer += chunk;
        aLength -= chunk;
    }
    return KErrNone;
}

// A null buffer is accepted only with a length of 0.
TInt CheckBuffer(const TUint8* aBuffer, TInt aLength)
{
    return aLength < 0 || (aBuffer == nullptr && aLength > 0) ? KErrCryptoArgument : KErrNone;
}

class CLindorRandom final : public CBaseRandom
{
public:
    static CLindorRandom* NewL(MCryptoHost* aHost)
    {
        return NamedL(new CLindorRandom(aHost), KNameRandom, sizeof KNameRandom);
    }

    void Release() override { delete this; }

    TInt PrepareL() override
    {
        EVP_RAND_CTX* generator = Generator(ERandomPublic);
        return generator != nullptr && EVP_RAND_get_state(generator) == EVP_RAND_STATE_READY
                   ? KErrNone
                   : KErrCryptoLibrary;
    }

    TInt GenerateL(TUint8* aBuffer, TInt aLength, TInt aMode) override
    {
        if (const TInt error = CheckBuffer(aBuffer, aLength); error != KErrNone)
            return error;
        if (aMode != ERandomPublic && aMode != ERandomSecret)
            return KErrCryptoNotSupported;
        EVP_RAND_CTX* generator = Generator(aMode);
        return generator != nullptr ? Fill(generator, aBuffer, aLength) : KErrCryptoLibrary;
    }

    TInt GenerateNonZeroL(TUint8* aBuffer, TInt aLength) override
    {
        if (const TInt error = CheckBuffer(aBuffer, aLength); error != KErrNone)
            return error;
        EVP_RAND_CTX* generator = Generator(ERandomPublic);
        if (generator == nullptr)
            return KErrCryptoLibrary;
        if (const TInt error = Fill(generator, aBuffer, aLength); error != KErrNone)
            return error;
        // Each zero is drawn again until it is not: uniform over 1..255.
        for (TInt i = 0; i < aLength; ++i) {
            // Redrawn one byte at a time, so that the bytes already accepted stay as they are.
            // About one byte in 256 is zero: 4096 bytes need some 16 redraws.
            while (aBuffer[i] == 0) {
                if (const TInt error = Fill(generator, aBuffer + i, 1); error != KErrNone)
                    return error;
            }
        }
        return KErrNone;
    }

private:
    explicit CLindorRandom(MCryptoHost* aHost) : CBaseRandom(aHost) { SetType(ECryptoTypeRandom); }
};

} // namespace

CBaseCryptoObject* NewRandomL(MCryptoHost* aHost)
{
    return CLindorRandom::NewL(aHost);
}
