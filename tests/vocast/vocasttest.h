// Elements, owners and tokens shared by the voice engine's tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "envoq/handler.h"
#include "rtptoken.h"
#include "vocast/mediadata.h"

namespace vocasttest {

using TBytes = std::vector<TUint8>;

// NewToken's default key: two tokens made without arguments share it, so one can decipher what the
// other enciphered.
inline const TUint8 KSessionKey[16] = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87,
                                       0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F};

// Ends a token's life through Release, which CRecordingToken answers by deleting itself.
// unique_ptr skips its deleter when it holds null, so aToken is not null when a TTokenPtr calls
// this.
struct TTokenDeleter
{
    void operator()(CKvRtpToken* aToken) const noexcept { aToken->Release(); }
};
using TTokenPtr = std::unique_ptr<CKvRtpToken, TTokenDeleter>;

// The default length fits KSessionKey; a key of another size needs both arguments, since the
// pointer carries no length.
inline TTokenPtr NewToken(const TUint8* aKey = KSessionKey, TInt aKeyLength = 16)
{
    return TTokenPtr(CAesRtpToken::NewL(nullptr, aKey, aKeyLength));
}

// A token that passes every call to a real one, remembers the IVs and
// lengths it saw, and fails the operations it is told to fail.
class CRecordingToken final : public CKvRtpToken
{
public:
    CRecordingToken() : CKvRtpToken(nullptr), iReal(NewToken()) {}
    // Deletes the object, so this may be called only on one made with new, and only once.
    void Release() override { delete this; }

    TBool CheckTag(const TUint8* aData, TInt aLength, const TUint8* aTag,
                   TInt aTagLength) override
    {
        return iReal->CheckTag(aData, aLength, aTag, aTagLength);
    }
    TInt MakeTag(const TUint8* aData, TInt aLength, TUint8* aTag, TInt aTagLength) override
    {
        // Recorded before the failure check, so refused calls count too: with iFailTags at 1, two
        // calls leave two lengths, but only the second reaches iReal.
        iTagLengths.push_back(aLength);
        if (iFailTags > 0) {
            --iFailTags;
            // Differs from the 5 of Encipher, so a test can tell which operation failed. aTag is
            // left unwritten.
            return 7;
        }
        return iReal->MakeTag(aData, aLength, aTag, aTagLength);
    }
    TInt Encipher(const TUint8* aIv, TInt aIvLength, const TUint8* aInput, TInt aInputLength,
                  TUint8* aOutput, TUint32* aOutputLength) override
    {
        // Copied, since the buffer is the caller's. Decipher appends to the same list, so a test
        // that does both finds the IVs mixed in call order.
        iIvs.emplace_back(aIv, aIv + aIvLength);
        iCipherLengths.push_back(aInputLength);
        if (iFailCiphers > 0) {
            --iFailCiphers;
            return 5;
        }
        return iReal->Encipher(aIv, aIvLength, aInput, aInputLength, aOutput, aOutputLength);
    }
    TInt Decipher(const TUint8* aIv, TInt aIvLength, const TUint8* aInput, TInt aInputLength,
                  TUint8* aOutput, TUint32* aOutputLength) override
    {
        iIvs.emplace_back(aIv, aIv + aIvLength);
        return iReal->Decipher(aIv, aIvLength, aInput, aInputLength, aOutput, aOutputLength);
    }
    // Answered from the field and not from iReal, so a test can announce another block size while
    // iReal ciphers as before.
    TUint32 BlockSize() override { return iBlockSize; }

    TTokenPtr iReal;
    TUint32 iBlockSize = 16;
    TInt iFailCiphers = 0;
    TInt iFailTags = 0;
    std::vector<TBytes> iIvs;
    std::vector<TInt> iCipherLengths;
    std::vector<TInt> iTagLengths;
};

// An owner that records the element messages it gets, from any thread, and
// runs an optional reaction in the poster's thread.
class COwner : public CQelSyncHandler
{
public:
    struct TSeen
    {
        TInt iId;
        TUint32 iSender;
    };

    COwner() : CQelSyncHandler(FourCC("RTPV"), nullptr) {}

    TInt ProcessMsgL(TQelEnvelope& aEnvelope) override
    {
        // A message without a sender is kept under 0, so Count(id, 0) finds it.
        const TUint32 sender = aEnvelope.Sender() != nullptr ? aEnvelope.Sender()->ComId() : 0;
        {
            std::lock_guard lock(iLock);
            iSeen.push_back({aEnvelope.Id(), sender});
        }
        // The lock is released by now: the mutex is not recursive, and iReact may call Count,
        // which takes it again.
        iChanged.notify_all();
        if (iReact)
            iReact(aEnvelope.Id(), sender);
        return 0;
    }

    // Messages aId from aSender so far.
    std::size_t Count(TInt aId, TUint32 aSender)
    {
        std::lock_guard lock(iLock);
        std::size_t count = 0;
        for (const TSeen& seen : iSeen)
            count += seen.iId == aId && seen.iSender == aSender;
        return count;
    }
    // Counts from the owner's construction, so messages that came before the call are included.
    // Returns false if fewer than aCount have come after ten seconds.
    bool WaitFor(TInt aId, TUint32 aSender, std::size_t aCount)
    {
        std::unique_lock lock(iLock);
        return iChanged.wait_for(lock, std::chrono::seconds(10), [&] {
            // Counted here and not through Count, which would lock the mutex this predicate
            // already runs under.
            std::size_t count = 0;
            for (const TSeen& seen : iSeen)
                count += seen.iId == aId && seen.iSender == aSender;
            return count >= aCount;
        });
    }

    std::function<void(TInt, TUint32)> iReact;

private:
    std::mutex iLock;
    std::condition_variable iChanged;
    std::vector<TSeen> iSeen;
};

// The end of a chain in a test: keeps a copy of every unit written to it.
class CCapture : public CMediaDataStream
{
public:
    struct TUnit
    {
        TBytes iBytes;
        TUint32 iKind;
        TUint32 iSourceId;
    };

    CCapture() : CMediaDataStream(nullptr) {}

    void Write(CMediaData* aUnit) override
    {
        // Null leaves no trace here, so WaitFor and Units deal in real units only; CUnits, by
        // contrast, keeps null as an end mark.
        if (aUnit == nullptr)
            return;
        {
            std::lock_guard lock(iLock);
            iUnits.push_back({TBytes(aUnit->Data(), aUnit->Data() + aUnit->Length()),
                              aUnit->Kind(), aUnit->SourceId()});
        }
        iChanged.notify_all();
        if (iReact)
            iReact();
    }
    bool WaitFor(std::size_t aCount)
    {
        std::unique_lock lock(iLock);
        return iChanged.wait_for(lock, std::chrono::seconds(10),
                                 [&] { return iUnits.size() >= aCount; });
    }
    // Returns a copy made under the lock, so a test can walk it while another thread is still
    // writing.
    std::vector<TUnit> Units()
    {
        std::lock_guard lock(iLock);
        return iUnits;
    }

    std::function<void()> iReact;

private:
    std::mutex iLock;
    std::condition_variable iChanged;
    std::vector<TUnit> iUnits;
};

} // namespace vocasttest
