// The small services: presence, recent list, preferences and push, missed
// events, and the changes of password, PIN and shared key.
#include "services_fixture.h"

#include "kordel/clientrequests.h"
#include "kordel/envelopeids.h"
#include "kordel/internalmessages.h"
#include "kordel/recentlistitem.h"
#include "kordel/missedeventsbox.h"
#include "kordel/serviceids.h"
#include "services/credentials/credentialservices.h"
#include "services/preferences/preferenceservices.h"
#include "cmsoffmsg.h"
#include "cryptoapi/securityerrors.h"

namespace servicestest {
namespace {

using TOp = TSipOperation;

// Lets raw digests be compared as readable text. The loop reads unsigned bytes because a negative
// char would index outside the digits; byte 0xba gives digits 11 and 10, so "ba".
std::string Hex(const std::string& aBytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char c : aBytes) {
        text += digits[c >> 4];
        text += digits[c & 15];
    }
    return text;
}

class PeripheryTest : public ServicesTest
{
protected:
    void SetUp() override
    {
        ServicesTest::SetUp();
        // Reduces three kinds of payload to one flat record, so tests can compare whole sequences.
        // Payload serves as a type test here: where it gives null the next type is tried, and an
        // envelope that matches none is not recorded. For those the tests ask iClient itself.
        iClient.iAction = [this](TQelEnvelope& aEnvelope) {
            if (const auto* answer = aEnvelope.Payload<CResultCausePayload>())
                iAnswers.push_back({aEnvelope.Id(), answer->iResult, answer->iCause});
            else if (const auto* total = aEnvelope.Payload<CAppExMissedEventsChangedInd>())
                iAnswers.push_back({aEnvelope.Id(), total->iValue, 0});
            else if (const auto* presence = aEnvelope.Payload<CAppExMyPresenceStatusStMInd>())
                iAnswers.push_back({aEnvelope.Id(), presence->iPresence, 0});
        };
    }
    // A reset that restarts the keep-alive leaves a run as the active
    // service.
    TBool KeepAliveRestarted() const
    {
        // The active service may be null, so it is checked before its id is compared.
        const CMngService* active = iManager->ActiveService();
        return active != nullptr && active->ComId() == NServiceId::KGetSessions;
    }
    // Ends that run: without a stored login it stops at once.
    void EndKeepAlive()
    {
        Answer(ESipGetSecurityProtocolCnf, {TInt64(0)});
        // A failed ASSERT leaves just this helper, so the new login below would be skipped while
        // the calling test went on. The login is needed because the callers go on to send requests
        // as a logged-in user.
        ASSERT_EQ(iManager->QueuedCount(), 0);
        LogIn();
    }
    struct TAnswer
    {
        TInt iId;
        TUint32 iA;
        TUint32 iB;
        // Member by member equality lets a whole vector be compared at once, which also checks the
        // number and order of the answers.
        bool operator==(const TAnswer&) const = default;
    };
    // Grows through the test in order of arrival; a step that wants to see just its own answers
    // clears it first.
    std::vector<TAnswer> iAnswers;
};

TEST_F(PeripheryTest, PasswordDigestsAreSha256OfTheUtf8Bytes)
{
    LogIn();
    Post(EAppExChangePasswordReq, CAppExChangePasswordReq::NewL(TPtrC16(u""), TPtrC16(u"abc")));
    // The request holds the address, the digest of the old password, the new password's bytes and
    // the digest of the new password, in that order. A digest is 32 raw bytes, so Hex turns it
    // into 64 digits.
    const TSipRequest* change = Request(TOp::EChangePassword);
    ASSERT_NE(change, nullptr);
    EXPECT_EQ(change->Text(0), u"alice@ptt.example");
    EXPECT_EQ(Hex(change->Bytes(1)),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(change->Bytes(2), "abc");
    EXPECT_EQ(Hex(change->Bytes(3)),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    Answer(ESipChangePasswordCnf, {TInt64(1), TInt64(0)});
    EXPECT_EQ(iAnswers, (std::vector<TAnswer>{{EAppExChangePasswordCnf, 1, 0}}));
    // Result 1 makes the new password the one the user object holds; the next test shows that
    // results 2 and 5 leave it alone.
    EXPECT_TRUE(iManager->GetUser().Password().Compare(TPtrC16(u"abc")) == 0);
}

TEST_F(PeripheryTest, PasswordAnswersAndRefusals)
{
    struct TCase
    {
        TInt64 iResult;
        TInt64 iCause;
        TAnswer iAnswer;
    };
    // With result 2 the server's cause 77 reaches the client unchanged, while with result 5 the
    // client gets cause 0 instead of 9.
    const TCase cases[] = {{2, 77, {EAppExChangePasswordCnf, 2, 77}},
                           {5, 9, {EAppExChangePasswordCnf, 5, 0}}};
    LogIn();
    for (const TCase& c : cases) {
        iAnswers.clear();
        Post(EAppExChangePasswordReq,
             CAppExChangePasswordReq::NewL(TPtrC16(u"old"), TPtrC16(u"new")));
        Answer(ESipChangePasswordCnf, {c.iResult, c.iCause});
        EXPECT_EQ(iAnswers, std::vector<TAnswer>{c.iAnswer});
    }
    // Neither failed change stored "new": the held password is as empty as before.
    EXPECT_EQ(iManager->GetUser().Password().Length(), 0);
    // Logged out: refused at once, nothing to the server.
    iManager->GetUser().Reset();
    iAnswers.clear();
    // The requests sent in the loop would still be found, so they are dropped before the check
    // that this one never goes out.
    iServer.iRequests.clear();
    Post(EAppExChangePasswordReq, CAppExChangePasswordReq::NewL(TPtrC16(u"a"), TPtrC16(u"b")));
    EXPECT_EQ(iAnswers, (std::vector<TAnswer>{{EAppExChangePasswordCnf, 2, 1000}}));
    EXPECT_EQ(Request(TOp::EChangePassword), nullptr);
}

// CauseOf is called on the class, so this needs no manager and no fixture.
TEST(PinCauses, SessionAnswersMapToTheClientsCauses)
{
    // Three security codes have a cause of their own. The other errors tried, among them a missing
    // security object, share cause 1.
    const std::pair<TInt, TUint32> cases[] = {{KErrNone, 0},
                                              {KErrSecurityLocked, 2},
                                              {KErrSecurityWrongSecret, 3},
                                              {KErrSecurityKeyFailed, 4},
                                              {KErrGeneral, 1},
                                              {KErrSecurityObjectMissing, 1}};
    for (const auto& [result, cause] : cases)
        EXPECT_EQ(CChangePinService::CauseOf(result), cause) << result;
}

TEST_F(PeripheryTest, MissedEventsCountReadAndClear)
{
    LogIn();
    // Builds one event as five values: id, address, name, time and the number of unread
    // occurrences.
    const auto event = [](TInt64 aId, const char16_t* aAddress, const char16_t* aName,
                          TInt64 aCount) {
        return std::vector<TSipValue>{aId, aAddress, aName, TimeFields(), aCount};
    };
    // The indication is one flat list with the events laid end to end, so three events make
    // fifteen values.
    std::vector<TSipValue> fields;
    for (auto part : {event(1, u"bob@ptt.example", u"", 2), event(2, u"carol@ptt.example", u"C", 0),
                      event(3, u"dave@ptt.example", u"D", 1)})
        fields.insert(fields.end(), part.begin(), part.end());
    Answer(EMissedEventStMInd, fields);
    // The counts 2 + 0 + 1 give 3. It is the counts that are added and not the events, since the
    // total falls to 0 after reading while the three events stay held.
    EXPECT_EQ(iAnswers, (std::vector<TAnswer>{{EAppExMissedEventsChangedInd, 3, 0}}));
    // A reference to the box's own list, so the last check of this test sees it emptied without
    // asking for it again.
    const auto& held = iManager->MissedEventsBox()->Events();
    ASSERT_EQ(held.Count(), 3);
    // Event 1 came without a name, so its address is shown in place of one.
    EXPECT_TRUE(held[0]->iContact.Name().Compare(TPtrC16(u"bob@ptt.example")) == 0);

    iAnswers.clear();
    Post(EAppExSetReadMissedEventsInd, CAppExSetReadMissedEventsInd::NewL());
    const TSipRequest* read = Request(TOp::ESendMissedEventsMtS);
    ASSERT_NE(read, nullptr);
    // Text, kind, then two entries of (id, address, count).
    ASSERT_EQ(read->iArgs.size(), 2u + 2 * 3);
    // Kind 1 marks as read. Arguments 2 to 4 are event 1 with its count 2, arguments 5 to 7 event
    // 3 with its count 1. Event 2 is left out because its count is already 0.
    EXPECT_EQ(read->Number(1), 1);
    EXPECT_EQ(read->Number(2), 1);
    EXPECT_EQ(read->Number(4), 2);
    EXPECT_EQ(read->Number(5), 3);
    EXPECT_EQ(read->Number(7), 1);
    EXPECT_EQ(iAnswers, (std::vector<TAnswer>{{EAppExMissedEventsChangedInd, 0, 0}}));

    // All read: nothing more to send.
    iServer.iRequests.clear();
    Post(EAppExSetReadMissedEventsInd, CAppExSetReadMissedEventsInd::NewL());
    EXPECT_EQ(Request(TOp::ESendMissedEventsMtS), nullptr);

    // Clearing names every held event, read or not.
    Post(EAppExClearMissedEventsInd, CAppExClearMissedEventsInd::NewL());
    const TSipRequest* clear = Request(TOp::ESendMissedEventsMtS);
    ASSERT_NE(clear, nullptr);
    // Kind 2 clears. Three entries of three values follow the two leading arguments, eleven in
    // all, since here events with a count of 0 are named too.
    EXPECT_EQ(clear->Number(1), 2);
    EXPECT_EQ(clear->iArgs.size(), 2u + 3 * 3);
    EXPECT_EQ(held.Count(), 0);
}

TEST_F(PeripheryTest, MissedEventsWithoutLoginAnswerAndMarkingNeedsRegistration)
{
    // Before a login the events are not stored, but the message still brings the client an answer.
    Answer(EMissedEventStMInd, {TInt64(1), u"bob@ptt.example", u"B", TimeFields(), TInt64(2)});
    EXPECT_TRUE(iClient.Got(EAppExGetContactsServiceCnf));
    EXPECT_EQ(iManager->MissedEventsBox()->Events().Count(), 0);
    LogIn();
    // Logged in but not registered: marking as read must not report a new total to the client.
    iManager->GetUser().SetState(CZebUser::EOffline);
    iAnswers.clear();
    Post(EAppExSetReadMissedEventsInd, CAppExSetReadMissedEventsInd::NewL());
    EXPECT_TRUE(iAnswers.empty());
}

TEST_F(PeripheryTest, OwnPresenceOutsideItsRangeBecomesZero)
{
    LogIn();
    for (const TInt64 presence : {TInt64(7), TInt64(3)}) {
        // The address differs from the user's own in upper and lower case and is still taken as
        // the own one. Presence 7 is reported as 0, and 3 goes through unchanged.
        Answer(ESipPttManagerStatusChangedInd, {u"Alice@PTT.example", TInt64(1), presence,
                                                TInt64(0), TInt64(1), TimeFields()});
    }
    EXPECT_EQ(iAnswers, (std::vector<TAnswer>{{EAppExMyPresenceStatusStMInd, 0, 0},
                                              {EAppExMyPresenceStatusStMInd, 3, 0}}));
    // A stranger's change reaches nobody.
    Answer(ESipPttManagerStatusChangedInd,
           {u"eve@ptt.example", TInt64(1), TInt64(1), TInt64(0), TInt64(1), TimeFields()});
    EXPECT_FALSE(iClient.Got(EAppExStatusChangedInd));
}

TEST_F(PeripheryTest, PresenceIsSentOnlyWhenPermitted)
{
    struct TCase
    {
        const char16_t* iPermissions;
        TUint32 iStatus;
        TBool iSent;
    };
    // Without a presencestatus entry 2 may be sent and 3 may not. With the list 1,3 status 3 may
    // be sent and 4 may not. Listing 5 does not permit it, and a list parted by a colon does not
    // let 2 through.
    const TCase cases[] = {{u"application/other", 2, true},
                           {u"application/other", 3, false},
                           {u"application/presencestatus:1,3", 3, true},
                           {u"application/presencestatus:1,3", 4, false},
                           {u"application/presencestatus:1,3,5", 5, false},
                           {u"application/presencestatus:1:3", 2, false}};
    LogIn();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.iStatus);
        iManager->SetPermissionsL(TPtrC16(c.iPermissions), TPtrC16(u";"));
        // A request left from an earlier row would make a refused status look sent.
        iServer.iRequests.clear();
        Post(EAppExSetPresenceStatusInd, CAppExSetPresenceStatusInd::NewL(TPtrC16(), c.iStatus));
        const TSipRequest* sent = Request(TOp::ESetPresenceStatus);
        EXPECT_EQ(sent != nullptr, c.iSent);
        if (sent != nullptr) {
            // An empty text is the own address.
            EXPECT_EQ(sent->Text(0), u"alice@ptt.example");
            // A sent status keeps its service waiting for this answer. A status that was not
            // permitted has to leave the queue empty without one.
            Answer(ESipStatusChangedRsp, {TInt64(1)});
        }
        EXPECT_EQ(iManager->QueuedCount(), 0);
    }
}

TEST_F(PeripheryTest, RecentListIsConfirmedKeptAndDeleted)
{
    LogIn();
    // The list opens with sixteen bytes that have to come back unchanged in the confirmation; the
    // items follow.
    std::vector<TSipValue> list{std::string(16, '\x07')};
    // The first id needs more than 32 bits. Cut to 32 bits it would become 1, so the checks below
    // show that the full width survives storing, reading and sending.
    for (TInt64 id : {TInt64(0x100000001), TInt64(2)}) {
        // One item is fifteen values laid flat, so the two items and the leading bytes make a
        // message of 31.
        const std::vector<TSipValue> item{id,         TInt64(1), TInt64(2), std::string(16, '\x01'),
                                          u"call",    TInt64(3), TInt64(0), TInt64(4),
                                          TInt64(5),  TInt64(6), TimeFields(), TimeFields(),
                                          u"bob@ptt.example", u"Bob", TInt64(7)};
        list.insert(list.end(), item.begin(), item.end());
    }
    Answer(ESipRecentListReq, list);
    ASSERT_NE(Request(TOp::ERecentListCnf), nullptr);
    EXPECT_EQ(Request(TOp::ERecentListCnf)->Bytes(0), std::string(16, '\x07'));
    EXPECT_TRUE(iClient.Got(ESipRecentListInd));
    ASSERT_EQ(iManager->RecentList().Count(), 2);
    EXPECT_EQ(iManager->RecentList()[0]->iItemId, 0x100000001u);

    Post(EAppExRecentListReadInd, CAppExRecentListReadInd::NewL(0x100000001));
    // Reading an item has two effects: the user object remembers its id, and the server is told
    // the same id.
    EXPECT_EQ(iManager->GetUser().iLastReadItemId, 0x100000001u);
    EXPECT_EQ(Request(TOp::ERecentListRead)->Number(1), 0x100000001);

    TIdList64 ids(2);
    // Names the second item of the list above.
    ids.AppendL(2);
    Post(EAppExDeleteRecentItemReq, CAppExDeleteRecentItemReq::NewL(ids));
    ASSERT_NE(Request(TOp::EDeleteRecentItems), nullptr);
    Answer(ESipDeleteRecentItemCnf, {TInt64(2), TInt64(42)});
    EXPECT_EQ(iAnswers, (std::vector<TAnswer>{{EAppExDeleteRecentItemCnf, 2, 42}}));

    iManager->GetUser().Reset();
    iAnswers.clear();
    Post(EAppExDeleteRecentItemReq, CAppExDeleteRecentItemReq::NewL(ids));
    // The refusal without a login has cause 0x1000, which is 4096, and not the decimal 1000 that
    // the password and push services give.
    EXPECT_EQ(iAnswers, (std::vector<TAnswer>{{EAppExDeleteRecentItemCnf, 2, 0x1000}}));
}

TEST_F(PeripheryTest, LostPreferencesAnswerLeavesACopyForTheNextRegistration)
{
    LogIn();
    // Two requests are lost one after the other. There is room for one pending copy, so kind 2
    // replaces kind 1.
    for (TUint32 kind : {1u, 2u}) {
        Post(EAppExUserPreferencesMtSReq,
             CAppExUserPreferencesMtSReq::NewL(kind, TPtrC16(u"a"), TPtrC16(u"b")));
        Expire(0x1000);
        EXPECT_TRUE(KeepAliveRestarted());
        // The expiry has reset the session. The keep-alive has to end and the user has to log in
        // again before the next request can be sent.
        EndKeepAlive();
    }
    // The pending object is held under a more general type; the cast gives null both when there is
    // none and when it is another kind of service.
    const auto* pending = dynamic_cast<CUserPreferencesMtSReqService*>(iManager->PendingObject());
    ASSERT_NE(pending, nullptr);
    EXPECT_EQ(pending->Request().iKind, 2u);
    // A later confirmation drops the copy.
    Post(EAppExUserPreferencesMtSReq,
         CAppExUserPreferencesMtSReq::NewL(3, TPtrC16(u"a"), TPtrC16(u"b")));
    Answer(ESipUserPreferencesMtSCnf, {TInt64(3)});
    // The confirmed request was of kind 3, yet the held copy of kind 2 is gone: the drop does not
    // depend on the kind.
    EXPECT_EQ(iManager->PendingObject(), nullptr);
}

TEST_F(PeripheryTest, PushRegistrationAnswersAndCannotHoldTheQueue)
{
    Post(EAppExRegisterPushIdReq, CAppExRegisterPushIdReq::NewL(TPtrC16(u"push")));
    // Without a login the request is refused at once, and the refusal uses the same message as an
    // answer of the server.
    EXPECT_EQ(iAnswers, (std::vector<TAnswer>{{ESipRegisterCnf, 2, 1000}}));
    LogIn();
    // Client text 4 becomes the first argument of the registration, ahead of the push id.
    iManager->GetUser().SetClientTextL(4, TPtrC16(u"device"));
    iAnswers.clear();
    Post(EAppExRegisterPushIdReq, CAppExRegisterPushIdReq::NewL(TPtrC16(u"push")));
    const TSipRequest* reg = Request(TOp::EPttManagerRegister);
    ASSERT_NE(reg, nullptr);
    EXPECT_EQ(reg->Bytes(0), "device");
    EXPECT_EQ(reg->Bytes(1), "push");
    Answer(ESipPttManagerRegisterCnf, {TInt64(2), TInt64(13)});
    EXPECT_EQ(iAnswers, (std::vector<TAnswer>{{ESipRegisterCnf, 2, 13}}));

    // Unanswered, the registration times out instead of waiting for ever.
    Post(EAppExRegisterPushIdReq, CAppExRegisterPushIdReq::NewL(TPtrC16(u"push")));
    ASSERT_NE(iManager->ActiveService(), nullptr);
    EXPECT_EQ(iManager->ActiveService()->Timeout(), CRegisterPushIdService::KAnswerTimeout);
    // The expiry takes the same road as a lost preferences answer: a reset that leaves the
    // keep-alive as the active service.
    Expire(0x1000);
    EXPECT_TRUE(KeepAliveRestarted());
}

TEST_F(PeripheryTest, SharedKeyChangeIsRefusedWhileNotRegistered)
{
    // No LogIn comes before this, so the key change is dropped without a confirmation.
    Answer(EChangeSharedKeyInd, {TInt64(1), u"k1", std::string("key")});
    EXPECT_EQ(Request(TOp::EChangeSharedKeyCnf), nullptr);
    EXPECT_EQ(iManager->QueuedCount(), 0);
    // No service is left that could give a wakelock back later, so the refusal must not leave one
    // held.
    EXPECT_EQ(iManager->WakelockCount(), 0);
}

TEST_F(PeripheryTest, ConnectionStateRows)
{
    // State 0 changes nothing; a closed connection drops the queue and
    // tells the client 7; a reconnectable loss resets and restarts the
    // keep-alive.
    LogIn();
    // Puts one service into the queue, which makes it visible whether a state keeps the queue or
    // drops it.
    StartWaiting(40, "waiting");
    Answer(ESipConnectionStateInd, {TInt64(FourCC("SS30")), TInt64(0), TInt64(0)});
    EXPECT_EQ(iManager->QueuedCount(), 1);
    Answer(ESipConnectionStateInd, {TInt64(FourCC("SS30")), TInt64(7), TInt64(0)});
    EXPECT_EQ(iManager->QueuedCount(), 0);
    // The dropped service never gives its wakelock back: the reset does.
    EXPECT_EQ(iManager->WakelockCount(), 0);
    // The client has to see as many releases as acquisitions; a count of 0 in the manager alone
    // would not show that.
    EXPECT_EQ(iClient.Events(EAppExReleaseWakelockInd).size(),
              iClient.Events(EAppExAcquireWakelockInd).size());
    const auto closed = iClient.Events(EAppExConnectionStateChangedInd);
    ASSERT_EQ(closed.size(), 1u);
    // The closed connection also logs the user out, which is why the next row starts with a new
    // LogIn.
    EXPECT_EQ(iManager->GetUser().Name()->Length(), 0);

    LogIn();
    Answer(ESipConnectionStateInd, {TInt64(FourCC("SS30")), TInt64(2), TInt64(1)});
    EXPECT_TRUE(KeepAliveRestarted());
    // The events were not cleared, so this is still the one from the closed connection: a loss
    // that can be reconnected is not reported to the client.
    EXPECT_EQ(iClient.Events(EAppExConnectionStateChangedInd).size(), 1u);
}

TEST_F(PeripheryTest, OnlyTheManagersPingsGiveTheirReferenceBack)
{
    LogIn();
    Post(EAppExSendPingToServerInd, CAppExSendPingToServerInd::NewL());
    ASSERT_NE(Request(TOp::ESendPingToServer), nullptr);
    // The ping holds one wakelock from its sending until its answer arrives.
    EXPECT_EQ(iManager->WakelockCount(), 1);
    Answer(ESipSendPingToServerRsp, {TInt64(1)});
    EXPECT_EQ(iManager->WakelockCount(), 0);
    // An answer nobody here asked for takes nothing.
    iManager->AcquireWakelockL(NServiceId::KGetSessions);
    Answer(ESipSendPingToServerRsp, {TInt64(1)});
    EXPECT_EQ(iManager->WakelockCount(), 1);
}

TEST_F(PeripheryTest, AResetForgetsThePingsItGaveTheReferencesBackFor)
{
    // After the reset a late answer, or the keep-alive's own, must not take
    // another holder's reference.
    LogIn();
    Post(EAppExSendPingToServerInd, CAppExSendPingToServerInd::NewL());
    ASSERT_EQ(iManager->WakelockCount(), 1);
    Post(EPttResetInd, CPttResetInd::NewL(CPttResetInd::EResetConnection, false));
    EXPECT_EQ(iManager->WakelockCount(), 0);
    // If the reset gave the wakelock back but still counted the ping as open, the late answer
    // below would take this new reference and the count would fall to 0.
    iManager->AcquireWakelockL(NServiceId::KGetSessions);
    Answer(ESipSendPingToServerRsp, {TInt64(1)});
    EXPECT_EQ(iManager->WakelockCount(), 1);
}

} // namespace
} // namespace servicestest

namespace servicestest {
namespace {

// A software token that records the secrets it is moved between.
class CRecordingToken final : public kvtest::CTokenStub
{
public:
    // aResult is what a change of password will answer. The envelope methods always fail, so this
    // token serves password changes alone.
    explicit CRecordingToken(TInt aResult) : iResult(aResult) {}
    // The token deletes itself, so it has to be made with new and must not be deleted by the test.
    void Release() override { delete this; }
    TInt CreateEnvelopeBuilderL(const TUint8*, TInt, MEnvelopeBuilder**) override { return -1; }
    CKVString* OpenEnvelopeL(const TUint8*, TInt, TInt* aError) override
    {
        *aError = -1;
        return nullptr;
    }
    // Keeps both secrets before answering, so they can be read after a refused change as well.
    // They are copied by length because the arguments are plain pointers.
    TInt ChangePasswordL(const MKeyObject*, const TUint8* aOld, TInt aOldLength,
                         const TUint8* aNew, TInt aNewLength) override
    {
        iOld.assign(reinterpret_cast<const char*>(aOld), std::size_t(aOldLength));
        iNew.assign(reinterpret_cast<const char*>(aNew), std::size_t(aNewLength));
        return iResult;
    }
    TInt iResult;
    std::string iOld;
    std::string iNew;
};

class PasswordTokenTest : public PeripheryTest
{
protected:
    // The message box is given the token together with the text that ends up behind both
    // passwords. The returned pointer is for looking only: Release ends the object, so it must not
    // be used once the token has been let go.
    CRecordingToken* HoldToken(TInt aResult)
    {
        auto* token = new CRecordingToken(aResult);
        CBaseCryptoObject* held = token;
        iManager->MemMsgBox()->SetTokenL(held, TPtrC8("|text"), nullptr);
        iManager->SetPermissionsL(TPtrC16(u"application/offmsg"), TPtrC16(u";"));
        return token;
    }
};

TEST_F(PasswordTokenTest, ASoftwareTokenFollowsThePasswordAndAFailureIsTold)
{
    LogIn();
    const CRecordingToken* token = HoldToken(KErrNone);
    Post(EAppExChangePasswordReq,
         CAppExChangePasswordReq::NewL(TPtrC16(u"old"), TPtrC16(u"n\u00e9w")));
    Answer(ESipChangePasswordCnf, {TInt64(1), TInt64(0)});
    // The token gets password and text joined, not the password alone. The accented letter U+00E9
    // arrives as the two UTF-8 bytes c3 a9.
    EXPECT_EQ(token->iOld, "old|text");
    EXPECT_EQ(token->iNew, "n\xc3\xa9w|text");
    EXPECT_EQ(iAnswers, (std::vector<TAnswer>{{EAppExChangePasswordCnf, 1, 0}}));

    // The token still under the old password: the client hears it.
    HoldToken(KErrSecurityWrongSecret);
    iAnswers.clear();
    Post(EAppExChangePasswordReq, CAppExChangePasswordReq::NewL(TPtrC16(u"a"), TPtrC16(u"b")));
    Answer(ESipChangePasswordCnf, {TInt64(1), TInt64(0)});
    // The result stays 1 because the server has taken the new password. Just the cause tells the
    // client that the token did not follow.
    EXPECT_EQ(iAnswers, (std::vector<TAnswer>{
                            {EAppExChangePasswordCnf, 1,
                             CChangePasswordService::KCauseTokenNotChanged}}));
}

TEST_F(PeripheryTest, KeepAliveSendsTheLostPreferencesOnceRegisteredAgain)
{
    LogIn();
    Post(EAppExUserPreferencesMtSReq,
         CAppExUserPreferencesMtSReq::NewL(4, TPtrC16(u"a"), TPtrC16(u"b")));
    Expire(0x1000);
    // The keep-alive the reset started finds the user registered and pings.
    iManager->GetUser().SetState(CZebUser::EOnline);
    // The first sending of the preferences is on record too, and it has to go so that the check
    // below finds nothing but the repeated one.
    iServer.iRequests.clear();
    // The answer 1 lets the keep-alive go on to its ping, where the 0 in EndKeepAlive ends it. The
    // answered ping shows that the connection works, and the kept request goes out after it.
    Answer(ESipGetSecurityProtocolCnf, {TInt64(1)});
    Answer(ESipSendPingToServerRsp, {TInt64(1)});
    const TSipRequest* again = Request(TOp::EUserPreferencesMtS);
    ASSERT_NE(again, nullptr);
    // The repeated request still carries its kind, 4, as its first argument.
    EXPECT_EQ(again->Number(0), 4);
}

} // namespace
} // namespace servicestest

namespace servicestest {
namespace {

TEST_F(PeripheryTest, APhoneCallHoldsTheKeepAliveOffAndItsEndChecksTheConnection)
{
    LogIn();
    // Sets the call state, 1 for a running call and 0 for its end, and lets what that set off run
    // before the test looks at the result.
    const auto phoneCall = [&](TInt aValue) {
        iManager->PttManagerInterface().SetGsmCallStateL(&iClient, aValue);
        envoqtest::RunPending();
    };
    phoneCall(1);
    EXPECT_EQ(iManager->DeviceCallState(), CPttManager::KConnectionModePhoneCall);
    // The stack suspends the keep-alive while the call holds the network,
    // and its reports of the network are left alone meanwhile.
    iManager->PostMsgL(ESipKeeperOffInd, &iClient, 0, 1);
    envoqtest::RunPending();
    EXPECT_TRUE(iManager->IsServiceIdDisabled(NServiceId::KGetSessions));
    // The same report restarts the keep-alive in ConnectionStateRows. During the call it must
    // cause no operation and leave the user online.
    Answer(ESipConnectionStateInd, {TInt64(FourCC("SS30")), TInt64(2), TInt64(1)});
    EXPECT_TRUE(TakeOperations().empty());
    EXPECT_EQ(iManager->GetUser().State(), CZebUser::EOnline);

    phoneCall(0);
    EXPECT_EQ(iManager->DeviceCallState(), CPttManager::KConnectionModeNormal);
    // The end of the call also lifts the suspension, so the keep-alive can run again.
    EXPECT_FALSE(iManager->IsServiceIdDisabled(NServiceId::KGetSessions));
    // The end of the call checks the connection.
    ASSERT_NE(iManager->ActiveService(), nullptr);
    EXPECT_EQ(iManager->ActiveService()->ComId(), NServiceId::KCheckConnection);
    // A second end changes nothing.
    phoneCall(0);
    // The one queued service is the check started by the first end; a second check would make it
    // 2.
    EXPECT_EQ(iManager->QueuedCount(), 1);
}

} // namespace
} // namespace servicestest
