// Helpers shared by the module's cipher objects.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>

#include "cirlen/symcipher.h"

// Zero-fills key material in a way the compiler keeps.
inline void SecureZero(void* aData, std::size_t aLength) noexcept
{
    if (aData != nullptr)
        explicit_bzero(aData, aLength);
}

// Encrypts aLength bytes of aPlain, compares them with aExpected, then resets
// and decrypts in place and compares with aPlain: the known-answer step of
// every cipher's self test.
TBool RunKnownAnswer(CBaseSymCipher& aCipher, const TUint8* aPlain, const TUint8* aExpected,
                     TInt aLength);

// An owned heap block for keys, IVs and chaining registers: zero-filled
// before it is freed or replaced.
class RSecretBuffer
{
public:
    RSecretBuffer() = default;
    RSecretBuffer(const RSecretBuffer&) = delete;
    RSecretBuffer& operator=(const RSecretBuffer&) = delete;
    ~RSecretBuffer() { Close(); }

    // A copy of aData (aLength bytes), or aLength zero bytes for null aData.
    // On a leave the old contents stay.
    void AssignL(const TUint8* aData, TInt aLength);
    void Close() noexcept;

    TUint8* Ptr() noexcept { return iData.get(); }
    const TUint8* Ptr() const noexcept { return iData.get(); }
    TInt Length() const noexcept { return iLength; }

private:
    std::unique_ptr<TUint8[]> iData;
    TInt iLength = 0;
};
