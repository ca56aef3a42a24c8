/*
 * Checks the media unit that carries bytes along a chain of streams, and the chain itself. Set
 * starts a unit over, while Assign replaces only the bytes and reuses the block when they fit.
 * Push hands a unit to the next stream's Write, and a stream passes it on only if its own Write
 * does so. The null sink at the end reports units to its owner by message and is found through the
 * utility while it exists.
 */
#include <gtest/gtest.h>

#include <vector>

#include "allocfail.h"
#include "envoq/utility.h"
#include "vocast/dataprotocol.h"
#include "vocast/errors.h"
#include "vocast/mediadata.h"
#include "vocast/nullcom.h"

namespace {

const TUint8 KBytes[] = {1, 2, 3, 4, 5, 6, 7, 8};

TEST(MediaData, SetCopiesAndReplacesEverything)
{
    CMediaData unit;
    unit.SetSourceId(77);
    unit.SetFrameCount(3);
    // The test never deletes this element: the unit has to take it over and let go of it in Set.
    unit.Attach(new DataProtocol::CSynchPacket);
    ASSERT_EQ(unit.Set(KBytes, 5, EMediaDatagram), KErrNone);
    EXPECT_EQ(unit.Length(), 5u);
    EXPECT_EQ(unit.Capacity(), 5u);
    EXPECT_EQ(unit.Kind(), TUint32(EMediaDatagram));
    EXPECT_EQ(unit.SourceId(), 0u);
    // Set clears the source id and drops the attached element, but the frame count given before it
    // stays at 3.
    EXPECT_EQ(unit.FrameCount(), 3);
    EXPECT_EQ(unit.Attached(), nullptr);
    EXPECT_EQ(std::vector<TUint8>(unit.Data(), unit.Data() + 5),
              std::vector<TUint8>(KBytes, KBytes + 5));
}

TEST(MediaData, BadArgumentsAreRefused)
{
    // The first round pairs a null pointer with a length of 4, the second a valid pointer with a
    // length of -1, so each argument is refused on its own.
    for (const bool nullBytes : {true, false}) {
        SCOPED_TRACE(nullBytes);
        const TUint8* bytes = nullBytes ? nullptr : KBytes;
        const TInt length = nullBytes ? 4 : -1;

        // Set frees the old buffer first.
        CMediaData set;
        ASSERT_EQ(set.Set(KBytes, 8, EMediaCodedVoice), KErrNone);
        EXPECT_EQ(set.Set(bytes, length, EMediaCodedVoice), KErrMediaArgument);
        EXPECT_EQ(set.Length(), 0u);
        EXPECT_EQ(set.Data(), nullptr);

        // Assign changes nothing.
        CMediaData assign;
        ASSERT_EQ(assign.Set(KBytes, 8, EMediaCodedVoice), KErrNone);
        EXPECT_EQ(assign.Assign(bytes, length), KErrMediaArgument);
        EXPECT_EQ(assign.Length(), 8u);
    }
}

TEST(MediaData, AssignKeepsCapacityWhenItFits)
{
    CMediaData unit;
    ASSERT_EQ(unit.Set(KBytes, 8, EMediaCodedVoice), KErrNone);
    unit.SetSourceId(9);
    const TUint8* block = unit.Data();
    // Three bytes fit the capacity of 8, so the block stays in place and only the length shrinks.
    // The source id survives, which it does not in Set.
    ASSERT_EQ(unit.Assign(KBytes + 4, 3), KErrNone);
    EXPECT_EQ(unit.Data(), block);
    EXPECT_EQ(unit.Capacity(), 8u);
    EXPECT_EQ(unit.Length(), 3u);
    EXPECT_EQ(unit.Data()[0], 5);
    EXPECT_EQ(unit.SourceId(), 9u);

    const std::vector<TUint8> longer(20, 0xAB);
    // 20 bytes exceed the capacity of 8, so the block grows to exactly the new length.
    ASSERT_EQ(unit.Assign(longer.data(), 20), KErrNone);
    EXPECT_EQ(unit.Capacity(), 20u);
    EXPECT_EQ(unit.Data()[19], 0xAB);
}

TEST(MediaData, FailedGrowthKeepsTheOldBytes)
{
    CMediaData unit;
    ASSERT_EQ(unit.Set(KBytes, 4, EMediaCodedVoice), KErrNone);
    const std::vector<TUint8> longer(64, 0x11);
    // The unit lives outside both lambdas, so the second one sees what a failed attempt left
    // behind. Assign must obtain the new block before it gives up the old one, or the four bytes
    // would be lost.
    kvtest::RunWithAllocFailures([&] { ASSERT_EQ(unit.Assign(longer.data(), 64), KErrNone); },
                                 [&] {
                                     ASSERT_EQ(unit.Length(), 4u);
                                     EXPECT_EQ(unit.Data()[3], 4);
                                 });
    EXPECT_EQ(unit.Length(), 64u);
}

// Records the messages of the elements it owns.
class COwner : public CQelSyncHandler
{
public:
    COwner() : CQelSyncHandler(FourCC("RTPV"), nullptr) {}
    TInt ProcessMsgL(TQelEnvelope& aEnvelope) override
    {
        // Keeps the id and the sender's component id by value, so a test can read them after the
        // envelope is gone. The envelope must have a sender.
        iSeen.push_back({aEnvelope.Id(), aEnvelope.Sender()->ComId()});
        return 0;
    }
    std::vector<std::pair<TInt, TUint32>> iSeen;
};

// Counts the units written to it.
class CCounter : public CMediaDataStream
{
public:
    CCounter() : CMediaDataStream(nullptr) {}
    void Write(CMediaData* aUnit) override
    {
        ++iUnits;
        // Keeps the pointer and not a copy, so it can be used only while the unit lives. Nothing
        // is pushed on from here.
        iLast = aUnit;
    }
    int iUnits = 0;
    CMediaData* iLast = nullptr;
};

TEST(MediaDataStream, ChainsLinkAndPushOnlyWhenLinked)
{
    CCounter first, second, third;
    // SetNext returns its argument, which lets a chain be written from left to right.
    EXPECT_EQ(first.SetNext(&second)->SetNext(&third), &third);
    CMediaData unit;
    first.Push(&unit);
    EXPECT_EQ(second.iUnits, 1);
    EXPECT_EQ(second.iLast, &unit);
    third.Push(&unit); // no next element: dropped
    EXPECT_EQ(third.iUnits, 0);
}

TEST(NullCom, TellsItsOwnerOfEveryUnitAndIsRegistered)
{
    CQelUtility utility;
    utility.BaseConstructL();
    COwner owner;
    // Made after the owner and the utility, because it holds on to both and has to go before them.
    std::unique_ptr<CNullCom> sink(CNullCom::NewL(&owner, &utility));
    EXPECT_EQ(utility.GetHandler(CNullCom::KComId), sink.get());
    CMediaData unit;
    sink->Write(&unit);
    // A null unit is reported like a real one, hence two messages below.
    sink->Write(nullptr);
    ASSERT_EQ(owner.iSeen.size(), 2u);
    EXPECT_EQ(owner.iSeen[0], std::make_pair(TInt(CNullCom::ENullComUnit), CNullCom::KComId));
    // Destroying the sink must take it out of the registry, or the utility would return a dangling
    // pointer.
    sink.reset();
    EXPECT_EQ(utility.GetHandler(CNullCom::KComId), nullptr);
}

} // namespace
