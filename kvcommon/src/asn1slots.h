// Where elements live: each starts with the arena it is in (null on the
// heap); the children of one decoding are a block of such slots after a
// count, so that a child is found by its index.
#pragma once

#include <cstddef>

#include "asn1arena.h"
#include "kvcommon/asn1element.h"

namespace asn1slots {

constexpr std::size_t KHeader = sizeof(CASN1Arena*);
// Every value class is an element of the same size, so they share slots.
constexpr std::size_t KSlot = KHeader + sizeof(CASN1Prvok);

} // namespace asn1slots

template <typename F>
TBool CASN1Prvok::ForEachChild(F&& aFunction) const
{
    if (Is(EHasValue) || Is(EDeferred))
        return true;
    if (Is(EListed)) {
        CListPrvok* node = iList->AtNoMove(0);
        for (TInt i = 0; i < iList->Count(); ++i, node = node->NextNode()) {
            if (!aFunction(static_cast<CASN1Prvok*>(node)))
                return false;
        }
        return true;
    }
    const TInt count = iBlock != nullptr ? iBlock->iCount : 0;
    for (TInt i = 0; i < count; ++i) {
        if (!aFunction(MadeChild(i)))
            return false;
    }
    return true;
}
