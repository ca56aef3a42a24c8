/*
 * Decodes Speex narrowband packets back into 16-bit samples. Write takes one packet and remembers
 * its source; DecodePacket restores the byte order, then decodes, filters and pushes one frame
 * after another until the packet is used up. Decoder, preprocessor and output unit are made once
 * and keep their state from packet to packet, so packets must be written in stream order.
 */
#include "vocast/speexcodec.h"

namespace {

constexpr TInt KSampleRate = 8000;
// What a unit can carry; the payload framing allows no more.
constexpr TInt KMaxPacket = 2047;

} // namespace

CSpeexDecompress* CSpeexDecompress::NewL(MEnvelopeHandler* aOwner, CQelUtility* aUtility)
{
    std::unique_ptr<CSpeexDecompress> self(new CSpeexDecompress(aOwner, aUtility));
    self->BaseConstructL();
    self->InitCodecL();
    return self.release();
}

CSpeexDecompress::~CSpeexDecompress()
{
    // A leave in InitCodecL may have left any of the three unmade, so each is checked before it is
    // freed.
    if (iPreprocess != nullptr)
        speex_preprocess_state_destroy(iPreprocess);
    if (iDecoder != nullptr)
        speex_decoder_destroy(iDecoder);
    if (iBitsReady)
        speex_bits_destroy(&iBits);
}

void CSpeexDecompress::InitCodecL()
{
    speex_bits_init(&iBits);
    iBitsReady = true;
    iDecoder = speex_decoder_init(speex_lib_get_mode(SPEEX_MODEID_NB));
    if (iDecoder == nullptr)
        User::Leave(KErrNoMemory);
    spx_int32_t frameSize = 0;
    speex_decoder_ctl(iDecoder, SPEEX_GET_FRAME_SIZE, &frameSize);
    // The buffer, the unit and the preprocessor are all sized from this value, so it must be
    // positive.
    if (frameSize <= 0)
        User::Leave(KErrNotSupported);
    iFrameSize = frameSize;
    iOutput = std::make_unique<TInt16[]>(std::size_t(iFrameSize));
    auto unit = std::make_unique<CMediaData>();
    User::LeaveIfError(unit->Assign(reinterpret_cast<const TUint8*>(iOutput.get()),
                                    iFrameSize * 2));
    unit->SetKind(EMediaRawSamples);
    iUnit = std::move(unit);
    spx_int32_t on = 1;
    speex_decoder_ctl(iDecoder, SPEEX_SET_ENH, &on);
    iPreprocess = speex_preprocess_state_init(iFrameSize, KSampleRate);
    if (iPreprocess == nullptr)
        User::Leave(KErrNoMemory);
    // Noise reduction is the one preprocessor stage switched on. Gain control and dereverberation
    // are off, so the levels given for them have no effect.
    spx_int32_t off = 0;
    spx_int32_t agcLevel = 8000;
    float zero = 0.0f;
    speex_preprocess_ctl(iPreprocess, SPEEX_PREPROCESS_SET_DENOISE, &on);
    speex_preprocess_ctl(iPreprocess, SPEEX_PREPROCESS_SET_AGC, &off);
    speex_preprocess_ctl(iPreprocess, SPEEX_PREPROCESS_SET_AGC_LEVEL, &agcLevel);
    speex_preprocess_ctl(iPreprocess, SPEEX_PREPROCESS_SET_DEREVERB, &off);
    speex_preprocess_ctl(iPreprocess, SPEEX_PREPROCESS_SET_DEREVERB_DECAY, &zero);
    speex_preprocess_ctl(iPreprocess, SPEEX_PREPROCESS_SET_DEREVERB_LEVEL, &zero);
}

void CSpeexDecompress::Write(CMediaData* aUnit)
{
    if (aUnit == nullptr)
        return;
    // Stored even if the packet turns out too short to decode.
    iSourceId = aUnit->SourceId();
    if (aUnit->Length() < 2 || aUnit->Data() == nullptr)
        return;
    // The cap matches the packet buffer in DecodePacket, which does not check the length itself.
    DecodePacket(aUnit->Data(), TInt(std::min<TUint32>(aUnit->Length(), KMaxPacket)));
}

void CSpeexDecompress::DecodePacket(const TUint8* aBytes, TInt aLength)
{
    // Back into the order Speex wrote; the sender's unit may be shared, so
    // the bytes are reversed into a copy rather than in place.
    char packet[KMaxPacket];
    for (TInt i = 0; i < aLength; ++i)
        packet[i] = char(aBytes[aLength - 1 - i]);
    speex_bits_read_from(&iBits, packet, aLength);
    // The number of frames is not passed in; the decoder finds the end by itself. A packet of
    // three 160-sample frames gives three pushes of 320 bytes, and the fourth decode returns below
    // zero. The output buffer is reused, so a frame is pushed before the next one is decoded.
    for (;;) {
        // -1: no further frame, -2: corrupt stream; either ends the packet.
        if (speex_decode_int(iDecoder, &iBits, iOutput.get()) < 0)
            return;
        speex_preprocess_run(iPreprocess, iOutput.get());
        if (iUnit->Assign(reinterpret_cast<const TUint8*>(iOutput.get()), iFrameSize * 2) !=
            KErrNone)
            return;
        iUnit->SetSourceId(iSourceId);
        Push(iUnit.get());
    }
}
