// The transmit thread carries every command to the card, the synchronous
// ones too: a caller waits for its answer and CancelAll can release it,
// because a transmit blocked in PC/SC cannot be aborted. What the thread
// uses lives in a shared link, so a thread still blocked when the owner goes
// finishes on its own, drops the answer and closes the connection.
#include "cardeno/cardbase.h"

#include <pthread.h>
#include <sched.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "cardeno/apdu.h"
#include "cardeno/errors.h"
#include "kvcommon/leave.h"
#include "kvcommon/timedata.h"

namespace Cardeno {

struct TLink
{
    explicit TLink(MPcsc& aPcsc) : iPcsc(aPcsc) {}
    TLink(const TLink&) = delete;
    TLink& operator=(const TLink&) = delete;
    ~TLink()
    {
        WipeBytes(iSend, sizeof iSend);
        WipeBytes(iAnswer, sizeof iAnswer);
        if (iCard != 0)
            iPcsc.Disconnect(iCard);
        if (iContext != 0)
            iPcsc.ReleaseContext(iContext);
    }

    // Hands a command to the thread; the caller holds iMutex.
    TUint64 Post(const TUint8* aCommand, TInt aLength, bool aSynchronous)
    {
        const TUint64 job = ++iLastJob;
        std::memcpy(iSend, aCommand, size_t(aLength));
        iSendLength = TUint32(aLength);
        iJob = job;
        iSynchronous = aSynchronous;
        iGo = true;
        iWake.notify_all();
        return job;
    }

    MPcsc& iPcsc;
    TUint64 iContext = 0;
    TUint64 iCard = 0;
    TUint32 iProtocol = 0;

    std::mutex iMutex;
    std::condition_variable iWake;  // go or quit, for the thread
    std::condition_variable iDone;  // an answer or the end of a callback
    bool iGo = false;
    bool iQuit = false;
    // Set while connected and no transmit is in progress.
    bool iReady = false;
    bool iTransmitting = false;
    bool iInCallback = false;
    CCardBase* iOwner = nullptr;
    std::thread::id iThreadId;

    // The job handed to the thread.
    TUint8 iSend[TApdu::KMaxLength] = {};
    TUint32 iSendLength = 0;
    TUint64 iJob = 0;
    TUint64 iLastJob = 0;
    bool iSynchronous = false;
    // A synchronous caller that stopped waiting for job iAbandoned.
    TUint64 iAbandoned = 0;
    // The answer of the last synchronous job, iAnswered.
    TUint64 iAnswered = 0;
    TInt iResult = 0;
    TUint8 iAnswer[CCardBase::KMaxAnswer] = {};
    TUint32 iAnswerLength = 0;
};

namespace {

// The longest a synchronous command waits for the card.
constexpr auto KSyncLimit = std::chrono::seconds(60);

void RaisePriority()
{
    // Best effort: without the right to real-time scheduling the thread runs
    // at normal priority.
    sched_param parameter{};
    parameter.sched_priority = sched_get_priority_min(SCHED_FIFO);
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameter);
}

void TransmitThreadMain(std::shared_ptr<TLink> aLink)
{
    RaisePriority();
    TLink& link = *aLink;
    TUint8 send[TApdu::KMaxLength];
    TUint8 answer[CCardBase::KMaxAnswer];
    std::unique_lock lock(link.iMutex);
    for (;;) {
        link.iWake.wait(lock, [&] { return link.iGo || link.iQuit; });
        if (link.iQuit)
            break;
        link.iGo = false;
        const TUint64 job = link.iJob;
        const bool synchronous = link.iSynchronous;
        const TUint32 sendLength = link.iSendLength;
        std::memcpy(send, link.iSend, sendLength);
        WipeBytes(link.iSend, sizeof link.iSend);
        link.iTransmitting = true;
        lock.unlock();

        TUint32 answerLength = CCardBase::KMaxAnswer;
        const TInt result = link.iPcsc.Transmit(link.iCard, link.iProtocol, send, sendLength,
                                                answer, answerLength);
        WipeBytes(send, TInt(sendLength));
        if (result != 0)
            answerLength = 0;

        lock.lock();
        link.iTransmitting = false;
        if (synchronous) {
            // The waiter takes its answer before the next command may go;
            // one that gave up leaves the connection ready here.
            if (link.iAbandoned != job) {
                link.iResult = result;
                std::memcpy(link.iAnswer, answer, answerLength);
                link.iAnswerLength = answerLength;
                link.iAnswered = job;
            } else {
                link.iReady = true;
            }
            WipeBytes(answer, TInt(answerLength));
            link.iDone.notify_all();
            continue;
        }
        link.iReady = true;
        // No report once the owner is closing.
        if (link.iQuit || link.iOwner == nullptr)
            break;
        link.iInCallback = true;
        CCardBase* owner = link.iOwner;
        lock.unlock();
        owner->TransmitCompleted(job, result, result == 0 ? answer : nullptr,
                                 result == 0 ? TInt(answerLength) : 0);
        WipeBytes(answer, TInt(answerLength));
        lock.lock();
        link.iInCallback = false;
        link.iDone.notify_all();
    }
    WipeBytes(answer, sizeof answer);
}

} // namespace
} // namespace Cardeno

using Cardeno::TLink;

CCardBase::CCardBase(Cardeno::MPcsc& aPcsc)
    : iPcsc(aPcsc), iLink(std::make_shared<TLink>(aPcsc))
{
}

CCardBase::~CCardBase()
{
    TLink& link = *iLink;
    bool leaveRunning = false;
    {
        std::unique_lock lock(link.iMutex);
        if (link.iContext != 0 && !link.iReady)
            link.iPcsc.Cancel(link.iContext);
        link.iQuit = true;
        link.iOwner = nullptr;
        link.iWake.notify_all();
        if (iThread.joinable()) {
            if (std::this_thread::get_id() == link.iThreadId) {
                // Closed from one of our own callbacks: the thread ends when
                // the callback returns.
                leaveRunning = true;
            } else {
                link.iDone.wait(lock, [&] { return !link.iInCallback; });
                leaveRunning = link.iTransmitting;
            }
        }
    }
    if (iThread.joinable()) {
        if (leaveRunning)
            iThread.detach();
        else
            iThread.join();
    }
}

void CCardBase::EstablishContextL()
{
    if (iLink->iContext != 0)
        return;
    TUint64 context = 0;
    const TInt result = iPcsc.EstablishContext(context);
    if (result != 0)
        User::Leave(result);
    iLink->iContext = context;
}

void CCardBase::ConnectL(const std::string& aReader)
{
    EstablishContextL();
    TLink& link = *iLink;
    TUint64 card = 0;
    TUint32 protocol = 0;
    const TInt result = iPcsc.Connect(link.iContext, aReader, card, protocol);
    if (result != 0)
        User::Leave(result);
    link.iCard = card;
    link.iProtocol = protocol;
    try {
        std::lock_guard lock(link.iMutex);
        link.iOwner = this;
        iThread = std::thread(Cardeno::TransmitThreadMain, iLink);
        link.iThreadId = iThread.get_id();
        link.iReady = true;
    } catch (const std::system_error& error) {
        User::Leave(-error.code().value());
    }
}

void CCardBase::CancelAll()
{
    TLink& link = *iLink;
    std::lock_guard lock(link.iMutex);
    if (link.iContext == 0 || link.iReady)
        return;
    link.iPcsc.Cancel(link.iContext);
    if (link.iSynchronous && link.iAnswered != link.iJob) {
        link.iAbandoned = link.iJob;
        link.iDone.notify_all();
    }
}

void CCardBase::StopCallbacks()
{
    TLink& link = *iLink;
    std::unique_lock lock(link.iMutex);
    link.iOwner = nullptr;
    if (!InTransmitThread())
        link.iDone.wait(lock, [&] { return !link.iInCallback; });
}

bool CCardBase::Closed(TLink& aLink)
{
    std::lock_guard lock(aLink.iMutex);
    return aLink.iQuit;
}

TUint64 CCardBase::Context() const noexcept
{
    return iLink->iContext;
}

bool CCardBase::InTransmitThread() const noexcept
{
    return std::this_thread::get_id() == iLink->iThreadId;
}

TInt CCardBase::SendSync(const TUint8* aCommand, TInt aLength, TUint8* aAnswer,
                         TInt& aAnswerLength)
{
    aAnswerLength = 0;
    TLink& link = *iLink;
    if (aLength <= 0 || aLength > Cardeno::TApdu::KMaxLength)
        return Cardeno::KErrCardArgument;
    std::unique_lock lock(link.iMutex);
    if (!link.iReady || link.iQuit)
        return Cardeno::KErrCardBusy;
    link.iReady = false;
    if (InTransmitThread()) {
        // From a callback of the transmit thread: it cannot hand the command
        // to itself, so it sends here.
        lock.unlock();
        TUint32 length = KMaxAnswer;
        const TInt result = iPcsc.Transmit(link.iCard, link.iProtocol, aCommand,
                                           TUint32(aLength), aAnswer, length);
        lock.lock();
        link.iReady = true;
        if (result == 0)
            aAnswerLength = TInt(length);
        return result;
    }
    const TUint64 job = link.Post(aCommand, aLength, true);
    const bool answered = link.iDone.wait_for(lock, Cardeno::KSyncLimit, [&] {
        return link.iAnswered == job || link.iAbandoned == job || link.iQuit;
    });
    if (link.iAnswered != job) {
        link.iAbandoned = job;
        return answered ? Cardeno::KPcscCancelled : Cardeno::KPcscTimeout;
    }
    const TInt result = link.iResult;
    if (result == 0) {
        std::memcpy(aAnswer, link.iAnswer, link.iAnswerLength);
        aAnswerLength = TInt(link.iAnswerLength);
    }
    WipeBytes(link.iAnswer, sizeof link.iAnswer);
    link.iReady = true;
    return result;
}

TUint64 CCardBase::SendAsync(const TUint8* aCommand, TInt aLength)
{
    TLink& link = *iLink;
    if (aLength <= 0 || aLength > Cardeno::TApdu::KMaxLength)
        return 0;
    std::lock_guard lock(link.iMutex);
    if (!link.iReady || link.iQuit)
        return 0;
    link.iReady = false;
    return link.Post(aCommand, aLength, false);
}
