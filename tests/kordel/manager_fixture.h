// A started manager with a recording client, a scripted server behind the SIP
// stack, and services whose answers the test scripts.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "envoq_fixture.h"
#include "gardex/gardex.h"
#include "kordel/clientanswers.h"
#include "kordel/clientrequests.h"
#include "kordel/envelopeids.h"
#include "kordel/mngservice.h"
#include "kordel/pttmanager.h"
#include "kordel/pttstart.h"
#include "kordel/serviceids.h"
#include "kordel/zebuser.h"
#include "quellin/serverpeer.h"

namespace managertest {

using TLog = std::vector<std::string>;

// What the client got: the id and the fields the tests look at.
struct TClientEvent
{
    // The id is set for every event; what iA, iB, iC and iText mean depends on the payload, in the
    // order ProcessMsgL lists its fields. An envelope with a payload it does not know leaves the
    // numbers 0 and the text empty.
    TInt iId;
    TUint32 iA = 0;
    TUint32 iB = 0;
    TUint32 iC = 0;
    std::u16string iText{};
};

class CClient final : public CQelAsyncHandler
{
public:
    CClient() : CQelAsyncHandler(0, FourCC("OC00"), nullptr) {}
    // The payload's type, not the envelope's id, decides which fields are copied. They are copied
    // into a TClientEvent because the tests look at them long after the envelope and its payload
    // are gone.
    TInt ProcessMsgL(TQelEnvelope& aEnvelope) override
    {
        TClientEvent event{aEnvelope.Id()};
        if (const auto* lock = aEnvelope.Payload<CAppExAcquireWakelockInd>())
            event = {aEnvelope.Id(), lock->iServiceNumber, lock->iCount, lock->iSequence};
        else if (const auto* idle = aEnvelope.Payload<CAppExBckgModeNtfInd>())
            event = {aEnvelope.Id(), idle->iKind, idle->iMask};
        else if (const auto* boot = aEnvelope.Payload<CBootKordelRsp>())
            event = {aEnvelope.Id(), boot->iOk};
        else if (const auto* flag = aEnvelope.Payload<CAppExSetControlFlagsInd>())
            event = {aEnvelope.Id(), flag->iKind, flag->iEnabled, 0,
                     std::u16string(flag->iParameter->Ptr(), flag->iParameter->Length())};
        else if (const auto* token = aEnvelope.Payload<CAppExOffMsgsTokenStateInd>())
            event = {aEnvelope.Id(), token->iState, token->iKind};
        else if (const auto* answer = aEnvelope.Payload<COkCausePayload>())
            event = {aEnvelope.Id(), answer->iOk, answer->iCause};
        // The action runs before the event is stored, so inside it Events and Got do not yet
        // include the current envelope.
        if (iAction)
            iAction(aEnvelope);
        iEvents.push_back(event);
        return 0;
    }
    // The events with id aId.
    std::vector<TClientEvent> Events(TInt aId) const
    {
        // Returns copies in order of arrival, so a result stays valid when iEvents grows or is
        // cleared.
        std::vector<TClientEvent> found;
        for (const TClientEvent& event : iEvents) {
            if (event.iId == aId)
                found.push_back(event);
        }
        return found;
    }
    TBool Got(TInt aId) const { return !Events(aId).empty(); }

    std::vector<TClientEvent> iEvents;
    // Sees each envelope while its payload lives.
    std::function<void(TQelEnvelope&)> iAction;
};

// Keeps the stack's requests and logs the resets.
class TServer final : public MSipServerPeer
{
public:
    explicit TServer(TLog& aLog) : iLog(aLog) {}
    void OnStackStarted(MSipStackPoster& /*aPoster*/) override {}
    void HandleRequestL(const TSipRequest& aRequest, MSipStackPoster& /*aPoster*/) override
    {
        // Each request is kept, but only resets are written to the log, with their first number:
        // "sip reset 1".
        iRequests.push_back(aRequest);
        if (aRequest.iOperation == TSipOperation::EReset)
            iLog.push_back("sip reset " + std::to_string(aRequest.Number(0)));
    }
    void OnStackDeleted() noexcept override {}

    // The same log that the script services write to, so a test can check the order of service
    // deletions and stack resets against each other.
    TLog& iLog;
    std::vector<TSipRequest> iRequests;
};

// A service that answers as scripted and logs what the dispatch asks of it.
class CScriptService final : public CMngService
{
public:
    CScriptService(CPttManager& aManager, TUint32 aId, TInt aTimeout, TLog& aLog,
                   std::string aName)
        : CMngService(aManager, aId, aTimeout), iLog(aLog), iName(std::move(aName))
    {
    }
    // Logged from the destructor, because deletion by the manager is otherwise invisible to a
    // test. The log therefore has to outlive the service.
    ~CScriptService() override { iLog.push_back(iName + " deleted"); }

    TInt StartL(TQelEnvelope& aEnvelope, TInt /*aDisposition*/) override
    {
        iLog.push_back(iName + " start " + std::to_string(aEnvelope.Id()));
        // The reference gives the reset tests something to count: once the services are dropped,
        // WakelockCount must be back at 0.
        Manager().AcquireWakelockL(ComId());
        // Only a waiting service gets a state method, iWait; any other answer sets none. With the
        // default iStart the service is finished within StartL.
        return SetState(iStart == EDispositionWaiting ? &iWait : nullptr, iStart);
    }
    TInt EndL(TQelEnvelope& aEnvelope, TInt aDisposition) override
    {
        iLog.push_back(iName + " end " + std::to_string(aEnvelope.Id()) + " " +
                       std::to_string(aDisposition));
        // The log line above is written first, so an end that leaves still shows in the log, but
        // ReleaseAndEndL is not reached.
        if (iEndLeaves)
            User::Leave(KErrGeneral);
        return ReleaseAndEndL(aDisposition);
    }
    TInt CancelL(TQelEnvelope& /*aEnvelope*/, TInt aDisposition) override
    {
        iLog.push_back(iName + " cancel");
        // A scripted EDispositionWaiting means that the service refuses to be cancelled and keeps
        // its state; any other value ends the service with that disposition. OnTimeoutL follows
        // the same scheme.
        return iCancel == EDispositionWaiting ? KeepStateL(aDisposition) : EndWithL(iCancel);
    }
    TInt OnTimeoutL(TQelEnvelope& /*aEnvelope*/, TInt aDisposition) override
    {
        iLog.push_back(iName + " timeout");
        return iTimeoutAnswer == EDispositionWaiting ? KeepStateL(aDisposition)
                                                     : EndWithL(iTimeoutAnswer);
    }

    // Answers of StartL, of the waiting state (one per envelope; waiting
    // when none is left), of CancelL and of OnTimeoutL.
    TInt iStart = EDispositionFinished;
    // Used up from the front. With {EDispositionWaiting, EDispositionFinished} the first envelope
    // leaves iWait in place, and the second clears the state and answers finished.
    std::vector<TInt> iHandle;
    TInt iCancel = EDispositionFailed;
    TInt iTimeoutAnswer = EDispositionFailed;
    TBool iEndLeaves = false;

private:
    class XWait final : public CMngServiceMethod
    {
    public:
        explicit XWait(CScriptService& aService) : iService(aService) {}
        TInt HandleL(TQelEnvelope& aEnvelope, TInt aDisposition) override
        {
            iService.iLog.push_back(iService.iName + " handle " + std::to_string(aEnvelope.Id()));
            // With no answer left the incoming disposition goes back unchanged and the state is
            // not touched.
            if (iService.iHandle.empty())
                return aDisposition;
            const TInt answer = iService.iHandle.front();
            iService.iHandle.erase(iService.iHandle.begin());
            return iService.SetState(answer == EDispositionWaiting ? this : nullptr, answer);
        }

    private:
        CScriptService& iService;
    };

    TLog& iLog;
    std::string iName;
    // Bound to the service itself, so that HandleL can reach the script, the name and the log of
    // its owner.
    XWait iWait{*this};
};

// An agent that sees every envelope the manager takes, while its payload
// lives.
class CProbe final : public CMngService
{
public:
    CProbe(CPttManager& aManager, std::function<void(TQelEnvelope&)> aSeen)
        : CMngService(aManager, FourCC("PT62"), -1), iSeen(std::move(aSeen))
    {
    }
    // Goes straight to waiting without calling iSeen, so the callback is reached from
    // XWait::HandleL alone.
    TInt StartL(TQelEnvelope&, TInt) override { return SetState(&iWait, EDispositionWaiting); }
    TInt EndL(TQelEnvelope&, TInt aDisposition) override { return aDisposition; }
    // Cancel and timeout both keep the state, so that the probe goes on watching.
    TInt CancelL(TQelEnvelope&, TInt aDisposition) override { return KeepStateL(aDisposition); }
    TInt OnTimeoutL(TQelEnvelope&, TInt aDisposition) override { return KeepStateL(aDisposition); }

private:
    class XWait final : public CMngServiceMethod
    {
    public:
        explicit XWait(CProbe& aProbe) : iProbe(aProbe) {}
        TInt HandleL(TQelEnvelope& aEnvelope, TInt aDisposition) override
        {
            iProbe.iSeen(aEnvelope);
            // Handing back the incoming disposition keeps the probe from changing the outcome of
            // what it watches.
            return aDisposition;
        }

    private:
        CProbe& iProbe;
    };

    std::function<void(TQelEnvelope&)> iSeen;
    XWait iWait{*this};
};

// A host of the test's own that looks for modules in aDirectory and has
// aModule loaded.
inline CCryptoHost* NewTestHostL(const std::string& aDirectory, const char* aModule)
{
    CCryptoHost* host = CCryptoHost::NewL();
    // The length includes the terminating zero of the path.
    const TInt set = host->SetNamedValueL(KHostModuleDirectory,
                                          reinterpret_cast<const TUint8*>(aDirectory.c_str()),
                                          TInt(aDirectory.size() + 1));
    // The module is loaded only if the directory was accepted; otherwise the first error is
    // carried on, so one check below covers both steps.
    const TInt loaded = set == KErrNone ? host->LoadModuleL(aModule) : set;
    if (loaded != KErrNone) {
        // The host is held by a plain pointer, so it must be released before the leave, which
        // would skip any later clean-up.
        host->Release();
        User::Leave(loaded);
    }
    return host;
}

// Runs the scheduler until aDone holds (the timer task answers from its own
// thread); false after five seconds.
inline bool RunUntil(const std::function<bool()>& aDone)
{
    // Pending envelopes run before aDone is asked, so they are delivered once even if the
    // condition already holds. The limit counts 5000 rounds of at least one millisecond each.
    for (int i = 0; i < 5000; ++i) {
        envoqtest::RunPending();
        if (aDone())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Owns what surrounds the manager: utility, client, log and server. SetUp does not start a
// manager; a test picks StartL, StartAndInitialiseL or its own StartPttL call, and TearDown
// deletes whatever iInterface then points to.
class ManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        iUtility.BaseConstructL();
        // Has to be in place before the boot runs, since a start-up without a server peer answers
        // the client with a failure.
        SipSetServerPeer(&iServer);
    }
    void TearDown() override
    {
        // A test that deletes the manager itself must set iInterface to null, or it would be
        // deleted twice; DeletePttL accepts null. The server peer is removed afterwards, so it is
        // still there while the manager goes down.
        DeletePttL(iInterface);
        SipSetServerPeer(nullptr);
    }

    // Starts the manager and runs its boot to the client's 2002.
    void StartL()
    {
        iInterface = StartPttL(&iClient, &iUtility);
        iManager = static_cast<CPttManager*>(iInterface->GetBase());
        // Any boot answer ends the wait, one with iOk 0 too, so tests of a failing start-up can
        // use StartL as well.
        ASSERT_TRUE(RunUntil([&] { return iClient.Got(EBootKordelRsp); }));
    }
    // StartL, then the client's initialisation values end the start-up.
    void StartAndInitialiseL()
    {
        StartL();
        // The first three values arrive in the settings as iVolume 5, iAnswerFlag 1 and
        // iAnsweringTimeout 20000.
        iManager->PostMsgL(EAppExInitializePttInd, &iClient, 0, true,
                           CAppExInitializePttInd::NewL(5, 1, 20000, TPtrC16(u"init"), TPtrC16(),
                                                        TPtrC16(), TPtrC16(), TPtrC16(),
                                                        TPtrC16()));
        envoqtest::RunPending();
        ASSERT_EQ(iManager->QueuedCount(), 0);
        // Everything recorded during the start-up is dropped, so the tests can compare exact
        // counts and whole logs of what they cause themselves.
        iClient.iEvents.clear();
        iLog.clear();
        iServer.iRequests.clear();
    }
    CScriptService* NewService(TInt aNumber, const std::string& aName, TInt aTimeout = -1)
    {
        return new CScriptService(*iManager, NServiceId::FromNumber(aNumber), aTimeout, iLog,
                                  aName);
    }
    void Queue(CScriptService* aService)
    {
        CMngService* service = aService;
        iManager->AddServiceL(service);
    }
    // Queues a service that waits once started, and starts it.
    CScriptService* StartWaiting(TInt aNumber, const std::string& aName)
    {
        // The manager deletes the service, so the returned pointer is good only until the service
        // ends or a reset drops it. iStart is set before the envelope is delivered because StartL
        // reads it.
        CScriptService* service = NewService(aNumber, aName);
        service->iStart = EDispositionWaiting;
        Queue(service);
        Deliver();
        return service;
    }
    // Posts an envelope that no handler of the manager takes.
    void Deliver(TInt aId = EIgnoredInd2166)
    {
        iManager->PostMsgL(aId, &iClient, 0, 0);
        envoqtest::RunPending();
    }

    CQelUtility iUtility;
    CClient iClient;
    TLog iLog;
    // Declared after iLog, which it refers to. The manager is already deleted in TearDown, before
    // any of these members is destroyed.
    TServer iServer{iLog};
    IVoid* iInterface = nullptr;
    CPttManager* iManager = nullptr;
};

} // namespace managertest
