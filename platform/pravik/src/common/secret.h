// Bytes that hold a secret: wiped before their memory goes back.
#pragma once

#include <openssl/crypto.h>

#include "wire.h"

// Keeps key bytes in a TBytes and overwrites them before the buffer is dropped. Destructor, both
// assignments and Assign go through Wipe, which must cleanse before clear(), because clear() alone
// leaves the old values in memory. A TSecret built from a length is zero-filled, ready to be
// written through data().
class TSecret
{
public:
    TSecret() = default;
    TSecret(const TUint8* aData, std::size_t aLength) : iBytes(aData, aData + aLength) {}
    explicit TSecret(std::size_t aLength) : iBytes(aLength) {}
    TSecret(const TSecret& aOther) : iBytes(aOther.iBytes) {}
    TSecret& operator=(const TSecret& aOther)
    {
        // Without this check a self-assignment would wipe the very bytes it is about to copy.
        if (this != &aOther) {
            Wipe();
            iBytes = aOther.iBytes;
        }
        return *this;
    }
    TSecret(TSecret&& aOther) noexcept : iBytes(std::move(aOther.iBytes)) {}
    TSecret& operator=(TSecret&& aOther) noexcept
    {
        Wipe();
        iBytes = std::move(aOther.iBytes);
        return *this;
    }
    ~TSecret() { Wipe(); }

    void Wipe() noexcept
    {
        if (!iBytes.empty())
            OPENSSL_cleanse(iBytes.data(), iBytes.size());
        iBytes.clear();
    }
    TUint8* data() { return iBytes.data(); }
    const TUint8* data() const { return iBytes.data(); }
    std::size_t size() const { return iBytes.size(); }
    bool empty() const { return iBytes.empty(); }
    // Growth would leave an unwiped copy behind, so the size is set once.
    void Assign(const TUint8* aData, std::size_t aLength)
    {
        Wipe();
        iBytes.assign(aData, aData + aLength);
    }
    bool operator==(const TSecret& aOther) const
    {
        // The length is compared openly; the contents take the same time wherever they differ.
        return iBytes.size() == aOther.iBytes.size() &&
               (iBytes.empty() || CRYPTO_memcmp(iBytes.data(), aOther.iBytes.data(), iBytes.size()) == 0);
    }

private:
    TBytes iBytes;
};
