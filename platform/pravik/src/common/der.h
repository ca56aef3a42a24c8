// The DER of an OpenSSL object through its i2d function.
#pragma once

#include "cryptoapi/errors.h"
#include "kvcommon/leave.h"
#include "wire.h"

template <typename T, typename F>
TBytes DerOfL(F aI2d, T* aObject)
{
    const int length = aI2d(aObject, nullptr);
    if (length <= 0)
        User::Leave(KErrCryptoLibrary);
    TBytes out(static_cast<std::size_t>(length));
    TUint8* p = out.data();
    aI2d(aObject, &p);
    return out;
}
