// The offline-message box: its order, counters, client reads and the
// services' operations.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "allocfail.h"
#include "boxfixture.h"
#include "envoq/utility.h"

using namespace boxtest;

namespace {

// Each test starts with an empty box owned by me@x. The box is built on the utility and registers
// itself there, so the utility is constructed first and has to live until the box is gone.
class MemMsgBoxTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        iUtility.BaseConstructL();
        iBox.reset(CMemMsgBox::NewL(&iUtility));
        iBox->Reset(TPtrC16(u"me@x"));
    }

    // The box takes its handler entry out of iUtility when deleted, so it goes while the utility
    // still exists.
    void TearDown() override { iBox.reset(); }

    // Declared before iBox, so that even plain member destruction would remove the box first.
    CQelUtility iUtility;
    std::unique_ptr<CMemMsgBox> iBox;
};

TEST_F(MemMsgBoxTest, RegistersAsMmbxAndIgnoresEnvelopes)
{
    EXPECT_EQ(iUtility.GetHandler(FourCC("MMBX")), iBox.get());
    TQelEnvelope envelope(1, nullptr, iBox.get(), 0, false, nullptr);
    EXPECT_EQ(iBox->ProcessMsgL(envelope), 0);
    // Deleting the box has to clear the entry, or the utility would keep a pointer to a dead
    // handler.
    iBox.reset();
    EXPECT_EQ(iUtility.GetHandler(FourCC("MMBX")), nullptr);
}

TEST_F(MemMsgBoxTest, ListsKeepDescendingIdsWithEqualIdsInArrivalOrder)
{
    AddReceivedL(*iBox, 5, 1, "", 50);
    AddReceivedL(*iBox, 9, 1, "", 90);
    AddReceivedL(*iBox, 7, 1, "", 70);
    AddReceivedL(*iBox, 7, 1, "", 71);
    EXPECT_EQ(ReceivedIds(*iBox), (std::vector<TUint32>{9, 7, 7, 5}));
    std::unique_ptr<COffMsg> second(iBox->GetReceivedMsgAtL(2));
    // Both messages with id 7 look alike in the id list, so the content id tells them apart: 71
    // arrived last and stands behind 70.
    EXPECT_EQ(second->GetContentId(), 71u);
    // Lower is decided by the signed difference: 0xFFFFFFF0 stands below 2.
    AddReceivedL(*iBox, 0xFFFFFFF0u, 1);
    // 0xFFFFFFF0 minus 2 is 0xFFFFFFEE, or -18 as a signed number, so 2 goes in front of the entry
    // that arrived earlier. An unsigned comparison would put 0xFFFFFFF0 at the head of the list
    // and make it the latest id.
    AddReceivedL(*iBox, 2, 1);
    EXPECT_EQ(ReceivedIds(*iBox), (std::vector<TUint32>{9, 7, 7, 5, 2, 0xFFFFFFF0u}));
    EXPECT_EQ(iBox->GetLatestReceivedId(), 9u);
}

TEST_F(MemMsgBoxTest, ReceivedMessagesAreCountedByTypeAndReadTime)
{
    // Type 1 counts as incoming, types 2 and 6 as sent, and type 3 in neither, though it is still
    // held in the list. A read time that does not parse, as in the second row, leaves the message
    // unread just like an empty one.
    const struct
    {
        TUint32 iType;
        const char* iReadTime;
        TUint32 iIncoming, iUnread, iSent;
    } cases[] = {
        {1, "", 1, 1, 0},
        {1, "2026-13-01T00:00:00", 1, 1, 0},
        {1, "2026-01-01T00:00:00Z", 1, 0, 0},
        {2, "", 0, 0, 1},
        {6, "", 0, 0, 1},
        {3, "", 0, 0, 0},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(std::to_string(test.iType) + " " + test.iReadTime);
        // The rows reuse id 4, so the box is emptied to start each one from zero counts.
        iBox->Reset(TPtrC16(u"me@x"));
        AddReceivedL(*iBox, 4, test.iType, test.iReadTime);
        EXPECT_EQ(iBox->IncomingCount(), test.iIncoming);
        EXPECT_EQ(iBox->UnreadCount(), test.iUnread);
        EXPECT_EQ(iBox->SentMsgCount(), test.iSent);
        EXPECT_EQ(iBox->ReceivedMsgCount(), 1);
    }
}

TEST_F(MemMsgBoxTest, DeletingMovesAReceivedMessageAndCountsItOut)
{
    AddReceivedL(*iBox, 1, 1, "2026-01-01T00:00:00Z");
    AddReceivedL(*iBox, 2, 1);
    AddReceivedL(*iBox, 3, 2);
    // The local id 1 equals the id of a received message on purpose: the two lists number their
    // entries independently.
    const TUint32 unsent = AddUnsentL(*iBox);
    ASSERT_EQ(unsent, 1u);
    // The rows run against one box and build on each other. In the text, an entry is id:type,
    // deleted gives the number of deleted messages, and the last of the three counts is sent
    // messages. Deleting 1, which was read, leaves message 2 as the one unread; deleting 2 brings
    // that to zero; deleting 3 lowers the sent count. The unsent entry 1 survives the first row
    // because the received one is taken.
    const struct
    {
        TUint32 iId;
        TInt iResult;
        const char* iAfter;
    } cases[] = {
        {1, 0, "received 3:2 2:1 unsent 1:4096 deleted 1 counts 1 1 1"},
        {2, 0, "received 3:2 unsent 1:4096 deleted 2 counts 0 0 1"},
        {3, 0, "received unsent 1:4096 deleted 3 counts 0 0 0"},
        // Held as unsent only: nothing changes.
        {1, 0, "received unsent 1:4096 deleted 3 counts 0 0 0"},
        {8, -1, "received unsent 1:4096 deleted 3 counts 0 0 0"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.iId);
        EXPECT_EQ(iBox->DeleteMsgL(test.iId), test.iResult);
        EXPECT_EQ(Describe(*iBox), test.iAfter);
    }
    // A deleted message stays available with its type until RemoveDeletedMsgL drops it for good,
    // which takes the deleted count from 3 to 2.
    std::unique_ptr<COffMsg> deleted(iBox->GetDeletedMsgL(2));
    ASSERT_NE(deleted, nullptr);
    EXPECT_EQ(deleted->GetType(), 1u);
    iBox->RemoveDeletedMsgL(2);
    EXPECT_EQ(iBox->DeletedCount(), 2);
    EXPECT_EQ(iBox->GetDeletedMsgL(2), nullptr);
}

TEST_F(MemMsgBoxTest, ResetsEmptyWhatTheySay)
{
    AddReceivedL(*iBox, 3, 1);
    AddUnsentL(*iBox);
    AddUnsentL(*iBox);
    AddReceivedL(*iBox, 4, 1);
    iBox->DeleteMsgL(4);
    // Only the received list and its counts are emptied. The unsent and deleted entries, the own
    // address and the local id counter stay, so the next local id is still 3 and cannot clash with
    // the unsent entries 1 and 2.
    iBox->ResetReceived();
    EXPECT_EQ(Describe(*iBox), "received unsent 2:4096 1:4096 deleted 1 counts 0 0 0");
    EXPECT_TRUE(iBox->IsOwnAddress(TPtrC16(u"me@x")));
    EXPECT_EQ(iBox->NextLocalId(), 3u);

    // The full reset clears the three lists and also restarts local ids at 1, which is possible
    // because no unsent entry is left to hold one.
    iBox->Reset(TPtrC16(u"Other@X"));
    EXPECT_EQ(Describe(*iBox), "received unsent deleted 0 counts 0 0 0");
    EXPECT_EQ(iBox->NextLocalId(), 1u);
    EXPECT_TRUE(iBox->IsOwnAddress(TPtrC16(u"other@x")));
}

TEST_F(MemMsgBoxTest, OwnAddressIsComparedByItsFirst128CharactersIgnoringCase)
{
    // This has 130 characters, so the cut falls just before the @x. That is why 128 letters alone
    // match it, and why the same letters followed by @y do too, while 127 letters do not. An empty
    // own address matches only an empty one.
    const std::u16string longAddress = std::u16string(128, u'a') + u"@x";
    const struct
    {
        std::u16string iOwn, iAsked;
        bool iOwnAddress;
    } cases[] = {
        {u"Me@X", u"mE@x", true},
        {u"me@x", u"me@y", false},
        {longAddress, std::u16string(128, u'A'), true},
        {longAddress, std::u16string(128, u'a') + u"@y", true},
        {longAddress, std::u16string(127, u'a'), false},
        {u"", u"", true},
        {u"", u"me@x", false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.iAsked.size());
        iBox->Reset(TPtrC16(test.iOwn.data(), TInt(test.iOwn.size())));
        EXPECT_EQ(iBox->IsOwnAddress(TPtrC16(test.iAsked.data(), TInt(test.iAsked.size()))),
                  test.iOwnAddress);
    }
}

TEST_F(MemMsgBoxTest, ServerTimesAreReadOnlyInTheirOneForm)
{
    // A time has to be exactly 20 characters of date, T, time and a closing Z. Anything else gives
    // the default STimeData rather than an error, so callers see an unset time. A date in 2040
    // comes back as KTimeDataMax.
    const struct
    {
        const char* iText;
        STimeData iTime;
    } cases[] = {
        {"2024-02-29T23:59:58Z", STimeData(2024, 2, 29, 23, 59, 58, 0)},
        {"2040-01-01T00:00:00Z", KTimeDataMax},
        {"2024-02-29T23:59:58", STimeData()},
        {"2024-02-29T23:59:58Y", STimeData()},
        {"2024-02-29T23:59:58ZZ", STimeData()},
        // Digits only: a letter would otherwise become a nonsense field.
        {"2024-0A-29T23:59:58Z", STimeData()},
        {"", STimeData()},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.iText);
        EXPECT_EQ(CMemMsgBox::ParseServerTimeL(TPtrC8(test.iText)).Compare(test.iTime), 0);
    }
}

TEST_F(MemMsgBoxTest, ClientCopiesAreTheClientsAndOutOfRangeGivesNone)
{
    AddReceivedL(*iBox, 3, 1, "", 0, {{11, EAttachmentIdle, 10}});
    AddUnsentL(*iBox);
    // With one entry in each list, index 0 is the only valid one: -1 and 1 must both give null.
    // The same holds for ids that are not in the list asked, such as 3 among the deleted messages.
    EXPECT_EQ(iBox->GetReceivedMsgAtL(-1), nullptr);
    EXPECT_EQ(iBox->GetReceivedMsgAtL(1), nullptr);
    EXPECT_EQ(iBox->GetUnsentMsgAtL(1), nullptr);
    EXPECT_EQ(iBox->GetReceivedMsgL(4), nullptr);
    EXPECT_EQ(iBox->GetUnsentMsgL(2), nullptr);
    EXPECT_EQ(iBox->GetDeletedMsgL(3), nullptr);

    const std::string before = Describe(*iBox);
    // The getter hands out a copy that the caller owns. Its type and attachment are changed here,
    // and the comparison with before further down shows that none of it reaches the box.
    std::unique_ptr<COffMsg> copy(iBox->GetReceivedMsgL(3));
    copy->SetType(2);
    copy->RemoveAttachment(11);
    copy.reset();
    IMomOffMsgBox& client = iBox->MomOffMsgBox();
    IMOMOffMsg* received = client.GetReceivedMsgAt(0);
    ASSERT_NE(received, nullptr);
    EXPECT_EQ(received->GetId(), 3u);
    received->RemoveAttachment(11);
    // Messages obtained through the client interface are also copies owned by the caller, and are
    // released with DestroyOffMsg.
    DestroyOffMsg(received);
    IMOMOffMsg* unsent = client.GetUnsentMsg(1);
    ASSERT_NE(unsent, nullptr);
    EXPECT_EQ(unsent->GetType(), COffMsg::ETypeOutgoing);
    DestroyOffMsg(unsent);
    EXPECT_EQ(Describe(*iBox), before);
    EXPECT_EQ(client.GetUnsentMsgAt(5), nullptr);
    EXPECT_EQ(client.GetReceivedMsg(9), nullptr);
    EXPECT_EQ(client.GetReceivedMsgCount(), 1);
    EXPECT_EQ(client.GetUnsentCount(), 1);
    EXPECT_EQ(client.GetIncomingCount(), 1u);
    EXPECT_EQ(client.GetUnreadCount(), 1u);
    EXPECT_EQ(client.GetSentMsgCount(), 0u);
    EXPECT_EQ(client.GetDeletedCount(), 0);
    EXPECT_EQ(client.GetBase(), iBox.get());

    void* out = nullptr;
    EXPECT_EQ(client.QueryInterface(IMomOffMsgBox::KInterfaceId, &out), 0);
    EXPECT_EQ(out, &client);
    // The variable's own address serves as a marker that no interface could return, which shows
    // that a refused query leaves the output pointer untouched.
    out = &out;
    EXPECT_EQ(client.QueryInterface(0x2800, &out), KErrNotSupported);
    EXPECT_EQ(out, &out);
}

TEST_F(MemMsgBoxTest, LocalEntriesTakeIdsInTurn)
{
    iBox->Reset(TPtrC16(u"me@x"));
    EXPECT_EQ(AddUnsentL(*iBox), 1u);
    EXPECT_EQ(AddUnsentL(*iBox), 2u);
    // Read marks draw from the same counter as unsent messages and share their list, so this one
    // gets 3 and stands first, as local ids descend too.
    EXPECT_EQ(iBox->AddReadMarkL(77, 900), 3u);
    EXPECT_EQ(UnsentIds(*iBox), (std::vector<TUint32>{3, 2, 1}));
    // A read mark is stored as an unsent entry of type 1. The first argument of AddReadMarkL ends
    // up in the reserved field and the second in the content id.
    const COffMsg& mark = *iBox->UnsentAt(0);
    EXPECT_EQ(mark.GetType(), 1u);
    EXPECT_EQ(mark.GetReserved(), 77u);
    EXPECT_EQ(mark.GetContentId(), 900u);
    EXPECT_EQ(mark.GetAttachmentList().Count(), 0);
    // A fresh outgoing message has no send time and no recipient certificate yet: MarkSentL and
    // SetRecipientCertificateL fill these in later.
    const COffMsg& outgoing = *iBox->UnsentAt(1);
    EXPECT_EQ(outgoing.GetType(), COffMsg::ETypeOutgoing);
    EXPECT_EQ(outgoing.GetSignStatus(), 1u);
    EXPECT_FALSE(outgoing.IsSendTimeSet());
    EXPECT_EQ(outgoing.GetToCert().Length(), 0);
    // Unsent entries count nowhere.
    EXPECT_EQ(Describe(*iBox), "received unsent 3:1 2:4096 1:4096 deleted 0 counts 0 0 0");
    EXPECT_EQ(iBox->UnsentAt(3), nullptr);
    EXPECT_EQ(iBox->UnsentAt(-1), nullptr);
}

TEST_F(MemMsgBoxTest, ConfirmedMessagesMoveToTheirPlaceInTheReceivedList)
{
    AddReceivedL(*iBox, 10, 1);
    AddReceivedL(*iBox, 30, 1);
    // Two stopped uploads stand side by side, so removal has to cope with neighbours: a loop that
    // stepped past the entry after each removal would leave attachment 2 behind.
    const TUint32 local = AddUnsentL(*iBox, u"you@x",
                                     {{1, EAttachmentUploadStopped},
                                      {2, EAttachmentUploadStopped},
                                      {3, EAttachmentUploaded}});
    // The entry leaves the unsent list and enters the received one under the server's id 20,
    // between 30 and 10. It becomes type 2, loses the attachments whose upload stopped and keeps
    // attachment 3. The 4 and the 0 become its security state and sign status.
    iBox->MarkSentL(local, 20, TPtrC8("2026-05-06T07:08:09Z"), 4, 0,
                    TPtrC8("2026-06-06T00:00:00Z"));
    EXPECT_EQ(Describe(*iBox), "received 30:1 20:2/3s5 10:1 unsent deleted 0 counts 2 2 1");
    std::unique_ptr<COffMsg> sent(iBox->GetReceivedMsgL(20));
    EXPECT_EQ(sent->GetSendTime().Compare(STimeData(2026, 5, 6, 7, 8, 9, 0)), 0);
    EXPECT_EQ(sent->GetExpirationTime().Compare(STimeData(2026, 6, 6, 0, 0, 0, 0)), 0);
    EXPECT_EQ(sent->GetSecurityState(), 4u);
    EXPECT_EQ(sent->GetSignStatus(), 0u);

    const TUint32 second = AddUnsentL(*iBox, u"you@x", {{4, EAttachmentUploadStopped}});
    // Unlike MarkSentL, this variant keeps an attachment whose upload stopped, so 4 is still
    // there. Type 6 raises the sent count as type 2 does.
    iBox->MarkSentAsType6L(second, 40, TPtrC8("2026-05-06T07:08:09Z"), 0, 1);
    EXPECT_EQ(Describe(*iBox),
              "received 40:6/4s9 30:1 20:2/3s5 10:1 unsent deleted 0 counts 2 2 2");

    const std::string before = Describe(*iBox);
    // These operations leave with KErrNotFound for an unknown id, whereas DeleteMsgL returns -1
    // and the getters give null. The state is compared after each one, since a leave must not come
    // after a partial change.
    for (const auto& leaveL : std::initializer_list<std::function<void()>>{
             [&] { iBox->MarkSentL(99, 50, TPtrC8(), 0, 0, TPtrC8()); },
             [&] { iBox->MarkSentAsType6L(99, 50, TPtrC8(), 0, 0); },
             [&] { iBox->MarkUnsentRefusedL(99); },
             [&] { iBox->RemoveUnsentL(99); },
             [&] { iBox->RemoveDeletedMsgL(99); },
             [&] { iBox->SetDeliveryTimeL(99, TPtrC8()); },
             [&] { iBox->SetReadTimeL(99, TPtrC8()); },
             [&] { iBox->SetSignStatusL(99, 0); },
         }) {
        EXPECT_EQ(TrapLeave(leaveL), KErrNotFound);
        EXPECT_EQ(Describe(*iBox), before);
    }
}

TEST_F(MemMsgBoxTest, RefusedAndRemovedUnsentEntries)
{
    const TUint32 first = AddUnsentL(*iBox);
    const TUint32 second = AddUnsentL(*iBox);
    iBox->MarkUnsentRefusedL(first);
    iBox->RemoveUnsentL(second);
    // A refused entry stays in the list with type 4097 in place of 4096.
    EXPECT_EQ(Describe(*iBox), "received unsent 1:4097 deleted 0 counts 0 0 0");
    // The odd start value shows that a search without a result does not write to its output.
    TInt index = -7;
    EXPECT_EQ(iBox->FindNextToSend(index), KErrNotFound);
    EXPECT_EQ(iBox->FindOldestReadyToSend(index), KErrNotFound);
    EXPECT_EQ(index, -7);
}

TEST_F(MemMsgBoxTest, TheNextEntryToSendSkipsRefusedAndUnreadyOnes)
{
    // The list is refused at 0, message at 1, read mark at 2. While the attachment is uploading,
    // FindNextToSend passes over the message and gives the read mark at 2; once uploaded, it gives
    // 1. FindOldestReadyToSend considers messages only, so in the first case it finds nothing even
    // though a read mark is waiting.
    const struct
    {
        const char* iName;
        TUint32 iState;
        TInt iNextToSend;
        TInt iOldestReady;
    } cases[] = {
        {"attachment uploading", EAttachmentUploading, 2, -1},
        {"attachment uploaded", EAttachmentUploaded, 1, 1},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.iName);
        iBox->Reset(TPtrC16(u"me@x"));
        // In list order (descending local ids): refused, unready or ready,
        // read mark.
        iBox->AddReadMarkL(5, 1);
        AddUnsentL(*iBox, u"you@x", {{1, test.iState}});
        iBox->MarkUnsentRefusedL(AddUnsentL(*iBox));
        TInt index = -1;
        EXPECT_EQ(iBox->FindNextToSend(index), 0);
        EXPECT_EQ(index, test.iNextToSend);
        // Cleared so that the index left by the previous search cannot pass for a result of this
        // one.
        index = -1;
        EXPECT_EQ(iBox->FindOldestReadyToSend(index), test.iOldestReady < 0 ? -1 : 0);
        if (test.iOldestReady >= 0) {
            EXPECT_EQ(index, test.iOldestReady);
        }
        EXPECT_EQ(iBox->FindNextReadMark(index), 0);
        EXPECT_EQ(index, 2);
    }
    // [ready, read mark, ready]: the oldest is the last.
    iBox->Reset(TPtrC16(u"me@x"));
    AddUnsentL(*iBox);
    iBox->AddReadMarkL(5, 1);
    AddUnsentL(*iBox);
    TInt index = -1;
    // New entries go to the front, so the oldest ready message has the highest index. Of the ready
    // ones at 0 and 2 it must be 2, and the read mark at 1 is passed over.
    EXPECT_EQ(iBox->FindOldestReadyToSend(index), 0);
    EXPECT_EQ(index, 2);
}

TEST_F(MemMsgBoxTest, ReceivedMessagesTakeTimesAndSignStatusByType)
{
    AddReceivedL(*iBox, 1, 1);
    AddReceivedL(*iBox, 2, 2);
    iBox->SetReadTimeL(1, TPtrC8("2026-01-01T00:00:00Z"));
    // For a type 1 message the first read time holds: this later one is ignored, and the unread
    // count must not go down a second time.
    iBox->SetReadTimeL(1, TPtrC8("2026-02-02T00:00:00Z"));
    iBox->SetReadTimeL(2, TPtrC8("2026-03-03T00:00:00Z"));
    EXPECT_EQ(iBox->UnreadCount(), 0u);
    EXPECT_EQ(iBox->SentMsgCount(), 1u);
    // A delivery time applies to sent messages, so it is ignored for type 1 without leaving, and
    // taken for type 2. The sign status works the other way round: the type 1 message takes 7,
    // while the type 2 message keeps its 1.
    iBox->SetDeliveryTimeL(1, TPtrC8("2026-04-04T00:00:00Z"));
    iBox->SetDeliveryTimeL(2, TPtrC8("2026-04-04T00:00:00Z"));
    iBox->SetSignStatusL(1, 7);
    iBox->SetSignStatusL(2, 7);
    std::unique_ptr<COffMsg> received(iBox->GetReceivedMsgL(1));
    std::unique_ptr<COffMsg> sent(iBox->GetReceivedMsgL(2));
    EXPECT_EQ(received->GetReadTime().Compare(STimeData(2026, 1, 1, 0, 0, 0, 0)), 0);
    EXPECT_FALSE(received->IsDeliveryTimeSet());
    EXPECT_EQ(received->GetSignStatus(), 7u);
    EXPECT_EQ(sent->GetReadTime().Compare(STimeData(2026, 3, 3, 0, 0, 0, 0)), 0);
    EXPECT_EQ(sent->GetDeliveryTime().Compare(STimeData(2026, 4, 4, 0, 0, 0, 0)), 0);
    EXPECT_EQ(sent->GetSignStatus(), 1u);
}

TEST_F(MemMsgBoxTest, AReadTimeThatDoesNotParseKeepsTheMessageUnread)
{
    AddReceivedL(*iBox, 1, 1);
    // The unread count follows whether a valid read time is stored, not whether SetReadTimeL was
    // called. If the two disagreed, the deletion below would lower the count wrongly.
    iBox->SetReadTimeL(1, TPtrC8("yesterday"));
    EXPECT_EQ(iBox->UnreadCount(), 1u);
    // Counted out once, not twice.
    iBox->DeleteMsgL(1);
    EXPECT_EQ(iBox->UnreadCount(), 0u);
    EXPECT_EQ(iBox->IncomingCount(), 0u);
}

TEST_F(MemMsgBoxTest, LookUpsByListKindContentAndAttachment)
{
    AddReceivedL(*iBox, 8, 1, "", 100, {{5}});
    AddReceivedL(*iBox, 6, 2, "", 100, {{5}, {6}});
    // A second received message with id 6 also matches. The lookups expect {8, 6}, so an id is
    // listed once however many messages carry it.
    AddReceivedL(*iBox, 6, 2, "", 100, {{5}});
    AddUnsentL(*iBox, u"you@x", {{5}}, 100);
    // Kinds 1 and 2 both search the received list and 3 the unsent one; other values match
    // nothing. Filtering by type 2 drops message 8, which is type 1, and leaves kind 3 empty
    // because the unsent message has type 4096.
    const struct
    {
        TInt iKind;
        std::vector<TUint32> iByContent, iByAttachment, iByAttachmentOfType2;
    } cases[] = {
        {1, {8, 6}, {8, 6}, {6}},
        {2, {8, 6}, {8, 6}, {6}},
        {3, {1}, {1}, {}},
        {0, {}, {}, {}},
        {4, {}, {}, {}},
        {-1, {}, {}, {}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.iKind);
        EXPECT_EQ(Ids(iBox->GetMsgIdsByContentIdL(test.iKind, 100)), test.iByContent);
        EXPECT_EQ(Ids(iBox->GetMsgIdsByAttachmentL(test.iKind, 5)), test.iByAttachment);
        EXPECT_EQ(Ids(iBox->GetMsgIdsByAttachmentAndTypeL(test.iKind, 5, 2)),
                  test.iByAttachmentOfType2);
        EXPECT_EQ(iBox->HasContentId(test.iKind, 100), !test.iByContent.empty());
        EXPECT_FALSE(iBox->HasContentId(test.iKind, 101));
    }
    EXPECT_EQ(Ids(iBox->GetMsgIdsByAttachmentL(1, 6)), (std::vector<TUint32>{6}));
    // This lookup returns the box's own entry, not a copy, so the caller must not delete it.
    EXPECT_EQ(iBox->FindUnsentByContentId(100), iBox->UnsentAt(0));
    EXPECT_EQ(iBox->FindUnsentByContentId(101), nullptr);
}

TEST_F(MemMsgBoxTest, AttachmentsAreFoundAndKeptInStepAcrossMessages)
{
    AddReceivedL(*iBox, 9, 1, "", 0, {{5, EAttachmentIdle, 640, "key9"}});
    AddReceivedL(*iBox, 4, 1, "", 0, {{5, EAttachmentIdle, 999, "key4"}});
    // Both messages hold attachment 5, and the first in list order answers: message 9 with 640,
    // not message 4 with 999.
    EXPECT_EQ(iBox->GetAttachmentSize(5), 640u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(iBox->GetAttachmentData(5).Ptr()),
                          iBox->GetAttachmentData(5).Length()),
              "key9");
    EXPECT_EQ(iBox->GetAttachmentSize(6), 0u);
    EXPECT_EQ(iBox->GetAttachmentData(6).Length(), 0);
    EXPECT_EQ(iBox->CloneAttachmentL(6), nullptr);
    std::unique_ptr<CAttachment> clone(iBox->CloneAttachmentL(5));
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->iSize, 640u);

    clone->iState = EAttachmentDownloading;
    clone->iCause = 3;
    clone->SetProgress(40);
    // The size is changed to show what an update leaves alone: state and progress are taken over
    // by both received messages, but message 4 keeps its 999.
    clone->iSize = 1;
    iBox->UpdateReceivedAttachmentL(*clone);
    EXPECT_EQ(Describe(*iBox), "received 9:1/5s4 4:1/5s4 unsent deleted 0 counts 2 2 0");
    std::unique_ptr<COffMsg> older(iBox->GetReceivedMsgL(4));
    EXPECT_EQ(older->GetAttachment(5)->GetProgress(), 40u);
    EXPECT_EQ(older->GetAttachment(5)->iSize, 999u);

    AddUnsentL(*iBox, u"You@X", {{70}});
    AddUnsentL(*iBox, u"them@x", {{70}});
    // The new id is set before the call, so the entries have to be found by the old id 70 passed
    // separately. Both unsent messages then hold 700, and here the size is taken over as well. The
    // received messages with attachment 5 are not touched.
    clone->iId = 700;
    iBox->UpdateUnsentAttachmentL(*clone, 70);
    EXPECT_EQ(Describe(*iBox),
              "received 9:1/5s4 4:1/5s4 unsent 2:4096/700s4 1:4096/700s4 deleted 0 counts 2 2 0");
    EXPECT_EQ(iBox->UnsentAt(0)->GetAttachment(700)->iSize, 1u);

    // The recipient is matched without regard to case, so you@x and YOU@x both reach the message
    // to You@X. The one to them@x must get neither certificate nor key data, although it holds the
    // same attachment 700.
    iBox->SetRecipientCertificateL(TPtrC16(u"you@x"), TPtrC8("cert"));
    iBox->SetRecipientKeyDataL(700, TPtrC16(u"YOU@x"), TPtrC8("wrapped"));
    // The message to You@X was added first, so it stands behind the newer one, at index 1.
    const COffMsg& toYou = *iBox->UnsentAt(1);
    const COffMsg& toThem = *iBox->UnsentAt(0);
    EXPECT_EQ(toYou.GetToCert().Length(), 4);
    EXPECT_EQ(toYou.GetAttachment(700)->KeyData().Length(), 7);
    EXPECT_EQ(toThem.GetToCert().Length(), 0);
    EXPECT_EQ(toThem.GetAttachment(700)->KeyData().Length(), 0);
}

TEST_F(MemMsgBoxTest, OperationsShortOfMemoryLeaveTheBoxAsItWas)
{
    AddReceivedL(*iBox, 9, 1, "", 0, {{5}});
    AddReceivedL(*iBox, 3, 2);
    const TUint32 local = AddUnsentL(*iBox, u"you@x", {{6, EAttachmentUploadStopped}});
    // Each operation has to finish completely or leave no trace when memory runs out. The cases
    // build on each other, so their order determines the state checked at the end.
    const struct
    {
        const char* iName;
        std::function<void()> iOperation;
    } cases[] = {
        {"received", [&] { AddReceivedL(*iBox, 4, 1, "", 0, {{7}}); }},
        {"unsent", [&] { AddUnsentL(*iBox, u"you@x", {{7}}); }},
        {"read mark", [&] { iBox->AddReadMarkL(9, 1); }},
        {"copy", [&] { delete iBox->GetReceivedMsgL(9); }},
        {"ids", [&] { delete iBox->GetMsgIdsByAttachmentL(1, 5); }},
        {"sent", [&] { iBox->MarkSentL(local, 5, TPtrC8(), 0, 0, TPtrC8()); }},
        {"deleted", [&] { iBox->DeleteMsgL(3); }},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.iName);
        // Taken anew for each case, because the operations that succeeded before have changed the
        // box.
        const std::string before = Describe(*iBox);
        kvtest::RunWithAllocFailures(test.iOperation,
                                     [&] { EXPECT_EQ(Describe(*iBox), before); });
    }
    // Every operation took effect exactly once. The unsent message got local id 2 and the read
    // mark 3, so failed attempts used up no ids. Message 5 came from the first unsent entry and
    // lost its stopped attachment 6, and message 3 is the one counted as deleted.
    EXPECT_EQ(Describe(*iBox),
              "received 9:1/5s0 5:2 4:1/7s0 unsent 3:1 2:4096/7s0 deleted 1 counts 2 2 1");
}

} // namespace
