/*
 * Runs a Diffie-Hellman exchange in a group that the caller supplies as encoded ASN.1 parameters.
 * InitOtherL parses and checks the group and, on success, keeps it together with the random
 * source; GenerateKeyL then draws the private exponent iX, which PublicValueL and SharedSecretL
 * both need. Expected failures come back as codes, either as the result or through aError beside a
 * null pointer. Objects share one mutex-guarded list of p and q pairs that passed the primality
 * tests, so a known group skips them.
 */
#include "diffiehellman.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "kvcommon/asn1element.h"
#include "kvcommon/asn1kinds.h"
#include "kvcommon/asn1parser.h"
#include "kvcommon/leave.h"
#include "primality.h"

namespace {

void SetOut(TInt* aError, TInt aValue)
{
    if (aError != nullptr)
        *aError = aValue;
}

TNumberPtr IntegerL(CASN1Prvok& aElement)
{
    return TNumberPtr(CKVNumberImpl::NewFromBytesL(aElement.ValuePtr(), aElement.ValueLength()));
}

bool IsKind(CASN1Prvok* aElement, TInt32 aKind)
{
    return aElement != nullptr && aElement->Kind() == aKind;
}

// The largest modulus taken: beyond it the checks and every exponentiation
// would cost without bound.
constexpr TInt KMaxModulusBits = 8192;
// Miller-Rabin rounds for p and q: a composite passes at most 2^-128 of
// the time, however it was chosen.
constexpr TInt KPrimeRounds = 64;

// The return value only says whether the test could run; the verdict is in aPrime, so callers must
// look at both.
TInt IsPrimeL(const CKVNumber& aNumber, CBaseRandom& aRandom, bool& aPrime)
{
    return IsProbablePrimeL(CKVNumberImpl::ValueOf(aNumber), aRandom, KPrimeRounds, aPrime);
}

std::vector<TUint8> BytesOfL(const CKVNumber& aNumber)
{
    THeldPtr<CKVString> bytes(aNumber.ToBytesL(-1));
    return std::vector<TUint8>(bytes->Ptr(), bytes->Ptr() + bytes->Length());
}

// The groups whose p and q passed the primality tests lately, so that the
// objects of one group, one per exchange, pay for the tests once. Only
// public values are kept.
class TCheckedGroups
{
public:
    // Compares whole encodings, which works because BytesOfL asks for the form without padding.
    bool Contains(const std::vector<TUint8>& aP, const std::vector<TUint8>& aQ)
    {
        std::lock_guard lock(iLock);
        return std::find(iGroups.begin(), iGroups.end(), TGroup{aP, aQ}) != iGroups.end();
    }
    void Add(std::vector<TUint8> aP, std::vector<TUint8> aQ)
    {
        std::lock_guard lock(iLock);
        // The list is in order of arrival and Contains does not reorder it, so the ninth group
        // pushes out the one added first, however often that one was used.
        if (iGroups.size() == KKept)
            iGroups.erase(iGroups.begin());
        iGroups.push_back({std::move(aP), std::move(aQ)});
    }

private:
    using TGroup = std::pair<std::vector<TUint8>, std::vector<TUint8>>;
    static constexpr std::size_t KKept = 8;
    std::mutex iLock;
    std::vector<TGroup> iGroups;
};

TCheckedGroups& CheckedGroups()
{
    // Built on first use; the language makes that initialisation safe between threads.
    static TCheckedGroups groups;
    return groups;
}

// A group in which the exchange is sound: p and q prime, q dividing p - 1,
// and g in [2, p - 2] of order q. 0, KErrDhBadParameters, or the random
// source's own error.
TInt CheckGroupL(const CKVNumber& aP, const CKVNumber& aG, const CKVNumber& aQ,
                 CBaseRandom& aRandom)
{
    // A modulus below 5 leaves no value in [2, p - 2]; key generation needs
    // q above 4.
    if (!aP.IsGreaterWord(4) || aP.BitLength() > KMaxModulusBits || !aQ.IsGreaterWord(4) ||
        !aQ.IsLess(aP))
        return KErrDhBadParameters;
    TNumberPtr upper(CKVNumberImpl::NewCopyL(aP));
    upper->SubtractWordL(1);
    TNumberPtr cofactor(CKVNumberImpl::NewCopyL(*upper));
    // From here cofactor holds (p - 1) mod q, not the quotient; 0 means that q divides p - 1.
    cofactor->ModL(aQ);
    if (!cofactor->IsEqualWord(0))
        return KErrDhBadParameters;
    // upper is p - 1, so the strict comparison allows g up to p - 2.
    if (!aG.IsGreaterWord(1) || !aG.IsLess(*upper))
        return KErrDhBadParameters;
    TNumberPtr order(CKVNumberImpl::NewCopyL(aG));
    // The list holds no g, so this is worked out for known groups too. Once q is known to be
    // prime, g^q = 1 with g above 1 means that the order is exactly q. With p = 23 and q = 11, g =
    // 4 gives 1 and passes, while g = 5 gives 22 and fails.
    const bool ofOrderQ = order->ModExpL(aQ, aP).IsEqualWord(1);
    std::vector<TUint8> p = BytesOfL(aP), q = BytesOfL(aQ);
    if (CheckedGroups().Contains(p, q))
        return ofOrderQ ? KErrNone : KErrDhBadParameters;
    TInt result = aRandom.PrepareL();
    if (result != KErrNone)
        return result;
    // q first: it is short, and g's order means nothing unless q is prime.
    bool prime = false;
    result = IsPrimeL(aQ, aRandom, prime);
    if (result != KErrNone || !prime)
        return result != KErrNone ? result : KErrDhBadParameters;
    if (!ofOrderQ)
        return KErrDhBadParameters;
    result = IsPrimeL(aP, aRandom, prime);
    if (result != KErrNone || !prime)
        return result != KErrNone ? result : KErrDhBadParameters;
    // Reached only after both primality tests passed, so a rejected pair never enters the list.
    CheckedGroups().Add(std::move(p), std::move(q));
    return KErrNone;
}

} // namespace

CDiffieHellman* CDiffieHellman::NewL(MCryptoHost* aHost)
{
    THeldPtr<CDiffieHellman> self(new CDiffieHellman(aHost));
    self->SetNameL(KName, sizeof(KName), nullptr, 0);
    self->SetType(ECryptoTypeKeyExchange);
    return self.release();
}

void CDiffieHellman::Release()
{
    delete this;
}

void CDiffieHellman::Clear() noexcept
{
    iX.reset();
    iRandom.reset();
    iP.reset();
    iG.reset();
    iQ.reset();
    iJ.reset();
    iPgenCounter.reset();
    iSeed.reset();
    iInitialised = false;
}

TInt CDiffieHellman::InitOtherL(CBaseCryptoObject* aAuxiliary, const TUint8* aParams,
                                TInt aLength)
{
    // The old state goes first, so a failed call leaves the object uninitialised rather than on
    // its earlier group.
    Clear();
    CBaseRandom* random = dynamic_cast<CBaseRandom*>(aAuxiliary);
    if (random == nullptr || aParams == nullptr)
        return KErrDhMissingValue;
    const TInt result = ReadParametersL(*random, aParams, aLength);
    if (result == KErrNone)
    {
        // The object takes over the random source only on success; after an error code the caller
        // still holds it.
        iRandom.reset(random);
        iInitialised = true;
    }
    return result;
}

// Expects a sequence of the integers p, g and q, then optionally an integer j, then optionally a
// sequence of seed and counter. Everything is parsed into locals and stored only after CheckGroupL
// accepts the group, so the members are never half filled by a bad encoding.
TInt CDiffieHellman::ReadParametersL(CBaseRandom& aRandom, const TUint8* aParams,
                                     TInt aLength)
{
    THeldPtr<CASN1Prvok> root(aLength > 0 ? CASN1Parser::DecodeL(aParams, aLength, true) : nullptr);
    if (!root || root->Kind() != eUniSequence)
        return KErrDhBadParameters;
    const TInt count = root->ChildCount();
    if (count <= 2)
        return KErrDhBadParameters;
    for (TInt i = 0; i < 3; ++i)
    {
        if (!IsKind(root->Child(i), eUniInteger))
            return KErrDhBadParameters;
    }
    TNumberPtr p = IntegerL(*root->Child(0));
    TNumberPtr g = IntegerL(*root->Child(1));
    TNumberPtr q = IntegerL(*root->Child(2));
    TNumberPtr j;
    TNumberPtr counter;
    THeldPtr<CKVString> seed;
    TInt next = 3;
    if (count > 3 && IsKind(root->Child(3), eUniInteger))
        j = IntegerL(*root->Child(next++));
    // The kind of the fourth child decides what it is. With four children, an integer there is j
    // and leaves 0 remaining, while anything else leaves 1 and must be the validation sequence.
    // Five children need both.
    const TInt remaining = count - next;
    if (remaining > 1)
        return KErrDhBadParameters;
    if (remaining == 1)
    {
        CASN1Prvok* validation = root->Child(next);
        if (!IsKind(validation, eUniSequence) || validation->ChildCount() != 2 ||
            !IsKind(validation->Child(0), eUniBitString) ||
            !IsKind(validation->Child(1), eUniInteger))
            return KErrDhBadParameters;
        CASN1Prvok* bits = validation->Child(0);
        const TInt length = bits->ValueLength();
        // The first content byte of a bit string counts its unused bits and is not part of the
        // seed. With only that byte, or none, the seed is empty.
        seed.reset(CBufData::NewFromDataL(length > 1 ? bits->ValuePtr() + 1 : nullptr,
                                          length > 1 ? length - 1 : 0));
        counter = IntegerL(*validation->Child(1));
    }
    if (const TInt checked = CheckGroupL(*p, *g, *q, aRandom); checked != KErrNone)
        return checked;
    iP = std::move(p);
    iG = std::move(g);
    iQ = std::move(q);
    iJ = std::move(j);
    iPgenCounter = std::move(counter);
    iSeed = std::move(seed);
    return KErrNone;
}

// Draws a new private exponent. An error from PrepareL keeps an earlier key, but a failure after
// iX is reset leaves none, and PublicValueL then reports KErrDhMissingValue.
TInt CDiffieHellman::GenerateKeyL()
{
    if (!iInitialised)
        return KErrAsymNotInitialised;
    TInt result = iRandom->PrepareL();
    if (result != KErrNone)
        return result;
    iX.reset();
    // This gives at least 9 bits more than q has, which lessens the bias of the reduction below: a
    // 256-bit q takes 34 bytes, or 272 bits.
    const TInt length = iQ->BitLength() / 8 + 2;
    THeldPtr<CBufData> buffer(CBufData::NewL(length));
    // Declared after buffer, so it is destroyed first and cleans the bytes while they still exist,
    // on early returns and exceptions alike.
    struct TWipe
    {
        CBufData& iBuffer;
        ~TWipe() { OPENSSL_cleanse(iBuffer.Ptr(), size_t(iBuffer.Length())); }
    } wipe{*buffer};
    result = iRandom->GenerateL(buffer->Ptr(), length, CBaseRandom::ERandomSecret);
    if (result != KErrNone)
        return result;
    TNumberPtr x(CKVNumberImpl::NewFromBytesL(buffer->Ptr(), length));
    TNumberPtr range(CKVNumberImpl::NewCopyL(*iQ));
    // Reducing mod q - 4 and adding 2 puts x in [2, q - 3]: for q = 11 that is 2 to 8. CheckGroupL
    // demands q above 4, so the modulus here is at least 1.
    range->SubtractWordL(4);
    x->ModL(*range);
    x->AddWordL(2);
    iX = std::move(x);
    return KErrNone;
}

CKVString* CDiffieHellman::PublicValueL(TInt* aError)
{
    if (!iInitialised || !iX)
    {
        SetOut(aError, iInitialised ? KErrDhMissingValue : KErrAsymNotInitialised);
        return nullptr;
    }
    TNumberPtr y(CKVNumberImpl::NewCopyL(*iG));
    y->ModExpL(*iX, *iP);
    SetOut(aError, KErrNone);
    // The encoding has no padding, so its length can vary from key to key, unlike that of the
    // shared secret.
    return y->ToBytesL(-1);
}

// Checks the peer's value against the group before the private exponent touches it, then computes
// y^x mod p. iX is kept, so the same key can serve further calls.
CKVString* CDiffieHellman::SharedSecretL(const TUint8* aPeer, TInt aLength, TInt* aError)
{
    if (!iInitialised)
    {
        SetOut(aError, KErrAsymNotInitialised);
        return nullptr;
    }
    if (aPeer == nullptr || aLength <= 0 || !iX)
    {
        SetOut(aError, KErrDhMissingValue);
        return nullptr;
    }
    TNumberPtr y(CKVNumberImpl::NewFromBytesL(aPeer, aLength));
    TNumberPtr upper(CKVNumberImpl::NewCopyL(*iP));
    upper->SubtractWordL(1);
    // 1 < y < p - 1, and y^q = 1: outside values force a known secret.
    TNumberPtr order(CKVNumberImpl::NewCopyL(*y));
    // ModExpL overwrites its number, hence the separate copy in order. With p = 23 and q = 11, a
    // peer value of 22 fails the range check and 5 fails the order check, since 5^11 mod 23 is 22.
    if (!y->IsGreaterWord(1) || !y->IsLess(*upper) ||
        !order->ModExpL(*iQ, *iP).IsEqualWord(1))
    {
        SetOut(aError, KErrDhBadPeerValue);
        return nullptr;
    }
    y->ModExpL(*iX, *iP);
    // Padding to the byte length of p keeps leading zeros, so the secret has the same length for
    // each peer in this group.
    CKVString* secret = y->ToBytesL(iP->ByteLength());
    SetOut(aError, KErrNone);
    return secret;
}
