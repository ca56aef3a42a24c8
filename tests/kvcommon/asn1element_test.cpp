/*
 * Checks the ASN.1 element classes from the value side and from the tree side. The value tests set
 * a number, a flag word or text on a typed element, read the content octets back and compare them
 * with hex written by hand. The tree tests build or decode a sequence, change it through its child
 * operations and compare the whole encoding afterwards. They depend on ownership: a parent owns
 * the children it accepts, while an element that is removed, or replaced by retagging, belongs to
 * the caller again and goes into a holder.
 */
#include <gtest/gtest.h>

#include <climits>

#include "allocfail.h"
#include "asn1testutil.h"
#include "kvcommon/asn1parser.h"
#include "kvcommon/asn1values.h"
#include "kvcommon/leave.h"

namespace {

using namespace asn1test;
using Held = THeldPtr<CASN1Prvok>;

// One element is reused for all values, so octets left over from a longer case would show up in
// the next one. Within the 32-bit range both setters must give the same octets.
TEST(ASN1Integer, MinimalTwosComplement)
{
    struct Case
    {
        TInt64 value;
        const char* octets;
    };
    // The sign is the top bit of the first octet. So 128 needs a leading 00, as 80 alone reads as
    // -128, and -129 needs FF 7F, as 7F alone reads as 127.
    const Case cases[] = {
        {0, "00"},          {127, "7F"},      {128, "00 80"},         {-1, "FF"},
        {-128, "80"},       {-129, "FF 7F"},  {255, "00 FF"},         {0x7FFFFFFF, "7F FF FF FF"},
        {INT32_MIN, "80 00 00 00"},           {INT64_MIN, "80 00 00 00 00 00 00 00"},
        {INT64_MAX, "7F FF FF FF FF FF FF FF"}, {0x100000000, "01 00 00 00 00"},
    };
    THeldPtr<CASN1UniInteger> integer(CASN1UniInteger::NewL());
    for (const Case& c : cases) {
        integer->SetInt64(c.value);
        // The temporary holder lives until the end of the full expression, which is long enough
        // for Of to read the buffer, and then frees it.
        EXPECT_EQ(Of(THeldPtr<CBufData>(integer->GetOctetsL()).get()), Hex(c.octets)) << c.value;
        EXPECT_EQ(integer->ContentLength(), integer->ValueLength());
        TInt64 back = 0;
        EXPECT_TRUE(integer->GetInt64(back));
        EXPECT_EQ(back, c.value);
        // The cast below would drop the high bits of a wider value: 0x100000000 would turn into 0.
        if (c.value >= INT32_MIN && c.value <= INT32_MAX) {
            integer->SetInt(TInt32(c.value));
            EXPECT_EQ(Of(THeldPtr<CBufData>(integer->GetOctetsL()).get()), Hex(c.octets));
        }
    }

    struct Read
    {
        const char* octets;
        TBool ok;
        TInt32 value;
    };
    // Reading accepts more than writing produces: FF FF is one octet longer than needed but still
    // gives -1. Five octets do not fit the 32-bit result and empty content holds no number, so
    // both are refused.
    for (const Read& r : {Read{"FF FF", true, -1}, Read{"00 FF", true, 255},
                          Read{"80", true, -128}, Read{"01 02 03 04 05", false, 0},
                          Read{"", false, 0}}) {
        const Bytes octets = Hex(r.octets);
        integer->SetOctetsL(octets.data(), TInt(octets.size()));
        // No row expects 99, so the refused rows also prove that GetInt writes 0 to its output
        // when it fails.
        TInt32 value = 99;
        EXPECT_EQ(integer->GetInt(value), r.ok) << r.octets;
        EXPECT_EQ(value, r.value) << r.octets;
    }
    integer->Reset();
    TInt32 none = 5;
    EXPECT_FALSE(integer->GetInt(none));
}

// Flag bit 0 is the first bit of the string, which is the top bit of the first data octet.
// Trailing zero bits are cut off, and the leading content octet counts the unused bits of the last
// octet.
TEST(ASN1BitString, FlagWordsAndChecks)
{
    struct Case
    {
        TUint32 flags;
        const char* content;
    };
    THeldPtr<CASN1UniBitString> bits(CASN1UniBitString::NewL());
    // 0x101 sets bits 0 and 8, giving 80 80 with seven bits unused. 0x80000000 sets bit 31, the
    // lowest bit of the fourth octet, so nothing is unused. Zero leaves the count octet alone.
    for (const Case& c : {Case{1, "07 80"}, Case{0x101, "07 80 80"}, Case{0xFF, "00 FF"},
                          Case{0, "00"}, Case{0x80000000, "00 00 00 00 01"}}) {
        ASSERT_TRUE(bits->SetBitsL(c.flags));
        EXPECT_EQ(Of(THeldPtr<CBufData>(bits->GetOctetsL()).get()), Hex(c.content)) << c.flags;
        TUint32 word = 0;
        TInt unused = -1;
        ASSERT_TRUE(bits->GetBitsAsInt(word, unused));
        EXPECT_EQ(word, c.flags);
        EXPECT_EQ(unused, Hex(c.content)[0]);
    }

    // With three unused bits the low three must be zero: 0F ends in 111 and is refused, while 08
    // ends in 000 and is accepted further down.
    const TUint8 bad[] = {0x0F};
    ASSERT_TRUE(bits->SetBitsL(1));
    EXPECT_FALSE(bits->SetBitsL(bad, 1, 3)); // low three bits set
    // A refused call must keep the value set before it, here the flag word 1.
    EXPECT_EQ(Of(THeldPtr<CBufData>(bits->GetOctetsL()).get()), Hex("07 80"));
    // The last octet can have at most seven unused bits, so 8 is refused whatever the data holds.
    EXPECT_FALSE(bits->SetBitsL(bad, 1, 8));
    const TUint8 good[] = {0x08};
    EXPECT_TRUE(bits->SetBitsL(good, 1, 3));
    EXPECT_EQ(bits->UnusedBits(), 3);
    TInt unused = 0;
    THeldPtr<CBufData> octets(bits->GetBitsL(unused));
    EXPECT_EQ(Of(octets.get()), Bytes{0x08});
    EXPECT_EQ(unused, 3);

    // The first octet is the unused count, which leaves five data octets, or 40 bits, too many for
    // a 32-bit word.
    const Bytes five = Hex("00 01 02 03 04 05");
    bits->SetOctetsL(five.data(), TInt(five.size()));
    TUint32 word = 0;
    EXPECT_FALSE(bits->GetBitsAsInt(word, unused));
    // Passing length 1 keeps just the count octet. With no bits to hand out GetBitsL returns null,
    // and CheckValue gives 1.
    bits->SetOctetsL(five.data(), 1);
    EXPECT_EQ(bits->GetBitsL(unused), nullptr);
    EXPECT_EQ(bits->CheckValue(), 1);
}

TEST(ASN1Values, BooleanAndTimeNumbers)
{
    THeldPtr<CASN1UniBoolean> flag(CASN1UniBoolean::NewL());
    EXPECT_FALSE(flag->GetBool());
    EXPECT_EQ(flag->CheckValue(), 0);
    flag->SetBool(true);
    EXPECT_TRUE(flag->GetBool());
    EXPECT_EQ(Encoding(*flag), Hex("01 01 FF"));
    flag->SetBool(false);
    EXPECT_EQ(Encoding(*flag), Hex("01 01 00"));

    THeldPtr<CASN1UniGeneralisedTime> time(CASN1UniGeneralisedTime::NewL());
    // Numbers are written as four digits with leading zeros. 9993 is the largest one accepted;
    // 9994 and negative numbers give null.
    EXPECT_EQ(Of(THeldPtr<CBufData>(time->FormatNumberL(7)).get()), Hex("30 30 30 37"));
    EXPECT_EQ(Of(THeldPtr<CBufData>(time->FormatNumberL(9993)).get()), Hex("39 39 39 33"));
    EXPECT_EQ(time->FormatNumberL(9994), nullptr);
    EXPECT_EQ(time->FormatNumberL(-1), nullptr);

    TInt value = 0;
    TInt position = 0;
    EXPECT_FALSE(time->ReadNumber(value, position));
    const char text[] = "20260412X";
    time->SetValueL(reinterpret_cast<const TUint8*>(text), 9);
    // A successful read takes four digits and moves the position by four: 2026 from position 0,
    // then 0412, read as 412, from position 4.
    EXPECT_TRUE(time->ReadNumber(value, position));
    EXPECT_EQ(value, 2026);
    EXPECT_EQ(position, 4);
    EXPECT_TRUE(time->ReadNumber(value, position));
    EXPECT_EQ(value, 412);
    EXPECT_FALSE(time->ReadNumber(value, position)); // one octet left
    // Position 5 leaves four octets, but the last one is no digit. The failed read must not move
    // the position.
    position = 5;
    EXPECT_FALSE(time->ReadNumber(value, position)); // "412X"
    EXPECT_EQ(position, 5);
}

TEST(ASN1Tree, ChildOperations)
{
    Held sequence(CASN1UniSequence::NewL());
    TInt error = 0;
    EXPECT_EQ(sequence->Child(0, error), nullptr);
    EXPECT_EQ(error, KErrASN1ChildIndex);

    // Raw pointers are enough here because the sequence owns each element once its add succeeds.
    // They stay usable for comparisons while the sequence holds them.
    auto* first = CASN1UniInteger::NewL();
    first->SetInt(1);
    auto* second = CASN1UniInteger::NewL();
    second->SetInt(2);
    auto* octets = CASN1UniOctetString::NewL();
    ASSERT_TRUE(sequence->AddChildL(first));
    ASSERT_TRUE(sequence->AddChildL(second));
    // Index 1 puts the empty octet string between the integers, so the content is 3 + 2 + 3 = 8
    // octets.
    ASSERT_TRUE(sequence->InsertChildL(octets, 1));
    EXPECT_FALSE(sequence->AddChildL(second)); // already a child
    EXPECT_EQ(sequence->ChildCount(), 3);
    EXPECT_EQ(Encoding(*sequence), Hex("30 08 02 01 01 04 00 02 01 02"));

    // With three children the valid indexes are 0 to 2; these are the nearest ones outside on
    // either side.
    for (TInt index : {-1, 3}) {
        EXPECT_EQ(sequence->Child(index, error), nullptr);
        EXPECT_EQ(error, KErrASN1ChildIndex);
    }
    EXPECT_EQ(sequence->Child(1, error), octets);
    EXPECT_EQ(error, KErrNone);
    EXPECT_EQ(sequence->Child(2), second);
    EXPECT_EQ(sequence->Child(3), nullptr);
    EXPECT_EQ(octets->Parent(), sequence.get());
    // Both the kind and the position must match. ChildAtL turns a mismatch into a leave with the
    // code the caller passed in.
    EXPECT_EQ(sequence->ChildAt(eUniOctetString, 1), octets);
    EXPECT_EQ(sequence->ChildAt(eUniInteger, 1), nullptr);
    EXPECT_EQ(TrapLeave([&] { sequence->ChildAtL(eUniInteger, 1, -77); }), -77);

    // The last match wins.
    EXPECT_EQ(sequence->FindChildByTagL(KASN1Universal, false, 2, eUniInteger), second);
    EXPECT_EQ(sequence->FindChildL(eUniInteger), second);
    EXPECT_EQ(sequence->FindChildL(eUniBoolean), nullptr);
    EXPECT_EQ(sequence->FindChildL(eCommon), nullptr);

    // Primitive elements refuse the children operations.
    EXPECT_EQ(first->ChildrenL(), nullptr);
    EXPECT_EQ(first->ChildCount(), 0);
    EXPECT_EQ(first->Child(0, error), nullptr);
    EXPECT_EQ(error, KErrASN1Malformed);
    // A refused add does not take ownership, so the holder still has to free this element.
    Held spare(CASN1UniInteger::NewL());
    EXPECT_FALSE(first->AddChildL(spare.get()));
    EXPECT_EQ(first->FindChildL(eUniInteger), nullptr);

    // A constructed element refuses a value.
    const TUint8 byte = 1;
    EXPECT_FALSE(sequence->SetValueL(&byte, 1));
    EXPECT_EQ(sequence->ChildCount(), 3);

    // Removal passes ownership back to the caller, hence the holder. A second removal finds no
    // such child and leaves the sequence alone.
    EXPECT_TRUE(sequence->RemoveChildL(octets));
    Held removed(octets);
    EXPECT_EQ(octets->Parent(), nullptr);
    EXPECT_FALSE(sequence->RemoveChildL(octets));
    EXPECT_EQ(Encoding(*sequence), Hex("30 06 02 01 01 02 01 02"));
}

// Decoded children sit together until a level is listed or changed; the
// elements callers already hold stay the same ones throughout, whichever
// way the tree was decoded.
TEST(ASN1Tree, DecodedLevelsChangeAsBuiltOnes)
{
    const Bytes octets = Hex("30 0E 02 01 01 02 01 02 02 01 03 30 03 02 01 05");
    for (const TBool deep : {true, false}) {
        Held root(CASN1Parser::DecodeL(octets.data(), TInt(octets.size()), deep));
        ASSERT_NE(root, nullptr);
        // These pointers are taken before the level is listed, so the comparisons below show
        // whether listing replaces any element.
        CASN1Prvok* held[4];
        for (TInt i = 0; i < 4; ++i)
            held[i] = root->Child(i);
        CQelList* list = root->ChildrenL();
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->Count(), 4);
        for (TInt i = 0; i < 4; ++i) {
            EXPECT_EQ(list->AtNoMove(i), held[i]) << deep;
            EXPECT_EQ(root->Child(i), held[i]) << deep;
        }

        // The holder gives the element up after the insert has succeeded; if the assertion ends
        // the test early, the element is still freed.
        THeldPtr<CASN1UniInteger> added(CASN1UniInteger::NewL());
        added->SetInt(9);
        ASSERT_TRUE(root->InsertChildL(added.get(), 1));
        EXPECT_EQ(root->Child(1), added.release());
        EXPECT_EQ(root->Child(2), held[1]);
        ASSERT_TRUE(root->RemoveChildL(held[1]));
        Held removed(held[1]);
        // After the insert and the removal, held[2] is at index 2 again. The retagged element
        // takes over that place, and the replaced one becomes the caller's to free.
        CASN1Prvok* retagged = CASN1Prvok::RetagL(held[2], KASN1ContextSpecific, 4);
        Held old(held[2]);
        EXPECT_EQ(root->Child(2), retagged);
        EXPECT_EQ(Encoding(*root), Hex("30 0E 02 01 01 02 01 09 84 01 03 30 03 02 01 05"))
            << deep;

        // A value set on a decoded constructed element stands for its
        // children, which it gives when next asked for.
        const Bytes content = Hex("04 01 41");
        held[3]->SetOctetsL(content.data(), TInt(content.size()));
        EXPECT_EQ(Encoding(*root), Hex("30 0E 02 01 01 02 01 09 84 01 03 30 03 04 01 41"))
            << deep;
        ASSERT_EQ(held[3]->ChildCount(), 1);
        EXPECT_EQ(held[3]->Child(0)->Kind(), eUniOctetString);

        // What was taken out outlives the tree it came from.
        root.reset();
        EXPECT_EQ(Encoding(*removed), Hex("02 01 02"));
        EXPECT_EQ(Encoding(*old), Hex("02 01 03"));
    }
}

TEST(ASN1Tree, RetagMovesChildrenAndValue)
{
    const Bytes octets = Hex("30 08 30 03 02 01 05 04 01 AA");
    Held root(CASN1Parser::DecodeL(octets.data(), TInt(octets.size()), false));
    ASSERT_NE(root, nullptr);
    TInt error = 0;
    CASN1Prvok* inner = root->Child(0, error);
    // Tag 109 is above 30, so it needs the two-octet identifier 7F 6D. The content of the root
    // grows from 8 to 9 octets.
    CASN1Prvok* retagged = CASN1Prvok::RetagL(inner, KASN1Application, 109); // eAppInvitedListC
    ASSERT_NE(retagged, nullptr);
    Held old(inner);
    // The children moved to the new element, so the old one is left empty and without a parent.
    // The primitive value below behaves differently and stays readable in the old element.
    EXPECT_EQ(old->ChildCount(), 0);
    EXPECT_EQ(old->Parent(), nullptr);
    EXPECT_EQ(retagged->Kind(), eAppInvitedListC);
    EXPECT_EQ(retagged->Parent(), root.get());
    EXPECT_EQ(root->Child(0, error), retagged);
    EXPECT_EQ(Encoding(*root), Hex("30 09 7F 6D 03 02 01 05 04 01 AA"));

    CASN1Prvok* value = root->Child(1, error);
    CASN1Prvok* text = CASN1Prvok::RetagL(value, KASN1Application, 100); // eAppFrom
    Held oldValue(value);
    EXPECT_EQ(text->Kind(), eAppFrom);
    EXPECT_EQ(Encoding(*root), Hex("30 0A 7F 6D 03 02 01 05 5F 64 01 AA"));
    EXPECT_EQ(Encoding(*oldValue), Hex("04 01 AA")); // a copy was taken

    // SetTagL keeps form and kind.
    text->SetTagL(KASN1ContextSpecific, 3);
    EXPECT_EQ(text->Kind(), eAppFrom);
    EXPECT_EQ(Encoding(*text), Hex("83 01 AA"));
}

TEST(ASN1Tree, CloneAndRelease)
{
    // The outer sequence uses the indefinite length 80 and ends with 00 00. A clone must keep that
    // form to encode to the same octets.
    const Bytes octets = Hex("30 80 31 03 02 01 05 0C 02 68 69 00 00");
    Held root(CASN1Parser::DecodeL(octets.data(), TInt(octets.size()), true));
    ASSERT_NE(root, nullptr);
    Held copy(root->CloneL());
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy.get(), root.get());
    EXPECT_EQ(Encoding(*copy), octets);
    EXPECT_TRUE(CASN1Prvok::IsEqualTree(root.get(), copy.get(), 1));
    Held other(copy->CloneOrLeaveL());
    EXPECT_EQ(Encoding(*other), octets);

    // Reset takes away what CloneL needs. CloneL reports this with null, CloneOrLeaveL with a
    // leave.
    Held untagged(CASN1UniInteger::NewL());
    untagged->Reset();
    EXPECT_EQ(untagged->CloneL(), nullptr);
    EXPECT_EQ(TrapLeave([&] { untagged->CloneOrLeaveL(); }), KErrCleanupNullItem);

    // Releasing a decoded root frees the whole tree (the leak checker of the
    // sanitizer build sees the rest).
    const long before = kvtest::LiveBlocks();
    CASN1Prvok* tree = CASN1Parser::DecodeL(octets.data(), TInt(octets.size()), true);
    // This shows that the counter sees the blocks of the tree; without it the equality after
    // Release could hold for no reason.
    EXPECT_GT(kvtest::LiveBlocks(), before);
    tree->Release();
    EXPECT_EQ(kvtest::LiveBlocks(), before);
}

} // namespace
