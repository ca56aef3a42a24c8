// Where elements live: the children of one decoding are a block of element
// slots after a count, so that a child is found by its index; an element
// made on its own has the room of its extra fields before it.
#pragma once

#include <cstddef>

#include "asn1arena.h"
#include "kvcommon/asn1element.h"

namespace asn1slots {

// Every value class is an element of the same size, so they share slots.
constexpr std::size_t KSlot = sizeof(CASN1Prvok);
// Before an element made on its own, and beside a root made in an arena.
constexpr std::size_t KExtra = 32;
// Before the count of a level that has an arena of its own.
constexpr std::size_t KArenaLink = sizeof(CASN1Arena*);
// The count and capacity before a level's slots.
constexpr std::size_t KBlockHeader = 2 * sizeof(TInt);

} // namespace asn1slots

template <typename F>
TBool CASN1Prvok::ForEachChild(F&& aFunction) const
{
    if (HoldsOctets())
        return true;
    if (ContentKind() == EListed) {
        const CQelList* list = List();
        CListPrvok* node = list->AtNoMove(0);
        for (TInt i = 0; i < list->Count(); ++i, node = node->NextNode()) {
            if (!aFunction(static_cast<CASN1Prvok*>(node)))
                return false;
        }
        return true;
    }
    const TChildBlock* block = Block();
    const TInt count = block != nullptr ? block->iCount : 0;
    for (TInt i = 0; i < count; ++i) {
        if (!aFunction(MadeChild(i)))
            return false;
    }
    return true;
}
