/*
 * Encodes 16-bit samples into Speex narrowband packets. Write collects samples in a ring and
 * encodes whole frames of 160; a packet may gather frames over several calls and is pushed on when
 * it is large enough or holds the maximum number of frames. Flush closes an unfinished packet at
 * the end of a burst. The lock guards the codec state and is released before a packet is pushed.
 */
#include <algorithm>
#include <cstring>

#include "vocast/speexcodec.h"

CSpeexCompress* CSpeexCompress::NewL(MEnvelopeHandler* aOwner, CQelUtility* aUtility)
{
    std::unique_ptr<CSpeexCompress> self(new CSpeexCompress(aOwner, aUtility));
    self->BaseConstructL();
    auto unit = std::make_unique<CMediaData>();
    // Room for the longest packet, so that no packet allocates.
    User::LeaveIfError(unit->Assign(self->iOutput, KMaxPacket));
    unit->SetKind(EMediaCodedVoice);
    self->iUnit = std::move(unit);
    self->SetUpCodecL();
    return self.release();
}

CSpeexCompress::~CSpeexCompress()
{
    DestroyCodec();
}

void CSpeexCompress::SetUpCodecL()
{
    std::lock_guard lock(iLock);
    if (iConfigured)
        return;
    iFramesInPacket = 0;
    speex_bits_init(&iBits);
    // Set before the encoder exists, so that DestroyCodec still frees the bit buffer if one of the
    // steps below leaves.
    iConfigured = true;
    iEncoder = speex_encoder_init(speex_lib_get_mode(SPEEX_MODEID_NB));
    if (iEncoder == nullptr)
        User::Leave(KErrNoMemory);
    spx_int32_t bitRate = KBitRate;
    speex_encoder_ctl(iEncoder, SPEEX_SET_ABR, &bitRate);
    spx_int32_t frameSize = 0;
    speex_encoder_ctl(iEncoder, SPEEX_GET_FRAME_SIZE, &frameSize);
    // Narrowband frames are 160 samples; the frame buffers are sized for it.
    if (frameSize != 160)
        User::Leave(KErrNotSupported);
    iFrameSize = frameSize;
    speex_bits_reset(&iBits);
}

void CSpeexCompress::DestroyCodec() noexcept
{
    std::lock_guard lock(iLock);
    if (!iConfigured)
        return;
    if (iEncoder != nullptr)
        speex_encoder_destroy(iEncoder);
    speex_bits_destroy(&iBits);
    iEncoder = nullptr;
    iConfigured = false;
}

// Starts the codec afresh. If that fails, the half-made state is freed and the error reported; the
// object stays usable, but EncodeStep discards samples until a later reset succeeds.
void CSpeexCompress::Reset()
{
    DestroyCodec();
    const TInt error = TrapLeave([&] { SetUpCodecL(); });
    if (error != KErrNone) {
        DestroyCodec();
        ReportError(error, 0);
    }
}

void CSpeexCompress::Write(CMediaData* aUnit)
{
    // A null unit is a request to reset, not an error.
    if (aUnit == nullptr) {
        Reset();
        return;
    }
    if (aUnit->Data() == nullptr)
        return;
    const TInt samples = TInt(aUnit->Length() / 2);
    TInt16 chunk[160];
    // Copied in pieces through an aligned buffer, as the unit holds plain bytes. 400 samples go in
    // as 160, 160 and 80; with an empty ring before, two frames are encoded and 80 samples wait
    // for the next call.
    for (TInt done = 0; done < samples;) {
        const TInt count = std::min<TInt>(samples - done, 160);
        std::memcpy(chunk, aUnit->Data() + done * 2, std::size_t(count) * 2);
        iRing.Write(chunk, count);
        done += count;
    }
    while (iRing.Count() >= iFrameSize)
        EncodeStep();
}

void CSpeexCompress::Flush()
{
    TInt length = 0;
    {
        std::lock_guard lock(iLock);
        if (iConfigured && iFramesInPacket > 0)
            length = WritePacket();
    }
    Emit(length);
    // Samples short of a whole frame are dropped, so they cannot open the next burst. The reset
    // has to follow Emit, which still needs the frame count that the reset clears.
    iRing.Clear();
    Reset();
}

void CSpeexCompress::EncodeStep()
{
    TInt length = 0;
    {
        std::lock_guard lock(iLock);
        if (!iConfigured) {
            // Without a codec (it could not be set up again) the samples
            // would only pile up.
            iRing.Clear();
            return;
        }
        length = EncodePacket();
    }
    Emit(length);
}

// Needs iLock held. Returns 0 when the samples run out before the packet is full; the frames
// encoded so far stay in iBits and the next call adds to them.
TInt CSpeexCompress::EncodePacket()
{
    TInt16 frame[160];
    for (;;) {
        if (iRing.Count() < iFrameSize)
            return 0;
        iRing.Read(frame, iFrameSize);
        speex_encode_int(iEncoder, frame, &iBits);
        ++iFramesInPacket;
        if (speex_bits_nbytes(&iBits) > KCloseAboveBytes || iFramesInPacket >= KMaxFrames)
            return WritePacket();
    }
}

TInt CSpeexCompress::WritePacket()
{
    char written[KMaxPacket];
    const TInt length = speex_bits_write(&iBits, written, KMaxPacket);
    // The payload carries Speex's bytes in reverse order, 1 2 3 as 3 2 1, and CSpeexDecompress
    // turns them back.
    for (TInt i = 0; i < length; ++i)
        iOutput[i] = TUint8(written[length - 1 - i]);
    speex_bits_reset(&iBits);
    return length;
}

void CSpeexCompress::Emit(TInt aLength)
{
    if (aLength <= 0)
        return;
    if (iUnit->Assign(iOutput, std::min(aLength, KMaxPacket)) != KErrNone)
        return;
    // The frame count belongs to the packet just written, so it is handed over before it is
    // cleared for the next one.
    iUnit->SetFrameCount(iFramesInPacket);
    iFramesInPacket = 0;
    Push(iUnit.get());
}
