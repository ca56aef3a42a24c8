/*
 * A media unit that owns a byte buffer and, optionally, one attached protocol element; Set starts
 * afresh, while Assign replaces the bytes and keeps the source id, kind and element.
 */
#include "vocast/mediadata.h"

#include <cstring>

#include "vocast/dataprotocol.h"
#include "vocast/errors.h"

CMediaData::~CMediaData()
{
    Clear();
}

TInt CMediaData::Set(const TUint8* aBytes, TInt aLength, TUint32 aKind)
{
    // Cleared first, so even a refused call empties the unit.
    Clear();
    if (aBytes == nullptr || aLength < 0)
        return KErrMediaArgument;
    // At least one byte, so iData is not null for an empty unit.
    iData.reset(new TUint8[std::size_t(aLength) > 0 ? std::size_t(aLength) : 1]);
    std::memcpy(iData.get(), aBytes, std::size_t(aLength));
    iCapacity = iLength = TUint32(aLength);
    iKind = aKind;
    return KErrNone;
}

TInt CMediaData::Assign(const TUint8* aBytes, TInt aLength)
{
    if (aBytes == nullptr || aLength < 0)
        return KErrMediaArgument;
    if (TUint32(aLength) > iCapacity || !iData) {
        // The old bytes stay until the new block exists.
        std::unique_ptr<TUint8[]> block(new TUint8[aLength > 0 ? std::size_t(aLength) : 1]);
        iData = std::move(block);
        iCapacity = TUint32(aLength);
    }
    std::memmove(iData.get(), aBytes, std::size_t(aLength));
    iLength = TUint32(aLength);
    return KErrNone;
}

void CMediaData::Clear() noexcept
{
    iSourceId = 0;
    iData.reset();
    iLength = iCapacity = 0;
    Attach(nullptr);
}

void CMediaData::Attach(DataProtocol::CDataPacket* aElement) noexcept
{
    // Without this, attaching the element already held would delete it.
    if (aElement == iAttached)
        return;
    delete iAttached;
    iAttached = aElement;
}
