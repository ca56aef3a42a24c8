/*
 * Checks the Speex elements against the codec library itself. A bare encoder with fixed settings
 * codes the same samples as the compressor element, and the two results must agree byte for byte
 * once the element's packet is reversed. The decompressor is fed packets from the compressor, or a
 * hand-built one, and its output units are counted. Codec state runs on from frame to frame, so
 * each comparison needs both encoders to have coded the same frames since their last fresh start.
 */
#include <gtest/gtest.h>
#include <speex/speex.h>

#include "vocast/speexcodec.h"
#include "voicetest.h"

namespace {

using namespace voicetest;

// A bare narrowband encoder as the element sets it up, to compare against.
class TBareEncoder
{
public:
    TBareEncoder() : iState(speex_encoder_init(speex_lib_get_mode(SPEEX_MODEID_NB)))
    {
        speex_bits_init(&iBits);
        // The comparison is byte for byte, so the average bit rate has to equal the element's;
        // another rate would pick other modes and other bytes.
        spx_int32_t rate = 5800;
        speex_encoder_ctl(iState, SPEEX_SET_ABR, &rate);
    }
    ~TBareEncoder()
    {
        speex_bits_destroy(&iBits);
        speex_encoder_destroy(iState);
    }
    // Encodes aFrames frames from aSamples and returns the packet.
    TBytes Packet(const TInt16* aSamples, int aFrames)
    {
        // The frames gather in one bit buffer, 160 samples apart, and are written out together.
        // Resetting the buffer afterwards clears the bits but not the encoder's state, so
        // successive calls must follow the order of the element's packets.
        for (int frame = 0; frame < aFrames; ++frame)
            speex_encode_int(iState, const_cast<TInt16*>(aSamples + frame * 160), &iBits);
        char bytes[2048];
        const int length = speex_bits_write(&iBits, bytes, sizeof bytes);
        speex_bits_reset(&iBits);
        return TBytes(bytes, bytes + length);
    }

private:
    SpeexBits iBits{};
    void* iState;
};

TBytes Reversed(TBytes aBytes)
{
    std::reverse(aBytes.begin(), aBytes.end());
    return aBytes;
}

struct TEncoderRig
{
    // iOut is declared before iEncoder and so is destroyed after it; the encoder never holds a
    // sink that is gone.
    TEncoderRig() : iEncoder(CSpeexCompress::NewL(nullptr, nullptr)) { iEncoder->SetNext(&iOut); }
    CUnits iOut;
    std::unique_ptr<CSpeexCompress> iEncoder;
};

TEST(SpeexCompress, PacksFourFramesPerPacketInReversedByteOrder)
{
    const TSamples clip = kvtest::LoadSpeechClip();
    TEncoderRig rig;
    TBareEncoder bare;
    // One unit at a time: a packet leaves with every fourth unit.
    for (std::size_t unit = 0; unit < 40; ++unit) {
        WriteSamples(*rig.iEncoder, clip.data() + unit * 160, 160);
        // Integer division gives the packets due: 0 after units 0 to 2, 1 after unit 3, and 10
        // after unit 39.
        ASSERT_EQ(rig.iOut.iUnits.size(), (unit + 1) / 4);
    }
    for (std::size_t packet = 0; packet < 10; ++packet) {
        SCOPED_TRACE(packet);
        const CUnits::TUnit& unit = rig.iOut.iUnits[packet];
        EXPECT_EQ(unit.iFrames, 4);
        EXPECT_LT(unit.iBytes.size(), 100u);
        // Packet n starts at sample n * 640, four frames of 160. One bare encoder serves all ten
        // packets, since the element too carries its state across them.
        EXPECT_EQ(Reversed(unit.iBytes), bare.Packet(clip.data() + packet * 640, 4));
    }
}

TEST(SpeexCompress, EndMarkDropsAnUnfinishedPacketAndStartsAfresh)
{
    const TSamples clip = kvtest::LoadSpeechClip();
    TEncoderRig rig;
    WriteSamples(*rig.iEncoder, clip.data(), 3 * 160);
    // A null unit is the end mark.
    rig.iEncoder->Write(nullptr);
    EXPECT_TRUE(rig.iOut.iUnits.empty());
    // The next packet is what a fresh codec makes of the next four frames.
    WriteSamples(*rig.iEncoder, clip.data() + 1000, 4 * 160);
    ASSERT_EQ(rig.iOut.iUnits.size(), 1u);
    TBareEncoder fresh;
    EXPECT_EQ(Reversed(rig.iOut.iUnits[0].iBytes), fresh.Packet(clip.data() + 1000, 4));
}

TEST(SpeexCompress, FlushSendsTheTailOfATalkBurstAndKeepsNothingForTheNext)
{
    const TSamples clip = kvtest::LoadSpeechClip();
    TEncoderRig rig;
    // Three and a half frames: the three go out as one packet now.
    WriteSamples(*rig.iEncoder, clip.data(), 3 * 160 + 80, 80);
    ASSERT_TRUE(rig.iOut.iUnits.empty());
    rig.iEncoder->Flush();
    ASSERT_EQ(rig.iOut.iUnits.size(), 1u);
    EXPECT_EQ(rig.iOut.iUnits[0].iFrames, 3);
    TBareEncoder bare;
    EXPECT_EQ(Reversed(rig.iOut.iUnits[0].iBytes), bare.Packet(clip.data(), 3));

    // Flushing with nothing pending sends nothing; the next burst starts on
    // a fresh codec with none of the half frame left over.
    rig.iEncoder->Flush();
    EXPECT_EQ(rig.iOut.iUnits.size(), 1u);
    WriteSamples(*rig.iEncoder, clip.data() + 2000, 4 * 160);
    ASSERT_EQ(rig.iOut.iUnits.size(), 2u);
    TBareEncoder fresh;
    EXPECT_EQ(Reversed(rig.iOut.iUnits[1].iBytes), fresh.Packet(clip.data() + 2000, 4));
}

struct TDecoderRig
{
    TDecoderRig() : iDecoder(CSpeexDecompress::NewL(nullptr, nullptr))
    {
        iDecoder->SetNext(&iOut);
    }
    void Decode(const TBytes& aCoded, TUint32 aSourceId)
    {
        CMediaData unit;
        // An empty vector may give a null data(), so a local byte provides an address to go with
        // length 0.
        const TUint8 none = 0;
        ASSERT_EQ(unit.Set(aCoded.empty() ? &none : aCoded.data(), TInt(aCoded.size()),
                           EMediaCodedVoice),
                  KErrNone);
        unit.SetSourceId(aSourceId);
        iDecoder->Write(&unit);
        if (!aCoded.empty()) {
            // The coded bytes arrive reversed, yet the decoder must leave the caller's unit as it
            // was and not turn it round in place.
            EXPECT_EQ(TBytes(unit.Data(), unit.Data() + unit.Length()), aCoded);
        }
    }
    CUnits iOut;
    std::unique_ptr<CSpeexDecompress> iDecoder;
};

TEST(SpeexDecompress, DecodesEveryFrameOfAnEncodedPacketAndStampsItsSource)
{
    const TSamples clip = kvtest::LoadSpeechClip();
    TEncoderRig encoder;
    WriteSamples(*encoder.iEncoder, clip.data(), 4 * 160 * 3);
    // Twelve frames have already left as three full packets, so this flush adds none. The two
    // frames after it leave with the second flush, which makes four packets of 4, 4, 4 and 2
    // frames.
    encoder.iEncoder->Flush();
    WriteSamples(*encoder.iEncoder, clip.data(), 2 * 160);
    encoder.iEncoder->Flush();
    ASSERT_EQ(encoder.iOut.iUnits.size(), 4u);

    TDecoderRig rig;
    std::size_t expected = 0;
    for (std::size_t packet = 0; packet < 4; ++packet) {
        rig.Decode(encoder.iOut.iUnits[packet].iBytes, TUint32(100 + packet));
        expected += std::size_t(encoder.iOut.iUnits[packet].iFrames);
        ASSERT_EQ(rig.iOut.iUnits.size(), expected);
        EXPECT_EQ(rig.iOut.iUnits.back().iSourceId, 100 + packet);
    }
    // One decoded frame is 160 samples of two bytes.
    for (const CUnits::TUnit& unit : rig.iOut.iUnits)
        EXPECT_EQ(unit.iBytes.size(), 320u);
}

TEST(SpeexDecompress, IgnoresTinyUnitsAndStopsAtACorruptFrame)
{
    TDecoderRig rig;
    rig.Decode({}, 1);
    rig.Decode({0x5A}, 2);
    EXPECT_TRUE(rig.iOut.iUnits.empty());

    // Two good frames, then a frame of a mode that does not exist, then a
    // good one that must not be reached.
    const TSamples clip = kvtest::LoadSpeechClip();
    // This encoder keeps the library's default rate. Each Speex frame names its own mode, so the
    // decoder needs no matching setting.
    void* state = speex_encoder_init(speex_lib_get_mode(SPEEX_MODEID_NB));
    SpeexBits bits;
    speex_bits_init(&bits);
    speex_encode_int(state, const_cast<TInt16*>(clip.data() + 800), &bits);
    speex_encode_int(state, const_cast<TInt16*>(clip.data() + 960), &bits);
    // A narrowband frame opens with a 0 bit, then four bits of mode. These five bits pose as such
    // a header with mode 10.
    speex_bits_pack(&bits, 0, 1);
    speex_bits_pack(&bits, 10, 4);
    speex_encode_int(state, const_cast<TInt16*>(clip.data() + 1120), &bits);
    char bytes[512];
    const int length = speex_bits_write(&bits, bytes, sizeof bytes);
    speex_bits_destroy(&bits);
    speex_encoder_destroy(state);

    // The whole packet is reversed, as the compressor does, so that the decoder meets the frames
    // in the order they were packed.
    rig.Decode(Reversed(TBytes(bytes, bytes + length)), 9);
    EXPECT_EQ(rig.iOut.iUnits.size(), 2u);
}

} // namespace
