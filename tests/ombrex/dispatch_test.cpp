/*
 * Checks how numbered envelopes with typed payloads, delivered to the engine, come out as calls on
 * the client's observers. A table pairs envelope ids with payload factories and the exact text of
 * the expected calls; one test runs it with observers attached, another with no client observer.
 * Session and contact list observers write into the client observer's log, so one string
 * comparison per entry is enough. The entries share one root and run in table order, and some rely
 * on contacts or a session left by earlier steps. Separate tests take the own address, the contact
 * list, the certificate prompt's random cell and the stop request.
 */
#include <cstring>
#include <functional>

#include "cryptoapi/random.h"
#include "kordel/clientanswers.h"
#include "kordel/itemlist.h"
#include "kordel/siprecords.h"
#include "ombrex_fixture.h"
#include "ompayloads.h"

using namespace omtest;

namespace {

// Wraps a literal without its terminating zero: B("c") is one byte long and B("") is empty. The
// result only points at the characters, so aText has to outlive it, which string literals do.
TPtrC8 B(const char* aText)
{
    return TPtrC8(reinterpret_cast<const TUint8*>(aText), TInt(std::strlen(aText)));
}

// Builds an id list in the given order and lets aMake turn it into a payload. T appears in no
// argument a lambda could be matched against, so callers name it explicitly, and the lambda then
// converts to the std::function. The T* result converts to CBase*, the type the table wants.
template <typename T>
CBase* Ids(std::initializer_list<TUint32> aIds, std::function<T*(const TIdList&)> aMake)
{
    // The list lives only until this function returns, so a payload made by aMake must not keep a
    // reference to it.
    TIdList ids(4);
    for (TUint32 id : aIds)
        ids.AppendL(id);
    return aMake(ids);
}

// The first contact is a@x and each later one b@x, so aCount should stay at 2 or below if the
// addresses are to differ. With 1 the list holds a@x alone, which the table uses to shrink the
// user's contact list.
CBase* Contacts(TInt aCount)
{
    ROwnedArray<TContactItem> items;
    for (TInt i = 0; i < aCount; ++i)
        items.AppendOwnedL(new TContactItem(TPtrC16(i ? u"b@x" : u"a@x")));
    return CAppExGetContactsServiceCnf::NewL(1, 2, TPtrC16(u"t"), items);
}

// Two items with default contents are enough here, since the expected calls for 2205 and 2207 show
// a flag and the count 2, and nothing of an item.
CBase* RecentList()
{
    ROwnedArray<CRecentListItem> items;
    items.AppendOwnedL(CRecentListItem::NewL());
    items.AppendOwnedL(CRecentListItem::NewL());
    return CSipRecentListReq::NewL(TGuid(), items);
}

// A single event whose first argument is 11, the number that comes back in "GetMissedEventsRsp(1,
// 11)". Its address a@x is read again after the table has run, from the client's copy.
CBase* MissedEvents()
{
    ROwnedArray<CMissedEventStM> events;
    events.AppendOwnedL(
        CMissedEventStM::NewL(11, TContactItemBase(TPtrC16(u"a@x"), TPtrC16(u"A")), STimeData(), 1));
    return CAppExGetMissedEventsRsp::NewL(events);
}

// The fixture's session: its events are told to this observer.
TGuid SessionGuid()
{
    // The bytes run from 0x40 to 0x4f, all different, so a GUID copied in part or in the wrong
    // order would not match the session's.
    TGuid guid;
    for (TInt i = 0; i < 16; ++i)
        guid.iBytes[i] = TUint8(0x40 + i);
    return guid;
}

// Differs from SessionGuid() in its first byte already (0x7f against 0x40), so an offer under this
// GUID cannot be taken for the fixture's session.
TGuid OtherGuid()
{
    TGuid guid;
    guid.iBytes[0] = 0x7f;
    return guid;
}

// The caller owns the returned list. Callers hold it in a unique_ptr while they build a payload
// from it, and it is gone once the factory returns, so the payload cannot go on using it.
CPttItemList* ItemList(std::initializer_list<const char16_t*> aAddresses)
{
    CPttItemList* list = CPttItemList::NewL();
    for (const char16_t* address : aAddresses)
        list->AppendL(new TContactItem(TPtrC16(address)));
    return list;
}

// Hangup events carry a whole contact item, so the status has to be set on the item before it goes
// into the payload.
TContactItem WithStatus(const char16_t* aAddress, TInt32 aStatus)
{
    TContactItem item{TPtrC16(aAddress)};
    item.SetUserSessionStatus(aStatus);
    return item;
}

// One row of the dispatch table. iPayload is a factory and not a finished object because two tests
// walk the table and each delivery needs a new payload; nothing is allocated until a test asks.
// iCall is the complete expected log, with several calls joined by "; ", so an extra or missing
// call fails the comparison as well.
struct TEventCase
{
    TInt iId;
    std::function<CBase*()> iPayload;
    const char* iCall;
};

// The order of the rows matters. 2034 cuts the contact list down to a@x before the contact events,
// and 4037 expects the presence 4 that 2007 has just set. The id, and not the payload class alone,
// picks the operation: 2185 and 2186 carry equal payloads but acquire and release, and 2205 and
// 2207 differ only in the flag passed on.
const TEventCase KEvents[] = {
    {2002, [] { return CBootKordelRsp::NewL(true, nullptr); }, "BootKordelRsp(false)"},
    {2006, [] { return Contacts(2); }, "GetContactsServiceCnf(2)"},
    {2032, [] { return CAppExSetControlFlagsInd::NewL(3, true, TPtrC16(u"p")); },
     R"(SetControlFlagsInd(3, true, "p"))"},
    {2034, [] { return Contacts(1); }, "GetContactsServiceCnf(1)"},
    {2039, [] { return CAppExGetVolumeCnf::NewL(5, true); }, "GetVolumeCnf(5)"},
    {2045,
     [] {
         return CAppExConnectionStateChangedInd::NewL(1, 2, TPtrC16(u"me@x"), 5060, TPtrC16(u"t"));
     },
     R"(ConnectionStateChangedInd(1, 2, "me@x", 5060, "t"))"},
    {2051, [] { return CAppExChangePasswordCnf::NewL(1, 2); }, "ChangePasswordCnf(1, 2)"},
    {2065,
     [] { return CAppExLoginProtocolServiceCnf::NewL(1, 2, TPtrC16(u"me@x"), TPtrC16(u"b")); },
     R"(LoginProtocolServiceCnf("b", 1, 2, ""))"},
    {2066, [] { return CAppExUserAcceptCertWithPinInd::NewL(B("c"), TPtrC16(u"p@x"), 7); },
     "UserAcceptCertWithPinInd(7)"},
    {2070, [] { return CAppExChangePinCnf::NewL(3, 4); }, "ChangePinCnf(3, 4)"},
    {2072, [] { return CAppExGetAddressCnf::NewL(1, 2, TPtrC16(u"card@x")); },
     R"(GetAddressCnf(1, 2, "card@x"))"},
    {2081, [] { return CAppExGetOffMsgInd::NewL(1, 2, 3, true); }, "GetOffMsgInd(3, 1, 2, true)"},
    {2083, [] { return CAppExSendOffMsgCnf::NewL(1, 2, 3, 4, B("t")); },
     "SendOffMsgCnf(3, 4, 1, 2)"},
    {2085,
     [] {
         // The ids go in as 9 and then 8. The expected text starts with the first id, 9, and the
         // number of ids, 2, followed by the payload's own 1 and 2.
         return Ids<CAppExDeleteOffMsgCnf>(
             {9, 8}, [](const TIdList& aIds) { return CAppExDeleteOffMsgCnf::NewL(aIds, 1, 2); });
     },
     "DeleteOffMsgCnf(9, 2, 1, 2)"},
    {2086, [] { return CAppExDeliverOffMsgInd::NewL(5); }, "DeliverOffMsgInd(5)"},
    {2087, [] { return CAppExStatusReportOffMsgStMInd::NewL(5, 6); },
     "StatusReportOffMsgStMInd(5, 6)"},
    {2093, [] { return CAppExOffMsgsTokenStateInd::NewL(1, 2); }, "OffMsgsTokenStateInd(1, 2)"},
    {2117, [] { return CAppExVerifyOffMsgSignatureCnf::NewL(5, 6); },
     "VerifyOffMsgSignatureCnf(5, 6)"},
    {2124, [] { return CAppExPttCardStateInd::NewL(1); }, "PttCardStateInd(1)"},
    {2126, [] { return CAppExGetCertificateByMsgIdCnf::NewL(7, B("a"), B("b"), B("c")); },
     R"(GetCertificateByMsgIdCnf(7, "a", "b", "c"))"},
    {2127, [] { return CAppExGetCertificateByRIDCnf::NewL(B("a"), B("b"), B("c"), 2); },
     R"(GetCertificateByRIDCnf("a", "b", "c", 2))"},
    {2130, [] { return CAppExNewAppVersionAvailableInd::NewL(TPtrC16(u"2.0")); },
     R"(NewAppVersionAvailableInd("2.0"))"},
    {2139, [] { return CAppExUnsendAddMsgInd::NewL(4); }, "UnsendAddMsgInd(4)"},
    {2140, [] { return CAppExRemoveUnsendOffMsgInd::NewL(4); }, "RemoveUnsendOffMsgInd(4)"},
    // The attachment copy is the client's from here (the recording client
    // frees it).
    {2147,
     [] {
         return Ids<CAppExUpdateAttachmentsInd>({5, 6}, [](const TIdList& aIds) {
             RPointerArray<HBufC16> none;
             return CAppExUpdateAttachmentsInd::NewL(
                 aIds, 2, 9, &COffMsgAttachment::NewL(9, none, TPtrC16(u"a.txt"), false)->Interface());
         });
     },
     "UpdateAttachmentsInd(2, 2, 9)"},
    {2155, [] { return CAppExMyPresenceStatusStMInd::NewL(3); }, "MyPresenceStatusStMInd(3)"},
    {2169, [] { return CAppExMissedEventsChangedInd::NewL(1); }, "MissedEventsChangedInd(1)"},
    {2171, [] { return MissedEvents(); }, "GetMissedEventsRsp(1, 11)"},
    {2176, [] { return CAppExBckgModeNtfInd::NewL(1, 2); }, "BckgModeNtfInd(1, 2)"},
    {2180, [] { return nullptr; }, "ServerSignalInd()"},
    {2185, [] { return CAppExAcquireWakelockInd::NewL(1, 2, 3); }, "AcquireWakelockInd(1)"},
    {2186, [] { return CAppExAcquireWakelockInd::NewL(1, 2, 3); }, "ReleaseWakelockInd(1)"},
    {2187, [] { return CAppExDeregisterByServerInd::NewL(4, TPtrC16(u"bye")); },
     R"(DeregisterByServerInd(4, "bye"))"},
    {2190, [] { return CSipRegisterCnf::NewL(1, 2); }, "RegisterPushIdCnf(1, 2)"},
    {2205, [] { return RecentList(); }, "GetRecentListInd(true, 2)"},
    {2207, [] { return RecentList(); }, "GetRecentListInd(false, 2)"},
    {2210, [] { return CAppExDeleteRecentItemCnf::NewL(1, 2); }, "DeleteRecentItemCnf(1, 2)"},
    // Contact events reach the user's contact list (a@x alone since 2034),
    // which tells its observer.
    {2007, [] { return CAppExStatusChangedInd::NewL(TPtrC16(u"a@x"), 1, 4, 0, 0, STimeData()); },
     "list ContactChanged(a@x, 4, 0)"},
    {4037, [] { return CAppExSessionStatusChangedInd::NewL(TPtrC16(u"a@x"), 0x10); },
     "list ContactChanged(a@x, 4, 16)"},
    // An offer of a new session reaches the client with its inviter.
    {2018,
     [] {
         // The offer uses OtherGuid() so that it opens a second session and leaves the observed
         // one, and its observer, as they are for the rows below.
         const std::unique_ptr<CPttItemList> list(ItemList({u"a@x"}));
         return CAppExServerInviteInd::NewL(TContactItemBase(TPtrC16(u"i@x"), TPtrC16(u"Ivy")),
                                            OtherGuid(), TPtrC16(u"talk"), TPtrC16(), 0, *list,
                                            2);
     },
     R"(ServerInviteInd(2, "i@x", "Ivy", "talk"))"},
    // Session events reach the session of their GUID.
    {2198, [] { return CAppExCallStateChangedInd::NewL(SessionGuid(), 6, 0x11, 3); },
     "session StateChanged(6,17,3)"},
    {2009,
     [] {
         // This one envelope makes two calls on the session observer, first the confirmation and
         // then the participants, and the expected text fixes that order.
         const std::unique_ptr<CPttItemList> list(ItemList({u"a@x", u"b@x"}));
         return CAppExClientInviteCnf::NewL(1, 7, SessionGuid(), TPtrC16(u"x"), 0, TPtrC16(u"y"),
                                            5, TPtrC16(u"ok"), 0, list.get());
     },
     "session InviteConfirmed(1,7,5,ok); session ParticipantsChanged(1,a@x:0,b@x:0)"},
    {2012,
     [] {
         // The item is built without a status, yet the observer is expected to see c@x with status
         // 1, so the 1 does not come from a value set here.
         return CAppExUserJoinedInd::NewL(TContactItemBase(TPtrC16(u"c@x"), TPtrC16(u"C")),
                                          SessionGuid());
     },
     "session ParticipantsChanged(2,c@x:1)"},
    {2014, [] { return CAppExUserLeavedInd::NewL(TPtrC16(u"c@x"), SessionGuid(), 0, false); },
     "session ParticipantsChanged(3,c@x:1)"},
    {2200,
     [] {
         // Only b@x is listed, and only b@x is expected in the call, although a@x was a
         // participant after 2009.
         const std::unique_ptr<CPttItemList> list(ItemList({u"b@x"}));
         return CAppExParticipansListChangedInd::NewL(SessionGuid(), 4, *list);
     },
     "session ParticipantsChanged(4,b@x:0)"},
    {2201, [] { return CAppExHangupS2CInd::NewL(SessionGuid(), WithStatus(u"a@x", 0x01)); },
     "session ParticipantsChanged(4,a@x:1)"},
    {2202, [] { return CAppExHangupS2CInd::NewL(SessionGuid(), WithStatus(u"a@x", 0x04)); },
     "session ParticipantsChanged(4,a@x:4)"},
    {2203, [] { return CAppExHangupS2CInd::NewL(SessionGuid(), WithStatus(u"a@x", 0x08)); },
     "session ParticipantsChanged(4,a@x:8)"},
    {2204, [] { return CAppExHangupS2CInd::NewL(SessionGuid(), WithStatus(u"a@x", 0x10)); },
     "session ParticipantsChanged(4,a@x:16)"},
};

// Records a session's and the contact list's calls into the client
// observer's log, so that one table covers every observer.
struct TLogSessionObserver final : IMOMSessionObserver
{
    // The log is held by reference, so it must outlive the observer. Clearing the vector between
    // rows is fine, as the vector itself stays in place.
    explicit TLogSessionObserver(std::vector<std::string>& aLog) : iLog(aLog) {}
    void InviteConfirmed(TInt32 aResult, TInt32 aCause, TInt32 aNumber,
                         const std::string& aText) override
    {
        iLog.push_back("session InviteConfirmed(" + std::to_string(aResult) + "," +
                       std::to_string(aCause) + "," + std::to_string(aNumber) + "," + aText + ")");
    }
    // Numbers are written in decimal, so the flags 0x11 of the 2198 row appear as 17 in the
    // expected text.
    void StateChanged(TInt32 aState, TInt32 aFlags, TInt32 aCause) override
    {
        iLog.push_back("session StateChanged(" + std::to_string(aState) + "," +
                       std::to_string(aFlags) + "," + std::to_string(aCause) + ")");
    }
    // Each item adds ",address:status" after the code, giving for example "(1,a@x:0,b@x:0)", and
    // an empty list leaves just the code. The items are read during the call and no pointer is
    // kept.
    void ParticipantsChanged(TInt32 aCode, std::vector<IMOMContactItem*> aItems) override
    {
        std::string text = "session ParticipantsChanged(" + std::to_string(aCode);
        for (IMOMContactItem* item : aItems)
            text += "," + item->GetAddress() + ":" + std::to_string(item->GetUserSessionStatus());
        iLog.push_back(text + ")");
    }
    std::vector<std::string>& iLog;
};

// Puts ", " between the values where the session observer puts a bare ",". The expected texts in
// the table depend on this difference.
struct TLogListObserver final : IMOMContactListObserver
{
    explicit TLogListObserver(std::vector<std::string>& aLog) : iLog(aLog) {}
    void ContactChanged(IMOMContactItem* aItem) override
    {
        iLog.push_back("list ContactChanged(" + aItem->GetAddress() + ", " +
                       std::to_string(aItem->GetPresenceStatus()) + ", " +
                       std::to_string(aItem->GetUserSessionStatus()) + ")");
    }
    std::vector<std::string>& iLog;
};

// Joins the calls in the order they were made: one call comes back unchanged, two as "first;
// second", and an empty log gives an empty string, which no row of the table expects.
std::string Joined(const std::vector<std::string>& aCalls)
{
    std::string joined;
    for (const std::string& call : aCalls)
        joined += (joined.empty() ? "" : "; ") + call;
    return joined;
}

} // namespace

TEST_F(OmbrexTest, EveryEventReachesItsObserverOperationWithItsFields)
{
    // A user contact list with a@x and b@x, and an offered session with an
    // observer.
    TLogListObserver listObserver(iObserver.iCalls);
    // Set before the first delivery, so that the contact list already has its observer when
    // contact events arrive.
    iApi->SetContactListObserver(&listObserver);
    {
        const std::unique_ptr<CPttItemList> list(ItemList({u"a@x"}));
        Deliver(2018, CAppExServerInviteInd::NewL(TContactItemBase(TPtrC16(u"i@x"), TPtrC16()),
                                                  SessionGuid(), TPtrC16(u"talk"), TPtrC16(), 0,
                                                  *list, 2));
    }
    // An ASSERT and not an EXPECT, because the next lines index the first session and must not run
    // without one.
    ASSERT_EQ(iObserver.iInvitedSessions.size(), 1u);
    TLogSessionObserver sessionObserver(iObserver.iCalls);
    iObserver.iInvitedSessions[0]->SetObserver(&sessionObserver);
    // Fills the contact list before the loop. Whatever calls this and the offer leave in the log
    // are dropped by the clear at the start of the first row.
    Deliver(2006, Contacts(2));

    for (const TEventCase& test : KEvents) {
        // Adds the envelope id to any failure message; without it a mismatch in this loop would
        // not say which row it belongs to.
        SCOPED_TRACE(test.iId);
        iObserver.iCalls.clear();
        Deliver(test.iId, test.iPayload());
        EXPECT_EQ(Joined(iObserver.iCalls), test.iCall);
    }
    // The missed events are the client's own copies.
    ASSERT_EQ(iObserver.iMissedEvents.size(), 1u);
    EXPECT_EQ(iObserver.iMissedEvents[0]->GetAddress(), "a@x");
    // The copies belong to the client, so the test, playing the client, frees them. The same goes
    // for the offered sessions below: the one from the set-up and the one from the 2018 row.
    DeleteMissedEventStM(iObserver.iMissedEvents[0]);
    for (IMOMSession* session : iObserver.iInvitedSessions)
        DeleteSession(session);
}

TEST_F(OmbrexTest, IgnoresOtherIdsMissingPayloadsAndPayloadsOfAnotherClass)
{
    // Most of these ids sit right beside handled ones: 2001 and 2003 around 2002, 2184 before
    // 2185, 2211 after 2210, and 4036 and 4038 around 4037. The payload is one that 2124 would
    // accept, so only the id can be the reason for the silence.
    for (TInt id : {2001, 2003, 2211, 4036, 4038, 2184})
        Deliver(id, CAppExPttCardStateInd::NewL(1));
    // 2124 needs its own payload class: neither a null payload nor one of another class may lead
    // to a call. 2180 in the table is different, as it is reported with a null payload.
    Deliver(2124, nullptr);
    Deliver(2124, CAppExDeliverOffMsgInd::NewL(1));
    EXPECT_TRUE(iObserver.iCalls.empty());

    // Without a client observer every event vanishes; an offer nobody is
    // told of is declined and leaves no session behind.
    iApi->RegisterObserver(nullptr);
    // Runs the whole table again with new payloads. Handlers must cope with a missing observer,
    // and iObserver, now unregistered, must record nothing.
    for (const TEventCase& test : KEvents)
        Deliver(test.iId, test.iPayload());
    EXPECT_TRUE(iObserver.iCalls.empty());
    EXPECT_EQ(iRoot->GetSessionMng().QuerySession(0), nullptr);
    // TextL() hands over a new buffer, which the unique_ptr frees. The text is the form in which
    // the recording manager writes a GUID.
    const std::unique_ptr<HBufC16> id(OtherGuid().TextL());
    std::vector<std::string> answers;
    // Requests() returns a copy, which the loop keeps alive until it ends. Only 2019 is picked
    // out, so other requests the events may cause do not disturb the comparison.
    for (const TRequest& request : iManager->Requests()) {
        if (request.iEnvelope == 2019)
            answers.push_back(request.iCall);
    }
    // Exactly one answer is expected because the table holds one offer, 2018. Its false declines,
    // and the GUID shows that the answer is for that very offer.
    EXPECT_EQ(answers, std::vector<std::string>{"ServerInviteRspL(" +
                                                Utf16ToUtf8String(*id) + ", false, 1)"});
}

TEST_F(OmbrexTest, OwnAddressFromEvents)
{
    // Every delivery brings a different address, so each check proves that its own envelope wrote
    // the value and that it was not left over from the one before.
    Deliver(2045, CAppExConnectionStateChangedInd::NewL(1, 2, TPtrC16(u"c@x"), 1, TPtrC16()));
    EXPECT_EQ(iApi->GetMyPttAddr(), "c@x");
    Deliver(2065, CAppExLoginProtocolServiceCnf::NewL(1, 2, TPtrC16(u"l@x"), TPtrC16(u"b")));
    EXPECT_EQ(iApi->GetMyPttAddr(), "l@x");
    Deliver(2066, CAppExUserAcceptCertWithPinInd::NewL(B(""), TPtrC16(u"p@x"), 1));
    EXPECT_EQ(iApi->GetMyPttAddr(), "p@x");

    // Without a client: 2045 still writes the address, 2066 does not.
    iApi->RegisterObserver(nullptr);
    Deliver(2045, CAppExConnectionStateChangedInd::NewL(1, 2, TPtrC16(u"n@x"), 1, TPtrC16()));
    EXPECT_EQ(iApi->GetMyPttAddr(), "n@x");
    Deliver(2066, CAppExUserAcceptCertWithPinInd::NewL(B(""), TPtrC16(u"q@x"), 1));
    EXPECT_EQ(iApi->GetMyPttAddr(), "n@x");
}

TEST_F(OmbrexTest, ContactEventsReachTheUserContactList)
{
    struct TListObserver : IMOMContactListObserver
    {
        void ContactChanged(IMOMContactItem* aItem) override
        {
            iSeen.push_back(aItem->GetAddress() + ":" + std::to_string(aItem->GetPresenceStatus()) +
                            ":" + std::to_string(aItem->GetUserSessionStatus()));
        }
        std::vector<std::string> iSeen;
    } listObserver;
    // Fetches the list and registers the observer in one call. The list pointer is used again at
    // the end to count the contacts.
    IMOMContactList* list = iApi->GetContactList(&listObserver);
    Deliver(2006, Contacts(2));
    EXPECT_EQ(list->ItemCount(), 2u);

    const STimeData time;
    Deliver(2007, CAppExStatusChangedInd::NewL(TPtrC16(u"a@x"), 1, 4, 0, 0, time));
    Deliver(4037, CAppExSessionStatusChangedInd::NewL(TPtrC16(u"b@x"), 0x10));
    // Makes me@x the own address, so that the next 2007 concerns the user and not a contact.
    iApi->Login("me@x", false, "");
    // The own status goes to the list observer with a temporary item.
    Deliver(2007, CAppExStatusChangedInd::NewL(TPtrC16(u"me@x"), 1, 2, 0, 0, time));
    EXPECT_EQ(listObserver.iSeen,
              (std::vector<std::string>{"a@x:4:0", "b@x:0:16", "me@x:2:0"}));
    // Still a@x and b@x: the own status was reported but did not add me@x to the list.
    EXPECT_EQ(list->ItemCount(), 2u);
}

namespace {

// A crypto host whose random object yields fixed bytes.
class CFixedRandom final : public CBaseRandom
{
public:
    // Takes the value at construction, so a later change to the host's value does not reach an
    // object that already exists.
    CFixedRandom(MCryptoHost* aHost, TUint32 aValue) : CBaseRandom(aHost), iValue(aValue) {}
    // Deletes itself, so an instance has to come from new, as it does in CreateObjectL.
    void Release() override { delete this; }
    TInt PrepareL() override { return KErrNone; }
    // Writes the value with its lowest byte first: 23 gives 0x17 followed by zeros. aLength must
    // not exceed 4, since shifting a 32-bit value by 32 or more bits is undefined.
    TInt GenerateL(TUint8* aBuffer, TInt aLength, TInt) override
    {
        for (TInt i = 0; i < aLength; ++i)
            aBuffer[i] = TUint8(iValue >> (8 * i));
        return KErrNone;
    }
    TInt GenerateNonZeroL(TUint8*, TInt) override { return KErrNotSupported; }

private:
    TUint32 iValue;
};

class TFixedHost final : public MCryptoHost
{
public:
    // Does nothing, because the host is a local variable of the test and must not be deleted by
    // whoever releases it.
    void Release() override {}
    CBaseCryptoObject* CreateObjectByNameL(const char*, TInt, TInt32) override { return nullptr; }
    // Answers only the request for id 12 of the random type, and only while iRandom is set. Null
    // in the other cases lets the test play a host without a random source.
    CBaseCryptoObject* CreateObjectL(TInt32 aId, TInt32 aType) override
    {
        if (aId != 12 || aType != ECryptoTypeRandom || !iRandom)
            return nullptr;
        return new CFixedRandom(this, iValue);
    }
    TInt LoadSettingsL(const TUint8*, TInt, TInt) override { return KErrNone; }
    TInt RegisterObject(CBaseCryptoObject*) override { return KErrNone; }
    TInt UnregisterObject(CBaseCryptoObject*) override { return KErrNone; }
    TInt SetNamedValueL(const char*, const TUint8*, TInt) override { return KErrNone; }

    TUint32 iValue = 0;
    bool iRandom = true;
};

} // namespace

TEST_F(OmbrexTest, CertificatePromptCarriesARandomCell)
{
    // Byte i holds 0xa0 + i, so the values run from A0 to BF and a reported pair of bytes shows
    // which position it was read from.
    TUint8 cells[32];
    for (TInt i = 0; i < 32; ++i)
        cells[i] = TUint8(0xa0 + i);
    const TPtrC8 all(cells, 32);
    TFixedHost host;
    // iRandom is the number the host yields, iHasRandom says whether it yields one at all, and
    // iCells is the card length in bytes. Sixteen cells of two bytes fill the 32: cell n covers
    // bytes 2n and 2n + 1, so cell 15 needs bytes 30 and 31 and a card of 30 bytes lacks it. The
    // names go four to a row, from A1 for cell 0 through B4 for cell 7 to D4 for cell 15.
    struct TCase
    {
        TUint32 iRandom;
        bool iHasRandom;
        TInt iCells;
        const char* iCall;
    };
    const TCase cases[] = {
        // n = 23 mod 16 = 7: B4 and bytes 14 and 15.
        {23, true, 32, R"(UserAcceptCertWithNamePasswInd("a", "b", "c", 32, "B4", "AEAF", true))"},
        {0, true, 32, R"(UserAcceptCertWithNamePasswInd("a", "b", "c", 32, "A1", "A0A1", true))"},
        {15, true, 32, R"(UserAcceptCertWithNamePasswInd("a", "b", "c", 32, "D4", "BEBF", true))"},
        // A card too short for the cell, or no random source: no cell.
        {15, true, 30, R"(UserAcceptCertWithNamePasswInd("a", "b", "c", 30, "", "", true))"},
        {0, false, 32, R"(UserAcceptCertWithNamePasswInd("a", "b", "c", 32, "", "", true))"},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.iCall);
        // Both fields have to be set before the delivery, as the host reads them when it is asked
        // for the random object.
        host.iValue = test.iRandom;
        host.iRandom = test.iHasRandom;
        iObserver.iCalls.clear();
        Deliver(2067, CAppExUserAcceptCertWithNamePasswInd::NewL(B("a"), B("b"), B("c"),
                                                                 all.Left(test.iCells), &host));
        EXPECT_EQ(LastCall(), test.iCall);
    }
    iObserver.iCalls.clear();
    // With no host at all the last argument turns false. A host without a random source also gives
    // no cell, but there the argument stays true.
    Deliver(2067, CAppExUserAcceptCertWithNamePasswInd::NewL(B("a"), B("b"), B("c"), all, nullptr));
    EXPECT_EQ(LastCall(),
              R"(UserAcceptCertWithNamePasswInd("a", "b", "c", 32, "", "", false))");
}

TEST_F(OmbrexTest, StopIsRequestedOnceAndEveryConfirmationCounts)
{
    CDornGuiEngine& engine = *iRoot->Engine();
    engine.StopL();
    engine.StopL();
    // Two stops, one request: the second call came before the confirmation was handled. The total
    // of 1 also shows that starting the root recorded no request of its own.
    EXPECT_EQ(iManager->Requests().size(), 1u);
    // The recording manager has already posted 2004 from inside StopPttL; this turn of the
    // scheduler is what lets the engine take it.
    envoqtest::RunPending();
    EXPECT_FALSE(iApi->IsEngineRunning());
    // After the confirmation a new stop may be asked for.
    engine.StopL();
    EXPECT_EQ(iManager->Requests().size(), 2u);
    envoqtest::RunPending();
    // An unrequested confirmation also marks the engine stopped.
    Deliver(2004, nullptr);
    EXPECT_FALSE(iApi->IsEngineRunning());
}
