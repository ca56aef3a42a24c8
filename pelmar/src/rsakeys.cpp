/*
 * Holds RSA public and private keys, reads and writes their encodings, and does the modular
 * arithmetic on them. Imported or given numbers are stored first; for a private key CompleteL then
 * derives the missing values from p and q. ApplyL runs the private operation, by the Chinese
 * remainder theorem if it can and by the plain exponent d otherwise, and checks each result with e
 * before returning it. Updates are prepared in separate objects and moved in at the end, so a
 * leave doesn't produce a half-changed key. Loading a key doesn't judge it: IsAcceptable is a
 * separate call.
 */
#include "rsakeys.h"

#include <utility>

#include "kvcommon/leave.h"
#include "montgomery.h"
#include "pkcs1der.h"
#include "rsacrt.h"

namespace {

TNumberPtr CopyL(const CKVNumber& aNumber)
{
    return TNumberPtr(CKVNumberImpl::NewCopyL(aNumber));
}

bool SameNumber(const CKVNumber* aA, const CKVNumber* aB)
{
    // Two absent numbers count as equal; an absent and a present one do not.
    if (aA == nullptr || aB == nullptr)
        return aA == aB;
    return aA->IsEqual(*aB);
}

bool PublicPartAcceptable(const CKVNumber* aN, const CKVNumber* aE)
{
    return aN != nullptr && aE != nullptr && aN->IsGreaterWord(1) && aN->BitLength() > 48 &&
           aE->IsGreaterWord(1) && aE->IsLess(*aN);
}

// a * b mod m == 1
bool InverseOfEachOther(const CKVNumber& aA, const CKVNumber& aB, const CKVNumber& aModulus)
{
    // For example, 3 and 7 are inverses modulo 10, as 21 mod 10 is 1.
    TNumberPtr product = CopyL(aA);
    product->ModMulL(aB, aModulus);
    return product->IsEqualWord(1);
}

} // namespace

// Public key.

CRsaPublicKey::CRsaPublicKey(MCryptoHost* aHost) : CBaseAsymCipherPublicKey(aHost)
{
    SetType(ECryptoTypePublicKey);
}

CRsaPublicKey* CRsaPublicKey::NewL(MCryptoHost* aHost)
{
    THeldPtr<CRsaPublicKey> self(new CRsaPublicKey(aHost));
    self->SetNameL(KName, sizeof(KName), nullptr, 0);
    return self.release();
}

CRsaPublicKey* CRsaPublicKey::NewL(MCryptoHost* aHost, const TUint8* aEncoding, TInt aLength)
{
    THeldPtr<CRsaPublicKey> self(NewL(aHost));
    User::LeaveIfError(self->ImportL(aEncoding, aLength, nullptr));
    return self.release();
}

CRsaPublicKey* CRsaPublicKey::NewL(MCryptoHost* aHost, const CKVNumber& aN, const CKVNumber& aE)
{
    THeldPtr<CRsaPublicKey> self(NewL(aHost));
    self->SetNumbersL(CopyL(aN), CopyL(aE));
    return self.release();
}

CRsaPublicKey::~CRsaPublicKey() = default;

void CRsaPublicKey::Release()
{
    // There is no reference count: one call ends the key, so exactly one holder may release it.
    delete this;
}

void CRsaPublicKey::SetNumbersL(TNumberPtr aN, TNumberPtr aE)
{
    // The context is built before the members change, because building it can leave. It belongs to
    // one n, so n must never be replaced without it.
    THeldPtr<CMontgomery> context(CKVNumberImpl::NewContextL(*aN));
    iN = std::move(aN);
    iE = std::move(aE);
    iContext = std::move(context);
}

void CRsaPublicKey::PublicExpL(CKVNumber& aValue) const
{
    if (iContext)
        CKVNumberImpl::ModExpL(aValue, *iE, *iContext);
    else
        aValue.ModExpL(*iE, *iN);
}

TInt CRsaPublicKey::ImportL(const TUint8* aEncoding, TInt aLength, const char* /*aParams*/)
{
    Pkcs1Der::TIntegerBytes parts[2];
    // The two integers are n and then e. A decoding error returns before the key is touched.
    const TInt error = Pkcs1Der::DecodeIntegers(aEncoding, aLength, parts, 2);
    if (error != KErrNone)
        return error;
    TNumberPtr n(CKVNumberImpl::NewFromBytesL(parts[0].iData, parts[0].iLength));
    TNumberPtr e(CKVNumberImpl::NewFromBytesL(parts[1].iData, parts[1].iLength));
    SetNumbersL(std::move(n), std::move(e));
    return KErrNone;
}

CKVString* CRsaPublicKey::ExportL() const
{
    if (!iN || !iE)
        return nullptr;
    const CKVNumber* numbers[] = {iN.get(), iE.get()};
    return Pkcs1Der::EncodeIntegersL(numbers, 2);
}

TInt CRsaPublicKey::KeySizeBits() const
{
    return iN ? iN->BitLength() : 0;
}

bool CRsaPublicKey::IsEqual(const CRsaPublicKey& aOther) const
{
    return SameNumber(iN.get(), aOther.iN.get()) && SameNumber(iE.get(), aOther.iE.get());
}

bool CRsaPublicKey::IsAcceptable() const
{
    return PublicPartAcceptable(iN.get(), iE.get());
}

// Private key.

CRsaPrivateKey::CRsaPrivateKey(MCryptoHost* aHost) : CBaseAsymCipherPrivateKey(aHost)
{
    SetType(ECryptoTypePrivateKey);
}

CRsaPrivateKey* CRsaPrivateKey::NewL(MCryptoHost* aHost)
{
    THeldPtr<CRsaPrivateKey> self(new CRsaPrivateKey(aHost));
    self->SetNameL(KName, sizeof(KName), nullptr, 0);
    return self.release();
}

CRsaPrivateKey* CRsaPrivateKey::NewL(MCryptoHost* aHost, const TUint8* aEncoding, TInt aLength)
{
    THeldPtr<CRsaPrivateKey> self(NewL(aHost));
    User::LeaveIfError(self->ImportL(aEncoding, aLength));
    return self.release();
}

CRsaPrivateKey* CRsaPrivateKey::NewL(MCryptoHost* aHost, const CKVNumber& aN,
                                     const CKVNumber& aE, const CKVNumber& aD,
                                     const CKVNumber& aP, const CKVNumber& aQ)
{
    THeldPtr<CRsaPrivateKey> self(NewL(aHost));
    self->iParts[EN] = CopyL(aN);
    self->iParts[EE] = CopyL(aE);
    self->iParts[ED] = CopyL(aD);
    self->iParts[EP] = CopyL(aP);
    self->iParts[EQ] = CopyL(aQ);
    // Only n, e, d, p and q are given; dp, dq and qinv are derived here, and p and q may change
    // places.
    self->CompleteL();
    self->iComplete = true;
    return self.release();
}

void CRsaPrivateKey::Release()
{
    delete this;
}

// Reads nine integers and skips the first, the version, which is why the loop uses fields[i + 1].
// CompleteL may then fill in values that the encoding lacks.
TInt CRsaPrivateKey::ImportL(const TUint8* aEncoding, TInt aLength)
{
    // version, n, e, d, p, q, dp, dq, qinv
    Pkcs1Der::TIntegerBytes fields[9];
    const TInt error = Pkcs1Der::DecodeIntegers(aEncoding, aLength, fields, 9);
    if (error != KErrNone)
        return error;
    static constexpr TPart KOrder[] = {EN, EE, ED, EP, EQ, EDp, EDq, EQinv};
    // Built and completed aside, so a leave leaves this key as it was.
    THeldPtr<CRsaPrivateKey> staged(NewL(Host()));
    for (TInt i = 0; i < 8; ++i) {
        TNumberPtr value(CKVNumberImpl::NewFromBytesL(fields[i + 1].iData, fields[i + 1].iLength));
        // A zero field is treated as absent, so CompleteL can derive it where p and q allow.
        if (!value->IsEqualWord(0))
            staged->iParts[KOrder[i]] = std::move(value);
    }
    staged->CompleteL();
    // Moving pointers can't leave, so the parts change as one set. iN and iE are references to
    // slots of this array and follow along.
    for (TInt i = 0; i < EPartCount; ++i)
        iParts[i] = std::move(staged->iParts[i]);
    iComplete = true;
    return KErrNone;
}

CKVString* CRsaPrivateKey::ExportL(TInt* aError) const
{
    if (!iComplete) {
        if (aError != nullptr)
            *aError = KErrAsymNotInitialised;
        return nullptr;
    }
    // The order has to match KOrder in ImportL, with the version in front.
    const CKVNumber* numbers[] = {nullptr, Part(EN),  Part(EE),  Part(ED),   Part(EP),
                                  Part(EQ), Part(EDp), Part(EDq), Part(EQinv)};
    CKVString* encoding = Pkcs1Der::EncodeIntegersL(numbers, 9);
    if (aError != nullptr)
        *aError = KErrNone;
    return encoding;
}

TInt CRsaPrivateKey::KeySizeBits() const
{
    return iN ? iN->BitLength() : 0;
}

CBaseAsymCipherPublicKey* CRsaPrivateKey::PublicKeyL(TInt* aError) const
{
    if (!iComplete || !iN || !iE) {
        if (aError != nullptr)
            *aError = KErrAsymNotInitialised;
        return nullptr;
    }
    // The new key has its own copies of n and e, and the caller has to release it.
    CBaseAsymCipherPublicKey* key = CRsaPublicKey::NewL(Host(), *iN, *iE);
    if (aError != nullptr)
        *aError = KErrNone;
    return key;
}

// Derives what is missing and keeps what is present, apart from the order of the primes. With p =
// 5, q = 11 and e = 3 the primes are swapped to p = 11 and q = 5. Then n = 55, qinv = 9 (5 * 9 =
// 45, which is 1 mod 11), and d = 27 (3 * 27 = 81, which is 1 mod 40).
void CRsaPrivateKey::CompleteL()
{
    // Without both primes nothing can be derived. Such a key stays as it is, and ApplyL can use it
    // through d alone.
    if (!iParts[EP] || !iParts[EQ])
        return;
    // Everything is computed into copies and installed at the end.
    TNumberPtr parts[EPartCount];
    for (TInt i = 0; i < EPartCount; ++i) {
        if (iParts[i])
            parts[i] = CopyL(*iParts[i]);
    }
    if (!parts[EN]) {
        parts[EN] = CopyL(*parts[EP]);
        parts[EN]->MultiplyL(*parts[EQ]);
    }
    if (parts[EP]->IsLess(*parts[EQ])) {
        std::swap(parts[EP], parts[EQ]);
        // dp and dq belong to their primes and move with them. qinv is q's inverse modulo p and
        // has no meaning in the other order, so it is dropped and computed again.
        std::swap(parts[EDp], parts[EDq]);
        parts[EQinv].reset();
    }
    if (!parts[EQinv]) {
        parts[EQinv] = CopyL(*parts[EQ]);
        parts[EQinv]->ModInverseL(*parts[EP]);
    }
    if (!parts[ED] || !parts[EDp] || !parts[EDq]) {
        TNumberPtr pMinus1 = CopyL(*parts[EP]);
        pMinus1->SubtractWordL(1);
        TNumberPtr qMinus1 = CopyL(*parts[EQ]);
        qMinus1->SubtractWordL(1);
        TNumberPtr phi = CopyL(*pMinus1);
        phi->MultiplyL(*qMinus1);
        // Either exponent gives the other, as they are inverses modulo (p - 1)(q - 1). If both are
        // present, both stay as given.
        if (!parts[ED] && parts[EE]) {
            parts[ED] = CopyL(*parts[EE]);
            parts[ED]->ModInverseL(*phi);
        } else if (!parts[EE] && parts[ED]) {
            parts[EE] = CopyL(*parts[ED]);
            parts[EE]->ModInverseL(*phi);
        }
        // In the example above dp = 27 mod 10 = 7 and dq = 27 mod 4 = 3.
        if (parts[ED] && !parts[EDp]) {
            parts[EDp] = CopyL(*parts[ED]);
            parts[EDp]->ModL(*pMinus1);
        }
        if (parts[ED] && !parts[EDq]) {
            parts[EDq] = CopyL(*parts[ED]);
            parts[EDq]->ModL(*qMinus1);
        }
    }
    for (TInt i = 0; i < EPartCount; ++i)
        iParts[i] = std::move(parts[i]);
}

bool CRsaPrivateKey::Reproduces(const CKVNumber& aResult, const CKVNumber& aInput) const
{
    TNumberPtr check = CopyL(aResult);
    check->ModExpL(*iE, *iN);
    return check->IsEqual(aInput);
}

TInt CRsaPrivateKey::ApplyL(const CKVNumber& aInput, TNumberPtr& aResult) const
{
    // Without n and e there is neither a range nor a result check.
    if (!iN || !iE)
        return KErrAsymMissingKey;
    if (aInput.IsGreaterOrEqual(*iN))
        return KErrAsymTooLarge;
    TNumberPtr result;
    const CKVNumber* p = Part(EP);
    const CKVNumber* q = Part(EQ);
    // RsaCrtL needs all five values, and its Montgomery contexts need odd primes. For the key 55
    // above and input 2, m1 = 2^7 mod 11 = 7, m2 = 2^3 mod 5 = 3 and h = 9 * (7 - 3) mod 11 = 3,
    // so the result is 3 + 3 * 5 = 18.
    if (p && q && Part(EDp) && Part(EDq) && Part(EQinv) && p->TestBit(0) && q->TestBit(0)) {
        TNumberPtr m(CKVNumberImpl::NewL());
        RsaCrtL(CKVNumberImpl::ValueOf(aInput), CKVNumberImpl::ValueOf(*p),
                CKVNumberImpl::ValueOf(*q), CKVNumberImpl::ValueOf(*Part(EDp)),
                CKVNumberImpl::ValueOf(*Part(EDq)), CKVNumberImpl::ValueOf(*Part(EQinv)),
                CKVNumberImpl::ValueOf(*m));
        // A fault in either half shows here, and must not give out a
        // result from which the key could be factored.
        if (Reproduces(*m, aInput))
            result = std::move(m);
    }
    // Reached when remainder values are absent or their result failed the check. d gives the same
    // answer more slowly, and is checked in the same way.
    if (!result && Part(ED)) {
        TNumberPtr m = CopyL(aInput);
        m->ModExpL(*Part(ED), *iN);
        if (Reproduces(*m, aInput))
            result = std::move(m);
    }
    // A result equal to its input counts as a failure, so inputs 0 and 1, which every exponent
    // maps to themselves, are refused. aResult is left untouched on errors.
    if (!result || result->IsEqual(aInput))
        return KErrAsymPrivateFailed;
    aResult = std::move(result);
    return KErrNone;
}

bool CRsaPrivateKey::IsEqual(const CRsaPrivateKey& aOther) const
{
    // Derived values count too: a key that lacks dp differs from the same key with dp filled in.
    for (TInt i = 0; i < EPartCount; ++i) {
        if (!SameNumber(iParts[i].get(), aOther.iParts[i].get()))
            return false;
    }
    return true;
}

bool CRsaPrivateKey::IsAcceptable(CBasePrimeGenerator& aPrimality) const
{
    bool acceptable = false;
    // A leave during the checks, from the arithmetic or the prime test, is turned into a plain
    // false.
    if (TrapLeave([&] { acceptable = IsAcceptableL(aPrimality); }) != KErrNone)
        return false;
    return acceptable;
}

bool CRsaPrivateKey::IsAcceptableL(CBasePrimeGenerator& aPrimality) const
{
    if (!PublicPartAcceptable(iN.get(), iE.get()))
        return false;
    const CKVNumber* d = Part(ED);
    if (d == nullptr || d->IsEqualWord(0))
        return false;
    for (const CKVNumber* prime : {Part(EP), Part(EQ)}) {
        if (prime == nullptr)
            continue;
        if (prime->IsLessWord(2))
            return false;
        THeldPtr<CKVString> bytes(prime->ToBytesL(-1));
        const bool probablePrime = aPrimality.IsProbablePrimeL(bytes->Ptr(), bytes->Length());
        // This copy of the secret prime is wiped before the verdict is acted on.
        bytes->Wipe();
        if (!probablePrime)
            return false;
    }
    const CKVNumber* p = Part(EP);
    const CKVNumber* q = Part(EQ);
    // (p - 1)(q - 1) can't be formed without both primes, so the checks end here for a key that
    // lacks one.
    if (p == nullptr || q == nullptr)
        return true;
    TNumberPtr product = CopyL(*p);
    product->MultiplyL(*q);
    if (!product->IsEqual(*iN))
        return false;
    const CKVNumber* dp = Part(EDp);
    const CKVNumber* dq = Part(EDq);
    const CKVNumber* qinv = Part(EQinv);
    if (dp == nullptr || dq == nullptr || qinv == nullptr)
        return true;
    if (dp->IsEqualWord(0) || dq->IsEqualWord(0) || qinv->IsEqualWord(0) || !qinv->IsLess(*p))
        return false;
    TNumberPtr pMinus1 = CopyL(*p);
    pMinus1->SubtractWordL(1);
    TNumberPtr qMinus1 = CopyL(*q);
    qMinus1->SubtractWordL(1);
    TNumberPtr phi = CopyL(*pMinus1);
    phi->MultiplyL(*qMinus1);
    // Each private value must undo its partner: d undoes e modulo phi, dp and dq do so modulo p -
    // 1 and q - 1, and qinv undoes q modulo p. The key 55 passes with 81 mod 40, 21 mod 10, 9 mod
    // 4 and 45 mod 11, all equal to 1.
    return InverseOfEachOther(*iE, *d, *phi) && InverseOfEachOther(*iE, *dp, *pMinus1) &&
           InverseOfEachOther(*iE, *dq, *qMinus1) && InverseOfEachOther(*q, *qinv, *p);
}
