// Owners of objects handed over by other objects, which are given back with
// Release (they may come from another module), and the bytes of a string.
#pragma once

#include <memory>

#include "kvcommon/kvstring.h"
#include "wire.h"

struct TReleaser
{
    void operator()(CKVBase* aObject) const noexcept { aObject->Release(); }
};
template <typename T>
using TReleased = std::unique_ptr<T, TReleaser>;

inline TBytes BytesOf(const CKVString* aString)
{
    return aString == nullptr || aString->Length() <= 0
               ? TBytes()
               : TBytes(aString->Ptr(), aString->Ptr() + aString->Length());
}
