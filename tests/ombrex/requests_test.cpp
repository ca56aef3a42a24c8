/*
 * Checks that calls on the client interface and on the root object turn into the right requests to
 * the manager. A table pairs a call with the envelope number and the text that the recording
 * manager should hold afterwards, and one test runs all its rows on the same root. The other tests
 * cover an empty deletion that sends nothing, the wiping of secrets, the address check, the own
 * address over login, logout and reset, and the way from one interface to another. They share the
 * fixture's root, interface and manager, whose list of requests grows until it is cleared.
 */
#include <functional>
#include <utility>

#include "allocfail.h"
#include "ombrex_fixture.h"

using namespace omtest;

namespace {

// One row of the table: a call that must lead to exactly one request.
struct TRequestCase
{
    // Shown in the failure trace, as all rows run inside a single test.
    const char* iName;
    // Gets both objects because some requests, such as MakeGsmCallL, are made on the root and the
    // others through the interface.
    std::function<void(COmbrex&, IMOmbrex&)> iRequest;
    // Not unique to a row: CancelLogin and CancelTokenInitL both expect 2042, and both certificate
    // requests expect 2125.
    TInt iEnvelope;
    const char* iCall;
};

// The lookup has to succeed, since its result is dereferenced unchecked; InterfaceLookup below
// tests the same identifiers. The cast from void* adjusts nothing, so QueryInterface must store a
// pointer of exactly this interface type.
IMOMToken& Token(IMOmbrex& aApi)
{
    void* out = nullptr;
    aApi.QueryInterface(KOMTokenInterfaceId, &out);
    return *static_cast<IMOMToken*>(out);
}

// Works under the same conditions as Token.
IMOMOffMsgAction& OffMsg(IMOmbrex& aApi)
{
    void* out = nullptr;
    aApi.QueryInterface(KOMOffMsgActionInterfaceId, &out);
    return *static_cast<IMOMOffMsgAction*>(out);
}

IMOMMissedEvents& Missed(IMOmbrex& aApi)
{
    void* out = nullptr;
    aApi.QueryInterface(KOMMissedEventsInterfaceId, &out);
    return *static_cast<IMOMMissedEvents*>(out);
}

// Some rows show how arguments change on the way. LoginWithPushIds packs both push ids into one
// text, and SetRtpVolume adds a true. RecentListRead splits its 64-bit id into low and high
// halves, so 2^32 + 2 arrives as (2, 1). SendPresenceStatus puts the own address first; it is
// empty here because the test resets the object model before each row, although earlier rows have
// logged in.
const TRequestCase KRequests[] = {
    {"Login", [](COmbrex&, IMOmbrex& a) { a.Login("alice@example.org", true, "x"); }, 2064,
     R"(LoginProtocolServiceL("alice@example.org", true, "x"))"},
    {"LoginWithPushIds",
     [](COmbrex&, IMOmbrex& a) { a.LoginWithPushIds("bob", false, "p1", ""); }, 2064,
     R"x(LoginProtocolServiceL("bob", false, "PushRegistrationId="p1",VoipPushRegistrationId="""))x"},
    {"LoginWithPassword", [](COmbrex&, IMOmbrex& a) { a.LoginWithPassword(true, "pw"); }, 2063,
     R"(UserAcceptCertWithNamePasswL("pw", true))"},
    {"LoginWithPin", [](COmbrex&, IMOmbrex& a) { a.LoginWithPin("1234"); }, 2062,
     R"(UserAcceptCertWithPinL("1234"))"},
    {"SendPresenceStatus", [](COmbrex&, IMOmbrex& a) { a.SendPresenceStatus(3); }, 2055,
     R"(SetPresenceStatusL("", 3))"},
    {"Logout", [](COmbrex&, IMOmbrex& a) { a.Logout(); }, 2020, "DeregisterL()"},
    {"GetContactsServiceReq", [](COmbrex&, IMOmbrex& a) { a.GetContactsServiceReq(); }, 2005,
     R"(GetContactsL(""))"},
    {"InitializeServices",
     [](COmbrex&, IMOmbrex& a) { a.InitializeServices(5, 1, 30, "a", "b", "c", "d", "e", "f"); },
     2040, R"(InitializePttL(5, 1, 30, "a", "b", "c", "d", "e", "f"))"},
    {"StartReconnect", [](COmbrex&, IMOmbrex& a) { a.StartReconnect(true); }, 2031,
     "GetSessionsL(true)"},
    {"CancelLogin", [](COmbrex&, IMOmbrex& a) { a.CancelLogin(); }, 2042, "CancelServiceL()"},
    {"SetRtpVolume", [](COmbrex&, IMOmbrex& a) { a.SetRtpVolume(7); }, 2037,
     "SetVolumeL(7, true)"},
    {"SetRtpAudioDirection", [](COmbrex&, IMOmbrex& a) { a.SetRtpAudioDirection(2); }, 2054,
     "SetAudioDirectionL(2)"},
    {"ChangePasswordL", [](COmbrex&, IMOmbrex& a) { a.ChangePasswordL("old", "new"); }, 2050,
     R"(ChangePasswordL("old", "new"))"},
    {"SetIAP", [](COmbrex&, IMOmbrex& a) { a.SetIAP(9); }, 4039, "SetIapL(9)"},
    {"ChangePinReqL", [](COmbrex&, IMOmbrex& a) { a.ChangePinReqL("1", "2", true); }, 2069,
     R"(ChangePinL("1", "2", true))"},
    {"GetAddressFromCard", [](COmbrex&, IMOmbrex& a) { a.GetAddressFromCard(); }, 2071,
     "GetAddressL()"},
    {"DownloadAttachment", [](COmbrex&, IMOmbrex& a) { a.DownloadAttachment(4, "/tmp/x"); },
     2141, R"(DownloadAttachmentL(4, "/tmp/x"))"},
    {"DeleteAttachment", [](COmbrex&, IMOmbrex& a) { a.DeleteAttachment(4); }, 2148,
     "DeleteAttachmentL(4)"},
    {"GetCertificateByMsgId", [](COmbrex&, IMOmbrex& a) { a.GetCertificateByMsgId(8, true); },
     2125, "GetCertificateByMsgIdL(8, true)"},
    {"GetCertificateByRID", [](COmbrex&, IMOmbrex& a) { a.GetCertificateByRID(2, false); },
     2125, "GetCertificateByRIDL(2, false)"},
    {"NewAppVersionContinueLogin",
     [](COmbrex&, IMOmbrex& a) { a.NewAppVersionContinueLogin(true); }, 2131,
     "NewAppVersionAvailableRspL(true)"},
    {"SendPingToServerL", [](COmbrex&, IMOmbrex& a) { a.SendPingToServerL(); }, 2132,
     "SendPingToServerL()"},
    {"SubscribeToNotificationsL",
     [](COmbrex&, IMOmbrex& a) {
         // The call takes an address, so the mask needs a variable; the expected text holds flags
         // and no address.
         TUint32 mask = 0;
         a.SubscribeToNotificationsL(2, &mask);
     },
     2133, "SubscribeToNotificationsL(2, true, true)"},
    {"GotBckgMode", [](COmbrex&, IMOmbrex& a) { a.GotBckgMode(1); }, 2175, "GotBckgModeL(1)"},
    {"AppExSetUserPreferencesMtSReq",
     [](COmbrex&, IMOmbrex& a) { a.AppExSetUserPreferencesMtSReq("k", "v"); }, 2188,
     R"(UserPreferencesMtSL(1, "k", "v"))"},
    {"GetRecentList", [](COmbrex&, IMOmbrex& a) { a.GetRecentList(); }, 2206, "GetRecentListL()"},
    {"RecentListRead", [](COmbrex&, IMOmbrex& a) { a.RecentListRead((1ull << 32) + 2); }, 2208,
     "RecentListReadL(2, 1)"},
    {"DeleteRecentItem",
     [](COmbrex&, IMOmbrex& a) {
         // The second id is 2^40, or 1099511627776. Cut to 32 bits it would become 0, so the row
         // fails if the upper half gets lost.
         std::vector<TUint64> ids{5, 1ull << 40};
         a.DeleteRecentItem(ids);
     },
     2209, "DeleteRecentItemL([5,1099511627776])"},
    {"DeleteRecentItem empty",
     [](COmbrex&, IMOmbrex& a) {
         // An empty list still makes a request here, unlike DeleteOffMsgL, which sends none for an
         // empty list.
         std::vector<TUint64> ids;
         a.DeleteRecentItem(ids);
     },
     2209, "DeleteRecentItemL([])"},
    {"SetGsmCallStateInd", [](COmbrex& r, IMOmbrex&) { r.SetGsmCallStateInd(1); }, 4041,
     "SetGsmCallStateL(1)"},
    {"MakeGsmCallL", [](COmbrex& r, IMOmbrex&) { r.MakeGsmCallL(TPtrC16(u"+123")); }, 2056,
     R"(MakeGsmCallL("+123"))"},
    {"RegisterPushIdReq", [](COmbrex& r, IMOmbrex&) { r.RegisterPushIdReq(TPtrC16(u"id")); },
     2189, R"(RegisterPushIdL("id"))"},
    {"GetKordelStatusReq", [](COmbrex& r, IMOmbrex&) { r.GetKordelStatusReq(); }, 2191,
     "GetKordelStatusL()"},
    // The token.
    {"SetTokenPasswordL", [](COmbrex&, IMOmbrex& a) { Token(a).SetTokenPasswordL(""); }, 2094,
     R"(SetTokenPasswordL(""))"},
    {"SetTokenPinL", [](COmbrex&, IMOmbrex& a) { Token(a).SetTokenPinL("0000"); }, 2109,
     R"(SetTokenPinL("0000"))"},
    {"FindHwTokenL", [](COmbrex&, IMOmbrex& a) { Token(a).FindHwTokenL(); }, 2091,
     "FindHwTokenL()"},
    {"GenerateTokenL", [](COmbrex&, IMOmbrex& a) { Token(a).GenerateTokenL(); }, 2095,
     "GenerateTokenL()"},
    {"ImportTokenL", [](COmbrex&, IMOmbrex& a) { Token(a).ImportTokenL("/t.p12"); }, 2096,
     R"(ImportTokenL("/t.p12"))"},
    {"CancelTokenInitL", [](COmbrex&, IMOmbrex& a) { Token(a).CancelTokenInitL(); }, 2042,
     "CancelServiceL()"},
    {"ExportTokenL", [](COmbrex&, IMOmbrex& a) { Token(a).ExportTokenL("/e.p12"); }, 2097,
     R"(ExportTokenL("/e.p12"))"},
    {"DeleteTokenL", [](COmbrex&, IMOmbrex& a) { Token(a).DeleteTokenL(); }, 2100,
     "DeleteTokenL()"},
    // Offline messages.
    {"SendOffMsgL",
     [](COmbrex&, IMOmbrex& a) {
         // Just the year is set, as it is the one part of the time that the expected text shows.
         STimeData time;
         time.iYear = 2030;
         // Addresses, files and ids are deliberately out of sorted order: the request must keep
         // the order of the caller.
         OffMsg(a).SendOffMsgL({"b@x", "a@x"}, time, "hi", {"/f2", "/f1"}, {7, 3}, 1);
     },
     2082, R"(SendOffMsgL([b@x,a@x], 2030, "hi", [/f2,/f1], [7,3], 1))"},
    {"DeleteOffMsgL", [](COmbrex&, IMOmbrex& a) { OffMsg(a).DeleteOffMsgL({4, 5}); }, 2084,
     "DeleteOffMsgL([4,5], false)"},
    {"SetOffMsgReadL", [](COmbrex&, IMOmbrex& a) { OffMsg(a).SetOffMsgReadL(6); }, 2088,
     "SetOffMsgReadL(6)"},
    {"DeleteUnsendOffMsgL", [](COmbrex&, IMOmbrex& a) { OffMsg(a).DeleteUnsendOffMsgL({8, 2}); },
     2150, "DeleteUnsendOffMsgL([8,2])"},
    {"DeleteUnsendOffMsgL empty", [](COmbrex&, IMOmbrex& a) { OffMsg(a).DeleteUnsendOffMsgL({}); },
     2150, "DeleteUnsendOffMsgL([])"},
    {"VerifyOffMsgSignature", [](COmbrex&, IMOmbrex& a) { OffMsg(a).VerifyOffMsgSignature(9); },
     2116, "VerifyOffMsgSignatureL(9)"},
    // Missed events.
    {"GetMissedEvents", [](COmbrex&, IMOmbrex& a) { Missed(a).GetMissedEvents(); }, 2170,
     "GetMissedEventsL()"},
    {"SetReadMissedEvents", [](COmbrex&, IMOmbrex& a) { Missed(a).SetReadMissedEvents(); },
     2172, "SetReadMissedEventsL()"},
    {"ClearMissedEvents", [](COmbrex&, IMOmbrex& a) { Missed(a).ClearMissedEvents(); }, 2173,
     "ClearMissedEventsL()"},
};

} // namespace

TEST_F(OmbrexTest, EveryRequestReachesItsManagerOperationWithTheEngineAsCaller)
{
    for (const TRequestCase& test : KRequests) {
        SCOPED_TRACE(test.iName);
        // The reset drops the address left by an earlier login row, which would otherwise show up
        // in SendPresenceStatus. It comes before Clear so that a request made by the reset itself
        // is not counted for the row.
        iApi->ResetOM();
        iManager->Clear();
        test.iRequest(*iRoot, *iApi);
        const std::vector<TRequest> requests = iManager->Requests();
        // Must be an ASSERT, because the lines below read element 0. A failure ends the whole
        // test, so the rows after it don't run.
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].iEnvelope, test.iEnvelope);
        EXPECT_EQ(requests[0].iCall, test.iCall);
        // The caller is the engine object of the root, not the root or the interface the client
        // used.
        EXPECT_EQ(requests[0].iCaller, iRoot->Engine());
    }
}

TEST_F(OmbrexTest, RequestsWithoutAManagerCallDoNothing)
{
    // No ids: no deletion request at all.
    OffMsg(*iApi).DeleteOffMsgL({});
    EXPECT_TRUE(iManager->Requests().empty());
}

// PINs and passwords come in as the client's UTF-8 text; every copy the
// object model makes of one is wiped before it is freed. A root without a
// manager makes those copies and nothing else.
TEST_F(OmbrexTest, SecretsLeaveNoUnwipedCopyBehind)
{
    // Null just while the bare root is created, so that it gets no manager, and then set back to
    // the fixture's own.
    gManager = nullptr;
    COmbrex* bare = COmbrex::NewL(&iObserver, TManagerEntry{&StartRecording, &DeleteRecording});
    gManager = iManager.get();
    IMOmbrex& api = bare->Interface();
    // The accented character takes two bytes in UTF-8 and one unit in UTF-16, so the two forms
    // differ in more than zero bytes: 19 bytes against 18 units, or 36 bytes.
    const std::string secret = "pass-phrase-\xC3\xA9-2468";
    const std::u16string wide = Utf8ToWide(secret);
    // The lambdas hold references to api and secret, which live to the end of the test. Calls with
    // two secrets get the same text twice, so a copy of either argument is found.
    const std::pair<const char*, std::function<void()>> entries[] = {
        {"LoginWithPassword", [&] { api.LoginWithPassword(true, secret); }},
        {"LoginWithPin", [&] { api.LoginWithPin(secret); }},
        {"ChangePasswordL", [&] { api.ChangePasswordL(secret, secret); }},
        {"ChangePinReqL", [&] { api.ChangePinReqL(secret, secret, false); }},
        {"SetTokenPasswordL", [&] { Token(api).SetTokenPasswordL(secret); }},
        {"SetTokenPinL", [&] { Token(api).SetTokenPinL(secret); }},
    };
    // These point into secret and wide, so neither string may change while the loops run. The
    // length is in bytes, hence the doubling for 16-bit units.
    const std::pair<const void*, long> forms[] = {{secret.data(), long(secret.size())},
                                                  {wide.data(), long(wide.size() * 2)}};
    for (const auto& [name, call] : entries) {
        for (const auto& [bytes, length] : forms) {
            SCOPED_TRACE(std::string(name) + (bytes == secret.data() ? " UTF-8" : " UTF-16"));
            // Must exist before the call, to see the memory freed during it. A watch looks for one
            // byte pattern, which is why the call is repeated for the second form.
            kvtest::TFreedBytesWatch watch(bytes, length);
            call();
            EXPECT_FALSE(watch.Seen());
        }
    }
    // The test made this root itself and has to delete it. The test's own two strings are freed
    // later still, when no watch is left to report them.
    delete bare;
}

TEST_F(OmbrexTest, CheckAddressIsAnsweredAtOnce)
{
    // Starts with a value so that the check below proves it is overwritten.
    std::string user = "old";
    std::string host;
    TUint16 port = 0;
    EXPECT_TRUE(iApi->CheckAddressL("sip:alice@example.org", user, host, &port));
    EXPECT_EQ(user, "alice");
    EXPECT_EQ(host, "example.org");
    // The address names no port, so the default SIP port is filled in.
    EXPECT_EQ(port, 5060);
    // The port pointer may be absent.
    EXPECT_TRUE(iApi->CheckAddressL("x", user, host, nullptr));
}

TEST_F(OmbrexTest, OwnAddressFollowsLoginLogoutAndReset)
{
    iApi->Login("alice@example.org", false, "");
    EXPECT_EQ(iApi->GetMyPttAddr(), "alice@example.org");
    iApi->SendPresenceStatus(1);
    // The presence request carries the address from the login, where the table row above expects
    // an empty one.
    EXPECT_EQ(iManager->Requests().back().iCall, R"(SetPresenceStatusL("alice@example.org", 1))");

    // Has no behaviour; the test uses its address alone. ResetOM below removes it from the contact
    // list before it goes out of scope.
    struct : IMOMContactListObserver
    {
        void ContactChanged(IMOMContactItem*) override {}
    } listObserver;
    iApi->SetContactListObserver(&listObserver);
    iApi->Logout();
    EXPECT_EQ(iApi->GetMyPttAddr(), "");
    // Logout clears the own address but keeps the client's list observer. ResetOM, checked below,
    // clears both.
    EXPECT_EQ(iApi->GetContactList()->GetObserver(), &listObserver);

    // Logs in again because the address is already empty after the logout, and the reset would
    // have nothing to clear.
    iApi->Login("bob", false, "");
    iApi->ResetOM();
    EXPECT_EQ(iApi->GetMyPttAddr(), "");
    EXPECT_EQ(iApi->GetContactList()->GetObserver(), nullptr);
}

TEST_F(OmbrexTest, InterfaceLookup)
{
    const TInt ids[] = {KOmbrexInterfaceId, KOMTokenInterfaceId, KOMOffMsgActionInterfaceId,
                        KOMMissedEventsInterfaceId, KOMTestInterfaceId};
    for (TInt id : ids) {
        auto* item = Query<IVoid>(id);
        ASSERT_NE(item, nullptr);
        // Whichever interface is asked, GetBase leads to the one root object, and the lookup below
        // leads back to the same client interface.
        EXPECT_EQ(item->GetBase(), iRoot);
        void* root = nullptr;
        EXPECT_EQ(item->QueryInterface(KOmbrexInterfaceId, &root), KErrNone);
        EXPECT_EQ(root, iApi);
    }
    // Its own address serves as a marker that is neither null nor an interface, so the check after
    // the failed lookup shows that out was left untouched.
    void* out = &out;
    EXPECT_EQ(iApi->QueryInterface(KOMMsgBoxInterfaceId, &out), KErrNotSupported);
    EXPECT_EQ(out, &out);
    // The message box answers through the offline-message interface, also
    // while the manager has none.
    EXPECT_EQ(OffMsg(*iApi).QueryInterface(KOMMsgBoxInterfaceId, &out), KErrNone);
    // Success with a null pointer is a valid answer here, so a caller has to test the pointer as
    // well as the code.
    EXPECT_EQ(out, nullptr);
    int box = 0;
    iManager->iMemMsgBox = reinterpret_cast<IVoid*>(&box);
    EXPECT_EQ(OffMsg(*iApi).QueryInterface(KOMMsgBoxInterfaceId, &out), KErrNone);
    EXPECT_EQ(out, &box);
    // Taken out again so that the manager doesn't keep the address of a local variable after the
    // test.
    iManager->iMemMsgBox = nullptr;

    EXPECT_EQ(Query<IMOMTest>(KOMTestInterfaceId)->Test(1, 2, 3, 4, 5, 6, 7, 8, 9), 0);
    EXPECT_EQ(iApi->GetVersion(), "1.0.0.1");
    EXPECT_TRUE(iApi->IsEngineRunning());
}
