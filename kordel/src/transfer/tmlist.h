// A transfer engine's queue: its own copies of the attachments, in arrival
// order, the first being the one under way. Each queued attachment holds one
// count of the transfers' wakelock.
#pragma once

#include <memory>

#include "kordel/transferhost.h"

// Owns a crypto or file object that is given back with Release().
struct TReleaser
{
    template <typename T>
    void operator()(T* aObject) const noexcept
    {
        aObject->Release();
    }
};
template <typename T>
using TReleased = std::unique_ptr<T, TReleaser>;

// The file objects take their paths as zero-terminated UTF-8.
inline const char* PathOf(const HBufC8& aUtf8Z) noexcept
{
    return reinterpret_cast<const char*>(aUtf8Z.Ptr());
}

class CTMList
{
public:
    explicit CTMList(MTransferHost& aHost) noexcept : iHost(aHost) {}
    CTMList(const CTMList&) = delete;
    CTMList& operator=(const CTMList&) = delete;

    // Appends a copy and takes its wakelock count; the queue is unchanged
    // when either fails.
    COffMsgAttachment& AppendL(const COffMsgAttachment& aAttachment);
    COffMsgAttachment* Current() const noexcept;
    COffMsgAttachment* Find(TUint32 aId) const noexcept;
    void RemoveL(TUint32 aId);
    void RemoveCurrentL();
    // Empties the queue, giving every count back.
    void Clear() noexcept;
    TInt Count() const noexcept { return iQueue.Count(); }

protected:
    ~CTMList() = default;
    void RemoveAtL(TInt aIndex);

    MTransferHost& iHost;
    ROwnedArray<COffMsgAttachment> iQueue;
};
