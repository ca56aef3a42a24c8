#include <gtest/gtest.h>

#include "allocfail.h"
#include "asn1testutil.h"
#include "kvcommon/asn1parser.h"
#include "kvcommon/asn1values.h"
#include "kvcommon/leave.h"

namespace {

using namespace asn1test;
using Held = THeldPtr<CASN1Prvok>;

Held Decode(const Bytes& aBytes, TBool aDeep = true)
{
    return Held(CASN1Parser::DecodeL(aBytes.data(), TInt(aBytes.size()), aDeep));
}

TEST(ASN1Tag, IdentifierOctets)
{
    struct Case
    {
        const char* octets;
        TBool ok;
        TInt32 tagClass;
        TBool constructed;
        TUint32 number;
        TInt length;
    };
    const Case cases[] = {
        {"02", true, KASN1Universal, false, 2, 1},
        {"30", true, KASN1Universal, true, 16, 1},
        {"1E", true, KASN1Universal, false, 30, 1},
        {"5F 81 5B", true, KASN1Application, false, 219, 3},
        {"7F 82 5B", true, KASN1Application, true, 347, 3},
        {"BF 1F", true, KASN1ContextSpecific, true, 31, 2},
        {"DF 8F FF FF FF 7F", true, KASN1Private, false, 0xFFFFFFFF, 6},
        // Five tag-number octets are the most, and the number must fit in
        // 32 bits: 2^32 + 2 is no INTEGER.
        {"1F 81 80 80 80 00", true, KASN1Universal, false, 0x10000000, 6},
        {"1F F1 80 80 80 00", false, 0, false, 0, 0},
        {"1F 90 80 80 80 02", false, 0, false, 0, 0},
        {"3F 9F FF FF FF 7F", false, 0, false, 0, 0},
        {"1F 81 80 80 80 80 00", false, 0, false, 0, 0},
        {"1F 81", false, 0, false, 0, 0},
        {"1F", false, 0, false, 0, 0},
        {"", false, 0, false, 0, 0},
    };
    for (const Case& c : cases) {
        const Bytes octets = Hex(c.octets);
        THeldPtr<CASN1TagData> tag(CASN1TagData::NewEmptyL());
        TInt length = 0;
        ASSERT_EQ(tag->DecodeL(octets.data(), TInt(octets.size()), length), c.ok) << c.octets;
        if (!c.ok)
            continue;
        EXPECT_EQ(tag->Class(), c.tagClass) << c.octets;
        EXPECT_EQ(tag->IsConstructed(), c.constructed) << c.octets;
        EXPECT_EQ(tag->Number(), c.number) << c.octets;
        EXPECT_EQ(length, c.length) << c.octets;
        // Written back with the fewest octets.
        THeldPtr<CBufData> out(CBufData::NewL(KASN1MaxTagLength));
        TInt position = 0;
        ASSERT_TRUE(tag->EncodeTag(*out, position));
        EXPECT_EQ(position, tag->TagLength());
        THeldPtr<CASN1TagData> again(CASN1TagData::NewEmptyL());
        TInt againLength = 0;
        ASSERT_TRUE(again->DecodeL(out->Ptr(), position, againLength));
        EXPECT_TRUE(again->Matches(*tag)) << c.octets;
    }
}

TEST(ASN1Tag, TagLengthSteps)
{
    struct Case
    {
        TUint32 number;
        TInt length;
    };
    for (const Case& c : {Case{0, 1}, Case{30, 1}, Case{31, 2}, Case{127, 2}, Case{128, 3},
                          Case{0x3FFF, 3}, Case{0x4000, 4}, Case{0x1FFFFF, 4}, Case{0x200000, 5},
                          Case{0xFFFFFFF, 5}, Case{0x10000000, 6}}) {
        THeldPtr<CASN1TagData> tag(CASN1TagData::NewL(KASN1ContextSpecific, false, c.number, eCommon));
        EXPECT_EQ(tag->TagLength(), c.length) << c.number;
        THeldPtr<CBufData> small(CBufData::NewL(c.length - 1));
        TInt position = 0;
        EXPECT_FALSE(tag->EncodeTag(*small, position)) << c.number;
        EXPECT_EQ(position, 0);
    }
}

TEST(ASN1Decode, LengthForms)
{
    struct Case
    {
        const char* octets;
        TBool ok;
        TInt content;
    };
    const Case cases[] = {
        {"02 01 07", true, 1},
        {"02 82 00 01 07", true, 1},     // long form, not minimal
        {"02 84 00 00 00 01 07", true, 1},
        {"02 85 00 00 00 00 01 07", false, 0}, // five length octets
        {"04 81", false, 0},                   // too few for the long form
        {"04 84 80 00 00 00", false, 0},       // 2^31 or more
        {"04 84 7F FF FF FF 00", false, 0},    // more than there is
        {"04 02 01", false, 0},
        {"04 00", true, 0},
        {"04", false, 0},
        {"04 80 41 42 00 00", true, 2},        // indefinite, primitive
        {"04 80 41 00 00 42 00 00", false, 0}, // ends at the first pair: trailing octets
        {"04 80 41 42 00", false, 0},          // no end-of-contents
    };
    for (const Case& c : cases) {
        const Bytes octets = Hex(c.octets);
        Held element = Decode(octets, true);
        ASSERT_EQ(element != nullptr, c.ok) << c.octets;
        if (element) {
            EXPECT_EQ(element->ContentLength(), c.content) << c.octets;
        }
    }

    THeldPtr<CASN1Parser> parser(CASN1Parser::NewL());
    const Bytes noEnd = Hex("30 80 02 01 05");
    EXPECT_FALSE(parser->ParseL(noEnd.data(), TInt(noEnd.size()), true, true));
    EXPECT_EQ(parser->Error(), KErrASN1NoEndOfContents);
    const Bytes fiveOctets = Hex("02 85 00 00 00 00 01 07");
    EXPECT_FALSE(parser->ParseL(fiveOctets.data(), TInt(fiveOctets.size()), true, true));
    EXPECT_EQ(parser->Error(), KErrASN1BadLength);
}

TEST(ASN1Decode, WholeAndPrefix)
{
    const Bytes octets = Hex("02 01 05 00");
    THeldPtr<CASN1Parser> parser(CASN1Parser::NewL());
    EXPECT_FALSE(parser->ParseL(octets.data(), TInt(octets.size()), true, false));
    EXPECT_EQ(parser->Root(), nullptr);
    EXPECT_TRUE(parser->ParseL(octets.data(), TInt(octets.size()), false, false));

    Held prefix(CASN1Parser::DecodePrefixL(octets.data(), TInt(octets.size()), false));
    ASSERT_NE(prefix, nullptr);
    TInt32 value = 0;
    ASSERT_EQ(prefix->Kind(), eUniInteger);
    EXPECT_TRUE(static_cast<CASN1UniInteger*>(prefix.get())->GetInt(value));
    EXPECT_EQ(value, 5);
    EXPECT_EQ(Decode(octets), nullptr);
    EXPECT_EQ(CASN1Parser::DecodeL(nullptr, 0, true), nullptr);
}

TEST(ASN1Decode, DeferredContent)
{
    // One octet that is no element: refused deep, kept raw when lazy.
    const Bytes raw = Hex("30 01 FF");
    EXPECT_EQ(Decode(raw, true), nullptr);
    Held lazy = Decode(raw, false);
    ASSERT_NE(lazy, nullptr);
    EXPECT_EQ(lazy->ValueLength(), 1);
    EXPECT_EQ(TrapLeave([&] { lazy->ChildrenL(); }), KErrASN1Malformed);
    // A failed deferred decoding leaves the element as it was.
    EXPECT_EQ(lazy->ValueLength(), 1);
    EXPECT_EQ(Encoding(*lazy), raw);
    TInt error = 0;
    EXPECT_EQ(lazy->Child(0, error), nullptr);
    EXPECT_EQ(error, KErrASN1Malformed);

    // Lazy decoding proceeds one level per walk.
    const Bytes nested = Hex("30 08 30 06 02 01 01 02 01 02");
    Held tree = Decode(nested, false);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->ValueLength(), 8);
    CASN1Prvok* inner = tree->Child(0, error);
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(tree->ValueLength(), 0);
    EXPECT_EQ(inner->ValueLength(), 6);
    const TInt path[] = {0, 1};
    CASN1Prvok* second = tree->ChildByPathL(path, 2);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->Parent(), inner);
    EXPECT_EQ(Of(THeldPtr<CBufData>(second->GetOctetsL()).get()), Bytes{0x02});
    const TInt outside[] = {0, 2};
    EXPECT_EQ(tree->ChildByPathL(outside, 2), nullptr);
    const TInt tooFar[] = {0, 0, 0};
    EXPECT_EQ(tree->ChildByPathL(tooFar, 3), nullptr);
    EXPECT_EQ(Encoding(*tree), nested);
}

TEST(ASN1Decode, IndefiniteForms)
{
    // Decoded deep and written again in the same form.
    const Bytes sequence = Hex("30 80 02 01 05 00 00");
    THeldPtr<CASN1Parser> parser(CASN1Parser::NewL());
    ASSERT_TRUE(parser->ParseL(sequence.data(), TInt(sequence.size()), true, true));
    CASN1Prvok* root = parser->Root();
    EXPECT_FALSE(root->IsDefinite());
    EXPECT_EQ(root->DecodedLength(), 7);
    EXPECT_EQ(root->ChildCount(), 1);
    CBufData* encoded = nullptr;
    ASSERT_TRUE(parser->EncodeL(encoded));
    EXPECT_EQ(Of(THeldPtr<CBufData>(encoded).get()), sequence);

    // The content ends at the end-of-contents after its last element, found
    // by the structure: nested indefinite elements, and zero octets inside
    // an element, end nothing.
    const struct
    {
        const char* iOctets;
        TInt iChildren;
    } nestings[] = {
        {"30 80 30 80 02 01 05 00 00 00 00", 1},
        {"30 80 04 02 00 00 00 00", 1},
        {"30 80 04 00 00 00", 1},
        {"30 80 30 03 02 01 00 05 00 00 00", 2},
        {"24 80 04 80 41 00 00 04 01 00 00 00", 2},
        {"30 80 31 80 30 80 00 00 00 00 02 01 00 00 00", 2},
    };
    for (const auto& nesting : nestings) {
        SCOPED_TRACE(nesting.iOctets);
        const Bytes octets = Hex(nesting.iOctets);
        for (const TBool deep : {true, false}) {
            ASSERT_TRUE(parser->ParseL(octets.data(), TInt(octets.size()), true, deep));
            EXPECT_EQ(parser->Root()->DecodedLength(), TInt(octets.size()));
            EXPECT_EQ(parser->Root()->ChildCount(), nesting.iChildren);
            ASSERT_TRUE(parser->EncodeL(encoded));
            EXPECT_EQ(Of(THeldPtr<CBufData>(encoded).get()), octets);
        }
    }
    Held inner = Decode(Hex("30 80 04 02 00 00 00 00"));
    ASSERT_NE(inner, nullptr);
    CASN1Prvok* octetString = inner->ChildAt(eUniOctetString, 0);
    ASSERT_NE(octetString, nullptr);
    EXPECT_EQ(Of(THeldPtr<CBufData>(octetString->GetOctetsL()).get()), Hex("00 00"));

    // Without an end-of-contents after the last element there is none.
    for (const char* open : {"30 80 30 80 02 01 05 00 00", "30 80 04 05 00 00 00 00",
                             "30 80 02 01 05 00"}) {
        const Bytes octets = Hex(open);
        EXPECT_FALSE(parser->ParseL(octets.data(), TInt(octets.size()), false, false)) << open;
        EXPECT_EQ(parser->Error(), KErrASN1NoEndOfContents) << open;
        EXPECT_EQ(parser->Root(), nullptr); // nothing half-decoded stays behind
    }
}

TEST(ASN1Decode, StrictValueChecks)
{
    struct Case
    {
        const char* octets;
        TBool strictOk;
    };
    const Case cases[] = {
        {"01 01 05", false}, {"01 01 FF", true}, {"01 00", true}, {"01 02 00 00", false},
        {"03 02 03 0F", false}, {"03 02 03 08", true}, {"03 02 08 00", false},
        {"30 03 01 01 05", false}, // a strict child fails its parent
        // Strict takes only DER lengths and identifiers: definite, fewest octets.
        {"30 81 03 02 01 05", false}, {"30 82 00 03 02 01 05", false},
        {"30 80 02 01 05 00 00", false}, {"1F 02 01 05", false}, {"30 04 1F 02 01 05", false},
        {"3F 10 03 02 01 05", false}, {"5F 1F 01 05", true},
    };
    THeldPtr<CASN1Parser> parser(CASN1Parser::NewL());
    for (const Case& c : cases) {
        const Bytes octets = Hex(c.octets);
        parser->SetStrict(0x100); // only the lowest byte counts
        EXPECT_TRUE(parser->ParseL(octets.data(), TInt(octets.size()), true, true)) << c.octets;
        parser->SetStrict(1);
        EXPECT_EQ(parser->ParseL(octets.data(), TInt(octets.size()), true, true), c.strictOk)
            << c.octets;
    }

    // The long form is DER from 128 octets on.
    Bytes longForm = Hex("04 81 80");
    longForm.resize(3 + 128, 0x11);
    parser->SetStrict(1);
    EXPECT_TRUE(parser->ParseL(longForm.data(), TInt(longForm.size()), true, true));

    // Lazily decoded constructed content is checked as deep decoding checks
    // it: by its children, not as if the raw octets were its value.
    const Bytes constructedBits = Hex("23 03 03 01 0F");
    parser->SetStrict(1);
    EXPECT_TRUE(parser->ParseL(constructedBits.data(), TInt(constructedBits.size()), true, true));
    ASSERT_TRUE(parser->ParseL(constructedBits.data(), TInt(constructedBits.size()), true, false));
    EXPECT_EQ(parser->Root()->ChildCount(), 1);
}

TEST(ASN1Decode, DepthIsCapped)
{
    // n nested SEQUENCEs around one NULL.
    auto nested = [](TInt aLevels) {
        Bytes octets{0x05, 0x00};
        for (TInt i = 0; i < aLevels; ++i) {
            Bytes outer{0x30};
            const std::size_t length = octets.size();
            if (length < 0x80) {
                outer.push_back(TUint8(length));
            } else {
                outer.push_back(0x82);
                outer.push_back(TUint8(length >> 8));
                outer.push_back(TUint8(length));
            }
            outer.insert(outer.end(), octets.begin(), octets.end());
            octets.swap(outer);
        }
        return octets;
    };
    const Bytes deepest = nested(KASN1MaxDepth - 1);
    Held accepted = Decode(deepest, true);
    ASSERT_NE(accepted, nullptr);
    EXPECT_EQ(Encoding(*accepted), deepest);

    THeldPtr<CASN1Parser> parser(CASN1Parser::NewL());
    const Bytes tooDeep = nested(KASN1MaxDepth);
    EXPECT_FALSE(parser->ParseL(tooDeep.data(), TInt(tooDeep.size()), true, true));
    EXPECT_EQ(parser->Error(), KErrASN1TooDeep);

    // Walking a lazy tree meets the same limit.
    Held lazy = Decode(tooDeep, false);
    ASSERT_NE(lazy, nullptr);
    CASN1Prvok* element = lazy.get();
    TInt code = KErrNone;
    for (TInt level = 1; level < KASN1MaxDepth && code == KErrNone; ++level)
        element = element->Child(0, code);
    EXPECT_EQ(code, KErrNone);
    EXPECT_EQ(TrapLeave([&] { element->ChildrenL(); }), KErrASN1TooDeep);

    // Far deeper input fails the same way, without exhausting the stack.
    const Bytes hostile = nested(20000);
    EXPECT_FALSE(parser->ParseL(hostile.data(), TInt(hostile.size()), true, true));
    EXPECT_EQ(parser->Error(), KErrASN1TooDeep);
}

// The elements of a tree decoded in one go share their storage; each still
// lives on its own: a child taken out outlives the root, and one put into
// another tree goes with that tree.
TEST(ASN1Decode, DeepTreeElementsLiveOnTheirOwn)
{
    const Bytes octets = Hex("30 0B 04 03 41 42 43 30 04 02 02 01 00");
    Held tree = Decode(octets);
    ASSERT_NE(tree, nullptr);
    CASN1Prvok* first = tree->Child(0);
    CASN1Prvok* second = tree->Child(1);
    ASSERT_TRUE(tree->RemoveChildL(first));
    ASSERT_TRUE(tree->RemoveChildL(second));
    Held kept(first);
    Held other(CASN1UniSequence::NewL());
    ASSERT_TRUE(other->AddChildL(second));
    tree.reset();
    EXPECT_EQ(Encoding(*kept), Hex("04 03 41 42 43"));
    EXPECT_EQ(Encoding(*other), Hex("30 06 30 04 02 02 01 00"));
    // The octets may be set anew, shorter or longer than decoded.
    kept->SetOctetsL(octets.data(), 2);
    EXPECT_EQ(Encoding(*kept), Hex("04 02 30 0B"));
    kept->SetOctetsL(octets.data(), 5);
    EXPECT_EQ(Encoding(*kept), Hex("04 05 30 0B 04 03 41"));
    other.reset();
    EXPECT_EQ(kept->ValueLength(), 5);
}

// A SEQUENCE of a 64 KiB OCTET STRING followed by aRest, large enough that
// a deep decoding makes the levels below the root's children as they are
// walked.
Bytes AfterLargeString(const Bytes& aRest)
{
    Bytes content{0x04, 0x83, 0x01, 0x00, 0x00};
    content.resize(content.size() + 0x10000, 0x5A);
    content.insert(content.end(), aRest.begin(), aRest.end());
    Bytes octets{0x30, 0x83, TUint8(content.size() >> 16), TUint8(content.size() >> 8),
                 TUint8(content.size())};
    octets.insert(octets.end(), content.begin(), content.end());
    return octets;
}

// What callers see of such a tree is a tree made in full.
TEST(ASN1Decode, LargeDeepTreeReadsAsMadeInFull)
{
    // A long-form length with more octets than needed two levels down,
    // which the elements encode anew in the fewest.
    const Bytes octets = AfterLargeString(Hex("30 0A 30 82 00 03 02 01 05 04 01 41 05 00"));
    Held tree = Decode(octets);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->ValuePtr(), nullptr);
    EXPECT_EQ(tree->ContentLength(), TInt(octets.size()) - 5);
    CASN1Prvok* inner = tree->Child(1);
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->ValuePtr(), nullptr);
    EXPECT_EQ(inner->ValueLength(), 0);
    EXPECT_EQ(THeldPtr<CBufData>(inner->GetOctetsL()), nullptr);
    EXPECT_EQ(inner->DecodedLength(), 12);
    EXPECT_EQ(Of(THeldPtr<CBufData>(inner->Child(1)->GetOctetsL()).get()), Bytes{0x41});
    const Bytes minimal = AfterLargeString(Hex("30 08 30 03 02 01 05 04 01 41 05 00"));
    EXPECT_EQ(Encoding(*tree), minimal);

    // Written straight after decoding, content not walked yet is the octets
    // found, as long as its recorded length says.
    Held der = Decode(minimal);
    THeldPtr<CBufData> found(CBufData::NewL(TInt(minimal.size())));
    TInt position = 0;
    ASSERT_TRUE(der->EncodeTo(*found, position));
    EXPECT_EQ(Of(found.get()), minimal);

    // A level taken out before it was walked keeps its content after the
    // root goes, and is walked in full wherever it is put.
    Held again = Decode(octets);
    CASN1Prvok* sequence = again->Child(1);
    ASSERT_TRUE(again->RemoveChildL(sequence));
    Held kept(sequence);
    again.reset();
    Held deepest(CASN1UniSequence::NewL());
    CASN1Prvok* parent = deepest.get();
    for (TInt level = 1; level < KASN1MaxDepth; ++level) {
        Held next(CASN1UniSequence::NewL());
        ASSERT_TRUE(parent->AddChildL(next.get()));
        parent = next.release();
    }
    ASSERT_TRUE(parent->AddChildL(kept.get()));
    CASN1Prvok* moved = kept.release();
    EXPECT_EQ(moved->ChildCount(), 2);
    EXPECT_EQ(moved->Child(1)->ValueLength(), 1);
    EXPECT_EQ(Encoding(*moved), Hex("30 08 30 03 02 01 05 04 01 41"));
}

// However a tree was decoded, its elements know their parent and have no
// links before their level is listed and the list's links after; one taken
// from one decoded tree into another lives on in it, whichever tree goes
// first.
TEST(ASN1Decode, ElementsKeepTheirPlaceAcrossTrees)
{
    const Bytes small = Hex("30 0D 30 06 02 01 01 02 01 02 30 03 02 01 03");
    const Bytes large = AfterLargeString(Hex("30 06 02 01 01 02 01 02 30 03 02 01 03"));
    const struct
    {
        const Bytes* iOctets;
        TBool iDeep;
        TInt iFirst; // index of the first inner SEQUENCE in the root
    } ways[] = {{&small, true, 0}, {&small, false, 0}, {&large, true, 1}, {&large, false, 1}};
    for (const auto& way : ways) {
        for (const TBool takerFirst : {true, false}) {
            SCOPED_TRACE(testing::Message() << way.iOctets->size() << " deep " << way.iDeep
                                            << " taker first " << takerFirst);
            const long before = kvtest::LiveBlocks();
            {
                Held giver = Decode(*way.iOctets, way.iDeep);
                Held taker = Decode(*way.iOctets, way.iDeep);
                ASSERT_NE(giver, nullptr);
                ASSERT_NE(taker, nullptr);
                CASN1Prvok* outer = giver->Child(way.iFirst);
                ASSERT_NE(outer, nullptr);
                CASN1Prvok* inner = outer->Child(0);
                CASN1Prvok* next = outer->Child(1);
                ASSERT_NE(inner, nullptr);
                EXPECT_EQ(outer->Parent(), giver.get());
                EXPECT_EQ(inner->Parent(), outer);
                EXPECT_EQ(inner->PrevNode(), nullptr);
                EXPECT_EQ(inner->NextNode(), nullptr);

                CQelList* list = outer->ChildrenL();
                ASSERT_NE(list, nullptr);
                EXPECT_EQ(inner->Parent(), outer);
                EXPECT_EQ(inner->NextNode(), next);
                EXPECT_EQ(next->PrevNode(), inner);
                EXPECT_EQ(outer->Child(1), next);

                // The inner SEQUENCE goes into the taker's second one.
                ASSERT_TRUE(giver->RemoveChildL(outer));
                Held taken(outer);
                EXPECT_EQ(outer->Parent(), nullptr);
                CASN1Prvok* place = taker->Child(way.iFirst + 1);
                ASSERT_NE(place, nullptr);
                ASSERT_TRUE(place->AddChildL(taken.release()));
                EXPECT_EQ(outer->Parent(), place);
                EXPECT_EQ(inner->Parent(), outer);
                if (takerFirst) {
                    taker.reset();
                    const Bytes left = Hex("30 03 02 01 03");
                    EXPECT_EQ(Encoding(*giver),
                              way.iFirst == 0 ? Hex("30 05 30 03 02 01 03") : AfterLargeString(left));
                    giver.reset();
                } else {
                    giver.reset();
                    EXPECT_EQ(Encoding(*place), Hex("30 0B 02 01 03 30 06 02 01 01 02 01 02"));
                    taker.reset();
                }
            }
            EXPECT_EQ(kvtest::LiveBlocks(), before);
        }
    }
}

// Whatever level a fault is at, a deep decoding of a large input refuses it
// with the code of that fault, as one of a small input does.
TEST(ASN1Decode, LargeDeepDecodingCodes)
{
    const struct
    {
        const char* iRest;
        TInt iCode;
    } cases[] = {
        {"30 04 02 01 05", KErrASN1Malformed},          // inner runs past the outer
        {"30 03 02 05 01", KErrASN1Malformed},          // innermost runs past its parent
        {"30 06 02 85 01 01 01 01", KErrASN1BadLength}, // five length octets
        {"30 80 02 01 05", KErrASN1NoEndOfContents},    // no end of the inner
        {"30 02 1F 80", KErrASN1Malformed},             // identifier cut short
        {"30 80 02 01 05 00 00", KErrNone},
        {"30 07 30 80 04 01 41 00 00", KErrNone},
    };
    for (const auto& c : cases) {
        Bytes small = Hex(c.iRest);
        small.insert(small.begin(), {0x30, TUint8(small.size())});
        for (const Bytes& octets : {small, AfterLargeString(Hex(c.iRest))}) {
            THeldPtr<CASN1Parser> parser(CASN1Parser::NewL());
            const TBool decoded = parser->ParseL(octets.data(), TInt(octets.size()), true, true);
            EXPECT_EQ(decoded, c.iCode == KErrNone) << c.iRest;
            EXPECT_EQ(parser->Error(), c.iCode) << c.iRest;
            if (c.iCode == KErrNone) {
                EXPECT_EQ(Encoding(*parser->Root()), octets) << c.iRest;
            }
        }
    }
}

TEST(ASN1Decode, LargeInputs)
{
    // 1 MiB OCTET STRING inside a SEQUENCE, and 1 MiB of small elements.
    const TInt size = 1 << 20;
    Bytes big{0x30, 0x84, 0, 0, 0, 0, 0x04, 0x83, TUint8(size >> 16), TUint8(size >> 8), TUint8(size)};
    big.resize(big.size() + size, 0xAB);
    const TUint32 content = TUint32(big.size() - 6);
    big[2] = TUint8(content >> 24);
    big[3] = TUint8(content >> 16);
    big[4] = TUint8(content >> 8);
    big[5] = TUint8(content);
    Held tree = Decode(big);
    ASSERT_NE(tree, nullptr);
    CASN1Prvok* octets = tree->ChildAt(eUniOctetString, 0);
    ASSERT_NE(octets, nullptr);
    EXPECT_EQ(octets->ValueLength(), size);
    Bytes minimal = Encoding(*tree);
    EXPECT_EQ(minimal.size(), big.size() - 1); // the outer length now needs 3 octets

    Bytes many{0x30, 0x83, 0, 0, 0};
    const TInt count = size / 3;
    for (TInt i = 0; i < count; ++i)
        many.insert(many.end(), {0x02, 0x01, TUint8(i)});
    const TUint32 manyLength = TUint32(many.size() - 5);
    many[2] = TUint8(manyLength >> 16);
    many[3] = TUint8(manyLength >> 8);
    many[4] = TUint8(manyLength);
    Held list = Decode(many);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->ChildCount(), count);
    EXPECT_EQ(Encoding(*list), many);

    // One broken element at the very end fails the whole.
    many.back() = 0x05;
    many[many.size() - 2] = 0x05;
    EXPECT_EQ(Decode(many), nullptr);
}

TEST(ASN1Encode, LengthOctets)
{
    struct Case
    {
        TInt content;
        const char* lengthOctets;
    };
    for (const Case& c : {Case{0, "00"}, Case{127, "7F"}, Case{128, "81 80"}, Case{255, "81 FF"},
                          Case{256, "82 01 00"}, Case{0x10000, "83 01 00 00"}}) {
        Held element(CASN1UniOctetString::NewL());
        const Bytes value(std::size_t(c.content), 0x11);
        element->SetValueL(value.data(), c.content);
        const Bytes encoding = Encoding(*element);
        const Bytes expected = Hex(c.lengthOctets);
        ASSERT_EQ(TInt(encoding.size()), 1 + TInt(expected.size()) + c.content);
        EXPECT_EQ(Bytes(encoding.begin() + 1, encoding.begin() + 1 + TInt(expected.size())), expected)
            << c.content;
    }

    // Tag number 30 takes one identifier octet.
    Held bmp(CASN1Prvok::NewElementL(eUniBmpString));
    EXPECT_EQ(bmp->EncodedLength(), 2);
    EXPECT_EQ(Encoding(*bmp), Hex("1E 00"));
}

TEST(ASN1Encode, TreesImplicitAndContent)
{
    Held sequence(CASN1UniSequence::NewL());
    auto* number = CASN1UniInteger::NewL();
    number->SetInt(5);
    ASSERT_TRUE(sequence->AddChildL(number));
    auto* flag = CASN1UniBoolean::NewL();
    flag->SetBool(true);
    ASSERT_TRUE(sequence->AddChildL(flag));
    EXPECT_EQ(Encoding(*sequence), Hex("30 06 02 01 05 01 01 FF"));

    THeldPtr<CBufData> implicit(sequence->EncodeImplicitL(KASN1ContextSpecific, 2));
    EXPECT_EQ(Of(implicit.get()), Hex("A2 06 02 01 05 01 01 FF"));
    EXPECT_EQ(sequence->TagClass(), KASN1Universal);
    EXPECT_EQ(Encoding(*sequence), Hex("30 06 02 01 05 01 01 FF"));

    THeldPtr<CBufData> content(sequence->ContentL());
    EXPECT_EQ(Of(content.get()), Hex("02 01 05 01 01 FF"));
    THeldPtr<CBufData> primitive(number->ContentL());
    EXPECT_EQ(Of(primitive.get()), Hex("05"));
    Held empty(CASN1UniSequence::NewL());
    EXPECT_EQ(empty->ContentL(), nullptr);
    EXPECT_EQ(Encoding(*empty), Hex("30 00"));

    // Without a tag nothing can be encoded.
    Held reset(CASN1UniInteger::NewL());
    reset->Reset();
    EXPECT_EQ(reset->EncodedLength(), -1);
    EXPECT_EQ(reset->EncodeL(), nullptr);

    // EncodeTo never grows the buffer.
    THeldPtr<CBufData> small(CBufData::NewL(7));
    TInt position = 0;
    ASSERT_EQ(sequence->EncodedLength(), 8);
    EXPECT_FALSE(sequence->EncodeTo(*small, position));
    EXPECT_EQ(position, 0);
}

TEST(ASN1Compare, TreeModes)
{
    auto tree = [](const char* aOctets) { return Decode(Hex(aOctets)); };
    Held one = tree("30 03 02 01 01");
    Held two = tree("30 06 02 01 01 02 01 02");
    Held otherValue = tree("30 03 02 01 09");
    Held empty = tree("30 00");
    Held octets = tree("30 03 04 01 01");
    struct Case
    {
        CASN1Prvok* first;
        CASN1Prvok* second;
        TInt mode;
        TBool equal;
    };
    const Case cases[] = {
        {one.get(), otherValue.get(), 1, true}, // contents are not compared
        {two.get(), one.get(), 4, true},        // leading children match
        {two.get(), one.get(), 1, false},
        {one.get(), two.get(), 4, false},       // the first has fewer
        {two.get(), empty.get(), 2, true},
        {two.get(), one.get(), 2, false},
        {two.get(), one.get(), 0, true},
        {one.get(), octets.get(), 1, false},
        {one.get(), octets.get(), 0x101, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CASN1Prvok::IsEqualTree(c.first, c.second, c.mode), c.equal) << c.mode;

    const Bytes encoded = Hex("30 03 02 01 07");
    EXPECT_TRUE(CASN1Prvok::CompareEncodedL(one.get(), encoded.data(), TInt(encoded.size()), 1));
    const Bytes broken = Hex("30 03 02 01");
    EXPECT_FALSE(CASN1Prvok::CompareEncodedL(one.get(), broken.data(), TInt(broken.size()), 1));
}

} // namespace
