/*
 * Runs one thread with its own scheduler and passes work into it as requests. ConstructL waits
 * until ThreadMain has published its control source. After that RunInThread pushes a request,
 * signals the source and sleeps until ServeRequests, in the worker thread, has marked it done.
 * iLock guards the request stack and the done flags; iChanged announces both the start and each
 * completion.
 */
#include "envoq/thrdmng.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <system_error>
#include <pthread.h>
#include <vector>

#include "tardel/scheduler.h"

namespace {

// Requests to the thread go before its handlers' envelopes.
constexpr TInt KControlPriority = 1000;

// Maps -2 (lowest) .. 2 (highest) onto nice values.
void ApplyPriority(TInt aThreadId, TInt aPriority)
{
    // A priority of 2 gives nice -10 and -2 gives 10; the clamp matters only for values outside
    // the documented range.
    const int nice = std::clamp(-5 * aPriority, -20, 19);
    // Raising a priority needs a privilege the process may lack.
    (void)setpriority(PRIO_PROCESS, id_t(aThreadId), nice);
}

} // namespace

// Lives on the stack of the caller, who waits until iDone is set. The thread writes iResult and
// iError before that, so the caller reads them without the lock.
struct CThrdMng::TRequest
{
    // The factory to run, or null to stop the thread.
    MQelComClassFactory* iFactory = nullptr;
    MEnvelopeHandler* iResult = nullptr;
    TInt iError = KErrNone;
    TBool iDone = false;
    TRequest* iNext = nullptr;
};

class CThrdMng::XControl : public CActiveSource
{
public:
    explicit XControl(CThrdMng& aOwner) : CActiveSource(KControlPriority), iOwner(aOwner) {}
    using CActiveSource::Signal;

    CActiveSchedulerWait iWait;
    std::vector<MEnvelopeHandler*> iHandlers;

private:
    void RunSource() override { iOwner.ServeRequests(); }

    CThrdMng& iOwner;
};

CThrdMng* CThrdMng::NewL(CQelUtility* /*aUtility*/, TInt aPriority, const char* aName)
{
    // If ConstructL leaves, the destructor runs: it skips the stop request when there is no
    // control source, and joins a thread that was started.
    std::unique_ptr<CThrdMng> self(new CThrdMng);
    self->ConstructL(aPriority, aName);
    return self.release();
}

void CThrdMng::ConstructL(TInt aPriority, const char* aName)
{
    try {
        iThread = std::thread(&CThrdMng::ThreadMain, this,
                              std::string(aName != nullptr ? aName : ""), aPriority);
    } catch (const std::system_error&) {
        User::LeaveNoMemory(); // no resources for another thread
    }
    std::unique_lock lock(iLock);
    iChanged.wait(lock, [this] { return iStarted; });
    if (iControl == nullptr)
        User::LeaveNoMemory();
}

CThrdMng::~CThrdMng()
{
    if (iControl != nullptr) {
        TRequest stop;
        RunInThread(stop);
    }
    if (iThread.joinable())
        iThread.join();
}

void CThrdMng::ThreadMain(std::string aName, TInt aPriority)
{
    // The system takes 15 characters.
    pthread_setname_np(pthread_self(), aName.substr(0, 15).c_str());
    XControl* control = nullptr;
    // Made in this thread because its RunSource must run here. If that leaves, control stays null
    // and the start is still announced, or ConstructL would wait for ever.
    TrapLeave([&] { control = new XControl(*this); });
    {
        std::lock_guard lock(iLock);
        iThreadId = TInt(gettid());
        iControl = control;
        iStarted = true;
    }
    iChanged.notify_all();
    if (control == nullptr)
        return;
    ApplyPriority(TInt(gettid()), aPriority);
    // Runs the scheduler until a stop request calls AsyncStop.
    control->iWait.Start();
    delete control;
}

// Must not be called in the worker thread, which would then wait for itself to serve the request.
void CThrdMng::RunInThread(TRequest& aRequest)
{
    {
        std::lock_guard lock(iLock);
        aRequest.iNext = iRequests;
        iRequests = &aRequest;
    }
    iControl->Signal();
    std::unique_lock lock(iLock);
    iChanged.wait(lock, [&] { return aRequest.iDone; });
}

void CThrdMng::ServeRequests()
{
    TRequest* requests;
    {
        // Takes the whole stack at once, so that factories run without the lock and other threads
        // can go on queueing.
        std::lock_guard lock(iLock);
        requests = iRequests;
        iRequests = nullptr;
    }
    std::vector<MEnvelopeHandler*>& handlers = iControl->iHandlers;
    for (TRequest* request = requests; request != nullptr; request = request->iNext) {
        if (request->iFactory == nullptr) {
            for (auto handler = handlers.rbegin(); handler != handlers.rend(); ++handler)
                delete *handler;
            handlers.clear();
            // The loop goes on, so that the stop request is marked done like the others; the
            // destructor is waiting for it.
            iControl->iWait.AsyncStop();
            continue;
        }
        request->iError = TrapHandler([&] {
            // Room is made first, so that push_back cannot fail and lose the new handler.
            handlers.reserve(handlers.size() + 1);
            MEnvelopeHandler* handler = request->iFactory->CreateL();
            handlers.push_back(handler);
            request->iResult = handler;
        });
    }
    {
        // A waiter cannot return before the lock is free, so iNext is still valid throughout the
        // loop. Afterwards the requests may be gone.
        std::lock_guard lock(iLock);
        for (TRequest* request = requests; request != nullptr; request = request->iNext)
            request->iDone = true;
    }
    iChanged.notify_all();
}

MEnvelopeHandler* CThrdMng::AddL(const MQelComClassFactory& aFactory)
{
    std::unique_ptr<MQelComClassFactory> factory(aFactory.CloneL());
    TRequest request;
    request.iFactory = factory.get();
    request.iError = KErrGeneral;
    RunInThread(request);
    User::LeaveIfError(request.iError);
    return request.iResult;
}

void CThrdMng::SetPriority(TInt aPriority)
{
    std::lock_guard lock(iLock);
    if (iControl != nullptr)
        ApplyPriority(iThreadId, aPriority);
}
