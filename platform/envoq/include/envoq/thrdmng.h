// Worker threads: a thread manager runs one thread with its own scheduler and
// the handlers that its class factories create there.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "envoq/handler.h"
#include "tardel/base.h"

class CQelUtility;

// Makes a worker thread's handler. The thread manager clones the factory,
// so the caller's may live on its stack.
class MQelComClassFactory
{
public:
    virtual ~MQelComClassFactory() = default;
    // Called in the worker thread; the thread manager owns the result.
    virtual MEnvelopeHandler* CreateL() = 0;
    virtual MQelComClassFactory* CloneL() const = 0;
};

class CThrdMng : public CBase
{
public:
    // Starts the thread, named aName (cut to what the system takes), at
    // aPriority: -2 lowest to 2 highest, 0 normal. The handlers take their
    // utility from their factories.
    static CThrdMng* NewL(CQelUtility* aUtility, TInt aPriority, const char* aName);
    // Deletes the thread's handlers in the thread, in reverse order of
    // creation, with their queued envelopes, then ends the thread. An
    // envelope being processed is finished first.
    ~CThrdMng() override;

    // Creates a handler in the thread and returns it once it exists; leaves
    // with the code of the factory's leave. Call it from another thread.
    MEnvelopeHandler* AddL(const MQelComClassFactory& aFactory);
    // Changes the thread's priority; a raise the system refuses is ignored.
    void SetPriority(TInt aPriority);

private:
    class XControl;
    struct TRequest;

    CThrdMng() = default;
    void ConstructL(TInt aPriority, const char* aName);
    void ThreadMain(std::string aName, TInt aPriority);
    // Runs the waiting requests, in the thread.
    void ServeRequests();
    // Queues aRequest for the thread and waits until it is served.
    void RunInThread(TRequest& aRequest);

    std::mutex iLock;
    std::condition_variable iChanged;
    XControl* iControl = nullptr; // made and deleted in the thread
    TInt iThreadId = 0;
    TBool iStarted = false;
    TRequest* iRequests = nullptr; // a stack: serving order does not matter
    std::thread iThread;
};
