// The mixer: participants per source, mixing, reported ids and their changes.
#include <gtest/gtest.h>

#include <algorithm>

#include "envoq/utility.h"
#include "vocast/audiomixer.h"
#include "vocasttest.h"

namespace {

using vocasttest::CCapture;

// Records the pull requests and runs an optional reaction, as a session
// would, before the post returns.
class CPullOwner : public CQelSyncHandler
{
public:
    CPullOwner() : CQelSyncHandler(FourCC("RTPV"), nullptr) {}
    TInt ProcessMsgL(TQelEnvelope& aEnvelope) override
    {
        // Other envelopes are accepted without a trace, so iPulls holds pull requests only, in the
        // order they were posted. A source id of 0 is recorded like the others.
        if (aEnvelope.Id() == CAudioMixer::EMixerPullRequest) {
            iPulls.push_back(TUint32(aEnvelope.Param()));
            // Tests set iReact back to null to model a session that does not answer. Calling an
            // empty std::function would throw, hence the check.
            if (iReact)
                iReact(TUint32(aEnvelope.Param()));
        }
        return 0;
    }
    std::vector<TUint32> iPulls;
    std::function<void(TUint32)> iReact;
};

class AudioMixerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        iMixer.reset(CAudioMixer::NewL(&iOwner, &iUtility));
        iMixer->SetNext(&iSink);
        iMixer->SetClock([this] { return iNow; });
    }
    // aSamples (20 ms by default) of a constant from aSource.
    void Feed(TUint32 aSource, TInt16 aValue, TInt aSamples = 160)
    {
        std::vector<TInt16> samples(std::size_t(aSamples), aValue);
        CMediaData unit;
        // Set takes a length in bytes, two for each sample, so the default 160 samples go in as
        // 320 bytes.
        ASSERT_EQ(unit.Set(reinterpret_cast<const TUint8*>(samples.data()),
                           TInt(samples.size() * 2), EMediaRawSamples),
                  KErrNone);
        unit.SetSourceId(aSource);
        iMixer->Write(&unit);
    }
    struct TStep
    {
        TInt iFrames;
        TBool iChanged;
    };
    TStep Step()
    {
        // The frame count starts at -1, which no test expects, so a step that left it unwritten
        // would not pass for one that mixed 0 frames.
        TStep step{-1, false};
        iMixer->MixStep(step.iFrames, step.iChanged);
        return step;
    }
    std::vector<TUint32> Sources()
    {
        TInt count = 0;
        std::unique_ptr<TUint32[]> ids = iMixer->GetSources(count);
        return std::vector<TUint32>(ids.get(), ids.get() + count);
    }
    std::vector<TInt16> LastUnit()
    {
        // The unit is copied so that its bytes stay alive while they are read as samples.
        // Something must have been pushed before, since back() on an empty list is undefined.
        const CCapture::TUnit unit = iSink.Units().back();
        const auto* first = reinterpret_cast<const TInt16*>(unit.iBytes.data());
        return std::vector<TInt16>(first, first + unit.iBytes.size() / 2);
    }

    // The mixer's clock, in whole seconds. It moves only when a test adds to it, so the silence
    // limits are checked without waiting.
    TInt64 iNow = 1000;
    CQelUtility iUtility;
    CPullOwner iOwner;
    CCapture iSink;
    // Declared last and so destroyed first, while the owner, the sink and the clock value it was
    // given still exist.
    std::unique_ptr<CAudioMixer> iMixer;
};

TEST_F(AudioMixerTest, MixesTheSourcesThatHaveAudioAndReportsThem)
{
    EXPECT_EQ(Step().iChanged, true) << "the first step reports a change";
    EXPECT_TRUE(iSink.Units().empty());

    Feed(7, 3000);
    Feed(9, 30000);
    // The three sources sum to 3000 + 30000 - 200 = 32800, just over the 16-bit maximum of 32767.
    Feed(0, -200); // a tone
    const TStep step = Step();
    EXPECT_EQ(step.iFrames, 1);
    ASSERT_EQ(iSink.Units().size(), 1u);
    EXPECT_EQ(iSink.Units()[0].iBytes.size(), 320u);
    // The sum saturates.
    EXPECT_EQ(LastUnit(), std::vector<TInt16>(160, 32767));
    const std::vector<TUint32> reported = Sources();
    // The mixer reports ten slots, with 0 in those that are free. That is also why source 0 cannot
    // be told from an empty slot here.
    std::vector<TUint32> expected(10, 0);
    expected[0] = 7;
    expected[1] = 9;
    EXPECT_EQ(reported, expected) << "source id 0 stays unreported";

    // The change is reported ten steps after it happened.
    for (TInt i = 1; i < 10; ++i)
        EXPECT_FALSE(Step().iChanged) << i;
    // Counted from the step that mixed the new sources, the loop covers steps one to nine and this
    // is the tenth. The step after it shows that the change is reported once.
    EXPECT_TRUE(Step().iChanged);
    EXPECT_FALSE(Step().iChanged);

    Feed(7, 1000);
    Feed(9, -300);
    Step();
    // 1000 - 300 = 700. The tone was used up by the earlier step and adds nothing.
    EXPECT_EQ(LastUnit(), std::vector<TInt16>(160, 700));
}

TEST_F(AudioMixerTest, PullsForEveryStepAndForShortParticipants)
{
    // 80 samples are 10 ms, half of what one step takes.
    Feed(5, 10, 80);
    iOwner.iPulls.clear();
    // The session answers a pull for 5 with 20 ms more, before the post
    // returns.
    iOwner.iReact = [this](TUint32 aSource) {
        if (aSource == 5)
            Feed(5, 20);
    };
    EXPECT_EQ(Step().iFrames, 1);
    // The pull with id 0 goes out for the step itself, ahead of the one for the short participant.
    EXPECT_EQ(iOwner.iPulls, (std::vector<TUint32>{0, 5}));
    ASSERT_EQ(iSink.Units().size(), 1u);
    // The step takes the 80 old samples and the first 80 of the answer's 160. The other 80 stay
    // buffered for the next step.
    std::vector<TInt16> expected(80, 10);
    expected.resize(160, 20);
    EXPECT_EQ(LastUnit(), expected);

    // 10 ms left and nobody answering: not ready.
    iOwner.iReact = nullptr;
    iOwner.iPulls.clear();
    EXPECT_EQ(Step().iFrames, 0);
    EXPECT_EQ(iOwner.iPulls, (std::vector<TUint32>{0, 5}));
    EXPECT_EQ(iSink.Units().size(), 1u);
    // With 20 ms or more buffered there is no pull for the source.
    Feed(5, 30, 320);
    iOwner.iPulls.clear();
    EXPECT_EQ(Step().iFrames, 1);
    EXPECT_EQ(iOwner.iPulls, (std::vector<TUint32>{0}));
}

TEST_F(AudioMixerTest, IdleStepsPushNothingAndClearTheIdsAfterTen)
{
    Step();
    Feed(3, 100);
    Step();
    // The id stays reported although the source's only 20 ms have just been mixed.
    EXPECT_EQ(Sources()[0], 3u);
    for (TInt i = 1; i <= 10; ++i)
        EXPECT_EQ(Step().iFrames, 0);
    EXPECT_EQ(Sources()[0], 3u);
    const std::size_t pushed = iSink.Units().size();
    Step(); // the eleventh idle step
    EXPECT_EQ(Sources()[0], 0u);
    EXPECT_EQ(iSink.Units().size(), pushed);
}

TEST_F(AudioMixerTest, SilentParticipantsGoAfterFiveWholeSeconds)
{
    Feed(1, 100);
    Step();
    iNow += 5;
    Feed(2, 100);
    Step();
    EXPECT_EQ(Sources()[1], 2u);
    // Source 1 has been silent 5 s exactly: kept; at 6 s it goes.
    Feed(1, 50);
    Feed(2, 50);
    // The clock goes from 1005 to 1011. Source 1 is fed again at 1011, while source 2 was last
    // heard at 1005 and is now 6 s silent.
    iNow += 6;
    Feed(1, 50);
    EXPECT_EQ(Step().iFrames, 1);
    // A value of 50 and not 100 shows that source 2 went together with the 20 ms it still had
    // buffered.
    EXPECT_EQ(LastUnit(), std::vector<TInt16>(160, 50));
    EXPECT_EQ(Sources()[1], 0u);
}

TEST_F(AudioMixerTest, AnEleventhSourceNeedsASlotSilentForMoreThanFiveSeconds)
{
    for (TUint32 source = 1; source <= 10; ++source)
        Feed(source, 1);
    // All ten slots were fed in this same second, so none can be taken over and this audio is
    // dropped.
    Feed(11, 1000);
    Step();
    std::vector<TUint32> reported = Sources();
    EXPECT_EQ(std::count(reported.begin(), reported.end(), 11u), 0);
    // Ten sources of 1 give 10. Had source 11 got in, the sum would be 1010.
    EXPECT_EQ(LastUnit(), std::vector<TInt16>(160, 10));

    iNow += 6;
    // Sources 1 to 9 are refreshed at the new time, which leaves source 10 as the only one silent
    // for 6 s.
    for (TUint32 source = 1; source <= 9; ++source)
        Feed(source, 1);
    Feed(11, 1000); // takes the slot of 10
    Step();
    reported = Sources();
    EXPECT_EQ(reported[9], 11u);
    // Nine sources of 1 plus the newcomer's 1000.
    EXPECT_EQ(LastUnit(), std::vector<TInt16>(160, 1009));
}

} // namespace
