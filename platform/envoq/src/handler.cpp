/*
 * Carries envelopes from a post to ProcessMsgL. An asynchronous post pushes a copy into the
 * handler's XQueue and signals its XSource; later the scheduler calls RunSource, and RunQueue
 * takes a batch and hands it to Deliver. A synchronous post calls Deliver directly. Both paths
 * meet there: Deliver asks the guard, processes, sends a leave to RunError and releases the
 * envelope.
 */
#include "envoq/handler.h"

#include <memory>

#include "envoq/utility.h"
#include "tardel/scheduler.h"

namespace {

// Envelopes taken from the queue at once: few enough that a handler of
// higher priority does not wait long, enough to take the lock rarely.
constexpr TInt KBatch = 32;

struct TQueued
{
    TQelEnvelope iEnvelope;
    MEnvelopeGuard* iGuard;
};

} // namespace

TInt MQelCom::ReportError(TInt aCode, TInt aDetail) const
{
    return iUtility != nullptr ? iUtility->ReportError(iComId, aCode, aDetail) : aCode;
}

CQelHandlerBase::~CQelHandlerBase()
{
    Deregister();
}

TInt CQelHandlerBase::Register()
{
    return Utility() != nullptr ? Utility()->RegisterHandler(*this) : KErrNone;
}

void CQelHandlerBase::Deregister() noexcept
{
    if (Utility() != nullptr)
        Utility()->DeregisterHandler(*this);
}

void CQelHandlerBase::RegisterL()
{
    User::LeaveIfError(Register());
}

void CQelHandlerBase::RunError(TInt aError, const TQelEnvelope& aEnvelope)
{
    ReportError(aError, aEnvelope.Id());
}

void CQelHandlerBase::Deliver(TQelEnvelope& aEnvelope, MEnvelopeGuard* aGuard,
                              const TBool& aAlive) noexcept
{
    if (aGuard == nullptr || aGuard->Admit(aEnvelope)) {
        // The result of ProcessMsgL is dropped; only a leave counts. ProcessMsgL may delete this
        // handler, so aAlive is tested before RunError, a virtual call, touches it.
        const TInt error = TrapHandler([&] { ProcessMsgL(aEnvelope); });
        // A failing error report must not end the thread either.
        if (error != KErrNone && aAlive)
            TrapHandler([&] { RunError(error, aEnvelope); });
    }
    // Last, since RunError still reads the envelope and the guard may be the payload deleted here.
    // A refused envelope is released too.
    aEnvelope.Release();
}

// A growable ring of queued envelopes, under its own lock.
class CQelAsyncHandler::XQueue
{
public:
    ~XQueue()
    {
        for (TInt i = 0; i < iCount; ++i)
            iSlots[Index(i)].iEnvelope.Release();
    }

    void PushL(const TQelEnvelope& aEnvelope, MEnvelopeGuard* aGuard)
    {
        std::lock_guard lock(iLock);
        // The first push grows as well, count and capacity both being 0.
        if (iCount == iCapacity)
            GrowL();
        iSlots[Index(iCount)] = TQueued{aEnvelope, aGuard};
        ++iCount;
    }

    // Moves up to KBatch envelopes to aBatch; returns how many, and in
    // aMoreLeft whether others still wait.
    TInt Take(TQueued* aBatch, TBool& aMoreLeft)
    {
        std::lock_guard lock(iLock);
        // With 40 waiting, 32 are taken and aMoreLeft tells of the other 8.
        const TInt taken = iCount < KBatch ? iCount : KBatch;
        for (TInt i = 0; i < taken; ++i)
            aBatch[i] = iSlots[Index(i)];
        iHead = Index(taken);
        iCount -= taken;
        aMoreLeft = iCount > 0;
        return taken;
    }

    TInt Count()
    {
        std::lock_guard lock(iLock);
        return iCount;
    }

private:
    // Wraps by masking, which needs a power of two: with capacity 16 and head 14, offset 3 gives
    // 17 & 15 = 1.
    TInt Index(TInt aOffset) const noexcept { return (iHead + aOffset) & (iCapacity - 1); }

    void GrowL()
    {
        const TInt capacity = iCapacity == 0 ? 16 : iCapacity * 2;
        // Allocated before any member changes, so a failure keeps the old ring. Copying oldest
        // first lets the head restart at 0.
        std::unique_ptr<TQueued[]> slots(new TQueued[std::size_t(capacity)]);
        for (TInt i = 0; i < iCount; ++i)
            slots[std::size_t(i)] = iSlots[Index(i)];
        iSlots = std::move(slots);
        iCapacity = capacity;
        iHead = 0;
    }

    std::mutex iLock;
    std::unique_ptr<TQueued[]> iSlots;
    TInt iCapacity = 0; // a power of two
    TInt iHead = 0;
    TInt iCount = 0;
};

class CQelAsyncHandler::XSource : public CActiveSource
{
public:
    XSource(CQelAsyncHandler& aOwner, TInt aPriority) : CActiveSource(aPriority), iOwner(aOwner) {}
    using CActiveSource::Signal;

private:
    void RunSource() override { iOwner.RunQueue(); }

    CQelAsyncHandler& iOwner;
};

CQelAsyncHandler::CQelAsyncHandler(TInt aPriority, TUint32 aComId, CQelUtility* aUtility)
    : CQelHandlerBase(aComId, aUtility), iQueue(new XQueue)
{
    // The destructor does not run when the constructor throws, so the queue is freed by hand.
    try {
        iSource = new XSource(*this, aPriority);
    } catch (...) {
        delete iQueue;
        throw;
    }
}

CQelAsyncHandler::~CQelAsyncHandler()
{
    // Tells a RunQueue further up the stack that its handler is gone.
    if (iAlive != nullptr)
        *iAlive = false;
    delete iSource;
    delete iQueue;
}

void CQelAsyncHandler::BaseConstructL(const char* aName)
{
    iName = aName != nullptr ? aName : "";
    RegisterL();
}

void CQelAsyncHandler::PostMsgL(const TQelEnvelope& aEnvelope)
{
    EnqueueL(aEnvelope, nullptr);
}

void CQelAsyncHandler::PostGuardedL(const TQelEnvelope& aEnvelope, MEnvelopeGuard& aGuard)
{
    EnqueueL(aEnvelope, &aGuard);
}

void CQelAsyncHandler::EnqueueL(const TQelEnvelope& aEnvelope, MEnvelopeGuard* aGuard)
{
    TQelEnvelope envelope = aEnvelope;
    envelope.SetReceiver(this);
    try {
        iQueue->PushL(envelope, aGuard);
    } catch (...) {
        // The push failed, so the payload goes here; the poster must not delete it again.
        envelope.Release();
        throw;
    }
    iSource->Signal();
}

TInt CQelAsyncHandler::QueuedCount() const
{
    return iQueue->Count();
}

void CQelAsyncHandler::RunQueue() noexcept
{
    TQueued batch[KBatch];
    TBool moreLeft = false;
    const TInt count = iQueue->Take(batch, moreLeft);
    // On the stack, so that it outlives a handler deleted in ProcessMsgL; from then on the rest of
    // the batch is only released and no member is touched.
    TBool alive = true;
    iAlive = &alive;
    for (TInt i = 0; i < count; ++i) {
        if (alive)
            Deliver(batch[i].iEnvelope, batch[i].iGuard, alive);
        else
            batch[i].iEnvelope.Release();
    }
    if (!alive)
        return;
    iAlive = nullptr;
    // Posts made since Take have signalled for themselves; this covers those the batch limit left
    // behind.
    if (moreLeft)
        iSource->Signal();
}

void CQelSyncHandler::PostMsgL(const TQelEnvelope& aEnvelope)
{
    TQelEnvelope envelope = aEnvelope;
    envelope.SetReceiver(this);
    // Nothing here tracks deletion: a ProcessMsgL that deletes its handler must not leave
    // afterwards, as RunError would still be called.
    const TBool alive = true;
    Deliver(envelope, nullptr, alive);
}

void CQelSyncHandler::PostGuardedL(const TQelEnvelope& aEnvelope, MEnvelopeGuard& aGuard)
{
    TQelEnvelope envelope = aEnvelope;
    envelope.SetReceiver(this);
    const TBool alive = true;
    Deliver(envelope, &aGuard, alive);
}
