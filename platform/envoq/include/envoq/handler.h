// Envelope handlers of the message framework.
//
// Any thread may post to any handler. An asynchronous handler takes its
// envelopes one at a time, in the order they were posted, in the thread that
// constructed it, whenever that thread runs its scheduler; a post made while
// it processes is taken only after ProcessMsgL has returned, never
// re-entrantly. A synchronous handler processes each envelope in the
// posting thread before the post returns, without holding its lock.
//
// After ProcessMsgL returns, or leaves, the framework deletes a payload that
// was posted with the ownership flag. A leave (or a QelException) out of
// ProcessMsgL goes to RunError; it never ends the thread. When a post itself
// fails (it leaves KErrNoMemory) an owned payload is deleted first, so a
// payload handed to a post is never lost.
#pragma once

#include <mutex>
#include <source_location>

#include "envoq/envelope.h"
#include "envoq/errors.h"
#include "tardel/base.h"

class CQelUtility;

// Admits or drops a posted envelope in the receiver's thread, right before
// it would be processed (a timer uses it to drop expiries that a cancel or a
// new arming made stale). It must live as long as the envelope; usually it is
// the envelope's owned payload.
class MEnvelopeGuard
{
public:
    virtual TBool Admit(const TQelEnvelope& aEnvelope) noexcept = 0;

protected:
    ~MEnvelopeGuard() = default;
};

class MEnvelopeHandler
{
public:
    virtual ~MEnvelopeHandler() = default;

    // The component id under which the handler registers and which
    // receivers read from an envelope's sender.
    virtual TUint32 ComId() const noexcept = 0;

    // Posts aEnvelope to this handler; the receiver is set to this handler.
    virtual void PostMsgL(const TQelEnvelope& aEnvelope) = 0;
    // Posts with a guard that may still drop the envelope (see above).
    virtual void PostGuardedL(const TQelEnvelope& aEnvelope, MEnvelopeGuard& aGuard) = 0;

    void PostMsgL(TInt aId, MEnvelopeHandler* aSender, TInt aParam, TBool aOwn, CBase* aPayload)
    {
        PostMsgL(TQelEnvelope(aId, aSender, this, aParam, aOwn, aPayload));
    }
    // A plain pointer is never owned: aOwn is ignored.
    void PostMsgL(TInt aId, MEnvelopeHandler* aSender, TInt aParam, TBool /*aOwn*/, void* aPointer)
    {
        TQelEnvelope envelope(aId, aSender, this, aParam, false, nullptr);
        envelope.SetParam2(aPointer);
        PostMsgL(envelope);
    }
    void PostMsgL(TInt aId, MEnvelopeHandler* aSender, TInt aParam, TInt aSecond)
    {
        TQelEnvelope envelope(aId, aSender, this, aParam, false, nullptr);
        envelope.SetParam2(aSecond);
        PostMsgL(envelope);
    }

    // Processes one envelope; the result is the handler's own.
    virtual TInt ProcessMsgL(TQelEnvelope& aEnvelope) = 0;

    // The handler's own lock: re-entrant, usable from any thread. The
    // framework never takes it.
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
};

// The component part of everything that reports to a utility.
class MQelCom
{
public:
    MQelCom(TUint32 aComId, CQelUtility* aUtility) noexcept : iComId(aComId), iUtility(aUtility) {}

    TUint32 ComId() const noexcept { return iComId; }
    CQelUtility* Utility() const noexcept { return iUtility; }

    // Leaves when aError is not KErrNone (LeaveIfErrorL of errors.h).
    void LeaveIfErrorL(TInt aCode, TInt aError,
                       std::source_location aWhere = std::source_location::current()) const
    {
        ::LeaveIfErrorL(aWhere.file_name(), TInt(aWhere.line()), aCode, aError);
    }
    // Hands an error to the utility's error hook under this component's id;
    // returns the hook's answer, or aCode when there is no utility.
    TInt ReportError(TInt aCode, TInt aDetail) const;

private:
    TUint32 iComId;
    CQelUtility* iUtility;
};

// What both kinds of handler share: the registration, the lock and the
// processing of one envelope.
class CQelHandlerBase : public CBase, public MEnvelopeHandler, public MQelCom
{
public:
    TUint32 ComId() const noexcept final { return MQelCom::ComId(); }
    using MEnvelopeHandler::PostMsgL;

    void Lock() final { iLock.lock(); }
    void Unlock() final { iLock.unlock(); }

    // Makes the handler findable by its id in its utility; KErrNoMemory when
    // the registry cannot grow. Registering twice is harmless.
    TInt Register();
    void Deregister() noexcept;

protected:
    CQelHandlerBase(TUint32 aComId, CQelUtility* aUtility) noexcept : MQelCom(aComId, aUtility) {}
    // Deregisters.
    ~CQelHandlerBase() override;

    // Registers (leaves KErrNoMemory).
    void RegisterL();

    // Called with the code of a leave out of ProcessMsgL, in the same thread.
    // By default the error is reported to the utility with the envelope's id
    // as its detail.
    virtual void RunError(TInt aError, const TQelEnvelope& aEnvelope);

    // Admits, processes and releases one envelope. aAlive is cleared when the
    // handler is deleted meanwhile.
    void Deliver(TQelEnvelope& aEnvelope, MEnvelopeGuard* aGuard, const TBool& aAlive) noexcept;

private:
    std::recursive_mutex iLock;
};

// A handler whose envelopes wait in a queue for its thread's scheduler.
class CQelAsyncHandler : public CQelHandlerBase
{
public:
    // Higher priorities run first among the ready handlers of a thread.
    CQelAsyncHandler(TInt aPriority, TUint32 aComId, CQelUtility* aUtility);
    // Deregisters; envelopes still queued are dropped and their owned
    // payloads deleted. Delete it in its own thread, once no other thread
    // can post to it any more.
    ~CQelAsyncHandler() override;

    // Registers the handler; aName (a literal: it is kept, not copied) names
    // it in reports.
    void BaseConstructL(const char* aName);
    const char* Name() const noexcept { return iName; }

    void PostMsgL(const TQelEnvelope& aEnvelope) final;
    void PostGuardedL(const TQelEnvelope& aEnvelope, MEnvelopeGuard& aGuard) final;
    using CQelHandlerBase::PostMsgL;

    // Envelopes waiting; any thread.
    TInt QueuedCount() const;

private:
    class XSource;
    class XQueue;
    void EnqueueL(const TQelEnvelope& aEnvelope, MEnvelopeGuard* aGuard);
    void RunQueue() noexcept;

    const char* iName = "";
    XQueue* iQueue;
    XSource* iSource;
    // Points at the running dispatch's flag, cleared by the destructor.
    TBool* iAlive = nullptr;
};

// A handler that processes each envelope in the posting thread.
class CQelSyncHandler : public CQelHandlerBase
{
public:
    CQelSyncHandler(TUint32 aComId, CQelUtility* aUtility) noexcept
        : CQelHandlerBase(aComId, aUtility)
    {
    }

    // Registers the handler.
    void BaseConstructL() { RegisterL(); }

    void PostMsgL(const TQelEnvelope& aEnvelope) final;
    void PostGuardedL(const TQelEnvelope& aEnvelope, MEnvelopeGuard& aGuard) final;
    using CQelHandlerBase::PostMsgL;
};
