// An owner of an object that came across a module boundary: freed by
// Release(), never by delete.
#pragma once

#include <memory>

#include "kvcommon/kvbase.h"

struct TRelease
{
    void operator()(CKVBase* aObject) const noexcept
    {
        if (aObject != nullptr)
            aObject->Release();
    }
};
template <typename T>
using TReleased = std::unique_ptr<T, TRelease>;
