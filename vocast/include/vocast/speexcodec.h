// Speex narrowband coding of the voice chains: the encoder packs up to four
// 20 ms frames into a packet, the decoder turns a packet back into 20 ms PCM
// units. Packets travel with their bytes reversed, last byte first.
#pragma once

#include <speex/speex.h>
#include <speex/speex_preprocess.h>

#include <memory>
#include <mutex>

#include "vocast/mediadata.h"
#include "vocast/ringbuffer.h"

// The abstract encoder element; its media input stays abstract.
class CAudioCompress : public CSyncMediaElement
{
protected:
    using CSyncMediaElement::CSyncMediaElement;
};

class CSpeexCompress final : public CAudioCompress
{
public:
    static constexpr TUint32 KComId = FourCC("SPXC");
    static constexpr TInt KBitRate = 5800;
    static constexpr TInt KMaxPacket = 2047;
    static constexpr TInt KMaxFrames = 4;
    // A packet closes early once its bits pass this many bytes.
    static constexpr TInt KCloseAboveBytes = 100;

    static CSpeexCompress* NewL(MEnvelopeHandler* aOwner, CQelUtility* aUtility);
    ~CSpeexCompress() override;

    // Encodes the unit's samples, pushing a coded unit per packet. A null unit
    // marks the end of the audio: the codec starts afresh and an unfinished
    // packet is dropped.
    void Write(CMediaData* aUnit) override;
    // Ends a talk burst: frames of an unfinished packet go out now as a
    // shorter packet, samples short of a frame are dropped, and the codec
    // starts afresh, so nothing of this burst opens the next one.
    void Flush();

private:
    CSpeexCompress(MEnvelopeHandler* aOwner, CQelUtility* aUtility) noexcept
        : CAudioCompress(KComId, aOwner, aUtility)
    {
    }
    void SetUpCodecL();
    void DestroyCodec() noexcept;
    void Reset();
    void EncodeStep();
    TInt EncodePacket();
    TInt WritePacket();
    void Emit(TInt aLength);

    // No preprocessor: the VAD element before it has done the detection,
    // and the decoder denoises on the far side.
    SpeexBits iBits{};
    TUint8 iOutput[KMaxPacket] = {};
    void* iEncoder = nullptr;
    CRingBuffer16 iRing;
    TInt iFramesInPacket = 0;
    TInt iFrameSize = 160;
    TBool iConfigured = false;
    std::unique_ptr<CMediaData> iUnit;
    std::recursive_mutex iLock;
};

// The abstract decoder element; its media input stays abstract.
class CAudioDecompress : public CSyncMediaElement
{
protected:
    using CSyncMediaElement::CSyncMediaElement;
};

class CSpeexDecompress final : public CAudioDecompress
{
public:
    static constexpr TUint32 KComId = FourCC("SPXD");

    static CSpeexDecompress* NewL(MEnvelopeHandler* aOwner, CQelUtility* aUtility);
    ~CSpeexDecompress() override;

    // Decodes a coded unit into one 320-byte PCM unit per frame, stamped with
    // the unit's source id. Units of fewer than 2 bytes yield nothing; a
    // corrupt frame ends the packet. The unit itself is not changed.
    void Write(CMediaData* aUnit) override;

private:
    CSpeexDecompress(MEnvelopeHandler* aOwner, CQelUtility* aUtility) noexcept
        : CAudioDecompress(KComId, aOwner, aUtility)
    {
    }
    void InitCodecL();
    void DecodePacket(const TUint8* aBytes, TInt aLength);

    SpeexBits iBits{};
    TBool iBitsReady = false;
    SpeexPreprocessState* iPreprocess = nullptr;
    TUint32 iSourceId = 0;
    std::unique_ptr<CMediaData> iUnit;
    std::unique_ptr<TInt16[]> iOutput;
    void* iDecoder = nullptr;
    TInt iFrameSize = 160;
};
