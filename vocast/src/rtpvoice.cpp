/*
 * Runs one push-to-talk voice session over RTP. Sending goes from capture through voice detection,
 * encoder, compositor and composer to the socket; receiving goes from the socket through the
 * decomposer to the mixer and the play device, whose requests pace the mixing. Both directions
 * begin at a null sink and are linked in later. Messages from the elements arrive in ProcessMsgL
 * and move the session between playing, talk requested and sending; these flags are shared between
 * threads and are changed under the lock. Two timers either announce the session when it is quiet
 * or detect a lost connection.
 */
#include "vocast/rtpvoice.h"

#include <chrono>
#include <thread>
#include <vector>

#include "handlerlock.h"
#include "vocast/audiomixer.h"
#include "vocast/auxcompositor.h"
#include "vocast/auxfactory.h"
#include "vocast/nullcom.h"
#include "vocast/rtpcomposer.h"
#include "vocast/rtpjitter.h"
#include "vocast/rtptone.h"
#include "vocast/rtputil.h"
#include "vocast/speexcodec.h"
#include "vocast/timeout.h"
#include "vocast/udpsock.h"

// Two modes exist at run time: a value other than EModeAnnounce is taken as EModeWatchdog.
CRtpVoice::CRtpVoice(CQelUtility& aUtility, MEnvelopeHandler& aObserver,
                     EOperationMode aMode) noexcept
    : CVocast(KComId, aUtility, aObserver), iMode(aMode == EModeAnnounce ? EModeAnnounce
                                                                         : EModeWatchdog)
{
}

CRtpVoice* CRtpVoice::NewL(CQelUtility& aUtility, MEnvelopeHandler& aObserver, TUint32 aSsrc,
                           CKvRtpToken& aToken, unsigned long aValue, EOperationMode aMode,
                           TInt aPayloadType, CRtpTone** aTonePlayer, const SVadConfig* aVad,
                           const SAgcConfig* aAgc)
{
    std::unique_ptr<CRtpVoice> self(new CRtpVoice(aUtility, aObserver, aMode));
    self->ConstructL(aSsrc, aToken, aValue, aPayloadType, aTonePlayer, aVad, aAgc);
    return self.release();
}

void CRtpVoice::ConstructL(TUint32 aSsrc, CKvRtpToken& aToken, unsigned long aValue,
                           TInt aPayloadType, CRtpTone** aTonePlayer, const SVadConfig* aVad,
                           const SAgcConfig* aAgc)
{
    BaseConstructL();
    // A session without its elements would fail at its first use.
    if (aPayloadType != 97 && aPayloadType != 98)
        User::Leave(KErrArgument);
    iPayloadType = TUint32(aPayloadType);
    iStoredValue = aValue;
    // Made before the elements, for they are built with it and send their errors through it to the
    // session's utility.
    iChildUtil.reset(CRtpUtil::NewL(Utility()));
    iAnnounceTimer.reset(CTimeOut::NewL(*this, EAnnounceTimer));
    iWatchdogTimer.reset(CTimeOut::NewL(*this, EWatchdogTimer));
    iNullSink.reset(CNullCom::NewL(this, iChildUtil.get()));
    // The session takes the tone player's generator and devices instead of opening new ones. The
    // null sink must exist by now, since CopyTo links the capture device to it. The emptied player
    // is deleted and the caller's pointer cleared, so the caller must not delete it again.
    if (aTonePlayer != nullptr && *aTonePlayer != nullptr) {
        (*aTonePlayer)->CopyTo(*this);
        delete *aTonePlayer;
        *aTonePlayer = nullptr;
    } else {
        iToneGen.reset(CToneGen::NewL(this, iChildUtil.get()));
        iFactory.reset(CAuxFactoryWin::NewL(this, *iChildUtil));
    }
    CQelUtility* util = iChildUtil.get();
    iMixer.reset(CAudioMixer::NewL(this, util));
    iEncoder.reset(CSpeexCompress::NewL(this, util));
    iVad.reset(CVAD::NewL(this, util, aVad, aAgc));
    iSocket.reset(CUdpSock::NewL(this, util, 512));
    iCompositor.reset(CAuxCompositorV2::NewL(this, util));
    iComposer.reset(CRtpComposerV2::NewL(this, util, aToken));
    iComposer->SetPtSsrc(TInt16(iPayloadType), aSsrc);
    iDecomposer.reset(CRtpDecomposer::NewL(this, util, aToken));

    // The decomposer ends in the null sink for now; OpenPaths later links it to the mixer.
    iVad->SetNext(iEncoder.get())
        ->SetNext(iCompositor.get())
        ->SetNext(iComposer.get())
        ->SetNext(iSocket.get())
        ->SetNext(iDecomposer.get())
        ->SetNext(iNullSink.get());
    if (iFactory) {
        // Captured audio is dropped here until StartVoiceL in announce mode or OpenPaths links the
        // device to voice detection.
        iFactory->GetCapture()->SetNext(iNullSink.get());
        iMixer->SetNext(iFactory->GetPlay());
        // Play requests drive the mixer, so the device runs from the start.
        iFactory->GetPlay()->PadWithSilence(1);
    }
    if (iToneGen)
        iToneGen->SetNext(iMixer.get());
    // Set last, because TimeOut waits for it before it touches an element.
    iConstructed = true;
}

CRtpVoice::~CRtpVoice()
{
    Teardown();
}

void CRtpVoice::Teardown() noexcept
{
    {
        TAuxLock lock(*this);
        iFlags |= EClosing;
    }
    // Stopping a timer waits for a callback that runs, which may still use
    // the elements. The timers themselves go last: callbacks, the socket's
    // threads and the play device still arm and cancel them until the
    // elements are gone.
    for (CTimeOut* timer : {iAnnounceTimer.get(), iWatchdogTimer.get()}) {
        if (timer != nullptr) {
            timer->Cancel();
            timer->Stop();
        }
    }
    // The elements are destroyed one after another. Data still under way is first turned to the
    // null sink, so that it does not run into a neighbour that is already gone.
    CNullCom* sink = iNullSink.get();
    for (CMediaDataStream* element :
         {static_cast<CMediaDataStream*>(iSocket.get()), static_cast<CMediaDataStream*>(
                                                             iDecomposer.get()),
          static_cast<CMediaDataStream*>(iCompositor.get()),
          static_cast<CMediaDataStream*>(iMixer.get())})
        if (element != nullptr)
            element->SetNext(sink);
    if (iFactory) {
        iFactory->GetCapture()->SetNext(sink);
        iFactory->GetPlay()->SetNext(sink);
    }
    // The socket and the devices go before the elements they feed, as they are the sources of new
    // data and messages.
    iSocket.reset();
    iFactory.reset();
    if (iToneGen)
        iToneGen->SetNext(sink);
    iToneGen.reset();
    iComposer.reset();
    iDecomposer.reset();
    iVad.reset();
    iEncoder.reset();
    iCompositor.reset();
    iMixer.reset();
    iAnnounceTimer.reset();
    iWatchdogTimer.reset();
    // Outlives the elements that were linked to it above. The child utility goes after it, since
    // the sink was built with it too.
    iNullSink.reset();
    iChildUtil.reset();
}

TUint16 CRtpVoice::LocalPort() const
{
    return iSocket->LocalPort();
}

TUint32 CRtpVoice::Flags()
{
    TAuxLock lock(*this);
    return iFlags;
}

void CRtpVoice::SetFlags(TUint32 aFlags)
{
    TAuxLock lock(*this);
    iFlags |= aFlags;
}

void CRtpVoice::ClearFlags(TUint32 aFlags)
{
    TAuxLock lock(*this);
    iFlags &= ~aFlags;
}

// Called after each of the three events, which may come in any order. With both devices open but
// no connection nothing is reported; the later EConnected completes the set.
void CRtpVoice::CheckReady()
{
    const TUint32 ready = EConnected | EPlayOpen | ECaptureOpen;
    if ((Flags() & ready) == ready)
        Report(ERtpNotifyCanSpeak);
}

void CRtpVoice::Connect(const TDesC16& aHost, TUint16 aPort)
{
    // Each 16-bit character is cut to its low byte, so the host name must be plain ASCII: 0x0061
    // becomes 0x61.
    std::vector<TUint8> narrow(std::size_t(aHost.Length()));
    for (TInt i = 0; i < aHost.Length(); ++i)
        narrow[std::size_t(i)] = TUint8(aHost.Ptr()[i]);
    iSocket->ConnectL(TPtrC8(narrow.data(), TInt(narrow.size())), aPort);
}

void CRtpVoice::Connect(TUint32 aAddress, TUint16 aPort)
{
    iSocket->ConnectL(aAddress, aPort);
}

void CRtpVoice::CopyAuxFactory(CAuxFactoryWin* aFactory)
{
    iFactory.reset(aFactory);
}

void CRtpVoice::CopyToneGen(CToneGen* aToneGen)
{
    iToneGen.reset(aToneGen);
}

void CRtpVoice::Disconnect()
{
    {
        // Cleared before the devices stop. A finished message that follows the stop would
        // otherwise find ETalkRequested still set and start capturing.
        TAuxLock lock(*this);
        iFlags = 0;
    }
    if (iFactory) {
        iFactory->GetCapture()->Stop();
        iFactory->GetPlay()->Stop();
    }
    ClearFlags(EConnected);
}

void CRtpVoice::Mute(TBool aMute)
{
    if (iVad)
        iVad->SetMute(aMute);
}

// Produces the first frame here; the remaining ones follow from the device's requests in
// OnPlayRequest. Selecting a tone replaces one that is still playing.
void CRtpVoice::PlayTone(EToneType aTone)
{
    if (!iToneGen)
        return;
    iToneGen->SelectTone(aTone);
    iToneGen->Produce(1);
    // Into the device at once, so that the tone and the requests keep step.
    MixAndReport();
}

void CRtpVoice::SendTalkBurstStart(STimeData& aStart, STimeData& aNow)
{
    iComposer->SendTalkBurstStart();
    if (iDecomposer)
        iDecomposer->SetTalkBurstTimes(aStart, aNow);
}

void CRtpVoice::SendTalkBurstStart()
{
    iComposer->SendTalkBurstStart();
}

void CRtpVoice::SetAudioDirectionL(IAuxPlay::EAuxDirection aDirection)
{
    // The cached direction changes together with the device, since StopCaptureForDirection relies
    // on it.
    if (!iFactory || aDirection == iDirection)
        return;
    iDirection = aDirection;
    iFactory->GetPlay()->SetDirection(aDirection);
}

void CRtpVoice::SetVolume(TUint16 aVolume)
{
    if (iFactory)
        iFactory->GetPlay()->SetVolume(aVolume);
}

// Requests a talk burst and plays the start tone; the microphone does not start yet. When the tone
// has drained, the device's finished message lets OnPlayFinished turn the request into sending.
// The call is ignored while audio plays or a request is pending.
void CRtpVoice::StartVoiceL(STimeData& aStart, STimeData& aNow)
{
    {
        TAuxLock lock(*this);
        if ((iFlags & (EPlaying | ETalkRequested)) != 0)
            return;
    }
    if (IsModeAnnounce()) {
        if (iFactory)
            iFactory->GetCapture()->SetNext(iVad.get());
    } else {
        // The counters start equal, so a first interval without a counted packet ends in the
        // connection lost report.
        iWatchdogTimer->Set(iWatchdogInterval);
        iPacketCounter = 0;
        iCounterAtCheck = 0;
    }
    SetFlags(ETalkRequested);
    if (iToneGen) {
        iToneGen->SelectTone(EToneStart);
        iToneGen->Produce(1);
        MixAndReport();
    }
    iComposer->StartTalkBurst(aStart, aNow);
}

// Ends a burst in one of two ways. If the start tone is still playing, the request is withdrawn
// and the stop is reported at once, as no audio was sent. Otherwise capture stops, and
// OnCaptureDrained sends the end of the burst and reports it.
void CRtpVoice::StopVoiceL()
{
    TBool requested;
    {
        // Tested and cleared under one lock, because OnPlayFinished competes for the same flag:
        // either the request is withdrawn here or it becomes sending there, not both.
        TAuxLock lock(*this);
        requested = (iFlags & ETalkRequested) != 0;
        iFlags &= ~ETalkRequested;
    }
    if (requested) {
        if (iFactory)
            iFactory->GetPlay()->Stop();
        Report(ERtpSendStoppedInd);
        OpenPaths();
    } else if (iFactory) {
        iFactory->GetCapture()->Stop();
    }
    iWatchdogTimer->Cancel();
}

void CRtpVoice::StopPlay()
{
    // EPlaying is left set here; OnPlayFinished clears it when the device reports that it has
    // finished.
    if ((Flags() & EPlaying) == 0)
        return;
    iAnnounceTimer->Cancel();
    if (iFactory)
        iFactory->GetPlay()->Stop();
    StopCaptureForDirection();
    iWatchdogTimer->Cancel();
}

// Returns true if it stopped the capture device. OnPlayFinished then leaves the watchdog timer
// alone, and cancels it otherwise.
TBool CRtpVoice::StopCaptureForDirection()
{
    // Capturing or stopping, while the audio comes in.
    if (!IsModeAnnounce() || !iFactory || (iFactory->GetCapture()->State() & 2) == 0 ||
        iDirection != IAuxPlay::EAuxDirectionIn)
        return false;
    iFactory->GetCapture()->Stop();
    return true;
}

// Links capture to voice detection and the decomposer to the mixer in place of the null sink. A
// repeated call sets the same links again. On the first call the restart happens before the
// decomposer's output can reach the mixer.
void CRtpVoice::OpenPaths()
{
    if (iDecomposer)
        iDecomposer->Restart();
    if (iFactory)
        iFactory->GetCapture()->SetNext(iVad.get());
    if (iDecomposer)
        iDecomposer->SetNext(iMixer.get());
}

void CRtpVoice::OnDeviceOpened(TUint32 aFlag)
{
    SetFlags(aFlag);
    CheckReady();
}

void CRtpVoice::OnConnected()
{
    SetFlags(EConnected);
    Report(ERtpNotifyConnect, TInt(CUdpSock::KComId));
    CheckReady();
}

void CRtpVoice::OnCaptureDrained()
{
    {
        // Capture can also drain without a burst, for instance after StopCaptureForDirection or
        // Disconnect; then there is nothing to finish or report.
        TAuxLock lock(*this);
        if ((iFlags & ESending) == 0)
            return;
    }
    // The burst's last frames go out as a shorter packet before its end
    // element, never at the start of the next burst with its timestamps.
    iEncoder->Flush();
    if (iCompositor)
        iCompositor->SendEndOfTalkBurst();
    // Flushed after the encoder and the compositor, so that the last frames and the end element
    // they pass on are included.
    iComposer->Flush();
    ClearFlags(ESending);
    Report(ERtpSendStoppedInd);
}

// Handles two different endings. With a request pending, the start tone is over and the burst
// begins; without one, incoming audio has ended, so completion is reported and the timers are
// settled.
void CRtpVoice::OnPlayFinished()
{
    TBool requested;
    {
        TAuxLock lock(*this);
        iFlags &= ~EPlaying;
        requested = (iFlags & ETalkRequested) != 0;
        // Both flags change in one locked step, so StopVoiceL sees either a pending request or a
        // burst being sent, and no gap between them.
        if (requested)
            iFlags = (iFlags & ~ETalkRequested) | ESending;
    }
    if (requested) {
        // The synch goes out before capture starts, so that it precedes the burst's audio.
        if (iCompositor)
            iCompositor->SendSynch();
        if (iFactory) {
            iFactory->StartSilentLoop();
            // Capture is started from the open state alone; a device that is already running or
            // not yet open is left as it is.
            if (iFactory->GetCapture()->State() == IAuxCap::EOpen)
                iFactory->GetCapture()->Start();
        }
    } else {
        iAnnounceTimer->Cancel();
        Report(ERtpPlayCompleteInd);
        if (!StopCaptureForDirection())
            iWatchdogTimer->Cancel();
    }
    // A stop halts the device: keep it running, for it drives the mixer.
    if (iFactory && (Flags() & EClosing) == 0)
        iFactory->GetPlay()->PadWithSilence(1);
}

void CRtpVoice::OnPlayStarted()
{
    {
        TAuxLock lock(*this);
        // The session's own start tone also makes the device report a start. While a request is
        // pending this is not incoming audio, so neither EPlaying nor the report applies.
        if ((iFlags & ETalkRequested) != 0)
            return;
        iFlags |= EPlaying;
    }
    if (iFactory)
        iFactory->StopSilentLoop();
    Report(ERtpPlayStartedInd);
    if (IsModeAnnounce())
        iAnnounceTimer->Set(iAnnounceInterval);
    else
        SetAudioDirectionL(IAuxPlay::EAuxDirectionIn);
}

// Runs one mix step into the play device, then acts on its outcome. The paths open once, after
// audio has been played and the mixer has run empty: a step with 2 frames sets iAudioPlayed, a
// following step with 0 sets iMixerRanDry and opens them, and later steps find iPathsOpened
// already true.
void CRtpVoice::MixAndReport()
{
    IAuxPlay* play = iFactory ? iFactory->GetPlay() : nullptr;
    if (play != nullptr)
        play->ResetReceived();
    TInt frames = 0;
    TBool changed = false;
    iMixer->MixStep(frames, changed);
    if (frames > 0)
        iAudioPlayed = true;
    if (iAudioPlayed && frames == 0)
        iMixerRanDry = true;
    if (play != nullptr)
        play->PadWithSilence(frames);
    if (iMixerRanDry && !iPathsOpened.exchange(true))
        OpenPaths();
    // Observers hear about the sources when the mix step reports a change, not on every step.
    if (!changed)
        return;
    TInt count = 0;
    std::unique_ptr<TUint32[]> ids = iMixer->GetSources(count);
    CPttInStreamInd* indication = CPttInStreamInd::NewL(ids.get(), count);
    // The post takes the payload, also when it fails.
    Observer().PostMsgL(EPttInStreamInd, this, 0, true, indication);
}

void CRtpVoice::OnPlayRequest()
{
    if ((Flags() & EClosing) != 0 || !iMixer)
        return;
    if (iToneGen && iToneGen->IsPlaying()) {
        // The tone's frame goes through the mixer, so a mix step follows;
        // the end of the tone is marked once its last frame is in the
        // device, so that it is played out before the device finishes.
        const TBool ended = iToneGen->Produce(1) != 0;
        MixAndReport();
        if (ended && iFactory)
            iFactory->GetPlay()->StopWhenDrained();
        return;
    }
    // Without a tone, one request from the device causes one mix step, so playback sets the pace
    // of mixing.
    MixAndReport();
}

void CRtpVoice::OnJitterPacket()
{
    if (IsModeAnnounce()) {
        // Received traffic postpones the next announcement by a full interval.
        iAnnounceTimer->Set(iAnnounceInterval);
        return;
    }
    // Packets are counted for the watchdog unless a request is pending and nothing plays. With
    // ETalkRequested alone the packet is skipped; with EPlaying as well, or with neither flag, it
    // counts.
    const TUint32 flags = Flags();
    if ((flags & EPlaying) != 0 || (flags & ETalkRequested) == 0)
        ++iPacketCounter;
}

TInt CRtpVoice::ProcessMsgL(TQelEnvelope& aEnvelope)
{
    const MEnvelopeHandler* sender = aEnvelope.Sender();
    // The sender's component id is examined first, as message ids have a meaning only within their
    // sender. Messages from senders not listed below are treated as commands.
    const TUint32 from = sender != nullptr ? sender->ComId() : 0;
    const TInt id = aEnvelope.Id();
    switch (from) {
    case KAuxCapComId:
        if (id == EAuxCapOpened)
            OnDeviceOpened(ECaptureOpen);
        else if (id == EAuxCapDrained)
            OnCaptureDrained();
        return 0;
    case KAuxPlayComId:
        switch (id) {
        case EAuxPlayOpened:
            OnDeviceOpened(EPlayOpen);
            break;
        case EAuxPlayFinished:
            OnPlayFinished();
            break;
        case EAuxPlayStarted:
            OnPlayStarted();
            break;
        case EAuxPlayTick:
            // The decomposer does not tick while a tone plays, so received audio is not advanced
            // underneath the tone.
            if ((Flags() & EClosing) == 0 && !(iToneGen && iToneGen->IsPlaying()) && iDecomposer)
                iDecomposer->Tick();
            break;
        case EAuxPlayLow:
            OnPlayRequest();
            break;
        default:
            break;
        }
        return 0;
    case KComId:
        return 0;
    case CAudioMixer::KComId:
        if (id == CAudioMixer::EMixerPullRequest && iDecomposer)
            iDecomposer->StartPlayout(TUint32(aEnvelope.Param()));
        return 0;
    case CVAD::KComId:
        if (id == CVAD::EVadEndOfAudio && iCompositor)
            iCompositor->SendEndOfTalkBurst();
        else if (id == CVAD::EVadSilenceTick && iVad && iComposer)
            iComposer->AdvanceTimestamp(TUint32(iVad->StreamTimeMs()));
        return 0;
    case CRtpComposerV2::KComId:
        // A packet sent counts as activity too, so announcements are left for intervals in which
        // nothing was sent or received.
        if (id == CRtpComposerV2::ERtpPacketSent && IsModeAnnounce())
            iAnnounceTimer->Set(iAnnounceInterval);
        return 0;
    case CUdpSock::KComId:
        if (id == CUdpSock::EUdpDatagramSent && iComposer)
            iComposer->OnPacketSent();
        else if (id == CUdpSock::EUdpConnected)
            OnConnected();
        return 0;
    case CRtpJitter::KComId:
        if (id == CRtpJitter::EJitterPacketAccepted)
            OnJitterPacket();
        return 0;
    case CAuxDecompositorV2::KComId:
        return 0;
    default:
        return ProcessCommandL(aEnvelope);
    }
}

TInt CRtpVoice::ProcessCommandL(TQelEnvelope& aEnvelope)
{
    switch (aEnvelope.Id()) {
    case EVoiceConnectByNameCmd:
        // For a connection by name, the second parameter points to the host and the first holds
        // the port, cut to 16 bits. A null host is ignored.
        if (const auto* host = static_cast<const TDesC16*>(aEnvelope.Param2Ptr()))
            Connect(*host, TUint16(aEnvelope.Param()));
        break;
    case EVoiceConnectByAddressCmd:
        Connect(TUint32(aEnvelope.Param2Int()), TUint16(aEnvelope.Param()));
        break;
    case EVoiceStopCmd:
        StopVoiceL();
        break;
    case EVoiceStopPlayCmd:
        StopPlay();
        break;
    case EVoiceDisconnectCmd:
        Disconnect();
        break;
    case EVoiceMuteCmd:
        Mute(aEnvelope.Param() != 0);
        break;
    default:
        break;
    }
    return 0;
}

// Runs on a timer's own thread, possibly while the session handles messages on another.
void CRtpVoice::TimeOut(TUint32 aId)
{
    while (!iConstructed)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (aId == EAnnounceTimer) {
        iComposer->SendTalkBurstStart();
        // A timer disarms itself before its callback, so a periodic one has to be set again here.
        iAnnounceTimer->Set(iAnnounceInterval);
    } else if (aId == EWatchdogTimer) {
        // Read once, so that a packet arriving during the check is not lost but counts for the
        // next interval. If the last check stored 3 and the counter is now 5, 5 is stored and the
        // timer runs on; if it is still 5 next time, the connection is reported lost and the timer
        // stays off.
        const TUint32 counted = iPacketCounter;
        if (counted == iCounterAtCheck) {
            iWatchdogTimer->Cancel();
            Report(ERtpConnectionLostInd);
        } else {
            Report(ERtpInd5509);
            iCounterAtCheck = counted;
            iWatchdogTimer->Set(iWatchdogInterval);
        }
    }
}
