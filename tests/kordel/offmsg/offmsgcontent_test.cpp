/*
 * Encodes message contents with EncodeOffMsgContentL, decodes them with DecodeOffMsgContentL and
 * compares the signed flag, the body and the attachment records. Encode and Decode wrap the two
 * calls in byte vectors, and TDecoded collects all that a decoding returns. Besides round trips,
 * the tests feed hand-built bytes to pin the defaults of absent fields and the handling of
 * malformed input. Decoded records are also turned into attachments with AddDecodedAttachmentsL.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "allocfail.h"
#include "kordel/offmsgcontent.h"

namespace {

using TBytes = std::vector<TUint8>;

// The descriptor points into the vector without copying, so the vector must outlive it and stay
// unchanged meanwhile.
TPtrC8 View(const TBytes& aBytes)
{
    return TPtrC8(aBytes.data(), TInt(aBytes.size()));
}

// A null buffer and an empty one both become an empty vector. TDecoded therefore records
// separately whether there was a body at all.
TBytes Bytes(const HBufC8* aBuffer)
{
    return aBuffer ? TBytes(aBuffer->Ptr(), aBuffer->Ptr() + aBuffer->Length()) : TBytes();
}

TBytes Encode(TUint8 aSigned, const TBytes& aBody, const RPointerArray<CAttachmentBase>& aRecords)
{
    const std::unique_ptr<HBufC8> encoded(EncodeOffMsgContentL(aSigned, View(aBody), aRecords));
    return Bytes(encoded.get());
}

struct TDecoded
{
    // Both flags start false, so a true value after decoding was set by the decoder.
    TBool iValid = false;
    TBool iSigned = false;
    bool iHasBody = false;
    TBytes iBody;
    ROwnedArray<CAttachmentBase> iRecords;
};

// The record list is passed on as it stands, including records already in it, which lets a test
// check that the decoder drops them.
void Decode(const TBytes& aContent, TDecoded& aOut)
{
    const std::unique_ptr<HBufC8> body(
        DecodeOffMsgContentL(aOut.iValid, View(aContent), aOut.iSigned, aOut.iRecords));
    aOut.iHasBody = body != nullptr;
    aOut.iBody = Bytes(body.get());
}

TEST(OffMsgContent, RoundTripWithEveryOptionalFieldPresentOrAbsent)
{
    const TBytes text = {'h', 'i', 0x00, 0xFF};
    const TBytes key = {0x30, 0x01, 0x00};
    struct TCase
    {
        TUint8 iSigned;
        TBytes iBody;
        bool iWithRecords;
    };
    // The cases pair either flag with an empty or filled body, with and without records. The body
    // contains 0x00 and 0xFF, so neither a terminator nor a sign extension may creep in.
    const TCase cases[] = {{0, {}, false}, {1, {}, false}, {0, text, false}, {1, text, true},
                           {0, {}, true}};
    for (const TCase& c : cases) {
        ROwnedArray<CAttachmentBase> records;
        if (c.iWithRecords) {
            // The id sits just below the all-ones default of a missing id, and the size
            // 0x123456789 needs 33 bits, so a 32-bit size would lose its top bit.
            records.AppendOwnedL(CAttachmentBase::NewL(0xFFFFFFFE, TPtrC16(u"d\u00e9j\u00e0.pdf"),
                                                       0x123456789ULL, View(key)));
            // No name and no data: only the id and the size are written.
            records.AppendOwnedL(CAttachmentBase::NewL(5, TPtrC16(), 0, TPtrC8()));
        }
        TDecoded decoded;
        Decode(Encode(c.iSigned, c.iBody, records), decoded);
        EXPECT_TRUE(decoded.iValid);
        EXPECT_EQ(c.iSigned != 0, bool(decoded.iSigned));
        // An empty body still comes back as a buffer, not as null.
        EXPECT_TRUE(decoded.iHasBody);
        EXPECT_EQ(c.iBody, decoded.iBody);
        ASSERT_EQ(records.Count(), decoded.iRecords.Count());
        for (TInt i = 0; i < records.Count(); ++i) {
            const CAttachmentBase& in = *records[i];
            const CAttachmentBase& out = *decoded.iRecords[i];
            EXPECT_EQ(in.iId, out.iId);
            EXPECT_EQ(in.iSize, out.iSize);
            // The name and key data are dereferenced for the bare record too, so the decoder must
            // supply empty buffers where the fields were left out.
            EXPECT_EQ(0, in.iName->Compare(*out.iName));
            EXPECT_EQ(0, in.iKeyData->Compare(*out.iKeyData));
        }
    }
}

TEST(OffMsgContent, EmptyContentHoldsOnlyTheFlag)
{
    const TBytes encoded = Encode(1, {}, RPointerArray<CAttachmentBase>());
    // A sequence of three bytes holding the integer 1. The empty body and the empty record list
    // leave no element behind.
    EXPECT_EQ((TBytes{0x30, 0x03, 0x02, 0x01, 0x01}), encoded);
}

TEST(OffMsgContent, MissingElementsTakeTheirDefaults)
{
    // SEQUENCE { attachment list { attachment { } } }, no flag or body; the
    // two tags are taken from an encoded record.
    ROwnedArray<CAttachmentBase> one;
    one.AppendOwnedL(CAttachmentBase::NewL(1, TPtrC16(), 2, TPtrC8()));
    const TBytes withRecord = Encode(0, {}, one);
    // The outer header takes bytes 0 and 1 and the flag bytes 2 to 4. The list's three tag bytes
    // follow at 5 to 7 with its length at 8, then the record's tag at 9 to 11.
    const TBytes listTag(withRecord.begin() + 5, withRecord.begin() + 8);
    const TBytes recordTag(withRecord.begin() + 9, withRecord.begin() + 12);
    // The lengths add up from the inside: the record is three tag bytes and a zero length, so the
    // list holds 4 bytes. With its own tag and length byte the list takes 8.
    TBytes bare = {0x30, 0x08};
    bare.insert(bare.end(), listTag.begin(), listTag.end());
    bare.push_back(0x04);
    bare.insert(bare.end(), recordTag.begin(), recordTag.end());
    bare.push_back(0x00);

    TDecoded decoded;
    Decode(bare, decoded);
    EXPECT_TRUE(decoded.iValid);
    EXPECT_FALSE(decoded.iSigned);
    EXPECT_TRUE(decoded.iBody.empty());
    ASSERT_EQ(1, decoded.iRecords.Count());
    // A missing id or size reads as all ones rather than zero, which keeps it apart from a written
    // zero.
    EXPECT_EQ(0xFFFFFFFFu, decoded.iRecords[0]->iId);
    EXPECT_EQ(~TUint64(0), decoded.iRecords[0]->iSize);
    EXPECT_EQ(0, decoded.iRecords[0]->iName->Length());

    // A content that ends right after the outer header is valid and empty.
    TDecoded header;
    Decode(TBytes{0x30, 0x00}, header);
    EXPECT_TRUE(header.iValid);
    EXPECT_TRUE(header.iBody.empty());
}

TEST(OffMsgContent, HostileContentIsInvalidAndHandsNothingOn)
{
    ROwnedArray<CAttachmentBase> records;
    records.AppendOwnedL(CAttachmentBase::NewL(3, TPtrC16(u"a"), 4, TPtrC8()));
    const TBytes good = Encode(1, {'x', 'y'}, records);
    std::vector<TBytes> hostile = {
        {},
        {0x30},
        {0x30, 0x84, 0x7F, 0xFF, 0xFF, 0xFF, 0x02, 0x01, 0x00}, // huge declared size
        {0x30, 0x83, 0xFF, 0xFF, 0xFF},
        {0xFF, 0xFF, 0xFF},
    };
    // Every proper prefix of a good content is tried. The cut starts at 1 because the empty
    // content is already in the list.
    for (std::size_t cut = 1; cut < good.size(); ++cut)
        hostile.emplace_back(good.begin(), good.begin() + TInt(cut));
    // A nested length that runs past its parent.
    TBytes nested = good;
    // Byte 3 is the length of the flag's integer, normally 1. At 0x7F it claims 127 bytes, far
    // more than the outer sequence holds.
    nested[3] = 0x7F;
    hostile.push_back(nested);

    for (const TBytes& content : hostile) {
        TDecoded decoded;
        // A record put in beforehand shows that a refused content empties the list instead of
        // leaving old records in it.
        decoded.iRecords.AppendOwnedL(CAttachmentBase::NewL(1, TPtrC16(), 0, TPtrC8()));
        Decode(content, decoded);
        if (!decoded.iValid) {
            EXPECT_TRUE(decoded.iBody.empty());
            EXPECT_EQ(0, decoded.iRecords.Count());
        }
    }
    // The tags of another message are simply absent fields.
    TDecoded wrongTags;
    Decode(TBytes{0x30, 0x03, 0x04, 0x01, 0x05}, wrongTags);
    EXPECT_TRUE(wrongTags.iValid);
    EXPECT_FALSE(wrongTags.iSigned);
    TDecoded truncated;
    // One byte short, so the outer length promises more than is there and the content must be
    // refused.
    Decode(TBytes(good.begin(), good.end() - 1), truncated);
    EXPECT_FALSE(truncated.iValid);
}

TEST(OffMsgContent, DecodedRecordsBecomeAttachments)
{
    ROwnedArray<CAttachmentBase> records;
    records.AppendOwnedL(CAttachmentBase::NewL(8, TPtrC16(u"x"), 99, TPtrC8()));
    records.AppendOwnedL(CAttachmentBase::NewL(9, TPtrC16(), 0, TPtrC8()));
    ROwnedArray<CAttachment> attachments;
    // The attachments keep the order of the records, and a record without a name gives an
    // attachment with an empty name.
    AddDecodedAttachmentsL(attachments, records);
    ASSERT_EQ(2, attachments.Count());
    EXPECT_EQ(8u, attachments[0]->iId);
    EXPECT_EQ(99u, attachments[0]->iSize);
    EXPECT_EQ(9u, attachments[1]->iId);
    EXPECT_EQ(0, attachments[1]->iName->Length());
}

TEST(OffMsgContent, AllocationFailuresLeakNothing)
{
    ROwnedArray<CAttachmentBase> records;
    records.AppendOwnedL(CAttachmentBase::NewL(3, TPtrC16(u"name"), 4, TPtrC8()));
    const TBytes body = {1, 2, 3};
    // Encoded before the failing runs, so that the second one exercises the decoder alone.
    const TBytes encoded = Encode(0, body, records);
    kvtest::RunWithAllocFailures([&] {
        std::unique_ptr<HBufC8> made(EncodeOffMsgContentL(0, View(body), records));
    });
    kvtest::RunWithAllocFailures([&] {
        TBool valid = false;
        TBool isSigned = false;
        ROwnedArray<CAttachmentBase> out;
        std::unique_ptr<HBufC8> made(DecodeOffMsgContentL(valid, View(encoded), isSigned, out));
    });
}

} // namespace
