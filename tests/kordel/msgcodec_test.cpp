/*
 * Writes messages with TASN1MsgCodec, reads them back with a second codec, and feeds the reader
 * damaged input. WriteSample builds the shared message and Encode turns it into bytes, which the
 * round trip, truncation, damage and allocation tests start from. Writing needs CreateRootL, then
 * BeginMessageL, then the fields, with a Close for each opened level. Reading needs ParseL and
 * EnterMessage before any field is asked for. Content is decoded only when it is walked, so a bad
 * message can pass ParseL and leave later.
 */
#include "kordel/msgcodec.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "allocfail.h"
#include "kvcommon/asn1kinds.h"
#include "kvcommon/kvstring.h"
#include "kvcommon/leave.h"
#include "tardel/base.h"

namespace {

// An outer message with nested records, as offline-message content is.
constexpr TInt32 KMessage = eAppRegisterReq;
constexpr TInt32 KRecord = eAppRegisterCnf;
// Contains a zero and a 0xFF octet, so code that treated the data as text would fail the
// comparison.
const TUint8 KData[] = {0x00, 0x01, 0xFF};

std::vector<TUint8> Encode(TASN1MsgCodec& aCodec)
{
    CBufData* encoded = nullptr;
    EXPECT_TRUE(aCodec.Root()->EncodeL(encoded));
    // EncodeL hands over a new buffer; the owner frees it once the bytes have been copied into the
    // vector.
    std::unique_ptr<CBufData> owner(encoded);
    return std::vector<TUint8>(encoded->Ptr(), encoded->Ptr() + encoded->Length());
}

TPtrC8 View(const std::vector<TUint8>& aBytes)
{
    // Only a view: the vector must live as long as the result is in use.
    return TPtrC8(aBytes.data(), TInt(aBytes.size()));
}

std::vector<TUint8> WriteSample()
{
    TASN1MsgCodec writer;
    writer.CreateRootL();
    writer.BeginMessageL(KMessage);
    writer.AddIntL(eAppFileId, -1);
    // The low half comes first, so this is the value 0x0123456789ABCDEF that the reader expects.
    writer.AddInt64L(eAppFileSize, 0x89ABCDEF, 0x01234567);
    // Holds letters beyond ASCII and a surrogate pair, so the text has to survive conversion of a
    // character that takes two UTF-16 units.
    writer.AddTextL(eAppFileName, TPtrC16(u"r\u00e9sum\u00e9 \xD83D\xDE00.txt"));
    writer.AddOctetsL(eAppAttachmentEnvelopeData, TPtrC8(KData, 3));
    writer.AddTextL(eAppOffMsgText, TPtrC16());            // not written
    writer.AddOctetsL(eAppOffMsgOriginator, TPtrC8());     // not written
    writer.OpenL(eAppAttachmentList);
    for (TInt32 id = 1; id <= 3; ++id) {
        writer.OpenL(KRecord);
        writer.AddIntL(eAppFileId, id);
        writer.Close();
    }
    // Closes the attachment list; the next call closes the message and brings the depth back to 0.
    writer.Close();
    writer.Close();
    EXPECT_EQ(0, writer.Depth());
    return Encode(writer);
}

TEST(MsgCodec, WriterAndReaderRoundTrip)
{
    const std::vector<TUint8> encoded = WriteSample();
    TASN1MsgCodec reader;
    ASSERT_TRUE(reader.ParseL(View(encoded)));
    ASSERT_TRUE(reader.EnterMessage());
    // File id, size, name, envelope data and the attachment list. The two empty fields were not
    // written and do not count.
    EXPECT_EQ(5, reader.ChildCount());
    EXPECT_EQ(-1, reader.GetInt(eAppFileId, 7));
    EXPECT_EQ(0x0123456789ABCDEFll, reader.GetInt64(eAppFileSize, 0, 0));
    std::unique_ptr<HBufC16> name(reader.GetTextL(eAppFileName, TPtrC16(u"none")));
    EXPECT_EQ(0, name->Compare(TPtrC16(u"r\u00e9sum\u00e9 \xD83D\xDE00.txt")));
    std::unique_ptr<HBufC8> data(reader.GetOctetsL(eAppAttachmentEnvelopeData, TPtrC8()));
    EXPECT_EQ(0, data->Compare(TPtrC8(KData, 3)));

    // Absent fields, empty ones included, give the defaults.
    std::unique_ptr<HBufC16> text(reader.GetTextL(eAppOffMsgText, TPtrC16(u"default")));
    EXPECT_EQ(0, text->Compare(TPtrC16(u"default")));
    std::unique_ptr<HBufC8> octets(reader.GetOctetsL(eAppOffMsgOriginator, TPtrC8("d")));
    EXPECT_EQ(0, octets->Compare(TPtrC8("d")));
    EXPECT_EQ(42, reader.GetInt(eAppOffMsgVersion, 42));
    // Both halves of the default are all ones, which together make the 64-bit value -1.
    EXPECT_EQ(-1, reader.GetInt64(eAppOffMsgVersion, 0xFFFFFFFF, 0xFFFFFFFF));
    // A failed EnterL leaves the position alone, so the next EnterL still searches the message and
    // no Close is due.
    EXPECT_FALSE(reader.EnterL(eAppInvitedListC));

    ASSERT_TRUE(reader.EnterL(eAppAttachmentList));
    ASSERT_EQ(3, reader.ChildCount());
    for (TInt i = 0; i < 3; ++i) {
        ASSERT_TRUE(reader.EnterNth(i));
        EXPECT_EQ(i + 1, reader.GetInt(eAppFileId, 0));
        EXPECT_EQ(0, reader.ChildCount() - 1);
        // Returns to the list; without it the next EnterNth would look inside the record.
        reader.Close();
    }
    EXPECT_FALSE(reader.EnterNth(3));
    // Of three children of one kind, the last one is found by kind.
    ASSERT_TRUE(reader.EnterL(KRecord));
    EXPECT_EQ(3, reader.GetInt(eAppFileId, 0));
    // Three levels are open here, record, list and message, hence three calls to Close.
    reader.Close();
    reader.Close();
    reader.Close();
    EXPECT_EQ(0, reader.Depth());
}

TEST(MsgCodec, IntegersUseMinimalContentAndFourOctetLimit)
{
    struct TCase
    {
        TUint32 iLow;
        TUint32 iHigh;
        // Expected number of content octets. 0x80000000 needs five because its top bit would
        // otherwise read as a minus sign, so a zero octet goes in front.
        TInt iOctets;
        bool iFitsInt;
    } cases[] = {
        {0xFFFFFFFF, 0xFFFFFFFF, 1, true}, // -1: the single octet FF
        {0, 0, 1, true},
        {0x7FFFFFFF, 0, 4, true},
        {0x80000000, 0, 5, false},           // 00 80 00 00 00
        {0x80000000, 0xFFFFFFFF, 4, true},   // INT32_MIN
        {0, 1, 5, false},
    };
    for (const auto& c : cases) {
        TASN1MsgCodec writer;
        writer.CreateRootL();
        writer.BeginMessageL(KMessage);
        writer.AddInt64L(eAppFileSize, c.iLow, c.iHigh);
        const std::vector<TUint8> encoded = Encode(writer);
        // Outer tag and length, inner tag (three octets) and length, content.
        ASSERT_GE(encoded.size(), 2u);
        // Six octets are headers, two outside and four inside. For 0x7FFFFFFF the message has ten
        // octets, which leaves four.
        EXPECT_EQ(size_t(c.iOctets), encoded.size() - 2 - 4) << c.iLow;

        TASN1MsgCodec reader;
        ASSERT_TRUE(reader.ParseL(View(encoded)));
        ASSERT_TRUE(reader.EnterMessage());
        const TInt64 value = TInt64((TUint64(c.iHigh) << 32) | c.iLow);
        // The defaults 1 and 2 form a value that none of the cases has, so a failed read cannot
        // pass for a good one.
        EXPECT_EQ(value, reader.GetInt64(eAppFileSize, 1, 2));
        // Content of five octets does not fit GetInt, which then gives the default 99 and not a
        // cut-off value.
        EXPECT_EQ(c.iFitsInt ? TInt32(value) : 99, reader.GetInt(eAppFileSize, 99)) << c.iLow;
    }
    TASN1MsgCodec writer;
    writer.CreateRootL();
    writer.BeginMessageL(KMessage);
    writer.AddIntL(eAppFileId, -1);
    const std::vector<TUint8> encoded = Encode(writer);
    EXPECT_EQ(0xFF, encoded.back());
}

TEST(MsgCodec, EmptyAndBrokenInput)
{
    TASN1MsgCodec fresh;
    // Without a message the count is -1, which keeps it apart from a message with no children.
    EXPECT_EQ(-1, fresh.ChildCount());
    EXPECT_FALSE(fresh.EnterMessage());
    EXPECT_FALSE(fresh.EnterL(KRecord));
    EXPECT_FALSE(fresh.EnterNth(0));
    EXPECT_EQ(5, fresh.GetInt(eAppFileId, 5));
    // Closing with nothing open has no effect, and the depth stays -1.
    fresh.Close();
    EXPECT_EQ(-1, fresh.Depth());

    std::vector<TUint8> encoded = WriteSample();
    // Half the octets are gone while the outer length still claims them all, so ParseL itself
    // refuses and no root remains.
    encoded.resize(encoded.size() / 2);
    TASN1MsgCodec truncated;
    EXPECT_FALSE(truncated.ParseL(View(encoded)));
    EXPECT_EQ(nullptr, truncated.Root());
    EXPECT_FALSE(truncated.EnterMessage());

    // The outer element is whole, its child claims more than there is: the
    // content is decoded only when walked, and then it fails.
    const std::vector<TUint8> bad = {0x30, 0x03, 0x02, 0x05, 0x00};
    TASN1MsgCodec lazy;
    // The outer 0x30 0x03 matches the three octets that follow, so parsing succeeds. Inside, 0x02
    // 0x05 claims five content octets where only one is left.
    ASSERT_TRUE(lazy.ParseL(View(bad)));
    ASSERT_TRUE(lazy.EnterMessage());
    EXPECT_EQ(KErrASN1Malformed, TrapLeave([&] { lazy.ChildCount(); }));
    // The failed decoding is reported again on each access, not just on the first.
    EXPECT_EQ(KErrASN1Malformed, TrapLeave([&] { lazy.EnterNth(0); }));
    EXPECT_EQ(KErrASN1Malformed, TrapLeave([&] { lazy.GetInt(eUniInteger, 0); }));
}

// Walks every element the way a message decoder does, reading each kind.
void Walk(TASN1MsgCodec& aReader, TInt aLevel)
{
    // Is -1 when there is nothing to count, and the loop below then does not run.
    const TInt count = aReader.ChildCount();
    // The getters return buffers that the caller owns, so the results are deleted at once; only
    // the decoding matters here.
    delete aReader.GetTextL(eAppFileName, TPtrC16());
    delete aReader.GetOctetsL(eAppAttachmentEnvelopeData, TPtrC8());
    aReader.GetInt(eAppFileId, 0);
    aReader.GetInt64(eAppFileSize, 0, 0);
    // Limits the recursion: starting at level 0, the deepest call is level 8 and enters nothing
    // further.
    for (TInt i = 0; i < count && aLevel < 8; ++i) {
        if (aReader.EnterNth(i)) {
            Walk(aReader, aLevel + 1);
            aReader.Close();
        }
    }
}

TEST(MsgCodec, ReaderSurvivesDamagedMessages)
{
    const std::vector<TUint8> sample = WriteSample();
    // A fixed seed gives the same damage on each run, so a failing round can be repeated.
    std::mt19937 random(7);
    for (TInt round = 0; round < 2000; ++round) {
        std::vector<TUint8> damaged = sample;
        // Overwrites one to four octets at random places; the resize afterwards cuts off up to
        // three more at the end.
        for (TInt flips = 1 + TInt(random() % 4); flips > 0; --flips)
            damaged[random() % damaged.size()] = TUint8(random());
        damaged.resize(damaged.size() - random() % 4);
        TASN1MsgCodec reader;
        const TInt result = TrapLeave([&] {
            if (reader.ParseL(View(damaged)) && reader.EnterMessage())
                Walk(reader, 0);
        });
        // Damage may go unnoticed, for instance inside text, so success is accepted too. Any other
        // leave code fails the test.
        ASSERT_TRUE(result == KErrNone || result == KErrASN1Malformed ||
                    result == KErrASN1TooDeep)
            << result;
    }
}

TEST(MsgCodec, WriterRefusesMisuse)
{
    TASN1MsgCodec codec;
    // The order is enforced step by step: no message before CreateRootL, and no field before
    // BeginMessageL.
    EXPECT_EQ(KErrArgument, TrapLeave([&] { codec.BeginMessageL(KMessage); }));
    codec.CreateRootL();
    EXPECT_EQ(KErrArgument, TrapLeave([&] { codec.AddIntL(eAppFileId, 1); }));
    EXPECT_EQ(KErrArgument, TrapLeave([&] { codec.BeginMessageL(241); }));
    codec.BeginMessageL(KMessage);
    EXPECT_EQ(KErrArgument, TrapLeave([&] { codec.OpenL(-1); }));
    // Starting over releases the first message.
    codec.CreateRootL();
    // The new root is there but has no message beneath it, so BeginMessageL would have to come
    // next.
    EXPECT_EQ(nullptr, codec.Root()->Root());
}

TEST(MsgCodec, FailedAllocationLeavesNothing)
{
    // The writer is tested first. The sample for the reader is then encoded outside the harness,
    // so the second run meets failures in the reader alone.
    kvtest::RunWithAllocFailures([] { WriteSample(); });
    const std::vector<TUint8> encoded = WriteSample();
    kvtest::RunWithAllocFailures([&] {
        TASN1MsgCodec reader;
        if (!reader.ParseL(View(encoded)) || !reader.EnterMessage())
            return;
        delete reader.GetTextL(eAppFileName, TPtrC16());
        // Index 2 is the last of the three records, so the walk decodes the list and a record
        // inside it under failing allocations.
        if (reader.EnterL(eAppAttachmentList) && reader.EnterNth(2))
            reader.GetInt(eAppFileId, 0);
    });
}

} // namespace
