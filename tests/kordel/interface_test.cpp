/*
 * Calls the manager through its public interfaces and checks what each call turns into: an
 * envelope with an id, a sender and a typed payload, or an answer given on the spot. The fixture
 * starts the manager, fetches the interfaces and adds a probe agent that records the envelopes
 * reaching it. A table pairs calls with payload checks, and one loop runs its rows against the
 * same manager, so leftovers of one row have to be cleared before the next. Separate tests cover
 * synchronous answers and the requests that end the agents, since the probe is an agent too and
 * goes with them.
 */
#include <functional>
#include <memory>
#include <string>

#include "kordel/clientrequests.h"
#include "kordel/inidata.h"
#include "kordel/internalmessages.h"
#include "kordel/moffmsg.h"
#include "kordel/mpttmanager.h"
#include "kordel/zebmemmsgbox.h"
#include "manager_fixture.h"

using namespace managertest;
using envoqtest::RunPending;

namespace {

// Copies by pointer and length, so the buffer needs no terminating zero. The pointer is followed
// unchecked: a payload text must exist, even if it is empty. The open deleter type lets one helper
// serve every owning pointer to a text.
template <typename D>
std::u16string Text(const std::unique_ptr<HBufC16, D>& aText)
{
    return std::u16string(aText->Ptr(), aText->Length());
}

// The explicit length keeps zero bytes inside the data, which a plain C string conversion would
// cut off.
std::string Bytes(const TOwnedBytes& aBytes)
{
    return std::string(reinterpret_cast<const char*>(aBytes->Ptr()), aBytes->Length());
}

// Copies the texts out in list order, so a check fails on a changed order as well as on changed
// text. The list keeps its buffers.
std::vector<std::u16string> Texts(const RPointerArray<HBufC16>& aList)
{
    std::vector<std::u16string> texts;
    for (TInt i = 0; i < aList.Count(); ++i)
        texts.emplace_back(aList[i]->Ptr(), aList[i]->Length());
    return texts;
}

// A list of owned texts, as the object model passes them.
struct TList
{
    // Each text gets a writable heap buffer of its own, because the calls under test lower-case
    // the list they are given; a literal could not be changed. The length leaves out the
    // terminator, so u"Dave@X" takes 6 characters.
    explicit TList(std::initializer_list<const char16_t*> aTexts)
    {
        for (const char16_t* text : aTexts) {
            HBufC16* copy = HBufC16::NewL(TInt(std::char_traits<char16_t>::length(text)));
            copy->Des().Copy(TPtrC16(text));
            iList.AppendOwnedL(copy);
        }
    }
    RTextList iList;
};

// Callers pass the result as a dereferenced temporary, which dies at the end of the call
// statement. The payload is looked at later, during delivery, so these rows also show that the
// payload has its own copy of the ids.
template <typename T>
std::unique_ptr<CArrayFixFlat<T>> Ids(std::initializer_list<T> aIds)
{
    auto ids = std::make_unique<CArrayFixFlat<T>>(4);
    for (T id : aIds)
        ids->AppendL(id);
    return ids;
}

// A vector can be compared as a whole, so one check covers the count, the order and the values.
template <typename T>
std::vector<T> Values(const CArrayFixFlat<T>& aIds)
{
    std::vector<T> values;
    for (TInt i = 0; i < aIds.Count(); ++i)
        values.push_back(aIds[i]);
    return values;
}

// Everything the tests share: the interfaces under test, the record of envelopes the probe saw,
// and the check to run on the expected one. Each test gets a fresh fixture, but the rows of the
// table test share one, so their loop resets the record itself.
class InterfaceTest : public ManagerTest
{
protected:
    void SetUp() override
    {
        ManagerTest::SetUp();
        StartAndInitialiseL();
        // A fatal assertion, because the next statement already calls through the pointer filled
        // in here.
        ASSERT_EQ(iInterface->QueryInterface(KPttManagerInterfaceId,
                                             reinterpret_cast<void**>(&iPtt)),
                  KErrNone);
        iOffMsg = iPtt->GetOffMsg();
        iManager->AddAgentL(new CProbe(*iManager, [this](TQelEnvelope& aEnvelope) {
            // The crypto worker confirms a reset's cancel from its own
            // thread, whenever it gets to it.
            if (aEnvelope.Id() == ECancelNexProcessigRsp)
                return;
            // Every envelope but the skipped one is recorded, while the check runs just for the
            // expected id. Follow-up envelopes posted by a service therefore show in iSeen without
            // being taken for the one under test. The id and sender are copied, as the envelope is
            // only lent for the length of the call.
            iSeen.push_back({aEnvelope.Id(), aEnvelope.Sender()});
            if (iCheck && aEnvelope.Id() == iExpectedId)
                iCheck(aEnvelope);
        }));
        // The clear after this delivery drops what the probe recorded during set-up, so a test
        // starts with an empty record and may rely on iSeen[0] being its own.
        Deliver();
        iSeen.clear();
        // Marks at both ends of the 16 bytes let the session comparisons notice an id that was
        // dropped or copied only in part.
        iSession.iBytes[0] = 0x11;
        iSession.iBytes[15] = 0x22;
    }

    struct TSeen
    {
        TInt iId;
        // Used for comparing addresses only; nothing is called through it, so it does not matter
        // whether the sender still exists.
        MEnvelopeHandler* iSender;
    };

    // Both interface pointers come from the manager and are not released here; they are usable
    // only while the manager lives.
    MPttManager* iPtt = nullptr;
    MOffMsg* iOffMsg = nullptr;
    std::vector<TSeen> iSeen;
    TInt iExpectedId = 0;
    // Empty unless a test sets it. The probe tests for that first, so the tests outside the table
    // simply record.
    std::function<void(TQelEnvelope&)> iCheck;
    TGuid iSession;
};

// One table entry: how to make the call, what must arrive, and how to examine it. The call gets
// both interfaces, though a row uses just one of them, so that all rows fit one signature.
struct TRow
{
    const char* iName;
    std::function<void(MPttManager&, MOffMsg&, MEnvelopeHandler*, const TGuid&)> iCall;
    TInt iId;
    // The sender is the manager itself, not the caller.
    bool iFromManager;
    // Runs inside the probe while the envelope is being delivered, so it may read the payload but
    // must not keep a reference to it.
    std::function<void(TQelEnvelope&, const TGuid&)> iCheck;
};

// Has to return a reference, so a wrong class is reported by throwing; the table loop turns the
// exception into a test failure. Rows whose payload has no field to compare call it for this class
// check alone.
template <typename P>
P& PayloadOf(TQelEnvelope& aEnvelope)
{
    P* payload = aEnvelope.Payload<P>();
    if (payload == nullptr)
        throw std::runtime_error("wrong payload class");
    return *payload;
}

TEST_F(InterfaceTest, EveryOperationPostsItsEnvelopeAndPayload)
{
    // Static storage lets the row lambdas use these lists without capturing them. The lists are
    // shared and changed: the first row that sends to Dave@X leaves dave@x behind, so later rows
    // get text that is already in lower case and only that first one shows the conversion.
    static TList invited{u"Bob@Example.ORG", u"carol@x"};
    static TList recipients{u"Dave@X"};
    static TList second{u"s"};
    // A year past the range the payload can carry: the SendOffMsgL row passes 2040 and expects
    // 2038 back. Being a plain local, it is captured by value in that row.
    const STimeData late(2040, 1, 1, 0, 0, 0, 0);
    // The columns are the name for the trace, the call, the expected envelope id, whether the
    // manager is the sender, and the payload check. To cover a new operation, add a row; the loop
    // below needs no change.
    const TRow rows[] = {
        {"StopPttL", [](auto& m, auto&, auto c, auto&) { m.StopPttL(c); }, EAppExStopPttReq, false,
         [](auto& e, auto&) { EXPECT_EQ(PayloadOf<CAppExStopPttReq>(e).iValue, 0xFFFFFFFFu); }},
        {"GetContactsL", [](auto& m, auto&, auto c, auto&) { m.GetContactsL(c, TPtrC16(u"Me@X")); },
         EAppExGetContactsServiceReq, false,
         [](auto& e, auto&) {
             EXPECT_EQ(Text(PayloadOf<CAppExGetContactsServiceReq>(e).iOwnAddress), u"me@x");
         }},
        {"ClientInviteL",
         [](auto& m, auto&, auto c, auto& s) { m.ClientInviteL(c, &s, invited.iList, TPtrC16(u"T"), 3); },
         EAppExClientInviteReq, false,
         [](auto& e, auto& s) {
             auto& p = PayloadOf<CAppExClientInviteReq>(e);
             EXPECT_EQ(p.iSession, s);
             // The addresses arrive in lower case and in their original order, while the
             // invitation text next to them keeps its capital T. The conversion applies to
             // addresses, not to free text.
             EXPECT_EQ(Texts(p.iAddresses), (std::vector<std::u16string>{u"bob@example.org", u"carol@x"}));
             EXPECT_EQ(Text(p.iText), u"T");
             EXPECT_EQ(p.iInviteKind, 3u);
         }},
        {"UserLeftSessionL", [](auto& m, auto&, auto c, auto& s) { m.UserLeftSessionL(c, &s, true, 1); },
         EAppExUserLeftSessionReq, false,
         [](auto& e, auto& s) {
             auto& p = PayloadOf<CAppExUserLeftSessionReq>(e);
             EXPECT_EQ(p.iSession, s);
             EXPECT_TRUE(p.iFlag);
             EXPECT_EQ(p.iValue, 1u);
         }},
        {"SendDataMtSL",
         [](auto& m, auto&, auto c, auto& s) {
             m.SendDataMtSL(c, &s, TPtrC16(u"Me@X"), recipients.iList, TPtrC16(u"ct/Type"), 5, 99,
                            TPtrC16(u"d"), 6, TPtrC16(u"f"), TPtrC8("G"));
         },
         EAppExSendDataMtSInd, false,
         [](auto& e, auto& s) {
             auto& p = PayloadOf<CAppExSendDataMtSInd>(e);
             EXPECT_EQ(p.iSession, s);
             EXPECT_EQ(Text(p.iSender), u"me@x");
             EXPECT_EQ(Texts(p.iRecipients), std::vector<std::u16string>{u"dave@x"});
             // The content type keeps its capital letter, unlike the sender and the recipients
             // around it. The numbers 5 and 6 differ so that swapped values would show.
             EXPECT_EQ(Text(p.iContentType), u"ct/Type");
             EXPECT_EQ(p.iValueA, 5u);
             EXPECT_EQ(Text(p.iText), u"d");
             EXPECT_EQ(p.iValueB, 6u);
             EXPECT_EQ(Text(p.iSecondText), u"f");
             EXPECT_EQ(Bytes(p.iData), "G");
         }},
        {"SendTextMsgL",
         [](auto& m, auto&, auto c, auto& s) { m.SendTextMsgL(c, TPtrC16(u"h\u00e9"), &s, recipients.iList); },
         EAppExSendTextMsgInd, false,
         [](auto& e, auto& s) {
             auto& p = PayloadOf<CAppExSendTextMsgInd>(e);
             // The text is stored as UTF-8: the two UTF-16 units h and U+00E9 become three bytes,
             // 68 C3 A9.
             EXPECT_EQ(Bytes(p.iUtf8Text), "h\xc3\xa9");
             EXPECT_EQ(p.iSession, s);
             EXPECT_EQ(Texts(p.iAddresses), std::vector<std::u16string>{u"dave@x"});
         }},
        {"GetSessionsL", [](auto& m, auto&, auto c, auto&) { m.GetSessionsL(c, false); },
         EPttGetSessionsReq, false,
         [](auto& e, auto&) { EXPECT_FALSE(PayloadOf<CPttGetSessionsReq>(e).iReconnect); }},
        {"SetVolumeL", [](auto& m, auto&, auto c, auto&) { m.SetVolumeL(c, -3, true); },
         EAppExSetVolumeInd, false,
         [](auto& e, auto&) {
             // A negative volume must pass through unchanged, so the field has to stay signed all
             // the way.
             EXPECT_EQ(PayloadOf<CAppExSetVolumeInd>(e).iVolume, -3);
             EXPECT_TRUE(PayloadOf<CAppExSetVolumeInd>(e).iStore);
         }},
        {"GetVolumeL", [](auto& m, auto&, auto c, auto&) { m.GetVolumeL(c); }, EAppExGetVolumeReq,
         false, [](auto& e, auto&) { PayloadOf<CAppExGetVolumeReq>(e); }},
        {"MuteAudioL", [](auto& m, auto&, auto c, auto&) { m.MuteAudioL(c, true); },
         EAppExMuteAudioInd, false,
         [](auto& e, auto&) { EXPECT_TRUE(PayloadOf<CAppExMuteAudioInd>(e).iMute); }},
        {"InitializePttL",
         [](auto& m, auto&, auto c, auto&) {
             m.InitializePttL(c, 4, 1, 25000, TPtrC16(u"one"), TPtrC16(u"two"), TPtrC16(u"three"),
                              TPtrC16(u"FOUR"), TPtrC16(u"five"), TPtrC16(u"six"));
         },
         EAppExInitializePttInd, false,
         [](auto& e, auto&) {
             // Three different numbers and six different texts make a mixed-up argument order
             // visible. The fourth text is the one passed in capitals, and it must come back in
             // lower case.
             auto& p = PayloadOf<CAppExInitializePttInd>(e);
             EXPECT_EQ(p.iValue1, 4u);
             EXPECT_EQ(p.iValue2, 1u);
             EXPECT_EQ(p.iValue3, 25000u);
             EXPECT_EQ(Text(p.iText1), u"one");
             EXPECT_EQ(Text(p.iText4), u"four");
             EXPECT_EQ(Text(p.iText6), u"six");
         }},
        {"CancelServiceL", [](auto& m, auto&, auto c, auto&) { m.CancelServiceL(c); },
         EPttCancelServiceInd, false, [](auto& e, auto&) { PayloadOf<CPttCancelServiceInd>(e); }},
        {"ServerInviteRspL",
         [](auto& m, auto&, auto c, auto& s) { m.ServerInviteRspL(c, &s, false, 1); },
         EAppExServerInviteRsp, false,
         [](auto& e, auto& s) {
             auto& p = PayloadOf<CAppExServerInviteRsp>(e);
             EXPECT_EQ(p.iSession, s);
             EXPECT_FALSE(p.iAccept);
             EXPECT_EQ(p.iValue, 1u);
         }},
        {"SetAnsweringTimeoutL", [](auto& m, auto&, auto c, auto&) { m.SetAnsweringTimeoutL(c, 30000); },
         ESetAnsweringTimeoutReq, false,
         [](auto& e, auto&) { EXPECT_EQ(PayloadOf<CSetAnsweringTimeoutReq>(e).iTimeout, 30000u); }},
        {"ChangePasswordL",
         [](auto& m, auto&, auto c, auto&) { m.ChangePasswordL(c, TPtrC16(u"old"), TPtrC16(u"new")); },
         EAppExChangePasswordReq, false,
         [](auto& e, auto&) {
             // Old and new are different texts, so a swap of the two arguments would fail here.
             EXPECT_EQ(Text(PayloadOf<CAppExChangePasswordReq>(e).iOldPassword), u"old");
             EXPECT_EQ(Text(PayloadOf<CAppExChangePasswordReq>(e).iNewPassword), u"new");
         }},
        {"SetAudioDirectionL", [](auto& m, auto&, auto c, auto&) { m.SetAudioDirectionL(c, 2); },
         EAppExSetAudioDirectionInd, false,
         [](auto& e, auto&) { EXPECT_EQ(PayloadOf<CAppExSetAudioDirectionInd>(e).iDirection, 2u); }},
        {"SetGsmCallStateL", [](auto& m, auto&, auto c, auto&) { m.SetGsmCallStateL(c, 1); },
         ESipCmd4041, false,
         [](auto& e, auto&) {
             // This call has no payload class: the number travels in the envelope's second
             // parameter. The kind is checked as well as the value, since the parameter can hold
             // other forms than an integer. The first parameter must still be 0, which the loop
             // checks for every row.
             EXPECT_EQ(e.Param2Kind(), TQelEnvelope::EParam2Integer);
             EXPECT_EQ(e.Param2Int(), 1);
         }},
        {"SetIapL", [](auto& m, auto&, auto c, auto&) { m.SetIapL(c, 7); }, ESipCmd4039, false,
         [](auto& e, auto&) {
             EXPECT_EQ(e.Param2Kind(), TQelEnvelope::EParam2Integer);
             EXPECT_EQ(e.Param2Int(), 7);
         }},
        {"SetPresenceStatusL",
         [](auto& m, auto&, auto c, auto&) { m.SetPresenceStatusL(c, TPtrC16(u"Me@X"), 3); },
         EAppExSetPresenceStatusInd, false,
         [](auto& e, auto&) {
             EXPECT_EQ(Text(PayloadOf<CAppExSetPresenceStatusInd>(e).iOwnAddress), u"me@x");
             EXPECT_EQ(PayloadOf<CAppExSetPresenceStatusInd>(e).iPresence, 3u);
         }},
        {"MakeGsmCallL", [](auto& m, auto&, auto c, auto&) { m.MakeGsmCallL(c, TPtrC16(u"123")); },
         EAppExMakeGsmCallReq, false,
         [](auto& e, auto&) { EXPECT_EQ(Text(PayloadOf<CAppExMakeGsmCallReq>(e).iNumber), u"123"); }},
        {"DetachSessionL", [](auto& m, auto&, auto c, auto& s) { m.DetachSessionL(c, &s); },
         EAppExDetachSessionInd, false,
         [](auto& e, auto& s) { EXPECT_EQ(PayloadOf<CAppExDetachSessionInd>(e).iSession, s); }},
        {"LoginProtocolServiceL",
         [](auto& m, auto&, auto c, auto&) {
             m.LoginProtocolServiceL(c, TPtrC16(u"Me@Host:5060"), true, TPtrC16(u"Push"));
         },
         EAppExLoginProtocolServiceReq, false,
         [](auto& e, auto&) {
             auto& p = PayloadOf<CAppExLoginProtocolServiceReq>(e);
             // Lower-casing covers the whole address and leaves the port in place, while the push
             // text keeps its capital P.
             EXPECT_EQ(Text(p.iLoginAddress), u"me@host:5060");
             EXPECT_TRUE(p.iFlag);
             EXPECT_EQ(Text(p.iPushIds), u"Push");
         }},
        {"UserAcceptCertWithNamePasswL",
         [](auto& m, auto&, auto c, auto&) { m.UserAcceptCertWithNamePasswL(c, TPtrC16(u"pw"), true); },
         EAppExUserAcceptCertWithNamePasswRsp, false,
         [](auto& e, auto&) {
             EXPECT_EQ(Text(PayloadOf<CAppExUserAcceptCertWithNamePasswRsp>(e).iPassword), u"pw");
             EXPECT_TRUE(PayloadOf<CAppExUserAcceptCertWithNamePasswRsp>(e).iAccept);
         }},
        {"UserAcceptCertWithPinL",
         [](auto& m, auto&, auto c, auto&) { m.UserAcceptCertWithPinL(c, TPtrC16(u"1234")); },
         EAppExUserAcceptCertWithPinRsp, false,
         [](auto& e, auto&) {
             EXPECT_EQ(Text(PayloadOf<CAppExUserAcceptCertWithPinRsp>(e).iPin), u"1234");
         }},
        {"ChangePinL",
         [](auto& m, auto&, auto c, auto&) { m.ChangePinL(c, TPtrC16(u"1"), TPtrC16(u"2"), true); },
         EAppExChangePinReq, false,
         [](auto& e, auto&) {
             // Two different pins and a true flag, so neither a swapped pair nor a lost flag can
             // pass unnoticed.
             auto& p = PayloadOf<CAppExChangePinReq>(e);
             EXPECT_EQ(Text(p.iOldPin), u"1");
             EXPECT_EQ(Text(p.iNewPin), u"2");
             EXPECT_TRUE(p.iFlag);
         }},
        {"GetAddressL", [](auto& m, auto&, auto c, auto&) { m.GetAddressL(c); }, EAppExGetAddressReq,
         false, [](auto& e, auto&) { PayloadOf<CAppExGetAddressReq>(e); }},
        {"NewAppVersionAvailableRspL",
         [](auto& m, auto&, auto c, auto&) { m.NewAppVersionAvailableRspL(c, true); },
         EAppExNewAppVersionAvailableRsp, false,
         [](auto& e, auto&) {
             EXPECT_TRUE(PayloadOf<CAppExNewAppVersionAvailableRsp>(e).iContinueLogin);
         }},
        {"SendPingToServerL", [](auto& m, auto&, auto c, auto&) { m.SendPingToServerL(c); },
         EAppExSendPingToServerInd, false,
         [](auto& e, auto&) { PayloadOf<CAppExSendPingToServerInd>(e); }},
        {"SubscribeToNotificationsL",
         [](auto& m, auto&, auto c, auto&) { m.SubscribeToNotificationsL(c, 5, nullptr, true); },
         EAppExSubscribeToNotificationsInd, false,
         [](auto& e, auto&) {
             // The row passes a null mask pointer, so this request has to work for a caller that
             // wants no mask back. The synchronous test below passes a real one.
             EXPECT_EQ(PayloadOf<CAppExSubscribeToNotificationsInd>(e).iType, 5u);
             EXPECT_TRUE(PayloadOf<CAppExSubscribeToNotificationsInd>(e).iFlag);
         }},
        {"GotBckgModeL", [](auto& m, auto&, auto c, auto&) { m.GotBckgModeL(c, 3); },
         EAppExGotBckgModeInd, false,
         [](auto& e, auto&) { EXPECT_EQ(PayloadOf<CAppExGotBckgModeInd>(e).iMode, 3); }},
        {"CheckConnectionL", [](auto& m, auto&, auto c, auto&) { m.CheckConnectionL(c); },
         EAppExCheckConnectionReq, false,
         [](auto& e, auto&) { PayloadOf<CAppExCheckConnectionReq>(e); }},
        {"UserPreferencesMtSL",
         [](auto& m, auto&, auto c, auto&) { m.UserPreferencesMtSL(c, 1, TPtrC16(u"a"), TPtrC16(u"b")); },
         EAppExUserPreferencesMtSReq, false,
         [](auto& e, auto&) {
             auto& p = PayloadOf<CAppExUserPreferencesMtSReq>(e);
             EXPECT_EQ(p.iKind, 1u);
             EXPECT_EQ(Text(p.iText1), u"a");
             EXPECT_EQ(Text(p.iText2), u"b");
         }},
        {"RegisterPushIdL", [](auto& m, auto&, auto c, auto&) { m.RegisterPushIdL(c, TPtrC16(u"p")); },
         EAppExRegisterPushIdReq, false,
         [](auto& e, auto&) { EXPECT_EQ(Text(PayloadOf<CAppExRegisterPushIdReq>(e).iPushIds), u"p"); }},
        {"CallHangUpC2SL", [](auto& m, auto&, auto c, auto& s) { m.CallHangUpC2SL(c, &s, 4); },
         EAppExCallHangUpC2SReq, false,
         [](auto& e, auto& s) {
             // The session and the number come from separate arguments, and both must reach the
             // same payload.
             EXPECT_EQ(PayloadOf<CAppExCallHangUpC2SReq>(e).iSession, s);
             EXPECT_EQ(PayloadOf<CAppExCallHangUpC2SReq>(e).iValue, 4u);
         }},
        {"GetKordelStatusL", [](auto& m, auto&, auto c, auto&) { m.GetKordelStatusL(c); },
         EAppExGetKordelStatusReq, false,
         [](auto& e, auto&) { PayloadOf<CAppExGetKordelStatusReq>(e); }},
        {"GetRecentListL", [](auto& m, auto&, auto c, auto&) { m.GetRecentListL(c); },
         EAppExGetRecentListInd, false, [](auto& e, auto&) { PayloadOf<CAppExGetRecentListInd>(e); }},
        {"RecentListReadL", [](auto& m, auto&, auto c, auto&) { m.RecentListReadL(c, 0x100000002ull); },
         EAppExRecentListReadInd, false,
         [](auto& e, auto&) { EXPECT_EQ(PayloadOf<CAppExRecentListReadInd>(e).iItemId, 0x100000002ull); }},
        {"DeleteRecentItemL",
         [](auto& m, auto&, auto c, auto&) { m.DeleteRecentItemL(c, *Ids<TUint64>({1, 0x200000000ull})); },
         EAppExDeleteRecentItemReq, false,
         [](auto& e, auto&) {
             // The second id needs more than 32 bits; cut to 32 it would become 0. The order of
             // the ids must survive as well.
             EXPECT_EQ(Values(*PayloadOf<CAppExDeleteRecentItemReq>(e).iItemIds),
                       (std::vector<TUint64>{1, 0x200000000ull}));
         }},
        {"SendOffMsgL",
         [late](auto&, auto& o, auto c, auto&) {
             o.SendOffMsgL(c, recipients.iList, late, TPtrC16(u"body"), second.iList, *Ids<TUint32>({7}), 2);
         },
         EAppExSendOffMsgReq, false,
         [](auto& e, auto&) {
             // Two text lists, an id array and a time go into one payload. The lists hold
             // different texts, so they cannot change places unnoticed. Only the year of the time
             // is compared: 2040 must have been limited to 2038.
             auto& p = PayloadOf<CAppExSendOffMsgReq>(e);
             EXPECT_EQ(Texts(p.iRecipients).size(), 1u);
             EXPECT_EQ(Text(p.iBody), u"body");
             EXPECT_EQ(p.iStatus, 2u);
             EXPECT_EQ(Texts(p.iSecondList), std::vector<std::u16string>{u"s"});
             EXPECT_EQ(Values(*p.iIds), std::vector<TUint32>{7});
             EXPECT_EQ(p.iSendTime.iYear, 2038);
         }},
        {"SetOffMsgReadL", [](auto&, auto& o, auto c, auto&) { o.SetOffMsgReadL(c, 9); },
         EAppExSetOffMsgReadReq, false,
         [](auto& e, auto&) { EXPECT_EQ(PayloadOf<CAppExSetOffMsgReadReq>(e).iOffMsgId, 9u); }},
        {"SetTokenPasswordL", [](auto&, auto& o, auto c, auto&) { o.SetTokenPasswordL(c, TPtrC16(u"pw")); },
         EAppExSetTokenPwdInd, false,
         [](auto& e, auto&) { EXPECT_EQ(Text(PayloadOf<CAppExSetTokenPwdInd>(e).iPassword), u"pw"); }},
        {"GenerateTokenL", [](auto&, auto& o, auto c, auto&) { o.GenerateTokenL(c); },
         EAppExGenerateNewTokenInd, false, [](auto& e, auto&) { PayloadOf<CAppExGenerateNewTokenInd>(e); }},
        {"ImportTokenL", [](auto&, auto& o, auto c, auto&) { o.ImportTokenL(c, TPtrC16(u"/in")); },
         EAppExImportTokenInd, false,
         [](auto& e, auto&) { EXPECT_EQ(Text(PayloadOf<CAppExImportTokenInd>(e).iSource), u"/in"); }},
        {"ExportTokenL", [](auto&, auto& o, auto c, auto&) { o.ExportTokenL(c, TPtrC16(u"/out")); },
         EAppExExportTokenInd, false,
         [](auto& e, auto&) { EXPECT_EQ(Text(PayloadOf<CAppExExportTokenInd>(e).iTarget), u"/out"); }},
        {"DeleteTokenL", [](auto&, auto& o, auto c, auto&) { o.DeleteTokenL(c); },
         EAppExDeleteTokenInd, false, [](auto& e, auto&) { PayloadOf<CAppExDeleteTokenInd>(e); }},
        {"SetTokenPinL", [](auto&, auto& o, auto c, auto&) { o.SetTokenPinL(c, TPtrC16(u"0000")); },
         EAppExSetCardPinInd, false,
         [](auto& e, auto&) { EXPECT_EQ(Text(PayloadOf<CAppExSetCardPinInd>(e).iPin), u"0000"); }},
        {"FindHwTokenL", [](auto&, auto& o, auto c, auto&) { o.FindHwTokenL(c); },
         EInitOffMsgSecurityInd, true,
         [](auto& e, auto&) {
             // Two operations share this envelope id and payload class, and both are posted in the
             // manager's name. The values tell them apart: PT27 with 1 here, PT09 with 2 in the
             // InitOffMsgSecurityL row.
             auto& p = PayloadOf<CInitOffMsgSecurityInd>(e);
             EXPECT_EQ(p.iValueA, FourCC("PT27"));
             EXPECT_EQ(p.iValueB, 1u);
             EXPECT_EQ(Text(p.iText), u"");
         }},
        {"VerifyOffMsgSignatureL", [](auto&, auto& o, auto c, auto&) { o.VerifyOffMsgSignatureL(c, 9); },
         EAppExVerifyOffMsgSignatureReq, false,
         [](auto& e, auto&) { EXPECT_EQ(PayloadOf<CAppExVerifyOffMsgSignatureReq>(e).iOffMsgId, 9u); }},
        {"GetCertificateByRIDL", [](auto&, auto& o, auto c, auto&) { o.GetCertificateByRIDL(c, 3, true); },
         EAppExGetCertificateReq, false,
         [](auto& e, auto&) {
             // Both certificate look-ups use one payload, and iKind says which id counts: 1 goes
             // with the certificate id, here 3, and 0 with the message id, 9 in the next row. Code
             // that reads the payload has to look at iKind first.
             auto& p = PayloadOf<CAppExGetCertificateReq>(e);
             EXPECT_EQ(p.iKind, 1u);
             EXPECT_EQ(p.iCertificateId, 3u);
             EXPECT_TRUE(p.iFlag);
         }},
        {"GetCertificateByMsgIdL", [](auto&, auto& o, auto c, auto&) { o.GetCertificateByMsgIdL(c, 9, false); },
         EAppExGetCertificateReq, false,
         [](auto& e, auto&) {
             auto& p = PayloadOf<CAppExGetCertificateReq>(e);
             EXPECT_EQ(p.iKind, 0u);
             EXPECT_EQ(p.iOffMsgId, 9u);
             EXPECT_FALSE(p.iFlag);
         }},
        {"DeleteUnsendOffMsgL", [](auto&, auto& o, auto c, auto&) { o.DeleteUnsendOffMsgL(c, *Ids<TUint32>({4, 5})); },
         EAppExDeleteUnsendOffMsgReq, false,
         [](auto& e, auto&) {
             // Both ids must arrive, in the order given, although the array passed to the call is
             // gone by now.
             EXPECT_EQ(Values(*PayloadOf<CAppExDeleteUnsendOffMsgReq>(e).iOffMsgIds),
                       (std::vector<TUint32>{4, 5}));
         }},
        {"InitOffMsgSecurityL", [](auto&, auto& o, auto c, auto&) { o.InitOffMsgSecurityL(c, TPtrC16(u"t")); },
         EInitOffMsgSecurityInd, true,
         [](auto& e, auto&) {
             auto& p = PayloadOf<CInitOffMsgSecurityInd>(e);
             EXPECT_EQ(p.iValueA, FourCC("PT09"));
             EXPECT_EQ(p.iValueB, 2u);
             EXPECT_EQ(Text(p.iText), u"t");
         }},
        {"UploadAttachmentL",
         [](auto& m, auto&, auto c, auto&) {
             // Attachment calls go through a nested object fetched from the manager interface, yet
             // their envelopes must carry the caller as sender just like direct calls.
             m.GetAttachmentTransfer()->UploadAttachmentL(c, TPtrC16(u"/f"), 3, 0x100000002ull);
         },
         EAppExUploadAttachmentReq, false,
         [](auto& e, auto&) {
             // 0x100000002 does not fit in 32 bits and would shrink to 2 if any step on the way
             // narrowed it.
             auto& p = PayloadOf<CAppExUploadAttachmentReq>(e);
             EXPECT_EQ(Text(p.iFilePath), u"/f");
             EXPECT_EQ(p.iValue, 3u);
             EXPECT_EQ(p.iValue64, 0x100000002ull);
         }},
        {"DownloadAttachmentL",
         [](auto& m, auto&, auto c, auto&) { m.GetAttachmentTransfer()->DownloadAttachmentL(c, 4, TPtrC16(u"/p")); },
         EAppExDownloadAttachmentReq, false,
         [](auto& e, auto&) {
             EXPECT_EQ(PayloadOf<CAppExDownloadAttachmentReq>(e).iAttachmentId, 4u);
             EXPECT_EQ(Text(PayloadOf<CAppExDownloadAttachmentReq>(e).iTargetPath), u"/p");
         }},
        {"DeleteAttachmentL",
         [](auto& m, auto&, auto c, auto&) { m.GetAttachmentTransfer()->DeleteAttachmentL(c, 4); },
         EAppExDeleteAttachmentReq, false,
         [](auto& e, auto&) { EXPECT_EQ(PayloadOf<CAppExDeleteAttachmentReq>(e).iAttachmentId, 4u); }},
        {"GetMissedEventsL", [](auto& m, auto&, auto c, auto&) { m.GetMissedEvents()->GetMissedEventsL(c); },
         EAppExGetMissedEventsReq, false,
         [](auto& e, auto&) { PayloadOf<CAppExSetReadMissedEventsInd>(e); }},
        {"SetReadMissedEventsL",
         [](auto& m, auto&, auto c, auto&) { m.GetMissedEvents()->SetReadMissedEventsL(c); },
         EAppExSetReadMissedEventsInd, false,
         [](auto& e, auto&) { PayloadOf<CAppExSetReadMissedEventsInd>(e); }},
        {"ClearMissedEventsL",
         [](auto& m, auto&, auto c, auto&) { m.GetMissedEvents()->ClearMissedEventsL(c); },
         EAppExClearMissedEventsInd, false,
         [](auto& e, auto&) { PayloadOf<CAppExClearMissedEventsInd>(e); }},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.iName);
        // A service an earlier row queued must not act on this row's envelope.
        iManager->DeleteAllServices();
        iSeen.clear();
        // Set before the call, because the probe compares ids while RunPending delivers. A value
        // left from the row before would keep the check from running.
        iExpectedId = row.iId;
        bool checked = false;
        // Refers to the row and the flag of this pass, so it is good for this pass only; the next
        // one replaces it before making its own call.
        iCheck = [&](TQelEnvelope& aEnvelope) {
            EXPECT_EQ(aEnvelope.Param(), 0);
            // Catches the exception from PayloadOf here, inside the probe, so that it does not
            // travel up through the code delivering the envelope.
            EXPECT_NO_THROW(row.iCheck(aEnvelope, iSession));
            checked = true;
        };
        row.iCall(*iPtt, *iOffMsg, &iClient, iSession);
        RunPending();
        // Fatal, since the next lines read the first entry. It ends the whole test, so the rows
        // after a silent one are not run.
        ASSERT_FALSE(iSeen.empty());
        // Only the first envelope is compared. Others may follow when a service reacts to the
        // request.
        EXPECT_EQ(iSeen[0].iId, row.iId);
        // The cast gives both branches the same pointer type, which the conditional expression
        // needs.
        EXPECT_EQ(iSeen[0].iSender,
                  row.iFromManager ? static_cast<MEnvelopeHandler*>(iManager) : &iClient);
        // Without this flag a row could pass without its payload having been looked at, as the
        // check runs only if the probe meets the expected id.
        EXPECT_TRUE(checked);
    }
    // The caller's own lists are lower-cased in place.
    EXPECT_EQ(Texts(invited.iList), (std::vector<std::u16string>{u"bob@example.org", u"carol@x"}));
    EXPECT_EQ(Texts(recipients.iList), std::vector<std::u16string>{u"dave@x"});
}

// The logout's request ends every agent before any of them sees it.
TEST_F(InterfaceTest, DeregisterPostsTheLogoutWhichEndsTheAgents)
{
    iPtt->DeregisterL(&iClient);
    RunPending();
    // An empty record alone could also mean that the envelope is still waiting, so the agent count
    // and the queue are checked too.
    EXPECT_TRUE(iSeen.empty());
    EXPECT_EQ(iManager->AgentCount(), 0);
    EXPECT_EQ(iManager->QueuedCount(), 0);
}

// The steps share one manager and their order matters: the box has to be examined before it is
// deleted, and the count near the end includes everything posted since the record was last found
// empty.
TEST_F(InterfaceTest, SynchronousOperationsAnswerAtOnce)
{
    // The answer flag goes to the settings and to the caller, before any
    // envelope reaches the manager.
    iPtt->SetAnswerFlagL(&iClient, 7);
    // The cast is unchecked and relies on the code KD00 belonging to the settings object. A null
    // result must stop the test before the pointer is used.
    auto* settings = static_cast<CIniData*>(iManager->Utility()->GetHandler(FourCC("KD00")));
    ASSERT_NE(settings, nullptr);
    // Read before anything is delivered, which shows that the call itself stores the flag.
    EXPECT_EQ(settings->iAnswerFlag, 7u);
    bool stored = false;
    // Installed after the call but before delivery, so the answer is still caught. Envelopes with
    // another payload give null and leave the flag alone.
    iClient.iAction = [&](TQelEnvelope& aEnvelope) {
        if (const auto* answer = aEnvelope.Payload<CSetAnswerFlagCnf>())
            stored = answer->iStored;
    };
    RunPending();
    EXPECT_TRUE(iSeen.empty());
    EXPECT_TRUE(iClient.Got(ESetAnswerFlagCnf));
    EXPECT_TRUE(stored);

    HBufC16* user = nullptr;
    HBufC16* host = nullptr;
    TUint16 port = 0;
    // On success the caller owns both buffers, so they go straight into owning pointers. The
    // address splits at the last part: host ptt.example, port 5060.
    ASSERT_TRUE(iPtt->CheckAddressL(TPtrC16(u"alice@ptt.example:5060"), &user, &host, port));
    std::unique_ptr<HBufC16> ownedUser(user);
    std::unique_ptr<HBufC16> ownedHost(host);
    EXPECT_EQ(std::u16string(host->Ptr(), host->Length()), u"ptt.example");
    EXPECT_EQ(port, 5060);
    // An address without a port is refused, and the user pointer is reset to null instead of
    // keeping its old value. Reusing the raw pointers loses nothing, as the first buffers are
    // already owned above.
    EXPECT_FALSE(iPtt->CheckAddressL(TPtrC16(u"alice@ptt.example"), &user, &host, port));
    EXPECT_EQ(user, nullptr);

    // Starts at 99 so that the 0 below can only come from the call writing to it.
    TUint32 mask = 99;
    iPtt->SubscribeToNotificationsL(&iClient, 1, &mask, false);
    EXPECT_EQ(mask, 0u);

    iPtt->ReservedRequestL(&iClient, 5);
    iPtt->GetKordelGps()->GpsDataL(&iClient, 5);
    EXPECT_EQ(iOffMsg->ReservedQuery(&iClient), 0);
    EXPECT_EQ(iPtt->GetHorlo(), iManager->TimerTask());
    // The start-up made the box.
    ASSERT_NE(iManager->MemMsgBox(), nullptr);
    // The two getters give different views of one box: the first the interface object it holds,
    // the second the box itself.
    EXPECT_EQ(iPtt->GetMemMsgBox(), &iManager->MemMsgBox()->Box()->MomOffMsgBox());
    EXPECT_EQ(iOffMsg->GetOffMsgBox(&iClient), iManager->MemMsgBox()->Box());
    // Both getters must follow the deletion and turn null. Pointers fetched earlier no longer
    // point to a box, so callers should ask again instead of keeping them.
    iManager->DeleteMemMsgBox();
    EXPECT_EQ(iPtt->GetMemMsgBox(), nullptr);
    EXPECT_EQ(iOffMsg->GetOffMsgBox(&iClient), nullptr);
    // Without a box nothing is taken out and nothing is answered.
    iOffMsg->DeleteOffMsgL(&iClient, *Ids<TUint32>({1, 2}), false);
    RunPending();
    // The subscription is the one call since the last empty record that the table shows posting an
    // envelope. A count of one leaves no room for a second from the other calls, the deletion
    // included.
    EXPECT_EQ(iSeen.size(), 1u);

    // The getters give the nested objects that the look-up gives.
    for (const auto& [id, object] : std::vector<std::pair<TInt, void*>>{
             {KOffMsgInterfaceId, iPtt->GetOffMsg()},
             {KAttachmentTransferInterfaceId, iPtt->GetAttachmentTransfer()},
             {KKordelGpsInterfaceId, iPtt->GetKordelGps()},
             {KMissedEventsInterfaceId, iPtt->GetMissedEvents()}}) {
        void* found = nullptr;
        ASSERT_EQ(iInterface->QueryInterface(id, &found), KErrNone);
        // Compares plain addresses, so the look-up has to return exactly the interface pointer the
        // getter returns, not another base of the same object.
        EXPECT_EQ(found, object);
    }
}

TEST_F(InterfaceTest, ReconnectWorksOnlyOnline)
{
    // While the user is not online, a reconnect request is dropped: no envelope for the agents and
    // no request to the server.
    iPtt->GetSessionsL(&iClient, true);
    RunPending();
    EXPECT_TRUE(iSeen.empty());
    EXPECT_TRUE(iServer.iRequests.empty());

    iManager->GetUser().SetState(CZebUser::EOnline);
    // Serves as a marker: number 40 shows up under the code PT40, and the reset has to clear it
    // again.
    iManager->DisableServiceId(40);
    iPtt->GetSessionsL(&iClient, true);
    // Checked before RunPending, so going offline and sending the disconnect both happen within
    // the call; only the reset waits for delivery.
    EXPECT_EQ(iManager->GetUser().State(), CZebUser::EOffline);
    ASSERT_EQ(iServer.iRequests.size(), 1u);
    EXPECT_EQ(iServer.iRequests[0].iOperation, TSipOperation::EDisconnect);
    RunPending();
    // The full reset ran (in the manager's own name: no answer to the client)
    // and took the probe with the agents.
    EXPECT_FALSE(iManager->IsServiceIdDisabled(FourCC("PT40")));
    EXPECT_FALSE(iClient.Got(EPttResetRsp));
    EXPECT_EQ(iManager->AgentCount(), 0);
}

TEST_F(InterfaceTest, ResetIsAFullResetInTheManagersName)
{
    // The same marker as in the reconnect test. Finding it cleared shows that the reset ran, which
    // the missing answer to the client could not show by itself.
    iManager->DisableServiceId(40);
    iPtt->ResetL(&iClient);
    RunPending();
    EXPECT_FALSE(iManager->IsServiceIdDisabled(FourCC("PT40")));
    EXPECT_FALSE(iClient.Got(EPttResetRsp));
}

} // namespace
