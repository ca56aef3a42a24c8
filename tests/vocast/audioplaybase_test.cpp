// The device-free part of the play element: what PadWithSilence feeds.
#include <gtest/gtest.h>

#include <vector>

#include "envoq/utility.h"
#include "vocast/audioplay.h"
#include "vocasttest.h"

namespace {

using vocasttest::COwner;

// A play element without a device: the test reads its ring block by block.
class CRingOnlyPlay final : public CAudioPlayBase
{
public:
    static CRingOnlyPlay* NewL(MEnvelopeHandler* aOwner, CQelUtility& aUtility)
    {
        std::unique_ptr<CRingOnlyPlay> self(new CRingOnlyPlay(aOwner, aUtility));
        self->ConstructL();
        return self.release();
    }
    // The blocks the ring holds, emptying it; each as its first sample.
    std::vector<TInt16> TakeBlocks()
    {
        std::vector<TInt16> firsts;
        TInt16 block[KAuxBlockBytes / 2];
        while (ReadSamples(reinterpret_cast<TUint8*>(block), KAuxBlockBytes) == KAuxBlockBytes)
            firsts.push_back(block[0]);
        return firsts;
    }
    // Whether a stop finds nothing left to play at the device.
    TBool iDeviceEmpty = true;

private:
    CRingOnlyPlay(MEnvelopeHandler* aOwner, CQelUtility& aUtility)
        : CAudioPlayBase(aOwner, aUtility)
    {
    }
    void OpenDeviceL() override {}
    void StartOutput() override {}
    TBool HaltOutput() override { return iDeviceEmpty; }
    void ResetOutput() override {}
    void CloseDevice() override {}
};

void WriteAudio(CAudioPlayBase& aPlay, TInt aBytes)
{
    // Non-zero samples, so that audio and padding tell apart.
    const std::vector<TInt16> samples(std::size_t(aBytes / 2), 7);
    CMediaData unit;
    ASSERT_EQ(unit.Set(reinterpret_cast<const TUint8*>(samples.data()), aBytes, EMediaRawSamples),
              KErrNone);
    aPlay.Write(&unit);
}

TEST(AudioPlayBase, PadWithSilenceFillsUpToTheBlockCountSinceTheLastReset)
{
    struct TCase
    {
        const char* iName;
        TInt iAudioBytes; // received since the reset, before the padding
        TInt iBlocks;
        std::vector<TInt16> iRing; // first sample of each block after both
    };
    const TCase cases[] = {
        {"nothing received", 0, 3, {0, 0, 0}},
        {"one block received", 320, 3, {7, 0, 0}},
        {"part of a block received", 100, 1, {7}},
        {"exactly the count received", 960, 3, {7, 7, 7}},
        {"more than the count received", 1280, 3, {7, 7, 7, 7}},
        {"no blocks asked for", 0, 0, {}},
    };
    CQelUtility utility;
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.iName);
        COwner owner;
        std::unique_ptr<CRingOnlyPlay> play(CRingOnlyPlay::NewL(&owner, utility));
        play->ResetReceived();
        if (test.iAudioBytes > 0)
            WriteAudio(*play, test.iAudioBytes);
        play->PadWithSilence(test.iBlocks);
        EXPECT_EQ(play->TakeBlocks(), test.iRing);
    }
}

TEST(AudioPlayBase, PadWithSilenceCountsFromTheLastResetOnly)
{
    CQelUtility utility;
    COwner owner;
    std::unique_ptr<CRingOnlyPlay> play(CRingOnlyPlay::NewL(&owner, utility));
    WriteAudio(*play, 640);
    play->PadWithSilence(2);
    EXPECT_EQ(play->TakeBlocks(), (std::vector<TInt16>{7, 7}));

    // What came before the reset no longer counts.
    play->ResetReceived();
    play->PadWithSilence(2);
    EXPECT_EQ(play->TakeBlocks(), (std::vector<TInt16>{0, 0}));

    // The padding itself counts as received.
    play->PadWithSilence(2);
    EXPECT_TRUE(play->TakeBlocks().empty());
}

TEST(AudioPlayBase, PadWithSilenceWhileAStopPlaysOutStoresNothingAndReturns)
{
    CQelUtility utility;
    COwner owner;
    std::unique_ptr<CRingOnlyPlay> play(CRingOnlyPlay::NewL(&owner, utility));
    play->iDeviceEmpty = false;
    play->Stop();
    EXPECT_EQ(owner.Count(EAuxPlayFinished, KAuxPlayComId), 0u) << "the device still plays";
    play->ResetReceived();
    play->PadWithSilence(3);
    EXPECT_TRUE(play->TakeBlocks().empty());
}

} // namespace
