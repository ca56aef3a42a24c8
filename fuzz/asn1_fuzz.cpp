// Fuzz target of the ASN.1 decoder: the input is decoded as it stands and
// as the content of every schema kind; whatever decodes must re-encode,
// decode again to an equal tree and encode to the same octets.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kvcommon/asn1parser.h"
#include "kvcommon/leave.h"

namespace {

void Check(bool aCondition)
{
    if (!aCondition)
        __builtin_trap();
}

// Visits every element, decoding deferred content on the way (which may
// fail, but must fail cleanly and leave the element as it was).
void Walk(CASN1Prvok& aElement)
{
    CQelList* children = nullptr;
    const TInt valueLength = aElement.ValueLength();
    if (TrapLeave([&] { children = aElement.ChildrenL(); }) != KErrNone) {
        Check(aElement.ValueLength() == valueLength && aElement.ChildCount() == 0);
        return;
    }
    if (children == nullptr)
        return;
    CListPrvok* node = children->AtNoMove(0);
    for (TInt i = 0; i < children->Count(); ++i, node = node->NextNode())
        Walk(*static_cast<CASN1Prvok*>(node));
}

THeldPtr<CBufData> Encode(CASN1Prvok& aTree)
{
    THeldPtr<CBufData> encoded(aTree.EncodeL());
    Check(encoded != nullptr);
    return encoded;
}

// A decoded tree must survive an encode-decode-encode round. Lazy trees may
// hold content that does not decode; that is written back as it came.
void CheckRoundTrip(CASN1Prvok& aTree, TBool aDeep)
{
    THeldPtr<CBufData> first = Encode(aTree);
    THeldPtr<CASN1Prvok> again(CASN1Parser::DecodeL(first->Ptr(), first->Length(), aDeep));
    Check(again != nullptr);
    if (aDeep)
        Check(CASN1Prvok::IsEqualTree(&aTree, again.get(), 1));
    Check(Encode(*again)->IsEqual(*first));
}

THeldPtr<CASN1Prvok> DecodePrefix(const TUint8* aData, TInt aLength, TBool aStrict, TBool aDeep)
{
    THeldPtr<CASN1Parser> parser(CASN1Parser::NewL());
    parser->SetStrict(aStrict);
    const TBool decoded = parser->ParseL(aData, aLength, false, aDeep);
    Check(decoded == (parser->Root() != nullptr));
    Check(decoded == (parser->Error() == KErrNone));
    THeldPtr<CASN1Prvok> root(parser->Root());
    parser->DetachRoot();
    return root;
}

// Deep and lazy decoding must agree: what decodes deep decodes lazily, and
// walking the lazy tree gives the same encoding.
void DecodeWhole(const TUint8* aData, TInt aLength, TBool aStrict)
{
    THeldPtr<CASN1Prvok> deep = DecodePrefix(aData, aLength, aStrict, true);
    THeldPtr<CASN1Prvok> lazy = DecodePrefix(aData, aLength, aStrict, false);
    if (lazy != nullptr) {
        Walk(*lazy);
        CheckRoundTrip(*lazy, false);
    }
    if (deep != nullptr) {
        Check(lazy != nullptr);
        CheckRoundTrip(*deep, true);
        Check(Encode(*deep)->IsEqual(*Encode(*lazy)));
    }
}

void DecodeAsKind(TInt32 aKind, const TUint8* aData, TInt aLength, TBool aStrict)
{
    THeldPtr<CASN1Prvok> element(CASN1Prvok::NewElementL(aKind));
    TInt consumed = 0;
    if (element->DecodeL(aData, aLength, consumed, aStrict, true))
        CheckRoundTrip(*element, true);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize)
{
    // Large inputs only slow the search; the decoder's size handling has
    // its own tests.
    if (aSize > 1 << 16)
        return 0;
    const TInt length = TInt(aSize);
    const TInt result = TrapLeave([&] {
        for (TBool strict : {false, true})
            DecodeWhole(aData, length, strict);
        for (TInt32 kind = 0; kind < KASN1SchemaKinds; ++kind)
            DecodeAsKind(kind, aData, length, (kind & 1) != 0);
    });
    // Decoding leaves only when memory runs out.
    Check(result == KErrNone);
    return 0;
}
