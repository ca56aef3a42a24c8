// The message-box holder, the user record and the other companions.
#include <memory>
#include <string>

#include "allocfail.h"
#include "kordel/certificatecallback.h"
#include "kordel/internalmessages.h"
#include "kordel/memmsgbox.h"
#include "kordel/missedeventsbox.h"
#include "kordel/permissions.h"
#include "kordel/sdsignaler.h"
#include "kordel/siprecords.h"
#include "kordel/zebmemmsgbox.h"
#include "kordel/zebuser.h"
#include "kvcommon/kvstring.h"
#include "manager_fixture.h"
#include "offmsg/boxfixture.h"
#include "offmsg/nullworker.h"

using namespace managertest;
using envoqtest::RunPending;

namespace {

// The explicit length means no terminator is needed, and the returned copy can be compared
// directly with a literal by EXPECT_EQ.
std::u16string Text(const TDesC16& aText)
{
    return std::u16string(aText.Ptr(), aText.Length());
}

// Counts the workers alive.
struct TAlive
{
    int iWorkers = 0;
};

// Adds one to the shared counter on construction and takes one off on destruction, so a count of 0
// after a test step means that each worker made so far has been deleted.
class CCountedWorker final : public boxtest::CNullCryptoWorker
{
public:
    explicit CCountedWorker(TAlive& aAlive) : iAlive(aAlive) { ++iAlive.iWorkers; }
    ~CCountedWorker() override { --iAlive.iWorkers; }
    // A reference, so that workers made in repeated attempts report to the same counter.
    TAlive& iAlive;
};

// A box holding one received message with attachment 5 (64 bytes, key
// "abc").
CMemMsgBox* NewBoxL(CQelUtility* aUtility)
{
    // The unique_ptr owns the box while AddReceivedL can still leave. After release() the caller
    // owns the raw pointer and must delete it or hand it on at once.
    std::unique_ptr<CMemMsgBox> box(CMemMsgBox::NewL(aUtility));
    boxtest::AddReceivedL(*box, 1, 1, "", 0, {{5, EAttachmentIdle, 64, "abc"}});
    return box.release();
}

TEST_F(ManagerTest, HolderConstructionFailingAnywhereFreesWhatItWasGiven)
{
    StartAndInitialiseL();
    TAlive alive;
    // Assigned only when NewL returns, so it stays null through each failed attempt.
    std::unique_ptr<CZebMemMsgBox> holder;
    CQelUtility& utility = iManager->OwnUtility();
    // Stands in for "the box is alive": the box is found under its id in the utility while it
    // exists. The lookup is repeated on each call, so the same lambda serves before and after
    // deletion.
    const auto boxRegistered = [&] { return utility.GetHandler(CMemMsgBox::KComId) != nullptr; };
    kvtest::RunWithAllocFailures(
        [&] {
            // Until the NewL call both objects belong to local owners, so a failure while making
            // the worker frees the box as well. The release() calls allocate nothing, so no
            // failure can fall between giving up ownership and the start of NewL.
            std::unique_ptr<CMemMsgBox> box(NewBoxL(&utility));
            auto worker = std::make_unique<CCountedWorker>(alive);
            // Taken over from here on, also when it leaves.
            holder.reset(CZebMemMsgBox::NewL(*iManager, &iManager->OwnUtility(), box.release(),
                                             worker.release()));
        },
        [&] {
            // Checked after a failed attempt, whichever allocation failed: a box still registered
            // or a count above 0 would mean that NewL left without freeing what it had taken over.
            EXPECT_FALSE(boxRegistered());
            EXPECT_EQ(alive.iWorkers, 0);
        });
    ASSERT_NE(holder, nullptr);
    EXPECT_TRUE(boxRegistered());
    // A new holder starts with 1 in the first place, while ResetL below puts 10 there. The other
    // three values are the same in both cases.
    const TInt32 fresh[4] = {1, 0, 0, -1};
    EXPECT_TRUE(std::equal(fresh, fresh + 4, holder->iFetchParameters));
    EXPECT_FALSE(holder->iSuspended);
    EXPECT_FALSE(holder->IsTimerArmed());
    // The size is the 64 stated for the attachment, whereas the data has the 3 bytes of "abc". The
    // two lengths are independent and must not be used for each other.
    EXPECT_EQ(holder->GetAttachmentSize(5), 64u);
    EXPECT_EQ(holder->GetAttachmentData(5).Length(), 3);

    holder->RestartTimerL(*iManager);
    EXPECT_TRUE(holder->IsTimerArmed());
    // Set by hand to tell the two forms of ResetL apart: with false the 4 survives, with true it
    // goes back to 0. The fetch parameters and the timer are already reset by the form with false.
    holder->iFurtherValues[0] = 4;
    holder->ResetL(*iManager, false);
    const TInt32 reset[4] = {10, 0, 0, -1};
    EXPECT_TRUE(std::equal(reset, reset + 4, holder->iFetchParameters));
    EXPECT_FALSE(holder->IsTimerArmed());
    EXPECT_EQ(holder->iFurtherValues[0], 4);
    holder->ResetL(*iManager, true);
    EXPECT_EQ(holder->iFurtherValues[0], 0);

    // The manager takes the holder over and deletes it with the box.
    iManager->SetMemMsgBox(holder.release());
    EXPECT_NE(iManager->MemMsgBoxInterface(), nullptr);
    // The local holder has been null since release(), so this deletion through the manager is the
    // only one. The count falling to 0 shows that the worker goes together with the holder.
    iManager->DeleteMemMsgBox();
    EXPECT_FALSE(boxRegistered());
    EXPECT_EQ(alive.iWorkers, 0);
    EXPECT_EQ(iManager->MemMsgBoxInterface(), nullptr);
}

TEST_F(ManagerTest, HolderKeepsAndDropsTheToken)
{
    StartAndInitialiseL();
    TAlive alive;
    CQelUtility& utility = iManager->OwnUtility();
    std::unique_ptr<CZebMemMsgBox> holder(
        CZebMemMsgBox::NewL(*iManager, &utility, NewBoxL(&utility), new CCountedWorker(alive)));
    CBaseCryptoObject* token = nullptr;
    // A token is stored completely or not at all: after a failed attempt TokenData() must still be
    // null. The successful run then holds the 12 bytes of "key material".
    kvtest::RunWithAllocFailures(
        [&] {
            holder->SetTokenL(token, TPtrC8("key material"), nullptr);
        },
        [&] { EXPECT_EQ(holder->TokenData(), nullptr); });
    ASSERT_NE(holder->TokenData(), nullptr);
    EXPECT_EQ(holder->TokenData()->Length(), 12);
    holder->Reset();
    EXPECT_EQ(holder->TokenData(), nullptr);
    EXPECT_EQ(holder->Token(), nullptr);
}

TEST_F(ManagerTest, TimerDrivenFetchAsksWithTheFourthParameter)
{
    StartAndInitialiseL();
    TAlive alive;
    CQelUtility& utility = iManager->OwnUtility();
    iManager->SetMemMsgBox(
        CZebMemMsgBox::NewL(*iManager, &utility, NewBoxL(&utility), new CCountedWorker(alive)));
    // A new holder has -1 here. Another value lets the log show that the timer's request really
    // takes its iValueC from this place.
    iManager->MemMsgBox()->iFetchParameters[3] = 8;
    TLog fetches;
    // Payload returns null for a message of another type, so only fetch requests reach the log,
    // each as iValueA and iValueC with a space between them.
    iManager->AddAgentL(new CProbe(*iManager, [&](TQelEnvelope& aEnvelope) {
        if (const auto* fetch = aEnvelope.Payload<CGetOffMsgReq>())
            fetches.push_back(std::to_string(fetch->iValueA) + " " + std::to_string(fetch->iValueC));
    }));
    Deliver();
    iManager->MemMsgBox()->RestartTimerL(*iManager);
    ASSERT_TRUE(RunUntil([&] { return !fetches.empty(); }));
    EXPECT_EQ(fetches, TLog{"1 8"});
    // The timer runs once: after it has fired and asked, it stays off until RestartTimerL is
    // called again.
    EXPECT_FALSE(iManager->MemMsgBox()->IsTimerArmed());
    // Activity asks again unless the timer runs.
    iManager->MemMsgBox()->FetchAfterActivityL(*iManager, true);
    // The call above finds the timer idle and asks, which gives "2 0". With the timer running, the
    // next call adds nothing. CancelTimer must come before RunPending, or the timer could add a
    // request of its own to the expected two.
    iManager->MemMsgBox()->RestartTimerL(*iManager);
    iManager->MemMsgBox()->FetchAfterActivityL(*iManager, true);
    iManager->MemMsgBox()->CancelTimer(*iManager);
    RunPending();
    EXPECT_EQ(fetches, (TLog{"1 8", "2 0"}));
}

TEST(ZebUser, SettersKeepTheOldTextWhenACopyFails)
{
    std::unique_ptr<CZebUser> user;
    kvtest::RunWithAllocFailures([&] { user.reset(CZebUser::NewL()); });
    using TSetter = void (CZebUser::*)(const TDesC16&);
    using TGetter = TPtrC16 (CZebUser::*)() const;
    // Pairs each setter with its getter through member pointers, so that one loop applies the same
    // failure check to all five texts.
    const struct
    {
        TSetter iSet;
        TGetter iGet;
        const char16_t* iExpected;
    } fields[] = {
        {&CZebUser::SetAddressL, &CZebUser::Address, u"alice@ptt.example"},
        {&CZebUser::SetPasswordL, &CZebUser::Password, u"Secret"},
        {&CZebUser::SetPinL, &CZebUser::Pin, u"1234"},
        {&CZebUser::SetDisplayNameL, &CZebUser::DisplayName, u"Alice"},
        {&CZebUser::SetFurtherTextL, &CZebUser::FurtherText, u"Further"},
    };
    // Each field first gets "old" without failures. A setter must therefore finish its new copy
    // before it gives up the old one, or the check after a failed attempt would not find "old".
    for (const auto& field : fields) {
        (user.get()->*field.iSet)(TPtrC16(u"old"));
        kvtest::RunWithAllocFailures(
            [&] {
                (user.get()->*field.iSet)(
                    TPtrC16(field.iExpected == std::u16string(u"alice@ptt.example")
                                ? u"Alice@PTT.example"
                                : field.iExpected));
            },
            [&] { EXPECT_EQ(Text((user.get()->*field.iGet)()), u"old"); });
        EXPECT_EQ(Text((user.get()->*field.iGet)()), field.iExpected);
    }
    kvtest::RunWithAllocFailures([&] { user->SetClientTextL(4, TPtrC16(u"id")); });
    EXPECT_EQ(Text(user->ClientText(4)), u"id");
    // Index 4 is accepted above, but 7 is out of range and ends in a leave, whose code TrapLeave
    // returns.
    EXPECT_NE(TrapLeave([&] { user->SetClientTextL(7, TPtrC16(u"x")); }), KErrNone);
    std::unique_ptr<CBufData> utf8;
    // The caller owns the returned buffer. The two letters of "id" take one byte each in UTF-8,
    // hence the length of 2.
    kvtest::RunWithAllocFailures([&] { utf8.reset(user->ClientText4Utf8L()); });
    EXPECT_EQ(utf8->Length(), 2);
}

TEST(ZebUser, ResetForgetsTheLoginAndWipesThePin)
{
    std::unique_ptr<CZebUser> user(CZebUser::NewL());
    user->SetNameL(TPtrC16(u"alice"));
    user->SetAddressL(TPtrC16(u"alice@x"));
    user->SetPinL(TPtrC16(u"9876"));
    user->SetPasswordL(TPtrC16(u"pw"));
    user->SetDisplayNameL(TPtrC16(u"A"));
    user->SetClientTextL(2, TPtrC16(u"1.0"));
    user->SetNumericId(77);
    user->SetState(CZebUser::EOnline);
    user->iValueA = 1;
    user->iValueB = 2;
    user->iValueC = 3;
    // Remembers where the digits are stored before the reset. Reading through this pointer later
    // is valid only if Reset keeps the buffer, so the test first asserts that the address is
    // unchanged and stops otherwise.
    const TText16* pin = user->Pin().Ptr();
    user->Reset();
    EXPECT_FALSE(user->IsNameSet());
    EXPECT_EQ(user->Name()->Length(), 0);
    EXPECT_EQ(user->Address().Length(), 0);
    EXPECT_EQ(user->Pin().Length(), 0);
    EXPECT_EQ(user->Password().Length(), 0);
    EXPECT_EQ(user->DisplayName().Length(), 0);
    EXPECT_EQ(user->NumericId(), 0);
    EXPECT_EQ(user->State(), CZebUser::EOffline);
    // The PIN's buffer holds zeros where the digits were.
    ASSERT_EQ(user->Pin().Ptr(), pin);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(pin[i], 0) << i;
    // What the reset leaves alone.
    EXPECT_EQ(Text(user->ClientText(2)), u"1.0");
    EXPECT_EQ(user->iValueA, 1);
    // Unlike iValueA, these two lose the 2 and 3 set above.
    EXPECT_EQ(user->iValueB, 0);
    EXPECT_EQ(user->iValueC, 0);
}

std::unique_ptr<CMissedEventStM> Event(TUint32 aId, const char16_t* aAddress,
                                       const char16_t* aName, TUint32 aUnread)
{
    return std::unique_ptr<CMissedEventStM>(CMissedEventStM::NewL(
        aId, TContactItemBase(TPtrC16(aAddress), TPtrC16(aName)), STimeData(), aUnread));
}

TEST(MissedEventsMemBox, ReplacesTakesAndCounts)
{
    std::unique_ptr<CMissedEventsMemBox> box(CMissedEventsMemBox::NewL());
    ASSERT_TRUE(box->AddEventL(Event(1, u"a@x", u"A", 2).release()));
    // Shares only the id 1 with the stored event, and that is enough for a refusal. A refused
    // event stays with the caller, which is why get() is passed here and release() above. The
    // total stays at 2 and does not become 7.
    auto twin = Event(1, u"b@x", u"B", 5);
    EXPECT_FALSE(box->AddEventL(twin.get()));
    EXPECT_EQ(box->TotalCount(), 2u);

    ROwnedArray<CMissedEventStM> list;
    list.AppendOwnedL(Event(7, u"c@x", u"", 3).release());
    list.AppendOwnedL(Event(8, u"d@x", u"D", 0).release());
    // The replacement must be complete before the old list goes: after a failure the box still
    // holds event 1 alone.
    kvtest::RunWithAllocFailures([&] { box->ReplaceL(list); },
                                 [&] {
                                     ASSERT_EQ(box->Events().Count(), 1);
                                     EXPECT_EQ(box->Events()[0]->iId, 1u);
                                 });
    ASSERT_EQ(box->Events().Count(), 2);
    // Event 7 has an empty name, so the contact answers with its address. Event 8 has a name and
    // gives that.
    EXPECT_EQ(Text(box->Events()[0]->iContact.Name()), u"c@x");
    EXPECT_EQ(Text(box->Events()[1]->iContact.Name()), u"D");
    EXPECT_EQ(box->TotalCount(), 3u);

    ROwnedArray<CMissedEventMtS> unread;
    // Only event 7, with 3 unread, is handed out; event 8 has 0 and is passed over. Taking also
    // clears the counts, so the second call appends nothing and the list stays at one entry.
    box->TakeUnreadL(unread);
    ASSERT_EQ(unread.Count(), 1);
    EXPECT_EQ(unread[0]->iId, 7u);
    EXPECT_EQ(box->TotalCount(), 0u);
    box->TakeUnreadL(unread);
    EXPECT_EQ(unread.Count(), 1);
    box->Clear();
    EXPECT_EQ(box->Events().Count(), 0);
}

TEST(Permissions, ParsingFailingAnywhereLeavesNoEntries)
{
    std::unique_ptr<CPermissions> permissions;
    kvtest::RunWithAllocFailures([&] {
        permissions.reset(CPermissions::NewL(TPtrC16(u"application/call:5;app/x"), TPtrC16(u";")));
    });
    // ParseL runs repeatedly on the same object, so a failed run must drop the entries it had
    // already made. The text splits at ";" into "application/call:5" and "app/x", which gives 2.
    kvtest::RunWithAllocFailures([&] { permissions->ParseL(); },
                                 [&] { EXPECT_EQ(permissions->Count(), 0); });
    EXPECT_EQ(permissions->Count(), 2);
}

// Turns each message into one line of text: the id, a mark if it came from the expected sender,
// then the numbers of a known payload. A test can so compare order, origin and content in one
// step. Being an asynchronous handler, it has its lines only after RunPending.
class CRecorder final : public CQelAsyncHandler
{
public:
    CRecorder() : CQelAsyncHandler(0, FourCC("RECV"), nullptr) {}
    TInt ProcessMsgL(TQelEnvelope& aEnvelope) override
    {
        std::string line = std::to_string(aEnvelope.Id());
        if (iExpectedSender != nullptr && aEnvelope.Sender() == iExpectedSender)
            line += " from sender";
        if (const auto* found = aEnvelope.Payload<CGetCertificateCnf>())
            line += " " + std::to_string(found->iSequence) + " " + std::to_string(found->iFound) +
                    " " + std::to_string(found->iCertificate->Length());
        if (const auto* verify = aEnvelope.Payload<CVerifyOffMsgSignatureCnf>())
            line += " " + std::to_string(verify->iSequence) + " " +
                    std::to_string(verify->iPart1->Length()) + " " +
                    std::to_string(verify->iPart2->Length());
        if (const auto* card = aEnvelope.Payload<CPttCardStateInd>())
            line += " " + std::to_string(card->iCardState);
        iSeen.push_back(line);
        return 0;
    }
    // While this is null no line gets the sender mark.
    MEnvelopeHandler* iExpectedSender = nullptr;
    TLog iSeen;
};

TEST(CertificateStorageCallBack, AnswersTheServiceItServes)
{
    CRecorder receiver;
    CRecorder sender;
    receiver.iExpectedSender = &sender;
    CCertificateStorageCallBackImp callBack;
    const TUint8 a[] = {1, 2, 3};
    const TUint8 b[] = {4};
    // No target is set yet, so the result is accepted with 0 and no message goes out.
    EXPECT_EQ(callBack.OnResult(a, 3, b, 1), 0);
    for (const TUint32 service : {FourCC("PT45"), FourCC("PT43"), FourCC("PT46")}) {
        callBack.SetTarget(&sender, &receiver, 11, service);
        EXPECT_EQ(callBack.OnResult(a, 3, b, 1), 0);
    }
    EXPECT_EQ(callBack.OnSecondResult(), 0);
    RunPending();
    // Two of the three services answer. Both lines carry the 11 given to SetTarget; the second
    // also has the lengths of a and b, 3 and 1, while the first has zeros there. OnSecondResult
    // adds no line.
    EXPECT_EQ(receiver.iSeen, (TLog{"2129 from sender 11 0 0", "2111 from sender 11 3 1"}));
}

TEST(SDInOutSignaler, CardEventsBecomeCardStates)
{
    CRecorder manager;
    std::unique_ptr<CSDInOutSignaler> signaler(CSDInOutSignaler::NewL(nullptr, manager));
    EXPECT_EQ(signaler->Source(), nullptr);
    // Event 0 becomes state 1, events 1 and 3 become state 2, and event 2 becomes 0. Values
    // outside this range, here 7 and -1, also end as 0.
    for (TInt event : {0, 1, 2, 3, 7, -1})
        signaler->CardEventL(event);
    RunPending();
    EXPECT_EQ(manager.iSeen, (TLog{"2123 1", "2123 2", "2123 0", "2123 2", "2123 0", "2123 0"}));
}

TEST_F(ManagerTest, CardStateReachesTheClient)
{
    StartAndInitialiseL();
    ASSERT_NE(iManager->SdSignaler(), nullptr);
    // Here the real manager receives the state and has to pass it on to the client as a message of
    // its own.
    iManager->SdSignaler()->CardEventL(3);
    RunPending();
    EXPECT_TRUE(iClient.Got(EAppExPttCardStateInd));
}

TEST_F(ManagerTest, MissedEventsBoxIsMadeAnew)
{
    StartAndInitialiseL();
    MMissedEventsMemBox& first = iManager->CreateMissedEventsMemBoxL();
    ASSERT_TRUE(iManager->MissedEventsBox()->AddEventL(Event(1, u"a@x", u"A", 1).release()));
    // The event was added through MissedEventsBox() but is counted through the returned interface,
    // so both lead to the same box.
    EXPECT_EQ(first.TotalCount(), 1u);
    // The earlier event is not in the new box. A reference kept from before this call must not be
    // relied on, so only the new one is read.
    MMissedEventsMemBox& second = iManager->CreateMissedEventsMemBoxL();
    EXPECT_EQ(second.TotalCount(), 0u);
}

} // namespace
