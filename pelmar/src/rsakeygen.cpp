/*
 * Generates an RSA key pair in small steps that the caller drives. InitSizeL starts a run, and
 * each GenerateStepL call then does one step through StepL: find p, find q, or derive the
 * remaining values. A rejected candidate leaves iStep unchanged, so the next call tries again. The
 * growing key sits in iKey, with p - 1 and q - 1 beside it for the last step. When the pair is
 * handed over the generator resets itself, and another InitSizeL is needed for the next pair.
 */
#include "rsakeygen.h"

#include <utility>

#include "kvcommon/leave.h"

namespace {

TNumberPtr CopyL(const CKVNumber& aNumber)
{
    return TNumberPtr(CKVNumberImpl::NewCopyL(aNumber));
}

} // namespace

CRsaKeyGenerator::CRsaKeyGenerator(MCryptoHost* aHost, CBasePrimeGenerator* aPrimeSource)
    : CBaseAsymKeyGenerator(aHost), iPrimeSource(aPrimeSource)
{
    SetType(ECryptoTypeAsymKeyGenerator);
}

CRsaKeyGenerator* CRsaKeyGenerator::NewL(MCryptoHost* aHost, CBasePrimeGenerator* aPrimeSource)
{
    THeldPtr<CBasePrimeGenerator> source(aPrimeSource);
    THeldPtr<CRsaKeyGenerator> self(new CRsaKeyGenerator(aHost, source.release()));
    self->SetNameL(KName, sizeof(KName), nullptr, 0);
    return self.release();
}

CRsaKeyGenerator::~CRsaKeyGenerator()
{
    // iKey is a raw pointer, so an unfinished key has to be released by hand; Reset does that.
    CRsaKeyGenerator::Reset();
    if (iPrimeSource != nullptr)
        iPrimeSource->Release();
}

void CRsaKeyGenerator::Release()
{
    delete this;
}

void CRsaKeyGenerator::Reset()
{
    if (iKey != nullptr)
        iKey->Release();
    iKey = nullptr;
    iPMinus1.reset();
    iQMinus1.reset();
    iPhi.reset();
    iState = EIdle;
    iStep = 0;
    iBits = iPBits = iQBits = 0;
}

TInt CRsaKeyGenerator::InitCurveL(const char* /*aCurveOid*/)
{
    return KErrAsymNotSupported;
}

TInt CRsaKeyGenerator::InitSizeL(TInt aBits, TInt /*aSpare*/)
{
    if (aBits < 1)
        return KErrAsymKeySize;
    // The new key is made before Reset, so a leave here keeps a run already under way.
    THeldPtr<CRsaPrivateKey> key(CRsaPrivateKey::NewL(Host()));
    key->SetPart(CRsaPrivateKey::EE, TNumberPtr(CKVNumberImpl::NewL(KPublicExponent)));
    Reset();
    iKey = key.release();
    iBits = aBits;
    // An odd size gives p the extra bit: 1025 bits become 513 for p and 512 for q.
    iPBits = (aBits + 1) / 2;
    iQBits = aBits - iPBits;
    iState = EGenerating;
    iStep = EFindP;
    return KErrNone;
}

TNumberPtr CRsaKeyGenerator::NextPrimeL(TInt aBits)
{
    CKVString* bytes = nullptr;
    const TInt error = iPrimeSource->GeneratePrimeL(aBits, &bytes);
    THeldPtr<CKVString> owner(bytes);
    if (error != KErrNone)
        User::Leave(error);
    if (bytes == nullptr || bytes->Length() == 0)
        return nullptr;
    TNumberPtr prime(CKVNumberImpl::NewFromBytesL(bytes->Ptr(), bytes->Length()));
    // The buffer holds a secret prime in plain bytes, so it is wiped once the number exists.
    bytes->Wipe();
    return prime;
}

bool CRsaKeyGenerator::FitsExponentL(const CKVNumber& aPrime, TNumberPtr& aMinus1) const
{
    TNumberPtr minus1 = CopyL(aPrime);
    minus1->SubtractWordL(1);
    TNumberPtr gcd(CKVNumberImpl::NewL());
    // e has an inverse modulo (p - 1)(q - 1) only if it shares no factor with either part. For e =
    // 3, p = 7 fails as 6 is divisible by 3, while p = 11 passes with 10.
    iKey->Part(CRsaPrivateKey::EE)->GcdL(*minus1, *gcd);
    if (!gcd->IsEqualWord(1))
        return false;
    aMinus1 = std::move(minus1);
    return true;
}

void CRsaKeyGenerator::StepL()
{
    switch (iStep) {
    case EFindP: {
        TNumberPtr p = NextPrimeL(iPBits);
        if (p && p->IsGreaterWord(1) && FitsExponentL(*p, iPMinus1)) {
            iKey->SetPart(CRsaPrivateKey::EP, std::move(p));
            iStep = EFindQ;
        }
        break;
    }
    case EFindQ: {
        TNumberPtr q = NextPrimeL(iQBits);
        const CKVNumber& p = *iKey->Part(CRsaPrivateKey::EP);
        // q must differ from p, or n would be a square and q would have no inverse modulo p.
        // FitsExponentL comes last because it stores q - 1 in iQMinus1, which is wanted only for
        // an accepted prime.
        if (q && q->IsGreaterWord(1) && !q->IsEqual(p) && FitsExponentL(*q, iQMinus1)) {
            TNumberPtr n = CopyL(p);
            n->MultiplyL(*q);
            iKey->SetPart(CRsaPrivateKey::EQ, std::move(q));
            iKey->SetPart(CRsaPrivateKey::EN, std::move(n));
            iStep = EFinish;
        }
        break;
    }
    case EFinish: {
        TNumberPtr p = CopyL(*iKey->Part(CRsaPrivateKey::EP));
        TNumberPtr q = CopyL(*iKey->Part(CRsaPrivateKey::EQ));
        iPhi = CopyL(*iPMinus1);
        iPhi->MultiplyL(*iQMinus1);
        TNumberPtr d = CopyL(*iKey->Part(CRsaPrivateKey::EE));
        d->ModInverseL(*iPhi);
        // The key keeps p as the larger prime. The reduced values p - 1 and q - 1 are swapped
        // along with the primes, as dp and dq below are taken modulo them.
        if (p->IsLess(*q)) {
            std::swap(p, q);
            std::swap(iPMinus1, iQMinus1);
        }
        TNumberPtr dp = CopyL(*d);
        dp->ModL(*iPMinus1);
        TNumberPtr dq = CopyL(*d);
        dq->ModL(*iQMinus1);
        TNumberPtr qinv = CopyL(*q);
        qinv->ModInverseL(*p);
        iKey->SetPart(CRsaPrivateKey::ED, std::move(d));
        iKey->SetPart(CRsaPrivateKey::EP, std::move(p));
        iKey->SetPart(CRsaPrivateKey::EQ, std::move(q));
        iKey->SetPart(CRsaPrivateKey::EDp, std::move(dp));
        iKey->SetPart(CRsaPrivateKey::EDq, std::move(dq));
        iKey->SetPart(CRsaPrivateKey::EQinv, std::move(qinv));
        // PublicKeyL refuses a key that isn't marked complete, so this must come before
        // GenerateStepL asks for the public half.
        iKey->SetComplete();
        iState = EFinished;
        iStep = EDone;
        break;
    }
    default:
        User::Leave(KErrAsymBadState);
    }
}

TBool CRsaKeyGenerator::GenerateStepL(CBaseAsymCipherPublicKey** aPublic,
                                      CBaseAsymCipherPrivateKey** aPrivate, TInt* aError)
{
    const auto report = [aError](TInt aCode) {
        if (aError != nullptr)
            *aError = aCode;
    };
    if (iBits == 0) {
        report(KErrAsymNotInitialised);
        return false;
    }
    // The step that finishes the key falls through to the handover, so the pair comes out of that
    // same call.
    if (iState == EGenerating) {
        StepL();
        if (iState == EGenerating) {
            report(KErrNone);
            return false;
        }
    }
    // With a null output pointer the finished key stays in iKey, and a later call with both
    // pointers can still collect it.
    if (iState != EFinished || aPublic == nullptr || aPrivate == nullptr)
        User::Leave(KErrAsymBadState);
    TInt error = KErrNone;
    // The public key is made while iKey still belongs to the generator, so a leave here loses
    // nothing.
    THeldPtr<CBaseAsymCipherPublicKey> publicKey(iKey->PublicKeyL(&error));
    User::LeaveIfError(error);
    publicKey->SetHost(Host());
    iKey->SetHost(Host());
    *aPrivate = std::exchange(iKey, nullptr);
    *aPublic = publicKey.release();
    Reset();
    report(KErrNone);
    return true;
}
