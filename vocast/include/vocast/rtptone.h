// The tone-only player: plays a tone on its own devices while a session has
// no voice leg, and hands generator and devices over to the session that
// replaces it.
#pragma once

#include <atomic>
#include <memory>

#include "vocast/tonegen.h"
#include "vocast/vocast.h"

class CAuxFactoryWin;
class CNullCom;
class CRtpVoice;

class CRtpTone final : public CVocast
{
public:
    static constexpr TUint32 KComId = FourCC("RTPT");
    // Messages the player posts to itself.
    enum TSelfMessage : TInt
    {
        EToneReadyToPlay = 1,
        EToneConstructed = 2,
    };
    enum TFlag : TUint32
    {
        EPlayOpen = 1,
        ECaptureOpen = 2,
        EConstructed = 4,
        EClosing = 8,
    };

    // Opens the devices and starts aTone once they and the player are ready.
    static CRtpTone* NewL(CQelUtility& aUtility, MEnvelopeHandler& aObserver, EToneType aTone);
    ~CRtpTone() override;

    void PlayTone(EToneType aTone);
    // Hands the tone generator and the devices to aVoice.
    void CopyTo(CRtpVoice& aVoice);

    TInt ProcessMsgL(TQelEnvelope& aEnvelope) override;
    void TimeOut(TUint32 /*aId*/) override {}

    TUint32 Flags() const noexcept { return iFlags; }
    CAuxFactoryWin* Factory() const noexcept { return iFactory.get(); }

private:
    CRtpTone(CQelUtility& aUtility, MEnvelopeHandler& aObserver) noexcept;
    void ConstructL(EToneType aTone);
    void SetFlag(TUint32 aFlag);
    void PostSelf(TInt aId);

    std::atomic<TUint32> iFlags{0};
    std::unique_ptr<CNullCom> iNullSink;
    std::unique_ptr<CAuxFactoryWin> iFactory;
    std::unique_ptr<CToneGen> iToneGen;
};
