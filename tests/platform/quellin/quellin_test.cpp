/*
 * Runs the SIP stack between a client handler and a scripted server peer, and checks what crosses
 * on each side. Calls on MQuellin reach the peer as TSipRequest values. What the peer posts comes
 * back as envelopes, which the tests read after RunPending. StartL sets the peer before it starts
 * the stack and delivers the start report, so that report is the client's first envelope and a
 * test's own envelopes follow it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "envoq_fixture.h"
#include "kordel/guid.h"
#include "kordel/siprecords.h"
#include "kordel/textconv.h"
#include "kvcommon/timedata.h"
#include "quellin/quellin.h"
#include "quellin/serverpeer.h"

using namespace envoqtest;

namespace {

// A server that keeps every request and answers those the test scripted.
class TScriptedServer final : public MSipServerPeer
{
public:
    // The poster is kept from the start of the stack until OnStackDeleted clears it, so a null
    // iPoster tells a test that the stack has gone.
    void OnStackStarted(MSipStackPoster& aPoster) override { iPoster = &aPoster; }
    void HandleRequestL(const TSipRequest& aRequest, MSipStackPoster& aPoster) override
    {
        // The request is kept before it is answered, so a test finds it whether or not an answer
        // was scripted. The answer goes to the handler named in the request, with 7 as its
        // parameter.
        iRequests.push_back(aRequest);
        if (aRequest.iOperation == iAnswerTo)
            aPoster.PostAnswerL(aRequest.iHandler, iAnswerId, 7, nullptr);
    }
    void OnStackDeleted() noexcept override { iPoster = nullptr; }

    MSipStackPoster* iPoster = nullptr;
    std::vector<TSipRequest> iRequests;
    TSipOperation iAnswerTo = TSipOperation::EStop;
    TInt iAnswerId = 0;
};

class QuellinTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        iUtility.BaseConstructL();
        // One entry goes into iSenders for each envelope, 0 where it has no sender, so the list
        // runs in step with iClient.iSeen.
        iClient.iAction = [this](TQelEnvelope& aEnvelope) {
            iSenders.push_back(aEnvelope.Sender() != nullptr ? aEnvelope.Sender()->ComId() : 0);
            if (aEnvelope.Id() == ESipStartedIndId)
                iStarted = aEnvelope.Payload<CSipStartedInd>()->iStarted;
        };
    }
    void TearDown() override
    {
        // The stack goes while iServer still exists, since the stack calls the peer's
        // OnStackDeleted. A test that deletes the stack itself must set iStack to null, or it
        // would be deleted twice.
        DeleteSipStack(iStack);
        SipSetServerPeer(nullptr);
    }
    MQuellin& StartL(MSipServerPeer* aPeer)
    {
        SipSetServerPeer(aPeer);
        iStack = SipStartL(&iClient, &iUtility, -1, nullptr);
        void* sip = nullptr;
        EXPECT_EQ(iStack->QueryInterface(KQuellinInterfaceId, &sip), KErrNone);
        // Delivers the start report, so iStarted is valid when StartL returns.
        RunPending();
        return *static_cast<MQuellin*>(sip);
    }

    // Declared before iClient, which is given its address, and therefore destroyed after it.
    CQelUtility iUtility;
    CRecordingHandler iClient{0, FourCC("PT00"), &iUtility};
    CQuellin* iStack = nullptr;
    TScriptedServer iServer;
    std::vector<TUint32> iSenders;
    TBool iStarted = false;
};

TEST_F(QuellinTest, ReportsItsStartAndOffersOnlyItsInterface)
{
    StartL(&iServer);
    ASSERT_EQ(iClient.iSeen.size(), 1u);
    EXPECT_EQ(iClient.iSeen[0].iId, ESipStartedIndId);
    EXPECT_TRUE(iStarted);
    EXPECT_EQ(iSenders[0], FourCC("SS00"));
    EXPECT_NE(iServer.iPoster, nullptr);
    // The stack's handler can be found under its id.
    EXPECT_NE(iUtility.GetHandler(FourCC("SS00")), nullptr);

    // Preset to a known pointer, to show that a refused query leaves the caller's pointer alone.
    void* other = &iServer;
    EXPECT_EQ(iStack->QueryInterface(0x6000, &other), KErrNotSupported);
    EXPECT_EQ(other, &iServer);
}

TEST_F(QuellinTest, WithoutAServerReportsThatItDidNotStartAndDropsCalls)
{
    MQuellin& sip = StartL(nullptr);
    EXPECT_FALSE(iStarted);
    sip.SendPingToServerL(&iClient, -1);
    RunPending();
    // Only the start report is there: the dropped call brings neither an answer nor an error.
    EXPECT_EQ(iClient.iSeen.size(), 1u);
}

TEST_F(QuellinTest, CopiesEveryArgumentBeforeTheCallReturns)
{
    MQuellin& sip = StartL(&iServer);
    TGuid session;
    session.iBytes[0] = 0xab;
    session.iBytes[15] = 0x01;
    {
        // The arguments of each call live in a block of their own and are gone before the requests
        // are examined. A request that kept pointers instead of copies would fail below.
        RPointerArray<HBufC16> recipients;
        std::unique_ptr<HBufC16> address(CopyTextL(TPtrC16(u"bob@example.org")));
        // The array holds just the pointer. The text belongs to address, and Close frees the
        // array's own memory only.
        recipients.AppendL(address.get());
        const TPtrC16 own(u"alice@example.org");
        const TPtrC16 type(u"text/text");
        const TPtrC8 data(reinterpret_cast<const TUint8*>("\x00\xff"), 2);
        sip.SendTextDataMtSL(&iClient, -1, session, own, recipients, type, 1, TPtrC16(), -1,
                             TPtrC16(), data, 0, 42);
        recipients.Close();
    }
    {
        std::unique_ptr<CSipMissedEventsMtSInd> record(CSipMissedEventsMtSInd::NewL());
        record->SetTextL(TPtrC16(u"me"));
        record->AppendEventL(5, TPtrC16(u"carol"), 9);
        record->iOperation = CSipMissedEventsMtSInd::EClear;
        sip.SendMissedEventsMtSL(&iClient, 60000, *record);
    }
    {
        CArrayFixFlat<TUint32> ids(4);
        ids.AppendL(3);
        // The largest unsigned id must arrive as 4294967295. Widened through a signed 32-bit type
        // it would become -1.
        ids.AppendL(0xffffffffu);
        const STimeData expiry(2030, 1, 2, 3, 4, 5, 6);
        sip.SendOffMsgMtSL(&iClient, -1, 1, 77, TPtrC16(u"me"), TPtrC16(u"you"), 0, TPtrC8(), 2,
                           ids, expiry);
    }

    // No RunPending is needed before this: requests reach the peer while the call is still
    // running.
    ASSERT_EQ(iServer.iRequests.size(), 3u);
    const TSipRequest& text = iServer.iRequests[0];
    EXPECT_EQ(text.iOperation, TSipOperation::ESendTextDataMtS);
    EXPECT_EQ(text.iHandler, &iClient);
    EXPECT_EQ(text.iTimeout, -1);
    // The eleven arguments after the handler and the timeout, which have fields of their own.
    // Number(6) is therefore the -1 between the two empty texts, and Number(10) the final 42.
    ASSERT_EQ(text.iArgs.size(), 11u);
    EXPECT_EQ(text.Bytes(0), std::string(reinterpret_cast<const char*>(session.iBytes), 16));
    EXPECT_EQ(text.Text(1), u"alice@example.org");
    EXPECT_EQ(std::get<std::vector<std::u16string>>(text.iArgs[2]),
              std::vector<std::u16string>{u"bob@example.org"});
    EXPECT_EQ(text.Text(3), u"text/text");
    EXPECT_EQ(text.Number(6), -1);
    EXPECT_EQ(text.Bytes(8), std::string("\x00\xff", 2));
    EXPECT_EQ(text.Number(10), 42);

    const TSipRequest& missed = iServer.iRequests[1];
    EXPECT_EQ(missed.iTimeout, 60000);
    // The record is laid out flat: its text, its operation, then three entries for the event.
    // "me", 2, 5, "carol", 9 makes five.
    ASSERT_EQ(missed.iArgs.size(), 5u);
    EXPECT_EQ(missed.Text(0), u"me");
    EXPECT_EQ(missed.Number(1), 2);
    EXPECT_EQ(missed.Number(2), 5);
    EXPECT_EQ(missed.Text(3), u"carol");
    EXPECT_EQ(missed.Number(4), 9);

    const TSipRequest& offline = iServer.iRequests[2];
    EXPECT_EQ(std::get<std::vector<TInt64>>(offline.iArgs[7]),
              (std::vector<TInt64>{3, 0xffffffffLL}));
    EXPECT_EQ(std::get<std::vector<TInt64>>(offline.iArgs[8]),
              (std::vector<TInt64>{2030, 1, 2, 3, 4, 5, 6}));
}

TEST_F(QuellinTest, PostsAnswersAndIndicationsFromItsHandler)
{
    MQuellin& sip = StartL(&iServer);
    iServer.iAnswerTo = TSipOperation::ESendPingToServer;
    iServer.iAnswerId = 4085;
    CRecordingHandler other(0, FourCC("PT99"), &iUtility);
    sip.SendPingToServerL(&other, -1);
    sip.ResetL(&iClient, 1);
    iServer.iPoster->PostIndicationL(4031, 3, nullptr);
    RunPending();

    // The answer goes to the handler that made the call, the indication to the client the stack
    // was started with. The reset is not the scripted operation and gets no answer.
    ASSERT_EQ(other.iSeen.size(), 1u);
    EXPECT_EQ(other.iSeen[0].iId, 4085);
    EXPECT_EQ(other.iSeen[0].iParam, 7);
    ASSERT_EQ(iClient.iSeen.size(), 2u);
    EXPECT_EQ(iClient.iSeen[1].iId, 4031);
    EXPECT_EQ(iSenders.back(), FourCC("SS00"));
    ASSERT_EQ(iServer.iRequests.size(), 2u);
    EXPECT_EQ(iServer.iRequests[1].iOperation, TSipOperation::EReset);
    EXPECT_EQ(iServer.iRequests[1].Number(0), 1);
}

TEST_F(QuellinTest, PeerMayAnswerFromItsOwnThread)
{
    StartL(&iServer);
    std::thread server([&] {
        for (TInt i = 0; i < 100; ++i)
            iServer.iPoster->PostIndicationL(4009, i, nullptr);
    });
    // All posts are done before the envelopes are delivered, so the count is exact: 100
    // indications after the start report. Their parameters must come in the order of posting.
    server.join();
    RunPending();
    ASSERT_EQ(iClient.iSeen.size(), 101u);
    for (TInt i = 0; i < 100; ++i)
        EXPECT_EQ(iClient.iSeen[std::size_t(i) + 1].iParam, i);
}

TEST_F(QuellinTest, RefusesACallWithoutAnswerHandler)
{
    MQuellin& sip = StartL(&iServer);
    // The refusal is a leave, and it comes before the peer hears of the call.
    EXPECT_EQ(TrapLeave([&] { sip.DisconnectL(nullptr); }), KErrArgument);
    EXPECT_TRUE(iServer.iRequests.empty());
}

TEST_F(QuellinTest, TellsThePeerWhenItGoes)
{
    StartL(&iServer);
    DeleteSipStack(iStack);
    // Keeps TearDown from deleting the stack a second time.
    iStack = nullptr;
    EXPECT_EQ(iServer.iPoster, nullptr);
    EXPECT_EQ(iUtility.GetHandler(FourCC("SS00")), nullptr);
}

} // namespace
