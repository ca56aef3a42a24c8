// The login service against the scripted SIP stack: its calls, its answers
// to the client and its failure table.
#include "servicetest.h"

#include "allocfail.h"
#include "horlo/horlo.h"
#include "kordel/clientrequests.h"
#include "kordel/internalmessages.h"
#include "kordel/permissions.h"
#include "kordel/serviceids.h"
#include "services/login/loginmaps.h"
#include "services/login/loginservice.h"

using namespace servicetest;

namespace {

const TGuid KNoSession;
const std::string KNoSessionBytes(16, '\0');

// Runs the login service through a scripted exchange: the test posts the client's request, answers
// each call the service makes and then reads what the client was told. The helpers build on each
// other, from RequestLogin through Connect to FinishAuthentication, so a test can start at the
// phase it is about.
class LoginServiceTest : public ServiceTest
{
public:
    // Asks for the login at aAddress and runs it to its first wait.
    void RequestLogin(const char16_t* aAddress = u"alice@ptt.test:5061@localhost:5061")
    {
        Post(EAppExLoginProtocolServiceReq,
             CAppExLoginProtocolServiceReq::NewL(TPtrC16(aAddress), false, TPtrC16()));
    }
    // The version's request number as the stack was given it.
    TInt64 VersionRequestNumber() const
    {
        // Searches the requests that the last TakeOperations call took over, so that call must
        // come after the version was sent and before any other. Returns -1 if there is no such
        // request.
        for (const TSipRequest& request : iLastRequests) {
            if (request.iOperation == TSipOperation::ESendTextDataMtS)
                return request.Number(10);
        }
        return -1;
    }
    void Connect()
    {
        RequestLogin();
        Answer(ESipConnectEngineCnf, {TInt64(1)});
        Answer(ESipSendDataStMInd, {std::u16string(u"app/connectionEstablished"),
                                    std::u16string(), std::string(), TInt64(1), TInt64(0)});
        // Takes the version request over into iLastRequests, where VersionRequestNumber looks for
        // it.
        TakeOperations();
    }
    // The first two values decide together: 1/0 goes on with the login, 1/1 asks the user about a
    // new version, 2/1 refuses with aText as the explanation, and 2/0 refuses without one.
    void AnswerVersion(TInt64 aResult, TInt64 aNewVersion, TInt64 aNumber,
                       const std::u16string& aText = u"<Server/>")
    {
        Answer(ESipSendDataMtSCnf, {aResult, aNewVersion, aText, KNoSessionBytes,
                                    std::u16string(u"protocol/version"), std::string(), aNumber});
    }
    // The login object has finished: the last phase begins.
    void FinishAuthentication()
    {
        Connect();
        AnswerVersion(1, 0, VersionRequestNumber());
        // Posting the finish directly spares the tests the login object's own exchange. The values
        // are success and the security protocol to ask for.
        Post(ELoginFinishInd, CLoginFinishInd::NewL(1, 7));
        TakeOperations();
    }
    void ExpireServiceTimer()
    {
        // This is the service's own time-out, not an answer from the stack, so it can strike in
        // whichever step the service is waiting.
        Post(ETimerExpiredInd, new CTimerExpiredInd(0x1000, nullptr, 0, 0));
    }
    TAnswer LoginAnswer() const
    {
        // Expects exactly one login answer since iAnswers was last cleared, so a second answer
        // fails the test as much as none. When there is none, an empty answer is returned instead
        // of reading past the end.
        const auto answers = Answers(EAppExLoginProtocolServiceCnf);
        EXPECT_EQ(answers.size(), 1u);
        return answers.empty() ? TAnswer{} : answers.back();
    }
    // Looks for a disconnection among the requests the server still holds. Requests of an earlier
    // case must be gone by then, or they would count for this one.
    bool AbortedWithReset() const
    {
        bool disconnected = false;
        for (const TSipRequest& request : iServer.iRequests)
            disconnected = disconnected || request.iOperation == TSipOperation::EDisconnect;
        return disconnected;
    }
};

TEST_F(LoginServiceTest, ConnectsAndSendsTheClientDescription)
{
    RequestLogin();
    // The order is part of the check: the stack is reset and given its access point before the
    // engine connects.
    EXPECT_EQ(TakeOperations(), (std::vector<TSipOperation>{TSipOperation::EReset,
                                                            TSipOperation::ESetAccessPoint,
                                                            TSipOperation::EConnectEngine}));
    EXPECT_EQ(iLastRequests[2].Text(0), u"localhost");
    EXPECT_EQ(iLastRequests[2].Number(2), 5061);

    Answer(ESipConnectEngineCnf, {TInt64(1)});
    // The engine's connection alone sends nothing. The service waits for the server's first data
    // before it describes the client.
    EXPECT_TRUE(TakeOperations().empty());
    Answer(ESipSendDataStMInd, {std::u16string(u"app/connectionEstablished"), std::u16string(),
                                std::string(), TInt64(1), TInt64(0)});
    EXPECT_EQ(TakeOperations(), (std::vector<TSipOperation>{TSipOperation::ESetAccessPoint,
                                                            TSipOperation::ESendTextDataMtS}));
    const TSipRequest& version = iLastRequests[1];
    EXPECT_EQ(version.Text(3), u"protocol/version");
    EXPECT_EQ(version.Text(5), u"<Client><Protocol id=\"1.7.1.0\"/><Version id=\"1.0\"/>"
                               u"<Platform id=\"linux\"/><RtpProfile id=\"m=audio RTP/AVP 98\"/>"
                               u"</Client>");
    // The service numbers the request from the manager's sequence, and this number is what ties
    // the confirmation to it.
    EXPECT_EQ(version.Number(10), TInt64(iManager->SequenceNumber()));

    // Another request's confirmation leaves the wait as it is.
    AnswerVersion(1, 0, version.Number(10) + 1);
    // The confirmation above carries result 1 but a number one too high, so the service neither
    // moves on nor answers the client.
    EXPECT_TRUE(TakeOperations().empty());
    EXPECT_TRUE(Answers(EAppExLoginProtocolServiceCnf).empty());
}

// Failures before the login object: each answers once and, from the
// connection on, disconnects.
TEST_F(LoginServiceTest, RefusesWithTheCauseOfEachEarlyFailure)
{
    struct TCase
    {
        const char* iName;
        std::function<void(LoginServiceTest&)> iRun;
        TInt64 iKind;
        TInt64 iCause;
        std::u16string iThird;
        bool iDisconnects;
    };
    // An address without a port or without '@' is refused with 1004 before anything is connected,
    // so there is nothing to disconnect. From the connection attempt on, each failure disconnects.
    // The server's text reaches the client only when the refusal comes with a new version.
    const TCase cases[] = {
        {"no port", [](LoginServiceTest& t) { t.RequestLogin(u"alice@ptt.test"); }, 2, 1004, u"",
         false},
        {"no @", [](LoginServiceTest& t) { t.RequestLogin(u"alice:5061"); }, 2, 1004, u"", false},
        {"connection refused",
         [](LoginServiceTest& t) {
             t.RequestLogin();
             t.Answer(ESipConnectEngineCnf, {TInt64(0)});
         },
         2, 1000, u"", true},
        {"version refused with a new version",
         [](LoginServiceTest& t) {
             t.Connect();
             t.AnswerVersion(2, 1, t.VersionRequestNumber(), u"get 2.0");
         },
         2, 15, u"get 2.0", true},
        {"version refused",
         [](LoginServiceTest& t) {
             t.Connect();
             t.AnswerVersion(2, 0, t.VersionRequestNumber());
         },
         2, 1000, u"", true},
        {"cancelled",
         [](LoginServiceTest& t) {
             t.Connect();
             t.Post(EPttCancelServiceInd, CPttCancelServiceInd::NewL());
         },
         2, 1003, u"", true},
        {"time-out",
         [](LoginServiceTest& t) {
             t.Connect();
             t.ExpireServiceTimer();
         },
         2, 0, u"", true},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.iName);
        // The answers and requests of the previous case are dropped, because one answer is
        // expected and any disconnection found is taken as this case's own.
        iAnswers.clear();
        iServer.iRequests.clear();
        test.iRun(*this);
        envoqtest::RunPending();
        const TAnswer answer = LoginAnswer();
        // Guards the two index reads that follow, as LoginAnswer returns an empty answer when none
        // was sent.
        ASSERT_EQ(answer.iNumbers.size(), 2u);
        EXPECT_EQ(answer.iNumbers[0], test.iKind);
        EXPECT_EQ(answer.iNumbers[1], test.iCause);
        EXPECT_EQ(answer.iTexts.at(2), test.iThird);
        EXPECT_EQ(AbortedWithReset(), test.iDisconnects);
        // The failed service must have left the queue, or the next case's login would not start
        // first.
        EXPECT_EQ(iManager->QueuedCount(), 0);
    }
}

TEST_F(LoginServiceTest, NewVersionPromptWaitsForTheUser)
{
    Connect();
    // Result 1 with a new version does not end the login. The service asks the client and waits,
    // where result 2 would have refused at once.
    AnswerVersion(1, 1, VersionRequestNumber(), u"<Server>2.0</Server>");
    ASSERT_EQ(iClient.Events(EAppExNewAppVersionAvailableInd).size(), 1u);
    // The user declines: no login answer.
    Post(EAppExNewAppVersionAvailableRsp, CAppExNewAppVersionAvailableRsp::NewL(false));
    // Declining disconnects and ends the service, but the client gets no login answer for it.
    EXPECT_TRUE(Answers(EAppExLoginProtocolServiceCnf).empty());
    EXPECT_TRUE(AbortedWithReset());
    EXPECT_EQ(iManager->QueuedCount(), 0);
}

// The last phase, from the login object's success to the answer.
TEST_F(LoginServiceTest, SecuresTakesSettingsAndPermissionsAndRegisters)
{
    FinishAuthentication();
    Post(ELoginSelectedMethodInd, CLoginSelectedMethodInd::NewL(1, TPtrC8()));
    // Clears what was sent so far, so that the next check sees just the operation caused by the
    // protocol's confirmation.
    iServer.iRequests.clear();
    // The finish asked for security protocol 7.
    Answer(ESipSetSecurityProtocolCnf, {TInt64(1)});
    EXPECT_EQ(TakeOperations(), std::vector<TSipOperation>{TSipOperation::EStartCrypto});
    // The first name is left empty on purpose, to make the record take the user's address instead.
    // The second name is filled, which shows that it is not used as the replacement.
    Answer(EPttCryptReadyIndStM, {TInt64(1), TInt64(0), TInt64(9), std::u16string(u""),
                                  std::u16string(u"Alice A.")});
    Answer(ESipSendDataStMInd, {std::u16string(u"user/settings"),
                                std::u16string(u"PathVerifyAlgorithm/ConfirmedCRL"),
                                std::string(), TInt64(1), TInt64(0)});
    // The permissions put the user online and report state 2 to the client. The login itself is
    // not answered yet, since the registration is still to come.
    Answer(ESipPermissionsInd, {std::u16string(u"application/presencestatus")});
    const auto states = Answers(EAppExConnectionStateChangedInd);
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].iNumbers[0], 2);
    EXPECT_EQ(states[0].iTexts[0], u"alice@ptt.test");
    EXPECT_EQ(iManager->GetUser().State(), CZebUser::EOnline);
    // An empty crypto-ready name falls back to the address in the record.
    EXPECT_EQ(std::u16string(iManager->GetUser().Name()->Ptr(), 14), u"alice@ptt.test");

    // The registration is sent only after this indication for the user's own address, so without
    // it the login would wait until its time-out.
    Answer(ESipPttManagerStatusChangedInd, {std::u16string(u"alice@ptt.test"), TInt64(1)});
    EXPECT_EQ(TakeOperations(), std::vector<TSipOperation>{TSipOperation::EPttManagerRegister});
    Answer(ESipPttManagerRegisterCnf, {TInt64(1), TInt64(0)});
    const TAnswer answer = LoginAnswer();
    // A successful registration answers with kind 1 and cause 0, the one case in these tests where
    // the login answer is not a refusal.
    EXPECT_EQ(answer.iNumbers, (std::vector<TInt64>{1, 0}));
    EXPECT_EQ(answer.iTexts[0], u"alice@ptt.test");
    // The server's name as sent, also when empty.
    EXPECT_EQ(answer.iTexts[1], u"");
    // The contacts, then the subscription with its own contacts refresh.
    EXPECT_EQ(TakeOperations(), std::vector<TSipOperation>{TSipOperation::EGetContacts});
    // A successful answer with no contacts. The five lists run in parallel, one element per
    // contact, so they must all have the same length, here zero.
    const std::vector<TSipValue> noContacts{TInt64(1), TInt64(0), std::u16string(),
                                            std::vector<std::u16string>(),
                                            std::vector<std::u16string>(),
                                            std::vector<TInt64>(), std::vector<TInt64>(),
                                            std::vector<TInt64>()};
    Answer(ESipGetContactsCnf, noContacts);
    // The token notice ("user/token", queued as session data outside any
    // session) goes out before the subscription.
    EXPECT_EQ(TakeOperations(), (std::vector<TSipOperation>{TSipOperation::ESendDataMtS,
                                                            TSipOperation::ESubscribeMtS}));
    ASSERT_EQ(iLastRequests.size(), 2u);
    EXPECT_EQ(iLastRequests[1].Number(1), 3);
    // The subscription counts as confirmed only with this answer. The setting then holds the 3
    // that was sent in the request.
    Answer(ESipSubscribeMtSCnf, {TInt64(1)});
    EXPECT_EQ(iSettings->iConfirmedSubscription, 3);
    EXPECT_EQ(TakeOperations(), std::vector<TSipOperation>{TSipOperation::EGetContacts});
    Answer(ESipGetContactsCnf, noContacts);
    // One contacts answer belongs to the login and the other to the refresh after the
    // subscription.
    EXPECT_EQ(Answers(EAppExGetContactsServiceCnf).size(), 2u);
    EXPECT_EQ(iManager->QueuedCount(), 0);
}

TEST_F(LoginServiceTest, RefusesEachFailedStepOfTheLastPhase)
{
    struct TCase
    {
        const char* iName;
        std::function<void(LoginServiceTest&)> iRun;
        std::vector<TInt64> iAnswer;
    };
    // Brings the last phase to the point where the permissions are awaited. Cases that fail
    // earlier spell out their own steps instead.
    const auto toPermissions = [](LoginServiceTest& t) {
        t.Answer(ESipSetSecurityProtocolCnf, {TInt64(1)});
        t.Answer(EPttCryptReadyIndStM, {TInt64(1), TInt64(0), TInt64(0), std::u16string(u"A"),
                                        std::u16string(u"A")});
        t.Answer(ESipSendDataStMInd, {std::u16string(u"user/settings"),
                                      std::u16string(u"PathVerifyAlgorithm/ActualCRL"),
                                      std::string(), TInt64(1), TInt64(0)});
    };
    // Adds the permissions and the status indication, so that the registration is the next thing
    // to be answered. The other lambda is captured by copy, which keeps it valid inside the
    // std::function objects of the table.
    const auto toRegistration = [toPermissions](LoginServiceTest& t) {
        toPermissions(t);
        t.Answer(ESipPermissionsInd, {std::u16string(u"application/presencestatus")});
        t.Answer(ESipPttManagerStatusChangedInd, {std::u16string(u"alice@ptt.test")});
    };
    // The crypto failure passes its code 77 on unchanged, while registration codes are mapped: 0
    // stays 0, 1 becomes 14 and 5 becomes 13. The registration's result is passed through as the
    // kind, so 3 in the last refusal stays 3.
    const TCase cases[] = {
        {"crypto not ready",
         [](LoginServiceTest& t) {
             t.Answer(ESipSetSecurityProtocolCnf, {TInt64(1)});
             t.Answer(EPttCryptReadyIndStM, {TInt64(2), TInt64(77), TInt64(0), std::u16string(),
                                             std::u16string()});
         },
         {2, 77}},
        {"unknown path-check mode",
         [](LoginServiceTest& t) {
             t.Answer(ESipSetSecurityProtocolCnf, {TInt64(1)});
             t.Answer(EPttCryptReadyIndStM, {TInt64(1), TInt64(0), TInt64(0), std::u16string(),
                                             std::u16string()});
             t.Answer(ESipSendDataStMInd, {std::u16string(u"user/settings"),
                                           std::u16string(u"PathVerifyAlgorithm/None"),
                                           std::string(), TInt64(1), TInt64(0)});
         },
         {2, 0}},
        {"no permissions",
         [toPermissions](LoginServiceTest& t) {
             toPermissions(t);
             t.Answer(ESipPermissionsInd, {std::u16string()});
         },
         {2, 0}},
        {"registration refused, code 0",
         [toRegistration](LoginServiceTest& t) {
             toRegistration(t);
             t.Answer(ESipPttManagerRegisterCnf, {TInt64(2), TInt64(0)});
         },
         {2, 0}},
        {"registration refused, code 1",
         [toRegistration](LoginServiceTest& t) {
             toRegistration(t);
             t.Answer(ESipPttManagerRegisterCnf, {TInt64(2), TInt64(1)});
         },
         {2, 14}},
        {"registration refused, code 5",
         [toRegistration](LoginServiceTest& t) {
             toRegistration(t);
             t.Answer(ESipPttManagerRegisterCnf, {TInt64(3), TInt64(5)});
         },
         {3, 13}},
        {"registration answer lost",
         [toRegistration](LoginServiceTest& t) {
             toRegistration(t);
             t.ExpireServiceTimer();
         },
         {2, 0}},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.iName);
        // Must come before the new login, since LoginAnswer counts every login answer held,
        // including those of earlier cases.
        iAnswers.clear();
        FinishAuthentication();
        test.iRun(*this);
        EXPECT_EQ(LoginAnswer().iNumbers, test.iAnswer);
        // All these failures come after the connection was made, so each of them has to end in a
        // disconnection.
        EXPECT_TRUE(AbortedWithReset());
        EXPECT_EQ(iManager->QueuedCount(), 0);
    }
}

TEST_F(LoginServiceTest, TheServersLogoutDuringTheCryptoIsForwarded)
{
    FinishAuthentication();
    Answer(ESipSetSecurityProtocolCnf, {TInt64(1)});
    // Clears the earlier answers, so that the logout's reason is checked against what follows the
    // server's message alone.
    iAnswers.clear();
    Answer(ESipDeregisterByServerInd, {TInt64(2), std::u16string(u"by the administrator")});
    const auto forwarded = Answers(EAppExDeregisterByServerInd);
    // The login's own forward, then the deregistration service's.
    ASSERT_GE(forwarded.size(), 1u);
    EXPECT_EQ(forwarded[0].iNumbers[0], 2);
    EXPECT_EQ(forwarded[0].iTexts[0], u"by the administrator");
    // The client hears of the logout instead of a refused login, so there must be no login answer
    // as well.
    EXPECT_TRUE(Answers(EAppExLoginProtocolServiceCnf).empty());
}

TEST(LoginMapTest, FinishResultsAndRegisterCodes)
{
    struct TCase
    {
        TUint32 iResult;
        TUint32 iKind;
        TUint32 iCause;
    };
    // Result 0 is the only row with kind 0; the others give 2. Some results share a cause, as 3
    // and 6 both give 2000, and a result without a cause of its own, such as 1000, falls back to
    // 13.
    const TCase cases[] = {{0, 0, 13},    {2, 2, 13},    {3, 2, 2000},  {6, 2, 2000},
                           {7, 2, 2001},  {8, 2, 2002},  {9, 2, 2003},  {10, 2, 13},
                           {11, 2, 1},    {21, 2, 11},   {22, 2, 2004}, {23, 2, 13},
                           {1000, 2, 13}};
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.iResult);
        EXPECT_EQ(NLoginMap::FinishResultToKind(test.iResult), test.iKind);
        EXPECT_EQ(NLoginMap::FinishResultToCause(test.iResult), test.iCause);
    }
    EXPECT_EQ(NLoginMap::RegisterCodeToCause(0), 0u);
    EXPECT_EQ(NLoginMap::RegisterCodeToCause(1), 14u);
    // Code 2 has no cause of its own and takes 13, the same value that code 5 gives in the refused
    // registration above.
    EXPECT_EQ(NLoginMap::RegisterCodeToCause(2), 13u);
}

TEST(LoginMapTest, PushIdSelection)
{
    // The shared string names the plain id first, while the first row below writes its own with
    // the VoIP id first.
    const std::string both = "PushRegistrationId=\"p1\" VoipPushRegistrationId=\"v1\"";
    struct TCase
    {
        const char* iAnswer;
        std::string iPushIds;
        const char* iSelected;
    };
    // An answer with markup selects the VoIP id and any other answer the plain one. If no complete
    // quoted id is found, the input comes back whole: the unterminated p1-style entry is returned
    // with its key and its opening quote.
    const TCase cases[] = {
        {"<Server/>", "VoipPushRegistrationId=\"v1\" PushRegistrationId=\"p1\"", "v1"},
        {"plain", both, "p1"},
        // '<' alone is no markup.
        {"<only", both, "p1"},
        {"plain", "no ids at all", "no ids at all"},
        {"plain", "PushRegistrationId=\"unterminated", "PushRegistrationId=\"unterminated"},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.iAnswer);
        EXPECT_EQ(NLoginMap::SelectPushId(test.iAnswer, test.iPushIds), test.iSelected);
    }
}

} // namespace

namespace {

TEST_F(LoginServiceTest, ConstructionAndTheCryptoStepFreeWhatTheyMadeWithoutMemory)
{
    const TPtrC16 address(u"alice@ptt.test:5061@localhost:5061");
    const TPtrC16 pushIds(u"PushRegistrationId=\"p1\"");
    // Construction is repeated under failing allocations. The unique_ptr releases the service
    // whenever a pass succeeds, so that anything left over can only come from a failed
    // construction.
    kvtest::RunWithAllocFailures([&] {
        std::unique_ptr<CLoginServiceProtocol> service(
            CLoginServiceProtocol::NewL(*iManager, -1, address, true, pushIds));
    });

    // This service is built outside the failing runs and is kept for both steps below. Each step
    // is therefore called on it again after a failure part of the way through, and must bear being
    // repeated.
    std::unique_ptr<CLoginServiceProtocol> service(
        CLoginServiceProtocol::NewL(*iManager, -1, address, true, pushIds));
    CSipRecord ready({TInt64(1), TInt64(0), TInt64(3), std::u16string(u"Alice"),
                      std::u16string(u"Alice A.")});
    // The envelope is given the record's address, so the record has to be declared first and
    // outlive it.
    TQelEnvelope envelope(EPttCryptReadyIndStM, iManager, iManager, 0, false, &ready);
    kvtest::RunWithAllocFailures([&] {
        // The handler is called directly and not through the manager's queue. Waiting is the
        // disposition passed in and also the one expected back, as the login goes on to the user
        // settings.
        EXPECT_EQ(service->OnCryptReadyL(envelope, EDispositionWaiting), EDispositionWaiting);
    });
    // The settings come after the crypto step, in the same order as in a real login, and use a
    // mode that the service accepts.
    CSipRecord settings({std::u16string(u"user/settings"),
                         std::u16string(u"PathVerifyAlgorithm/ConfirmedCRL"), std::string(),
                         TInt64(1), TInt64(0)});
    TQelEnvelope settingsEnvelope(ESipSendDataStMInd, iManager, iManager, 0, false, &settings);
    kvtest::RunWithAllocFailures([&] {
        EXPECT_EQ(service->OnUserSettingsL(settingsEnvelope, EDispositionWaiting),
                  EDispositionWaiting);
    });
    // The test owns the service and frees it at the end, so a service timer started by the direct
    // calls must not stay with the manager.
    iManager->CancelServiceTimer();
}

} // namespace
