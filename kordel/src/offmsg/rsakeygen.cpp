/*
 * Runs a key generator in steps on a worker thread behind a front object. StartL initialises the
 * generator with the curve and posts a request to the worker, which then posts itself one envelope
 * per step until the generator completes or fails. The result travels back as a ready envelope to
 * the front, which forwards it to its owner. The worker's state, read and written under the
 * handler's lock, is what the front consults to refuse a start during a run.
 */
#include "kordel/rsakeygen.h"

#include <memory>

#include "cryptoapi/offmsgkeygen.h"
#include "envoq/thrdmng.h"
#include "kordel/envelopeids.h"
#include "offmsg/classfactory.h"
#include "offmsg/rsakeygenthrd.h"

namespace {

constexpr TInt KFrontPriority = 0;
constexpr TInt KWorkerPriority = -2;
constexpr TInt KEndingPriority = 2;
constexpr TInt KErrAlreadyRunning = -14;
// secp521r1
constexpr char KCurveOid[] = "1.3.132.0.35";

} // namespace

CRsaKeyGen* CRsaKeyGen::NewL(MEnvelopeHandler* aOwner, CQelUtility* aUtility,
                             MOffMsgKeyGen* aGenerator, TInt aThreadPriority)
{
    if (!aGenerator)
        User::Leave(KErrArgument);
    std::unique_ptr<CRsaKeyGen> self(new CRsaKeyGen(aOwner, aUtility, aGenerator));
    self->ConstructL(aThreadPriority);
    return self.release();
}

CRsaKeyGen::CRsaKeyGen(MEnvelopeHandler* aOwner, CQelUtility* aUtility,
                       MOffMsgKeyGen* aGenerator)
    : CQelAsyncHandler(KFrontPriority, KComId, aUtility), iOwner(aOwner), iGenerator(aGenerator)
{
}

void CRsaKeyGen::ConstructL(TInt aThreadPriority)
{
    BaseConstructL("CRsaKeyGen");
    iThreads = CThrdMng::NewL(Utility(), aThreadPriority, "RsaKeyGen");
    // The worker is made by the thread manager, with this object as its front. iWorker is only
    // borrowed: the destructor deletes iThreads and never the worker itself.
    iWorker = static_cast<CRsaKeyGenThrd*>(
        iThreads->AddL(TClassFactoryObServer<CRsaKeyGenThrd>(Utility(), *this)));
}

CRsaKeyGen::~CRsaKeyGen()
{
    // iThreads is still null when ConstructL left before creating it. Otherwise the priority is
    // raised first, so the threads wind down at KEndingPriority and not at their working priority.
    if (iThreads) {
        SetPriority(KEndingPriority);
        delete iThreads;
    }
}

void CRsaKeyGen::SetPriority(TInt aPriority)
{
    iThreads->SetPriority(aPriority);
}

TBool CRsaKeyGen::IsRunning() const
{
    return iWorker->IsGenerating();
}

void CRsaKeyGen::StartL(TInt aSize, TUint32 aStartValue)
{
    if (IsRunning())
        LeaveIfErrorL(-1, KErrAlreadyRunning);
    // Initialised before the request is posted, so the worker's first step finds a prepared
    // generator; when this fails, nothing is posted.
    LeaveIfErrorL(-2, iGenerator->InitL(KCurveOid));
    iStartValue = aStartValue;
    iWorker->PostMsgL(ERsaKeyGenReq, this, aSize, 0);
}

TInt CRsaKeyGen::ProcessMsgL(TQelEnvelope& aEnvelope)
{
    MEnvelopeHandler* sender = aEnvelope.Sender();
    // Only a ready envelope from the worker is forwarded, with this object as the new sender, so
    // the owner never sees the worker. Without an owner the result is dropped.
    if (aEnvelope.Id() == ERsaKeyReadyInd && sender && sender->ComId() == CRsaKeyGenThrd::KComId &&
        iOwner)
        iOwner->PostMsgL(ERsaKeyReadyInd, this, aEnvelope.Param(), 0);
    return 0;
}

CRsaKeyGenThrd* CRsaKeyGenThrd::NewL(CRsaKeyGen& aFront, CQelUtility* aUtility)
{
    std::unique_ptr<CRsaKeyGenThrd> self(new CRsaKeyGenThrd(aFront, aUtility));
    self->BaseConstructL("CRsaKeyGenThrd");
    return self.release();
}

CRsaKeyGenThrd::CRsaKeyGenThrd(CRsaKeyGen& aFront, CQelUtility* aUtility)
    : CQelAsyncHandler(KWorkerPriority, KComId, aUtility), iFront(aFront)
{
}

TBool CRsaKeyGenThrd::IsGenerating()
{
    Lock();
    const TBool generating = iState == EGenerating;
    Unlock();
    return generating;
}

void CRsaKeyGenThrd::SetState(TState aState)
{
    Lock();
    iState = aState;
    Unlock();
}

TInt CRsaKeyGenThrd::ProcessMsgL(TQelEnvelope& aEnvelope)
{
    if (aEnvelope.Id() == ERsaKeyGenReq)
        HandleStartL();
    else if (aEnvelope.Id() == ERsaKeyGenStepInd)
        HandleStepL();
    return 0;
}

void CRsaKeyGenThrd::HandleStartL()
{
    // The state must change before the step is posted, since HandleStepL ignores steps while idle.
    SetState(EGenerating);
    PostMsgL(ERsaKeyGenStepInd, this, 0, 0);
}

void CRsaKeyGenThrd::HandleStepL()
{
    if (!IsGenerating())
        return;
    TInt error = KErrNone;
    const TBool complete = iFront.Generator().StepL(error);
    if (!IsGenerating())
        return;
    // A failing generator never completes: stepping on would only spin.
    if (!complete && error == KErrNone) {
        // Posting the next step instead of looping lets the worker handle other envelopes between
        // steps.
        PostMsgL(ERsaKeyGenStepInd, this, 0, 0);
        return;
    }
    // Idle is set before the answer goes out, so an owner that starts again on receiving it is not
    // refused as already running. A completed run reports KErrNone whatever error holds.
    SetState(EIdle);
    iFront.PostMsgL(ERsaKeyReadyInd, this, complete ? KErrNone : error, 0);
}
