/*
 * Packs coded audio into protocol elements and unpacks them again. The compositor's Write wraps
 * each unit in one audio packet, and SendSingle makes the one-byte markers; the decompositor walks
 * a payload element by element and pushes on just the audio. Each side keeps one output unit for
 * audio and rewrites it for the next. Leaves are trapped in Write and SendSingle and reported.
 */
#include "vocast/auxcompositor.h"

#include "vocast/errors.h"

using namespace DataProtocol;

CAuxCompositorV2* CAuxCompositorV2::NewL(MEnvelopeHandler* aOwner, CQelUtility* aUtility)
{
    std::unique_ptr<CAuxCompositorV2> self(new CAuxCompositorV2(aOwner, aUtility));
    self->BaseConstructL();
    return self.release();
}

void CAuxCompositorV2::Write(CMediaData* aUnit)
{
    if (aUnit == nullptr)
        return;
    const TInt error = TrapLeave([&] { WriteL(*aUnit); });
    if (error != KErrNone)
        ReportError(error, TInt(aUnit->Length()));
}

void CAuxCompositorV2::WriteL(const CMediaData& aUnit)
{
    // iOutput is assigned last, so a failed allocation leaves it empty and the next call builds it
    // again. The unit owns the packet; iAudio only points to it.
    if (!iOutput) {
        auto output = std::make_unique<CMediaData>();
        output->SetKind(EMediaPayloadElement);
        iAudio = new CAudioPacket;
        output->Attach(iAudio);
        iOutput = std::move(output);
    }
    // Compared unsigned before the casts below, so a huge length cannot turn negative; longer
    // units are dropped without a report.
    if (aUnit.Length() > TUint32(KMaxAudioLength))
        return;
    if (iAudio->Set(aUnit.Data(), TInt(aUnit.Length()), aUnit.FrameCount(), 0) != KErrNone)
        return;
    Push(iOutput.get());
}

template <typename TElement>
void CAuxCompositorV2::SendSingle()
{
    const TInt error = TrapLeave([&] {
        CMediaData unit;
        unit.SetKind(EMediaPayloadElement);
        auto* element = new TElement;
        // Attached before Set, so the unit frees the element even if something leaves.
        unit.Attach(element);
        element->Set();
        Push(&unit);
    });
    if (error != KErrNone)
        ReportError(error, 0);
}

void CAuxCompositorV2::SendEndOfTalkBurst()
{
    SendSingle<CAudioPacketEndOf>();
}

void CAuxCompositorV2::SendSynch()
{
    SendSingle<CSynchPacket>();
}

CAuxDecompositorV2* CAuxDecompositorV2::NewL(MEnvelopeHandler* aOwner, CQelUtility* aUtility)
{
    std::unique_ptr<CAuxDecompositorV2> self(new CAuxDecompositorV2(aOwner, aUtility));
    self->BaseConstructL();
    return self.release();
}

void CAuxDecompositorV2::Write(CMediaData* aUnit)
{
    iLastError = KErrNone;
    if (aUnit == nullptr)
        return;
    const TInt error = TrapLeave([&] { SplitL(*aUnit); });
    if (error != KErrNone) {
        iLastError = error;
        ReportError(error, TInt(aUnit->Length()));
    }
}

void CAuxDecompositorV2::SplitL(const CMediaData& aUnit)
{
    iSourceId = aUnit.SourceId();
    const TInt length = TInt(aUnit.Length());
    TInt position = 0;
    while (position < length) {
        TInt error = KErrNone;
        std::unique_ptr<CDataPacket> element(ParseNext(aUnit.Data(), position, length, error));
        // The position is below length here, so null means a bad element: what was pushed before
        // it stands, the rest is dropped.
        if (!element) {
            iLastError = error;
            return;
        }
        if (element->Type() != EAudio)
            continue;
        const auto& audio = static_cast<const CAudioPacket&>(*element);
        if (!iOutput) {
            auto output = std::make_unique<CMediaData>();
            output->SetKind(EMediaCodedVoice);
            iOutput = std::move(output);
        }
        static constexpr TUint8 KNoBytes = 0;
        // Assign refuses null even for length 0, so empty audio gets a valid address and is still
        // pushed.
        const TUint8* bytes = audio.AudioData() != nullptr ? audio.AudioData() : &KNoBytes;
        User::LeaveIfError(iOutput->Assign(bytes, audio.AudioLength()));
        iOutput->SetSourceId(iSourceId);
        Push(iOutput.get());
    }
}
