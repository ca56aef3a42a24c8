// Chooses and owns the capture and play devices of a voice leg: the
// voice-capture element when the object exists, else the waveform capture;
// playback through the waveform play element.
#pragma once

#include <memory>

#include "envoq/handler.h"
#include "vocast/auxdevice.h"

class CAuxFactoryWin final : public CQelSyncHandler
{
public:
    enum TMode : TUint32
    {
        EModeWave = 0,
        EModeVoiceCapture = 2,
    };
    static constexpr TUint32 KComId = FourCC("AXFW");

    // aOwner receives the devices' messages. Throws or leaves as the devices
    // do; nothing is left behind then.
    static CAuxFactoryWin* NewL(MEnvelopeHandler* aOwner, CQelUtility& aUtility);
    ~CAuxFactoryWin() override;

    TInt ProcessMsgL(TQelEnvelope& /*aEnvelope*/) override { return 0; }

    IAuxCap* GetCapture() const noexcept { return iCapture.get(); }
    IAuxPlay* GetPlay() const noexcept { return iPlay.get(); }
    TUint32 Mode() const noexcept { return iMode; }

    // Our output devices keep running without a sound looping on them, so
    // the silent loop that the voice-capture mode asks for is not needed.
    void StartSilentLoop() noexcept {}
    void StopSilentLoop() noexcept {}

private:
    explicit CAuxFactoryWin(CQelUtility& aUtility) noexcept : CQelSyncHandler(KComId, &aUtility) {}
    void ConstructL(MEnvelopeHandler* aOwner, CQelUtility& aUtility);

    TUint32 iMode = EModeWave;
    std::unique_ptr<IAuxCap> iCapture;
    std::unique_ptr<IAuxPlay> iPlay;
};
