// Payload framing elements: the compositor wraps coded units into payload
// elements for the RTP composer; the decompositor splits a received payload
// and passes its audio on to the decoder.
#pragma once

#include <memory>

#include "envoq/handler.h"
#include "vocast/dataprotocol.h"
#include "vocast/mediadata.h"

class CBaseAuxComposer : public CSyncMediaElement
{
public:
    // Emit one end-of-talk-burst or synch element to the next element.
    virtual void SendEndOfTalkBurst() = 0;
    virtual void SendSynch() = 0;

protected:
    using CSyncMediaElement::CSyncMediaElement;
};

class CAuxCompositorV2 final : public CBaseAuxComposer
{
public:
    static constexpr TUint32 KComId = FourCC("ACO2");

    static CAuxCompositorV2* NewL(MEnvelopeHandler* aOwner, CQelUtility* aUtility);

    // Frames a coded unit (bytes and frame count) as one audio element. A
    // unit of 2048 bytes or more, or of 32 frames or more, is dropped.
    void Write(CMediaData* aUnit) override;
    void SendEndOfTalkBurst() override;
    void SendSynch() override;

private:
    CAuxCompositorV2(MEnvelopeHandler* aOwner, CQelUtility* aUtility) noexcept
        : CBaseAuxComposer(KComId, aOwner, aUtility)
    {
    }
    void WriteL(const CMediaData& aUnit);
    template <typename TElement>
    void SendSingle();

    // Reused for every audio element, with its attached element.
    std::unique_ptr<CMediaData> iOutput;
    DataProtocol::CAudioPacket* iAudio = nullptr;
};

class CAuxDecompositorV2 final : public CSyncMediaElement
{
public:
    static constexpr TUint32 KComId = FourCC("ADC2");

    static CAuxDecompositorV2* NewL(MEnvelopeHandler* aOwner, CQelUtility* aUtility);

    // Splits a payload into its elements and passes the audio of each audio
    // element on as a coded unit stamped with the payload's source id. End
    // and synch elements are consumed. A malformed element ends the split;
    // what was passed on before it stays passed on.
    void Write(CMediaData* aUnit) override;

    // The first framing error of the last payload written, or 0.
    TInt LastError() const noexcept { return iLastError; }

private:
    CAuxDecompositorV2(MEnvelopeHandler* aOwner, CQelUtility* aUtility) noexcept
        : CSyncMediaElement(KComId, aOwner, aUtility)
    {
    }
    void SplitL(const CMediaData& aUnit);

    std::unique_ptr<CMediaData> iOutput;
    TUint32 iSourceId = 0;
    TInt iLastError = KErrNone;
};
