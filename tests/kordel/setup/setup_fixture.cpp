/*
 * Builds a logged-in setting for the security set-up in which the test plays the token, the
 * security context, the server and the user. SetUp starts the real manager and then swaps in the
 * scripted objects, a message-box holder and a probe agent. A test calls LogIn, posts messages as
 * client or server, and reads the results back from the recorded client events, the server's
 * requests and iSeen. Posting also runs the queue, so results can be checked straight after. Tests
 * may call TearDown and SetUp again to start afresh within one test.
 */
#include "setup_fixture.h"

#include <unistd.h>

#include "kordel/permissions.h"
#include "kordel/textconv.h"
#include "kordel/serviceids.h"

namespace setuptest {

void SetupTest::SetUp()
{
    ManagerTest::SetUp();
    // The process number and the test name keep tests that run side by side out of each other's
    // files.
    iDirectory = std::filesystem::temp_directory_path() /
                 ("setup-test-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(iDirectory);
    ::setenv("PTT_SECURITY_DIR", iDirectory.c_str(), 1);
    // The directory is in the environment before the start, so whatever reads it from here on
    // finds this test's own.
    StartAndInitialiseL();
    // A test that loops over rows keeps the same fixture object, so the entries of the row before
    // have to go.
    iSeen.clear();
    MCryptoHost* host = iManager->CryptoFramework();
    ASSERT_NE(host, nullptr);
    // The module's own context gives way to the scripted one.
    if (CBaseCryptoObject* real = host->CreateObjectL(113, ECryptoTypeSecurityContext)) {
        // The real context must leave the host before the fake registers in its place; the release
        // then gives back the reference obtained here.
        if (real->IsRegistered())
            real->Unregister();
        real->Release();
    }
    iToken = new CFakeToken(host, iLog);
    iContext = new CFakeContext(host);
    // With the real token the fake still exists but stays unregistered, so the host cannot hand it
    // out.
    if (!iRealToken) {
        ASSERT_EQ(iToken->Register(), KErrNone);
    }
    ASSERT_EQ(iContext->Register(), KErrNone);
    // In place of the start-up's holder, which goes first.
    iManager->DeleteMemMsgBox();
    std::unique_ptr<CMemMsgBox> box(CMemMsgBox::NewL(&iManager->OwnUtility()));
    // Message 77 gives the fetches something to start from, as in \"fetch 2 77 0\".
    boxtest::AddReceivedL(*box, 77, 0);
    iHolder = CZebMemMsgBox::NewL(*iManager, &iManager->OwnUtility(), box.release(),
                                  new boxtest::CNullCryptoWorker);
    iManager->SetMemMsgBox(iHolder);
    iManager->AddAgentL(new managertest::CProbe(*iManager, [this](TQelEnvelope& aEnvelope) {
        if (const auto* data = aEnvelope.Payload<CAppExSendDataMtSInd>())
            iSeen.push_back("send " + Utf16ToUtf8String(*data->iContentType) + " " +
                            std::to_string(data->iValueA) + " " + std::to_string(data->iValueB));
        else if (const auto* subscribe = aEnvelope.Payload<CAppExSubscribeToNotificationsInd>())
            iSeen.push_back("subscribe " + std::to_string(subscribe->iType));
        else if (const auto* fetch = aEnvelope.Payload<CGetOffMsgReq>())
            iSeen.push_back("fetch " + std::to_string(fetch->iValueA) + " " +
                            std::to_string(fetch->iValueB) + " " +
                            std::to_string(TInt(fetch->iValueC)));
    }));
    Deliver();
    // Nothing to subscribe to again unless a test asks for it.
    Settings().iConfirmedSubscription = Settings().iRequestedSubscription;
}

// This is the manager's own object, not a copy, so changes take effect at once. It can be used
// only after the start has registered the handler.
CIniData& SetupTest::Settings() const
{
    return *static_cast<CIniData*>(iManager->OwnUtility().GetHandler(FourCC("KD00")));
}

// The fakes are deleted last because the manager may still call them while it shuts down. Their
// Release deletes nothing, so the fixture has to.
void SetupTest::TearDown()
{
    if (iToken->IsRegistered())
        iToken->Unregister();
    iContext->Unregister();
    ManagerTest::TearDown();
    delete iToken;
    delete iContext;
    ::unsetenv("PTT_SECURITY_DIR");
    // With an error code remove_all does not throw, so a file left behind cannot fail the test.
    std::error_code ignored;
    std::filesystem::remove_all(iDirectory, ignored);
}

// Writes the logged-in state straight into the user, with no exchange with the server. The
// password \"pw\" is the first half of the token secrets the tests expect.
void SetupTest::LogIn(TInt aLoginKind, const char16_t* aPermissions)
{
    CZebUser& user = iManager->GetUser();
    user.SetAddressL(TPtrC16(u"alice@ptt.example"));
    user.SetNameL(TPtrC16(u"Alice"));
    user.SetPasswordL(TPtrC16(u"pw"));
    user.SetLoginMethod(aLoginKind);
    user.SetState(CZebUser::EOnline);
    iManager->SetPermissionsL(TPtrC16(aPermissions), TPtrC16(u";"));
}

// On return the queued work has been done, but not what runs in the background, such as key
// generation; tests wait for that with RunUntil.
void SetupTest::Post(TInt aId, CBase* aPayload)
{
    iManager->PostMsgL(aId, &iClient, 0, true, aPayload);
    envoqtest::RunPending();
}

void SetupTest::PostSip(TInt aId, std::vector<TSipValue> aFields)
{
    Post(aId, new CSipRecord(std::move(aFields)));
}

void SetupTest::ConfirmPartialPassword(TUint32 aRequest, const std::string& aPartial,
                                       TUint32 aResult, const char16_t* aType)
{
    PostSip(ESipSendDataMtSCnf, {TInt64(aResult), TInt64(0), std::u16string(),
                                 std::string(16, '\0'), std::u16string(aType), aPartial,
                                 TInt64(aRequest)});
}

// Plays the expiry without waiting, and hands it directly to the manager before the follow-up
// messages run.
void SetupTest::Expire(TTimerId aTimerId)
{
    TQelEnvelope expiry(ETimerExpiredInd, nullptr, nullptr, 0, true,
                        new CTimerExpiredInd(aTimerId, nullptr, 0, 0));
    iManager->ProcessMsgL(expiry);
    expiry.Release();
    envoqtest::RunPending();
}

std::vector<TTokenReport> SetupTest::Reports() const
{
    std::vector<TTokenReport> reports;
    for (const auto& event : iClient.iEvents) {
        if (event.iId == EAppExOffMsgsTokenStateInd)
            reports.push_back({event.iA, event.iB});
    }
    return reports;
}

std::vector<TSipRequest> SetupTest::Requests(TSipOperation aOperation) const
{
    std::vector<TSipRequest> found;
    for (const TSipRequest& request : iServer.iRequests) {
        if (request.iOperation == aOperation)
            found.push_back(request);
    }
    return found;
}

// Returns 0 if no such request has gone out yet.
TUint32 SetupTest::LastPartialPasswordRequest() const
{
    const auto requests = Requests(TSipOperation::ESendTextDataMtS);
    return requests.empty() ? 0 : TUint32(requests.back().Number(10));
}

// LogIn has to come first. The post makes the agent ask for the partial password, and only then is
// there a request number to answer.
void SetupTest::StartSoftwareAgent(const std::string& aPartial, TUint32 aTriggerService,
                                   TUint32 aTriggerKind)
{
    Post(EInitOffMsgSecurityInd,
         CInitOffMsgSecurityInd::NewL(aTriggerService, aTriggerKind, TPtrC16()));
    ConfirmPartialPassword(LastPartialPasswordRequest(), aPartial);
}

TBool SetupTest::AgentRuns() const
{
    return iManager->IsAgentRunning(NServiceId::KInitOffMsgSecurity);
}

} // namespace setuptest
