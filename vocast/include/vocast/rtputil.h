// The voice session's child utility, which turns its devices' errors into
// the session's, and the indication of who is being heard.
#pragma once

#include <memory>
#include <vector>

#include "envoq/utility.h"

class CRtpUtil final : public CQelUtility
{
public:
    static constexpr TUint32 KSessionComId = FourCC("RTPV");

    static CRtpUtil* NewL(CQelUtility* aParent);

protected:
    // Errors of the capture and play devices go to the parent as the
    // session's (code -1, the device's detail); all others take the
    // unhandled path.
    TInt OnError(TUint32 aComId, TInt aCode, TInt aDetail) override;

private:
    explicit CRtpUtil(CQelUtility* aParent) noexcept : CQelUtility(aParent) {}
};

// Payload of the session's incoming-stream indication: the source ids mixed
// into playback, one per mixer slot (0 for an empty one).
class CPttInStreamInd final : public CBase
{
public:
    static constexpr TInt EPttInStreamInd = 2211;

    // Copies aCount ids; null aIds gives an indication without ids.
    static CPttInStreamInd* NewL(const TUint32* aIds, TInt aCount);

    // Null when built without ids.
    const std::vector<TUint32>* Ids() const noexcept { return iIds.get(); }

private:
    CPttInStreamInd() = default;
    void ConstructL(const TUint32* aIds, TInt aCount);

    std::unique_ptr<std::vector<TUint32>> iIds;
};
