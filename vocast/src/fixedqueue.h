// First in, first out, of at most N pointers, without allocating: device
// callbacks use it.
#pragma once

#include <array>

#include "kvcommon/types.h"

template <typename T, TInt N>
class TFixedQueue
{
public:
    TBool IsEmpty() const noexcept { return iCount == 0; }
    TInt Count() const noexcept { return iCount; }
    // A full queue refuses the element.
    TBool Push(T* aElement) noexcept
    {
        if (iCount == N)
            return false;
        iSlots[(iHead + iCount) % N] = aElement;
        ++iCount;
        return true;
    }
    // Null when empty.
    T* Pop() noexcept
    {
        if (iCount == 0)
            return nullptr;
        T* element = iSlots[iHead];
        iHead = (iHead + 1) % N;
        --iCount;
        return element;
    }

private:
    std::array<T*, N> iSlots{};
    TInt iHead = 0;
    TInt iCount = 0;
};
