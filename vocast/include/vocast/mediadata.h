// Media units and the chain links that carry them from element to element.
#pragma once

#include <atomic>
#include <memory>

#include "envoq/handler.h"
#include "tardel/base.h"

namespace DataProtocol {
class CDataPacket;
}

// What a unit holds, set by its producer.
enum TMediaKind : TUint32
{
    EMediaRawSamples = 0, // 16-bit mono PCM
    EMediaCodedVoice = 1,
    EMediaPayloadElement = 2, // carries an attached framing element
    EMediaDatagram = 3,
};

class CMediaData
{
public:
    CMediaData() noexcept = default;
    CMediaData(const CMediaData&) = delete;
    CMediaData& operator=(const CMediaData&) = delete;
    virtual ~CMediaData();

    // Clears the unit, then copies aLength bytes into a buffer of exactly that
    // size. KErrMediaArgument (the unit left cleared) for a null pointer or a
    // negative length.
    TInt Set(const TUint8* aBytes, TInt aLength, TUint32 aKind);
    // Copies aLength bytes, keeping the buffer when it is large enough. Frame
    // count, kind, source id and attached element stay. KErrMediaArgument
    // (nothing changed) for a null pointer or a negative length.
    TInt Assign(const TUint8* aBytes, TInt aLength);
    // Frees the bytes and the attached element; source id 0. Frame count and
    // kind stay.
    void Clear() noexcept;
    // Takes ownership of aElement, releasing the one attached before.
    void Attach(DataProtocol::CDataPacket* aElement) noexcept;

    const TUint8* Data() const noexcept { return iData.get(); }
    TUint32 Length() const noexcept { return iLength; }
    TUint32 Capacity() const noexcept { return iCapacity; }
    TInt FrameCount() const noexcept { return iFrameCount; }
    TUint32 Kind() const noexcept { return iKind; }
    TUint32 SourceId() const noexcept { return iSourceId; }
    DataProtocol::CDataPacket* Attached() const noexcept { return iAttached; }

    void SetFrameCount(TInt aFrameCount) noexcept { iFrameCount = aFrameCount; }
    void SetKind(TUint32 aKind) noexcept { iKind = aKind; }
    void SetSourceId(TUint32 aSourceId) noexcept { iSourceId = aSourceId; }

    // Deletes aUnit; a null unit is ignored.
    static void Release(CMediaData* aUnit) noexcept { delete aUnit; }

private:
    std::unique_ptr<TUint8[]> iData;
    TUint32 iLength = 0;
    TUint32 iCapacity = 0;
    TInt iFrameCount = 0;
    TUint32 iKind = EMediaRawSamples;
    TUint32 iSourceId = 0;
    DataProtocol::CDataPacket* iAttached = nullptr;
};

// The link of a processing element: the element after it and the handler
// that receives its messages. Links are not owned.
//
// Write borrows the unit for the call; an element that keeps data copies it,
// and the element that made a unit releases it after Push returns. Write never
// leaves: an element reports its failures to its utility and drops the unit.
class CMediaDataStream
{
public:
    explicit CMediaDataStream(MEnvelopeHandler* aOwner) noexcept : iOwner(aOwner) {}
    CMediaDataStream(const CMediaDataStream&) = delete;
    CMediaDataStream& operator=(const CMediaDataStream&) = delete;
    virtual ~CMediaDataStream() = default;

    // The element's media input. A null unit is a signal some elements act on.
    virtual void Write(CMediaData* aUnit) = 0;

    // Returns aNext, so that a chain links in one expression. The owner
    // re-links while device threads push, hence the atomic link.
    CMediaDataStream* SetNext(CMediaDataStream* aNext) noexcept
    {
        iNext.store(aNext, std::memory_order_release);
        return aNext;
    }
    CMediaDataStream* Next() const noexcept { return iNext.load(std::memory_order_acquire); }
    // Hands aUnit to the next element; without one the unit is dropped.
    void Push(CMediaData* aUnit)
    {
        if (CMediaDataStream* next = Next())
            next->Write(aUnit);
    }

    void SetOwner(MEnvelopeHandler* aOwner) noexcept { iOwner = aOwner; }
    MEnvelopeHandler* Owner() const noexcept { return iOwner; }

private:
    std::atomic<CMediaDataStream*> iNext{nullptr};
    MEnvelopeHandler* iOwner;
};

// A processing element that is a synchronous framework handler: it reports
// to its owner with element messages and takes no envelopes of its own.
class CSyncMediaElement : public CQelSyncHandler, public CMediaDataStream
{
public:
    TInt ProcessMsgL(TQelEnvelope& /*aEnvelope*/) override { return 0; }

protected:
    CSyncMediaElement(TUint32 aComId, MEnvelopeHandler* aOwner, CQelUtility* aUtility) noexcept
        : CQelSyncHandler(aComId, aUtility), CMediaDataStream(aOwner)
    {
    }
};
