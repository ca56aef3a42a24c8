// The keep-alive run against the scripted server: its roads, its reactions
// to a lost connection and the connection states the client hears.
#include "services_fixture.h"

#include "kordel/envelopeids.h"
#include "kordel/itemlist.h"
#include "kordel/sessionmanager.h"
#include "kordel/siprecords.h"
#include "services/keepalive/getsessionsservice.h"

namespace servicestest {
namespace {

using TOp = TSipOperation;

// Plays one keep-alive run step by step: a test posts the client's request, feeds in each server
// answer and looks at the operations the run sent in between. The helpers carry a run to the
// points where the tests start to differ.
class KeepAliveTest : public ServicesTest
{
protected:
    void SetUp() override
    {
        ServicesTest::SetUp();
        RecordPayloads();
    }
    void Run(TBool aAutomaticLogin = false)
    {
        Post(EPttGetSessionsReq, CPttGetSessionsReq::NewL(aAutomaticLogin));
    }
    // Gives null when no service is active or the active one is of another type. Tests that use
    // the result directly rely on the run still being at work.
    CGetSessionsService* Active() const
    {
        return dynamic_cast<CGetSessionsService*>(iManager->ActiveService());
    }
    // The request number is the last argument of these operations. If the operation was not sent
    // the result is -1.
    TInt64 RequestNumber(TOp aOperation) const
    {
        const TSipRequest* request = Request(aOperation);
        return request != nullptr ? request->Number(request->iArgs.size() - 1) : -1;
    }
    // Brings a resumption to the version answer.
    void ResumeToVersion()
    {
        // A registered user would only be pinged, so the user is set offline before the run to put
        // it on the resumption road.
        iManager->GetUser().SetState(CZebUser::EOffline);
        Run();
        // The order matters: the protocol answer leads to the socket, the socket to the server's
        // first data, and that data to the version request.
        Answer(ESipGetSecurityProtocolCnf, {TInt64(1)});
        Answer(ESipSocketEngineNotification, {TInt64(1), TInt64(0)});
        Answer(ESipSendDataStMInd, {u"app/connectionEstablished", u"", std::string(), TInt64(1),
                                    TInt64(0)});
    }
    // Pass the number of the version request that was sent. With any other number the run treats
    // the answer as a refusal, even if aResult is 1.
    void AnswerVersion(TInt64 aResult, TInt64 aNumber)
    {
        Answer(ESipSendDataMtSCnf, {aResult, TInt64(0), u"", std::string(16, '\0'),
                                    u"protocol/version", std::string(), aNumber});
    }
};

TEST_F(KeepAliveTest, RegisteredUserIsOnlyPingedWhateverTheAnswer)
{
    LogIn();
    Run();
    // The whole list is compared, so this also shows that the run asks for the protocol before it
    // sends anything else.
    EXPECT_EQ(TakeOperations(), std::vector<TOp>{TOp::EGetSecurityProtocol});
    Answer(ESipGetSecurityProtocolCnf, {TInt64(1)});
    ASSERT_NE(Request(TOp::ESendPingToServer), nullptr);
    EXPECT_EQ(Request(TOp::ESendPingToServer)->iTimeout, 5000);
    // Result 0 ends the run just as quietly: nothing stays queued, the client hears no state and
    // no subscription is confirmed.
    Answer(ESipSendPingToServerRsp, {TInt64(0)});
    EXPECT_EQ(iManager->QueuedCount(), 0);
    EXPECT_TRUE(States().empty());
    EXPECT_EQ(iSettings->iConfirmedSubscription, CIniData::KNoSubscription);
}

TEST_F(KeepAliveTest, LossDuringThePingStartsAnotherRunAndATimeOutReportsDisconnected)
{
    // A loss marks the run: its disconnection restarts the keep-alive.
    LogIn();
    Run();
    Answer(ESipGetSecurityProtocolCnf, {TInt64(1)});
    // The values 2 and 1 together mean a lost connection. The run does not wait for the ping's
    // answer but disconnects at once.
    Answer(ESipConnectionStateInd, {TInt64(FourCC("SS30")), TInt64(2), TInt64(1)});
    EXPECT_EQ(TakeOperations().back(), TOp::EDisconnect);
    // The follow-up happens on the disconnection's answer and not on the loss itself, so without
    // this line no new run would start.
    Answer(ESipDisconnectRsp, {});
    EXPECT_TRUE(States().empty());
    // The reset queued a new run, which asks for the security protocol.
    EXPECT_NE(Active(), nullptr);
    EXPECT_EQ(TakeOperations().back(), TOp::EGetSecurityProtocol);

    // The reset left the user unregistered: the new run resumes. A time-out
    // is no loss: state 5 and no new run.
    Answer(ESipGetSecurityProtocolCnf, {TInt64(1)});
    // The time-out disconnects like the loss did, but its answer must end the run for good.
    Expire(0x1000);
    Answer(ESipDisconnectRsp, {});
    // Both states come from the second run, since the first one had reported nothing when it was
    // restarted.
    EXPECT_EQ(States(), (std::vector<TUint32>{CGetSessionsService::EStateResuming,
                                              CGetSessionsService::EStateDisconnected}));
    EXPECT_EQ(iManager->QueuedCount(), 0);
}

TEST_F(KeepAliveTest, WithoutAMessageBoxTheRunDisconnects)
{
    LogIn();
    // The box is removed after the login and before the run. The user is still registered, yet the
    // run disconnects after the protocol answer instead of staying on the ping road.
    iManager->DeleteMemMsgBox();
    Run();
    Answer(ESipGetSecurityProtocolCnf, {TInt64(1)});
    EXPECT_EQ(TakeOperations().back(), TOp::EDisconnect);
    Answer(ESipDisconnectRsp, {});
    EXPECT_EQ(States(), std::vector<TUint32>{CGetSessionsService::EStateDisconnected});
}

TEST_F(KeepAliveTest, ResumptionRestoresTheSessionInOrder)
{
    LogIn();
    CZebUser& user = iManager->GetUser();
    user.SetDisplayNameL(TPtrC16(u"Al"));
    // The display name and these two values are set to distinct contents because the reconnect
    // request must carry them back as its arguments 0, 1 and 2.
    user.iValueB = 0x11223344;
    user.iValueC = 0x55;
    ResumeToVersion();
    const TSipRequest* version = Request(TOp::ESendTextDataMtS);
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->Text(3), u"protocol/version");
    // Kind 3 for a resumption.
    EXPECT_EQ(version->Number(6), 3);
    // The number is read from the request just sent, since the run accepts only the answer to its
    // own version request.
    AnswerVersion(1, RequestNumber(TOp::ESendTextDataMtS));
    const TSipRequest* reconnect = Request(TOp::ESendReconnect);
    ASSERT_NE(reconnect, nullptr);
    EXPECT_EQ(reconnect->Text(0), u"Al");
    EXPECT_EQ(reconnect->Number(1), 0x11223344);
    EXPECT_EQ(reconnect->Number(2), 0x55);
    // Result 1 accepts the reconnect and lets the synchronisation follow. The same answer with 2
    // sends the run to a new login.
    Answer(ESipSendReconnectCnf, {TInt64(1)});
    Answer(ESipSecuritySynchronisationCnf, {TInt64(1)});
    ASSERT_NE(Request(TOp::EStartCrypto), nullptr);
    EXPECT_EQ(Request(TOp::EStartCrypto)->Number(0), 1);
    // The contacts are the last answer of the resumption. They put the user online, fill the item
    // list and hand the queue on to the subscription.
    Answer(ESipGetContactsCnf,
           {TInt64(1), TInt64(0), u"", std::vector<std::u16string>{u"bob@ptt.example"},
            std::vector<std::u16string>{u"Bob"}, std::vector<TInt64>{1}, std::vector<TInt64>{1},
            std::vector<TInt64>{2}});
    EXPECT_EQ(States(), (std::vector<TUint32>{CGetSessionsService::EStateResuming,
                                              CGetSessionsService::EStateAuthenticated}));
    EXPECT_TRUE(iClient.Got(EAppExGetContactsServiceCnf));
    EXPECT_EQ(user.State(), CZebUser::EOnline);
    ASSERT_NE(iManager->ItemList().FindByAddress(TPtrC16(u"bob@ptt.example")), nullptr);
    // The subscription is made again.
    ASSERT_NE(iManager->ActiveService(), nullptr);
    EXPECT_EQ(iManager->ActiveService()->ComId(), NServiceId::KSubscribeToNotifications);
}

TEST_F(KeepAliveTest, VersionAnswerToAnotherRequestIsARefusal)
{
    LogIn();
    ResumeToVersion();
    // Result 1 alone is not enough: the number is one too high, so the run reports a refusal and
    // sends no reconnect. The login service differs here, as it ignores such an answer and goes on
    // waiting.
    AnswerVersion(1, RequestNumber(TOp::ESendTextDataMtS) + 1);
    EXPECT_EQ(States().back(), CGetSessionsService::EStateRefused);
    EXPECT_EQ(Request(TOp::ESendReconnect), nullptr);
}

TEST_F(KeepAliveTest, RefusedReconnectLogsInAgainAfterThePause)
{
    LogIn();
    ResumeToVersion();
    AnswerVersion(1, RequestNumber(TOp::ESendTextDataMtS));
    // A refused reconnect drops the user's data but does not tell the client that the user has
    // left, because the run goes on to log in again.
    Answer(ESipSendReconnectCnf, {TInt64(2)});
    EXPECT_EQ(States().back(), CGetSessionsService::EStateConnecting);
    EXPECT_TRUE(iManager->GetUser().DisplayName().Length() == 0);
    EXPECT_FALSE(iClient.Got(EAppExUserLeavedInd));
    // The pause starts once the disconnection is answered, so the timers below would mean nothing
    // before this line.
    Answer(ESipDisconnectRsp, {});
    // Other timers do not end the pause.
    TakeOperations();
    Expire(0x1005);
    EXPECT_TRUE(TakeOperations().empty());
    // Only this timer ends the pause. The connection then goes to the host and port of the earlier
    // login, ptt.example and 5061.
    Expire(CGetSessionsService::KReloginTimerId);
    const TSipRequest* connect = Request(TOp::EConnectEngine);
    ASSERT_NE(connect, nullptr);
    EXPECT_EQ(connect->Text(0), u"ptt.example");
    EXPECT_EQ(connect->Number(2), 5061);
    // The flag keeps what the client asked for, which is false by Run's default, although the run
    // is now logging in by itself.
    EXPECT_FALSE(Active()->IsAutomaticLogin());
}

TEST_F(KeepAliveTest, LossReactionsOfTheResumptionStates)
{
    struct TCase
    {
        TInt64 iState;
        TInt64 iSecond;
        TBool iDisconnects;
    };
    // In these states a loss needs both values, 2 and 1. Either one alone, as in 2/0 or 0/1,
    // leaves the run waiting.
    const TCase cases[] = {{2, 1, true}, {2, 0, false}, {0, 1, false}, {0, 0, false}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.iState) + "/" + std::to_string(c.iSecond));
        LogIn();
        ResumeToVersion();
        ASSERT_EQ(Active()->CurrentLossReaction(), CGetSessionsService::ELossBothValues);
        // Clears the operations of the resumption, so that a disconnection found below can only
        // come from the indication.
        TakeOperations();
        Answer(ESipConnectionStateInd, {TInt64(FourCC("SS31")), c.iState, c.iSecond});
        const auto operations = TakeOperations();
        // The list is empty when the run ignores the indication, and back() must not be called on
        // an empty list.
        EXPECT_EQ(!operations.empty() && operations.back() == TOp::EDisconnect, c.iDisconnects);
        // Ends the run for the next case.
        Post(EPttCancelServiceInd, CPttCancelServiceInd::NewL());
        envoqtest::RunPending();
        // The cases that ignore the loss leave their run unfinished, and a service still queued
        // would stand in the way of the next login.
        iManager->DeleteAllServices();
    }
}

TEST_F(KeepAliveTest, EmptyAddressOrNoProtocolTurnsTheRunIntoAnAutomaticLogin)
{
    // The test's security context holds no login: state 1 with empty values,
    // and nothing goes to the server.
    for (const TInt64 protocol : {TInt64(0), TInt64(1)}) {
        SCOPED_TRACE(protocol);
        LogIn();
        // In the second round the protocol is valid, so the empty address is the sole reason for
        // the change of road.
        if (protocol == 1)
            iManager->GetUser().SetAddressL(TPtrC16());
        // Drops what the first round and this login recorded, since the states are compared as a
        // complete list.
        iPayloads.clear();
        Run();
        Answer(ESipGetSecurityProtocolCnf, {protocol});
        EXPECT_EQ(States(), std::vector<TUint32>{CGetSessionsService::EStateNoConnection});
        EXPECT_EQ(TakeOperations(), std::vector<TOp>{TOp::EGetSecurityProtocol});
        EXPECT_EQ(iManager->QueuedCount(), 0);
    }
}

// While a run logs in by itself, a server invite is acknowledged and held
// for the end of the login instead of being offered; otherwise it waits in
// the queue behind the run.
TEST_F(KeepAliveTest, AServerInviteDuringAnAutomaticLoginIsHeld)
{
    for (const TBool automatic : {true, false}) {
        SCOPED_TRACE(automatic);
        LogIn();
        Run(automatic);
        ASSERT_NE(Active(), nullptr);
        TakeOperations();
        std::unique_ptr<CPttItemList> participants(CPttItemList::NewL());
        TGuid session;
        session.iBytes[0] = 7;
        Post(EServerInitInd, CPttServerInviteReq::NewL(
                                 TContactItemBase(TPtrC16(u"bob@ptt.example"), TPtrC16(u"Bob")),
                                 session, TPtrC16(u"talk"), TPtrC16(), 0, *participants, 2,
                                 TPtrC8()));
        EXPECT_EQ(TakeOperations(), std::vector<TOp>{TOp::EServerInviteReceived});
        // With the automatic login just the run itself is queued. Otherwise the invite stands
        // behind it, which makes two.
        EXPECT_EQ(iManager->QueuedCount(), automatic ? 1 : 2);
        Post(EPttCancelServiceInd, CPttCancelServiceInd::NewL());
        iManager->DeleteAllServices();
    }
}

TEST_F(KeepAliveTest, SecondRunWhileOneIsActiveIsRefused)
{
    LogIn();
    Run();
    // The second request arrives before the first has had any answer. It adds neither a queued
    // service nor a second protocol request.
    Run();
    EXPECT_EQ(iManager->QueuedCount(), 1);
    EXPECT_EQ(TakeOperations(), std::vector<TOp>{TOp::EGetSecurityProtocol});
}

TEST_F(KeepAliveTest, EachStateTakesALostConnectionAsItsClassSays)
{
    using R = CGetSessionsService::TLossReaction;
    LogIn();
    iManager->GetUser().SetState(CZebUser::EOffline);
    Run();
    std::vector<R> seen{Active()->CurrentLossReaction()};
    // Feeds one answer and notes the reaction of the state it leads to. The run must still be
    // active afterwards, as Active() is used without a null check.
    const auto step = [&](TInt aId, std::vector<TSipValue> aFields) {
        Answer(aId, std::move(aFields));
        seen.push_back(Active()->CurrentLossReaction());
    };
    step(ESipGetSecurityProtocolCnf, {TInt64(1)});
    step(ESipSocketEngineNotification, {TInt64(1), TInt64(0)});
    step(ESipSendDataStMInd, {u"app/connectionEstablished", u"", std::string(), TInt64(1),
                              TInt64(0)});
    AnswerVersion(1, RequestNumber(TOp::ESendTextDataMtS));
    seen.push_back(Active()->CurrentLossReaction());
    step(ESipSendReconnectCnf, {TInt64(1)});
    // Result 0 fails the synchronisation, and this is what turns the resumption into a
    // disconnection followed by an automatic login.
    step(ESipSecuritySynchronisationCnf, {TInt64(0)});
    step(ESipDisconnectRsp, {});
    step(ETimerExpiredInd, {});
    Expire(CGetSessionsService::KReloginTimerId);
    seen.push_back(Active()->CurrentLossReaction());
    step(ESipConnectEngineCnf, {TInt64(1)});
    // The first entry was taken before any answer, so entry n belongs to the state reached after n
    // inputs. Losses are ignored from the disconnection until the engine has connected, because
    // the run has already given up the old connection.
    const std::vector<R> expected{
        R::ELossMarked,     // the security protocol
        R::ELossBothValues, // the socket
        R::ELossBothValues, // the connection's first data
        R::ELossBothValues, // the version
        R::ELossBothValues, // the reconnect
        R::ELossBothValues, // the synchronisation
        R::ELossIgnored,    // the disconnection before the automatic login
        R::ELossIgnored,    // the pause
        R::ELossIgnored,    // (a stray envelope changes nothing)
        R::ELossIgnored,    // the engine's connection
        R::ELossAny,        // the automatic login's first data
    };
    EXPECT_EQ(seen, expected);
}

TEST(KeepAliveFinishCodes, AutomaticLoginFinishTable)
{
    // Goes through every code from 0 to 26, so a code added to or dropped from the refused set
    // fails under its own number.
    for (TUint32 code = 0; code <= 26; ++code) {
        SCOPED_TRACE(code);
        const TBool refused = code == 8 || (code >= 11 && code <= 14) || code == 18 ||
                              code == 20 || code == 21;
        EXPECT_EQ(CGetSessionsService::IsRefusedFinish(code), refused);
    }
    // Codes without a cause of their own give 0. Code 18 is one of them although it counts as
    // refused, so the two mappings must not be derived from each other.
    const std::pair<TUint32, TUint32> causes[] = {{17, 2}, {22, 9}, {23, 3}, {24, 5},
                                                  {1, 0},  {18, 0}, {25, 0}, {0, 0}};
    for (const auto& [code, cause] : causes)
        EXPECT_EQ(CGetSessionsService::DeregistrationCause(code), cause) << code;
}

} // namespace
} // namespace servicestest
