// The voice session: owns every element of a voice leg, wires the send chain
// (microphone to network) and the receive chain (network to loudspeaker),
// takes every element's messages and reports the leg's state to its
// observer.
#pragma once

#include <atomic>
#include <memory>

#include "cryptoapi/rtptoken.h"
#include "kvcommon/des.h"
#include "kvcommon/timedata.h"
#include "vocast/auxdevice.h"
#include "vocast/tonegen.h"
#include "vocast/vad.h"
#include "vocast/vocast.h"

class CAudioMixer;
class CAuxCompositorV2;
class CAuxFactoryWin;
class CNullCom;
class CRtpComposerV2;
class CRtpDecomposer;
class CRtpTone;
class CRtpUtil;
class CSpeexCompress;
class CTimeOut;
class CUdpSock;

class CRtpVoice final : public CVocast
{
public:
    static constexpr TUint32 KComId = FourCC("RTPV");

    enum EOperationMode : TInt32
    {
        EModeAnnounce = 0,
        EModeWatchdog = 1, // any non-zero value
    };
    enum TFlag : TUint32
    {
        EConnected = 0x001,
        EPlayOpen = 0x002,
        ECaptureOpen = 0x004,
        ETalkRequested = 0x008,
        EPlaying = 0x010,
        ESending = 0x020,
        EClosing = 0x100,
    };
    // Commands to the session, from a sender that is none of its elements.
    enum TCommand : TInt
    {
        EVoiceConnectByNameCmd = 5001,
        EVoiceConnectByAddressCmd = 5002,
        EVoiceStopCmd = 5003,
        EVoiceStopPlayCmd = 5004,
        EVoiceDisconnectCmd = 5005,
        EVoiceCmd5006 = 5006,
        EVoiceMuteCmd = 5007,
    };
    enum TTimer : TUint32
    {
        EAnnounceTimer = 1,
        EWatchdogTimer = 2,
    };

    // Builds the session with its devices (taken over from *aTonePlayer
    // when that holds a player, which is then deleted and set to null).
    // Leaves KErrArgument for a payload type other than 97 or 98.
    static CRtpVoice* NewL(CQelUtility& aUtility, MEnvelopeHandler& aObserver, TUint32 aSsrc,
                           CKvRtpToken& aToken, unsigned long aValue, EOperationMode aMode,
                           TInt aPayloadType, CRtpTone** aTonePlayer, const SVadConfig* aVad,
                           const SAgcConfig* aAgc);
    ~CRtpVoice() override;

    // Leaves when the socket cannot resolve or connect.
    void Connect(const TDesC16& aHost, TUint16 aPort);
    void Connect(TUint32 aAddress, TUint16 aPort);
    void CopyAuxFactory(CAuxFactoryWin* aFactory);
    void CopyToneGen(CToneGen* aToneGen);
    void Disconnect();
    IAuxPlay::EAuxDirection GetAudioDirection() const noexcept { return iDirection; }
    void Mute(TBool aMute);
    void PlayTone(EToneType aTone);
    void SendTalkBurstStart(STimeData& aStart, STimeData& aNow);
    void SendTalkBurstStart();
    void SetAudioDirectionL(IAuxPlay::EAuxDirection aDirection);
    void SetVolume(TUint16 aVolume);
    void StartVoiceL(STimeData& aStart, STimeData& aNow);
    void StopPlay();
    void StopVoiceL();

    TInt ProcessMsgL(TQelEnvelope& aEnvelope) override;
    void TimeOut(TUint32 aId) override;

    // The timer intervals, in microseconds (1 s and 15 s by default).
    void SetIntervals(TInt aAnnounce, TInt aWatchdog) noexcept
    {
        iAnnounceInterval = aAnnounce;
        iWatchdogInterval = aWatchdog;
    }
    // The local port to give the peer.
    TUint16 LocalPort() const;
    TUint32 Flags();
    // Used by a tone player's hand-over.
    void SetFlags(TUint32 aFlags);
    void CheckReady();
    CNullCom* NullSink() const noexcept { return iNullSink.get(); }
    CAuxFactoryWin* Factory() const noexcept { return iFactory.get(); }
    CToneGen* ToneGen() const noexcept { return iToneGen.get(); }

private:
    CRtpVoice(CQelUtility& aUtility, MEnvelopeHandler& aObserver, EOperationMode aMode) noexcept;
    void ConstructL(TUint32 aSsrc, CKvRtpToken& aToken, unsigned long aValue, TInt aPayloadType,
                    CRtpTone** aTonePlayer, const SVadConfig* aVad, const SAgcConfig* aAgc);
    void Teardown() noexcept;
    TBool IsModeAnnounce() const noexcept { return iMode == EModeAnnounce; }
    void ClearFlags(TUint32 aFlags);

    void OnDeviceOpened(TUint32 aFlag);
    void OnCaptureDrained();
    void OnPlayFinished();
    void OnPlayStarted();
    void OnPlayRequest();
    void OnConnected();
    void OnJitterPacket();
    void OpenPaths();
    // In announce mode, stops a capture that runs while audio comes in.
    TBool StopCaptureForDirection();
    void MixAndReport();
    TInt ProcessCommandL(TQelEnvelope& aEnvelope);

    TUint32 iFlags = 0;
    const EOperationMode iMode;
    std::atomic<IAuxPlay::EAuxDirection> iDirection{IAuxPlay::EAuxDirectionNone};
    std::unique_ptr<CTimeOut> iAnnounceTimer;
    std::unique_ptr<CTimeOut> iWatchdogTimer;
    std::atomic<TUint32> iPacketCounter{0};
    std::atomic<TUint32> iCounterAtCheck{0};
    unsigned long iStoredValue = 0;
    std::atomic<TBool> iAudioPlayed{false};
    std::atomic<TBool> iPathsOpened{false};
    std::atomic<TBool> iMixerRanDry{false};
    std::unique_ptr<CRtpUtil> iChildUtil;
    std::unique_ptr<CUdpSock> iSocket;
    std::unique_ptr<CSpeexCompress> iEncoder;
    std::unique_ptr<CRtpComposerV2> iComposer;
    std::unique_ptr<CRtpDecomposer> iDecomposer;
    std::unique_ptr<CNullCom> iNullSink;
    std::unique_ptr<CAuxCompositorV2> iCompositor;
    std::unique_ptr<CVAD> iVad;
    std::unique_ptr<CAuxFactoryWin> iFactory;
    std::unique_ptr<CToneGen> iToneGen;
    std::unique_ptr<CAudioMixer> iMixer;
    std::atomic<TBool> iConstructed{false};
    TUint32 iPayloadType = 0;
    std::atomic<TInt> iAnnounceInterval{1000000};
    std::atomic<TInt> iWatchdogInterval{15000000};
};
