/*
 * Plays a single tone outside a voice session, with its own device factory and tone generator.
 * Generated frames go straight to the play device, while captured audio ends in a null sink.
 * Messages drive the rest: both devices must report open and construction must be done before the
 * first frame is produced, then each low message from the play device fetches one more, until the
 * tone ends and the device drains. CopyTo hands the generator and the devices to a session.
 */
#include "vocast/rtptone.h"

#include "vocast/auxfactory.h"
#include "vocast/nullcom.h"
#include "vocast/rtpvoice.h"

CRtpTone::CRtpTone(CQelUtility& aUtility, MEnvelopeHandler& aObserver) noexcept
    : CVocast(KComId, aUtility, aObserver)
{
}

CRtpTone* CRtpTone::NewL(CQelUtility& aUtility, MEnvelopeHandler& aObserver, EToneType aTone)
{
    std::unique_ptr<CRtpTone> self(new CRtpTone(aUtility, aObserver));
    self->ConstructL(aTone);
    return self.release();
}

void CRtpTone::ConstructL(EToneType aTone)
{
    BaseConstructL();
    // A device made here reports with its own id to this utility, also after
    // a session takes it over.
    iFactory.reset(CAuxFactoryWin::NewL(this, *Utility()));
    iToneGen.reset(CToneGen::NewL(this, Utility()));
    iToneGen->SelectTone(aTone);
    iNullSink.reset(CNullCom::NewL(this, Utility()));
    iFactory->GetCapture()->SetNext(iNullSink.get());
    iToneGen->SetNext(iFactory->GetPlay());
    PostSelf(EToneConstructed);
}

CRtpTone::~CRtpTone()
{
    // Set before the devices go, so that a low message arriving during teardown renders no further
    // frame.
    iFlags |= EClosing;
    iFactory.reset();
    iToneGen.reset();
    iNullSink.reset();
}

void CRtpTone::PostSelf(TInt aId)
{
    PostMsgL(aId, this, 0, 0);
}

// Gathers the three conditions in whatever order they arrive; the one that completes the set posts
// the ready message.
void CRtpTone::SetFlag(TUint32 aFlag)
{
    const TUint32 all = EPlayOpen | ECaptureOpen | EConstructed;
    if (((iFlags |= aFlag) & all) == all)
        PostSelf(EToneReadyToPlay);
}

void CRtpTone::PlayTone(EToneType aTone)
{
    if (iToneGen)
        iToneGen->SelectTone(aTone);
}

TInt CRtpTone::ProcessMsgL(TQelEnvelope& aEnvelope)
{
    const MEnvelopeHandler* sender = aEnvelope.Sender();
    const TUint32 from = sender != nullptr ? sender->ComId() : 0;
    if (from == KAuxCapComId) {
        if (aEnvelope.Id() == EAuxCapOpened)
            SetFlag(ECaptureOpen);
    } else if (from == KAuxPlayComId) {
        switch (aEnvelope.Id()) {
        case EAuxPlayOpened:
            SetFlag(EPlayOpen);
            break;
        case EAuxPlayFinished:
            Report(ERtpPlayCompleteInd);
            break;
        case EAuxPlayStarted:
            if (iFactory)
                iFactory->GetPlay()->SetDirection(IAuxPlay::EAuxDirectionIn);
            break;
        case EAuxPlayLow:
            // A non-zero result means the tone ended with this frame. The frame has already been
            // pushed, so the device is told to play out what it holds rather than to stop at once.
            if ((iFlags & EClosing) == 0 && iToneGen && iToneGen->IsPlaying() &&
                iToneGen->Produce(1) != 0 && iFactory)
                iFactory->GetPlay()->StopWhenDrained();
            break;
        default:
            break;
        }
    } else if (from == KComId) {
        if (aEnvelope.Id() == EToneReadyToPlay && iToneGen)
            iToneGen->Produce(1);
        else if (aEnvelope.Id() == EToneConstructed)
            SetFlag(EConstructed);
    }
    return 0;
}

void CRtpTone::CopyTo(CRtpVoice& aVoice)
{
    if (iToneGen) {
        aVoice.CopyToneGen(iToneGen.release());
        if (iFactory) {
            iFactory->GetCapture()->SetOwner(&aVoice);
            iFactory->GetPlay()->SetOwner(&aVoice);
        }
    }
    if (iFactory) {
        CAuxFactoryWin* factory = iFactory.release();
        aVoice.CopyAuxFactory(factory);
        factory->GetCapture()->SetNext(aVoice.NullSink());
        // The open messages that already came here will not reach the session, so their flags are
        // carried over. With the play device open and capture still pending, the session gets
        // EPlayOpen now and ECaptureOpen from its own message later.
        TUint32 open = 0;
        if ((iFlags & EPlayOpen) != 0)
            open |= CRtpVoice::EPlayOpen;
        if ((iFlags & ECaptureOpen) != 0)
            open |= CRtpVoice::ECaptureOpen;
        aVoice.SetFlags(open);
        aVoice.CheckReady();
    }
    if (aVoice.ToneGen() != nullptr && aVoice.Factory() != nullptr)
        aVoice.ToneGen()->SetNext(aVoice.Factory()->GetPlay());
}
