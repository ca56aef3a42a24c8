/*
 * Checks the payload classes that carry requests, answers and indications between client, manager,
 * worker and SIP side. Payloads are built through their factories and then inspected, often after
 * the sources have been changed or freed, to show that they own copies. Further tests cover null
 * and empty input, the capping of times, replacement by a second initialiser and the wiping of
 * secrets. Creation is also run with failing allocations, where nothing may stay behind. The small
 * helpers at the top build texts, ids and times whose values are easy to tell apart.
 */
#include <gtest/gtest.h>

#include <memory>

#include "allocfail.h"
#include "kordel/clientanswers.h"
#include "kordel/clientrequests.h"
#include "kordel/internalmessages.h"
#include "kordel/siprecords.h"

namespace {

// An exact comparison, case included. The tests rely on this where a class turns an address into
// lower case.
bool Same(const TDesC16& aText, const char16_t* aExpected)
{
    return aText.Compare(TPtrC16(aExpected)) == 0;
}

bool Same(const TDesC8& aBytes, const char* aExpected)
{
    return aBytes.Compare(TPtrC8(aExpected)) == 0;
}

// The bytes count up from the seed: Guid(1) holds 1 to 16 and Guid(2) holds 2 to 17, so ids from
// different seeds differ in every byte.
TGuid Guid(TUint8 aSeed)
{
    TGuid guid;
    for (TInt i = 0; i < 16; ++i)
        guid.iBytes[i] = TUint8(aSeed + i);
    return guid;
}

// Lies beyond KTimeDataMax, so a class that caps its time gives a visibly different value from one
// that keeps it.
STimeData Late()
{
    STimeData time;
    time.iYear = 2040;
    time.iMonth = 1;
    time.iDay = 1;
    return time;
}

// A list of heap texts that the test owns, as a poster holds one.
struct TTextList
{
    RTextList iList;
    explicit TTextList(std::initializer_list<const char16_t*> aTexts)
    {
        for (const char16_t* text : aTexts) {
            // The room for 64 characters is more than the texts need. It lets a test overwrite a
            // short text with a longer one in place.
            HBufC16* copy = HBufC16::NewL(64);
            copy->Des().Copy(text);
            iList.AppendOwnedL(copy);
        }
    }
};

// Covers a text, a list of texts, an id list and a list of contact items. Sources are changed as
// well as freed, because a payload that shared memory might still show the old value after a mere
// free.
TEST(Payloads, CopiesOutliveTheirSources)
{
    // Declared outside the block so that they outlive the sources, which end with it.
    std::unique_ptr<CAppExSendDataMtSInd> payload;
    std::unique_ptr<CAppExDeleteOffMsgReq> ids;
    std::unique_ptr<CAppExGetContactsServiceCnf> contacts;
    {
        TTextList recipients({u"a@host", u"b@host"});
        HBufC16* sender = HBufC16::NewL(16);
        sender->Des().Copy(u"me@host");
        HBufC8* data = HBufC8::NewL(8);
        data->Des().Copy(TPtrC8("bytes"));
        payload.reset(CAppExSendDataMtSInd::NewL(Guid(1), *sender, recipients.iList,
                                                 TPtrC16(u"text/text"), 5, TPtrC16(u"t"), 6,
                                                 TPtrC16(u"u"), *data));
        // Change, then free, every source.
        sender->Des().Copy(u"changed");
        // One character longer than a@host, which fits because TTextList leaves spare room.
        recipients.iList[0]->Des().Copy(u"changed");
        delete sender;
        delete data;

        TIdList idList(4);
        idList.AppendL(7);
        idList.AppendL(9);
        ids.reset(CAppExDeleteOffMsgReq::NewL(0xFFFFFFFF, idList, true));
        // The payload must keep its own 7, which is checked after the block.
        idList.At(0) = 1;

        TContactItem item(TPtrC16(u"c@host"));
        RPointerArray<TContactItem> list;
        // The item lives on the stack, so the list only borrows it and must not delete it.
        list.AppendL(&item);
        contacts.reset(CAppExGetContactsServiceCnf::NewL(1, 2, TPtrC16(u"x"), list));
        item.SetName(TPtrC16(u"changed"));
    }
    EXPECT_TRUE(Same(*payload->iSender, u"me@host"));
    ASSERT_EQ(2, payload->iRecipients.Count());
    EXPECT_TRUE(Same(*payload->iRecipients[0], u"a@host"));
    EXPECT_TRUE(Same(*payload->iData, "bytes"));
    EXPECT_TRUE(payload->iSession == Guid(1));
    ASSERT_EQ(2, ids->iOffMsgIds->Count());
    EXPECT_EQ(7u, ids->iOffMsgIds->At(0));
    ASSERT_EQ(1, contacts->iContacts.Count());
    EXPECT_TRUE(Same(contacts->iContacts[0]->Name(), u"c@host"));
}

// Factories take their arguments in an order that differs from the fields. Neighbouring values are
// chosen to be different where possible, so two swapped ones show up.
TEST(Payloads, FieldOrderDiffersFromArgumentOrder)
{
    std::unique_ptr<CAppExServerInviteRsp> invite(CAppExServerInviteRsp::NewL(Guid(3), true, 1));
    EXPECT_TRUE(invite->iAccept);
    EXPECT_TRUE(invite->iSession == Guid(3));
    EXPECT_EQ(1u, invite->iValue);

    std::unique_ptr<CAppExCallStateChangedInd> state(
        CAppExCallStateChangedInd::NewL(Guid(4), 10, 20, 30));
    // 10, 20 and 30 must land in A, B and C.
    EXPECT_EQ(10u, state->iValueA);
    EXPECT_EQ(20u, state->iValueB);
    EXPECT_TRUE(state->iSession == Guid(4));
    EXPECT_EQ(30u, state->iValueC);

    std::unique_ptr<CAppExGetAddressCnf> address(
        CAppExGetAddressCnf::NewL(1, 0, TPtrC16(u"me@host")));
    EXPECT_TRUE(Same(*address->iAddress, u"me@host"));
    EXPECT_EQ(1u, address->iResult);

    std::unique_ptr<CAppExGetCertificateByMsgIdCnf> byMsg(CAppExGetCertificateByMsgIdCnf::NewL(
        42, TPtrC8("a"), TPtrC8("b"), TPtrC8("c")));
    EXPECT_EQ(42u, byMsg->iValue);
    EXPECT_TRUE(Same(*byMsg->iBytesA, "a"));

    // The first argument is the kind and the second the state, while the checks read them the
    // other way round.
    std::unique_ptr<CAppExOffMsgsTokenStateInd> token(CAppExOffMsgsTokenStateInd::NewL(1, 10));
    EXPECT_EQ(10u, token->iState);
    EXPECT_EQ(1u, token->iKind);

    std::unique_ptr<CPttResetInd> reset(CPttResetInd::NewL(1, true));
    EXPECT_TRUE(reset->iRestartKeeper);
    EXPECT_EQ(1u, reset->iKind);

    std::unique_ptr<CVerifyCertificateReq> verify(
        CVerifyCertificateReq::NewL(1, TPtrC8("sig"), STimeData(), 2, 3));
    EXPECT_EQ(1u, verify->iSequence);
    // The last two arguments are the check mode, 2, and then the requester, 3.
    EXPECT_EQ(3u, verify->iRequesterId);
    EXPECT_EQ(2u, verify->iCheckMode);

    std::unique_ptr<CCheckOffMsgSignatureReq> check(
        CCheckOffMsgSignatureReq::NewL(5, TPtrC8("sig"), 6));
    EXPECT_TRUE(Same(*check->iSignature, "sig"));
    EXPECT_EQ(5u, check->iSequence);
    EXPECT_EQ(6u, check->iRequesterId);

    // Given in mixed case on purpose: the address is read back in lower case below.
    TContactItemBase inviter(TPtrC16(u"Boss@Host"), TPtrC16(u"Boss"));
    std::unique_ptr<CPttItemList> items(CPttItemList::NewL());
    items->AppendL(new TContactItem(TPtrC16(u"p@host")));
    std::unique_ptr<CAppExServerInviteInd> server(CAppExServerInviteInd::NewL(
        inviter, Guid(5), TPtrC16(u"a"), TPtrC16(u"b"), 7, *items, 8));
    EXPECT_TRUE(Same(server->iContact.Address(), u"boss@host"));
    EXPECT_EQ(7u, server->iValueC);
    EXPECT_EQ(8u, server->iValueD);
    // The list is passed by reference and stays with the test, so the indication has to hold a
    // list of its own.
    EXPECT_EQ(1, server->iItems->Count());
}

// Three of the payloads cut the year 2040 down to KTimeDataMax. The request to verify a signature
// keeps the time as given, so code reading it must be ready for later times.
TEST(Payloads, TimesAreCappedUnlessKeptAsIs)
{
    TTextList none({});
    TIdList ids(1);
    std::unique_ptr<CAppExSendOffMsgReq> send(
        CAppExSendOffMsgReq::NewL(none.iList, TPtrC16(u"body"), 1, none.iList, ids, Late()));
    EXPECT_EQ(0, send->iSendTime.Compare(KTimeDataMax));

    std::unique_ptr<CAppExStatusChangedInd> status(
        CAppExStatusChangedInd::NewL(TPtrC16(u"a"), 1, 2, 3, 4, Late()));
    EXPECT_EQ(0, status->iStatusTime.Compare(KTimeDataMax));

    std::unique_ptr<CVerifyCertificateReq> certificate(
        CVerifyCertificateReq::NewL(1, TPtrC8("s"), Late(), 0, 0));
    EXPECT_EQ(0, certificate->iSendTime.Compare(KTimeDataMax));

    std::unique_ptr<CVerifyOffMsgSignatureReq> signature(
        CVerifyOffMsgSignatureReq::NewL(1, Late(), TPtrC8("s"), 2));
    EXPECT_EQ(2040, signature->iSendTime.iYear);
}

// Readers may use these texts and lists without a null check: missing or empty input becomes an
// object of length or count 0. The text of CLoginSelectedMethodInd is the exception.
TEST(Payloads, TextsAreNeverNullUnlessTheClassSaysSo)
{
    std::unique_ptr<CAppExExportTokenInd> token(CAppExExportTokenInd::NewL(TPtrC16()));
    ASSERT_NE(nullptr, token->iTarget);
    EXPECT_EQ(0, token->iTarget->Length());

    std::unique_ptr<CAppExGetContactsServiceCnf> contacts(CAppExGetContactsServiceCnf::NewL(1, 2));
    ASSERT_NE(nullptr, contacts->iText);
    EXPECT_EQ(0, contacts->iContacts.Count());

    // The null list pointer becomes an empty list.
    std::unique_ptr<CAppExClientInviteCnf> refusal(CAppExClientInviteCnf::NewL(
        2, 1000, Guid(1), TPtrC16(), 0, TPtrC16(), 0, TPtrC16(), 0, nullptr));
    ASSERT_NE(nullptr, refusal->iItems);
    EXPECT_EQ(0, refusal->iItems->Count());
    EXPECT_EQ(0, refusal->iTextC->Length());

    std::unique_ptr<CAppExLoginProtocolServiceCnf> login(
        CAppExLoginProtocolServiceCnf::NewL(2, 15, TPtrC16(u"c")));
    // The short factory puts its only text into iTextC and leaves iTextA empty but not null.
    EXPECT_EQ(0, login->iTextA->Length());
    EXPECT_TRUE(Same(*login->iTextC, u"c"));

    std::unique_ptr<CLoginSelectedMethodInd> method(
        CLoginSelectedMethodInd::NewL(1, TPtrC8("m")));
    // Here null means that no text was given. The longer factory gives a buffer even for an empty
    // text, so the two cases stay distinct.
    EXPECT_EQ(nullptr, method->iText);
    method.reset(CLoginSelectedMethodInd::NewL(1, TPtrC8("m"), TPtrC16()));
    ASSERT_NE(nullptr, method->iText);

    std::unique_ptr<CLoginProcessSendDataInd> data(CLoginProcessSendDataInd::NewL(nullptr, 5));
    EXPECT_EQ(0, data->iData->Length());

    std::unique_ptr<CSipMissedEventsMtSInd> missed(CSipMissedEventsMtSInd::NewL());
    EXPECT_EQ(0, missed->iText->Length());
    missed->SetTextL(TPtrC16(u"t"));
    // Events are added after creation, and the payload keeps a record of its own for each, here
    // with id 9.
    missed->AppendEventL(9, TPtrC16(u"x@host"), 1);
    missed->iOperation = CSipMissedEventsMtSInd::EMarkRead;
    ASSERT_EQ(1, missed->iEvents.Count());
    EXPECT_EQ(9u, missed->iEvents[0]->iId);
}

// The factory chosen sets the kind or form, and the receiver goes by that field to know which of
// the others to read.
TEST(Payloads, FactoriesWithKindsAndForms)
{
    std::unique_ptr<CAppExGetCertificateReq> byMsg(CAppExGetCertificateReq::NewByMsgIdL(11, true));
    EXPECT_EQ(CAppExGetCertificateReq::EByMsgId, byMsg->iKind);
    EXPECT_EQ(11u, byMsg->iOffMsgId);
    std::unique_ptr<CAppExGetCertificateReq> byId(
        CAppExGetCertificateReq::NewByCertificateIdL(12, false));
    EXPECT_EQ(CAppExGetCertificateReq::EByCertificateId, byId->iKind);
    EXPECT_EQ(12u, byId->iCertificateId);

    std::unique_ptr<CCheckOffMsgSignatureCnf> bare(CCheckOffMsgSignatureCnf::NewL(3));
    // Without a status the form is 1; with one it is 0, and iSignStatus then holds the value.
    EXPECT_EQ(1u, bare->iForm);
    std::unique_ptr<CCheckOffMsgSignatureCnf> full(CCheckOffMsgSignatureCnf::NewL(3, 4));
    EXPECT_EQ(0u, full->iForm);
    EXPECT_EQ(4u, full->iSignStatus);

    std::unique_ptr<CAppExInitializePttInd> init(CAppExInitializePttInd::NewL(
        1, 2, 3, TPtrC16(u"A"), TPtrC16(u"B"), TPtrC16(u"C"), TPtrC16(u"Me@Host"),
        TPtrC16(u"E"), TPtrC16(u"F")));
    // Only the fourth text is checked for lower case, Me@Host becoming me@host. The third keeps
    // its capital C.
    EXPECT_TRUE(Same(*init->iText4, u"me@host"));
    EXPECT_TRUE(Same(*init->iText3, u"C"));
}

// ConstructL may be called again on a finished payload. The new values take the place of the old
// ones and are not added to them.
TEST(Payloads, ReplacingInitialisersKeepOnlyTheLastValues)
{
    std::unique_ptr<CPttItemList> first(CPttItemList::NewL());
    first->AppendL(new TContactItem(TPtrC16(u"one@host")));
    std::unique_ptr<CPttItemList> second(CPttItemList::NewL());
    second->AppendL(new TContactItem(TPtrC16(u"two@host")));
    second->AppendL(new TContactItem(TPtrC16(u"three@host")));

    std::unique_ptr<CAppExParticipansListChangedInd> changed(
        CAppExParticipansListChangedInd::NewL(Guid(1), 4, *first));
    changed->ConstructL(Guid(2), 4, *second);
    // Two items and not three: the first list, with one@host, is gone.
    ASSERT_EQ(2, changed->iItems->Count());
    EXPECT_TRUE(Same((*changed->iItems)[0]->Address(), u"two@host"));

    std::unique_ptr<CAppExChangePasswordReq> password(
        CAppExChangePasswordReq::NewL(TPtrC16(u"old"), TPtrC16(u"new")));
    password->ConstructL(TPtrC16(u"old2"), TPtrC16(u"new2"));
    EXPECT_TRUE(Same(*password->iNewPassword, u"new2"));

    std::unique_ptr<CAppExSetControlFlagsInd> flags(
        CAppExSetControlFlagsInd::NewL(3, true, TPtrC16(u"a")));
    flags->SetParameterL(TPtrC16(u"b"));
    EXPECT_TRUE(Same(*flags->iParameter, u"b"));
}

// The text block of aPayload's secret aField is all zero when the payload
// frees it.
template <typename P, typename F>
void ExpectWipedWhenFreed(P* aPayload, F aField)
{
    // Takes ownership, so callers pass a fresh payload and must not touch it afterwards.
    std::unique_ptr<P> payload(aPayload);
    const HBufC16& text = *(payload.get()->*aField);
    // An empty text would give the watch nothing to look at, and the wipe check would prove
    // nothing.
    ASSERT_GT(text.Length(), 0);
    // The watch must be set while the text still exists. It gets a size in bytes: 4 characters of
    // 2 bytes make 8 for the value used below. After the reset the text reference is dead and only
    // the watch may be asked.
    kvtest::TFreeWatch watch(text.Ptr(), long(text.Length()) * long(sizeof(TText16)));
    payload.reset();
    EXPECT_TRUE(watch.Freed());
    EXPECT_TRUE(watch.WipedWhenFreed());
}

// PINs and passwords the client hands the manager leave no copy in freed
// memory when their payload is released.
TEST(Payloads, PinsAndPasswordsAreWipedWhenFreed)
{
    const TPtrC16 secret(u"2468");
    {
        SCOPED_TRACE("card PIN");
        ExpectWipedWhenFreed(CAppExSetCardPinInd::NewL(secret), &CAppExSetCardPinInd::iPin);
    }
    {
        SCOPED_TRACE("token password");
        ExpectWipedWhenFreed(CAppExSetTokenPwdInd::NewL(secret), &CAppExSetTokenPwdInd::iPassword);
    }
    {
        SCOPED_TRACE("login PIN");
        ExpectWipedWhenFreed(CAppExUserAcceptCertWithPinRsp::NewL(secret),
                             &CAppExUserAcceptCertWithPinRsp::iPin);
    }
    {
        SCOPED_TRACE("login password");
        ExpectWipedWhenFreed(CAppExUserAcceptCertWithNamePasswRsp::NewL(secret, true),
                             &CAppExUserAcceptCertWithNamePasswRsp::iPassword);
    }
    // A new payload for each field, since the helper frees the one it is given.
    for (auto field : {&CAppExChangePasswordReq::iOldPassword, &CAppExChangePasswordReq::iNewPassword}) {
        SCOPED_TRACE("password change");
        ExpectWipedWhenFreed(CAppExChangePasswordReq::NewL(secret, secret), field);
    }
    for (auto field : {&CAppExChangePinReq::iOldPin, &CAppExChangePinReq::iNewPin}) {
        SCOPED_TRACE("PIN change");
        ExpectWipedWhenFreed(CAppExChangePinReq::NewL(secret, secret, false), field);
    }
    // Texts replaced by a second initialiser go the same way.
    std::unique_ptr<CAppExChangePasswordReq> change(CAppExChangePasswordReq::NewL(secret, secret));
    // Set before the second ConstructL, which frees the old buffer. The payload itself lives on
    // here, so this covers replacement and not destruction.
    kvtest::TFreeWatch watch(change->iOldPassword->Ptr(), long(secret.Length()) * 2);
    change->ConstructL(TPtrC16(u"a"), TPtrC16(u"b"));
    EXPECT_TRUE(watch.Freed());
    EXPECT_TRUE(watch.WipedWhenFreed());
}

// The source is destroyed before the copy is read, so a field that was merely shared would show.
// The numbers and texts differ from one another to reveal a mix-up.
TEST(Payloads, RecordCopyFactoriesCopyEveryField)
{
    std::unique_ptr<CPttItemList> items(CPttItemList::NewL());
    items->AppendL(new TContactItem(TPtrC16(u"p@host")));
    std::unique_ptr<CPttServerInviteReq> invite(
        CPttServerInviteReq::NewL(TContactItemBase(TPtrC16(u"a@b"), TPtrC16(u"A")), Guid(9),
                                  TPtrC16(u"x"), TPtrC16(u"y"), 1, *items, 2, TPtrC8("e")));
    std::unique_ptr<CPttServerInviteReq> copy(CPttServerInviteReq::NewL(*invite));
    invite.reset();
    EXPECT_TRUE(Same(copy->iContact.Name(), u"A"));
    EXPECT_TRUE(copy->iSession == Guid(9));
    EXPECT_EQ(1, copy->iItems->Count());
    EXPECT_TRUE(Same(*copy->iBytesE, "e"));
    EXPECT_EQ(0u, copy->iReserved);

    std::unique_ptr<CSipGetMsgCnf> messages(CSipGetMsgCnf::NewL(
        1, 2, 3, 4, 5, 6, 7, TPtrC16(u"t1"), TPtrC16(u"t2"), 8, TPtrC8("b1"), TPtrC8("b2"),
        TPtrC8("b3"), 9, TPtrC8("b4"), TPtrC8("b5")));
    std::unique_ptr<CSipGetMsgCnf> messagesCopy(CSipGetMsgCnf::NewL(*messages));
    messages.reset();
    EXPECT_EQ(7u, messagesCopy->iValue7);
    EXPECT_EQ(9u, messagesCopy->iValue9);
    EXPECT_TRUE(Same(*messagesCopy->iText2, u"t2"));
    EXPECT_TRUE(Same(*messagesCopy->iBytes5, "b5"));
}

TEST(Payloads, WorkerRequestsRebuildAttachmentRecords)
{
    // A record as the message box may hold it: no name, no key data.
    std::unique_ptr<CAttachmentBase> bare(CAttachmentBase::NewL(5, TPtrC16(), 1234, TPtrC8()));
    // Reset by hand so that both pointers are really null and not just empty.
    bare->iName.reset();
    bare->iKeyData.reset();
    // A marker: the encryption request builds its records anew and must show 0, while the 8 of the
    // second record has to survive the copy made for the decryption answer.
    bare->iCause = 7;
    std::unique_ptr<CAttachmentBase> full(
        CAttachmentBase::NewL(6, TPtrC16(u"a.txt"), 99, TPtrC8("key")));
    full->iCause = 8;
    // The list borrows both records; the owning pointers above still free them.
    RPointerArray<CAttachmentBase> records;
    records.AppendL(bare.get());
    records.AppendL(full.get());

    std::unique_ptr<CEncryptOffMsgReq> encrypt(
        CEncryptOffMsgReq::NewL(1, true, TPtrC8("cert"), TPtrC8("text"), records));
    ASSERT_EQ(2, encrypt->iAttachments.Count());
    const CAttachmentBase& rebuilt = *encrypt->iAttachments[0];
    EXPECT_EQ(5u, rebuilt.iId);
    EXPECT_EQ(1234u, rebuilt.iSize);
    ASSERT_NE(nullptr, rebuilt.iName);
    ASSERT_NE(nullptr, rebuilt.iKeyData);
    EXPECT_EQ(0, rebuilt.iName->Length());
    EXPECT_EQ(0u, rebuilt.iCause) << "made anew, not copied";

    std::unique_ptr<CDecryptOffMsgCnf> decrypt(
        CDecryptOffMsgCnf::NewL(1, 0, true, TPtrC8("text"), TPtrC8("sig"), records));
    // From here on records points at a freed element and must not be used again. That is why the
    // run below takes the attachments of the encryption request.
    full.reset();
    ASSERT_EQ(2, decrypt->iAttachments.Count());
    EXPECT_EQ(8u, decrypt->iAttachments[1]->iCause);
    EXPECT_TRUE(Same(*decrypt->iAttachments[1]->iKeyData, "key"));
    EXPECT_TRUE(Same(*decrypt->iAttachments[1]->iName, u"a.txt"));
    // A leave halfway through the list must free the records already copied. When creation
    // succeeds, the delete frees the result.
    kvtest::RunWithAllocFailures([&] {
        delete CDecryptOffMsgCnf::NewL(1, 0, true, TPtrC8("t"), TPtrC8("s"), encrypt->iAttachments);
    });
}

// Payloads holding several lists are the hard case: a failure in a later list has to undo the
// earlier ones as well.
TEST(Payloads, FailedCopyOfListsLeavesNothing)
{
    TTextList recipients({u"a@host", u"b@host", u"c@host"});
    TIdList ids(2);
    ids.AppendL(1);
    ids.AppendL(2);
    kvtest::RunWithAllocFailures([&] {
        delete CAppExSendOffMsgReq::NewL(recipients.iList, TPtrC16(u"body"), 1, recipients.iList,
                                         ids, STimeData());
    });

    std::unique_ptr<CPttItemList> items(CPttItemList::NewL());
    items->AppendL(new TContactItem(TPtrC16(u"p@host")));
    items->AppendL(new TContactItem(TPtrC16(u"q@host")));
    kvtest::RunWithAllocFailures([&] {
        delete CAppExClientInviteCnf::NewL(1, 0, Guid(1), TPtrC16(u"a"), 0, TPtrC16(u"b"), 0,
                                           TPtrC16(u"c"), 0, items.get());
    });

    std::unique_ptr<CMissedEventStM> event(
        CMissedEventStM::NewL(1, TContactItemBase(TPtrC16(u"m@host"), TPtrC16(u"M")), Late(), 1));
    RPointerArray<CMissedEventStM> events;
    events.AppendL(event.get());
    // The same event twice in a borrowed list. The payload must copy each entry, or it would free
    // one object two times.
    events.AppendL(event.get());
    kvtest::RunWithAllocFailures([&] { delete CAppExGetMissedEventsRsp::NewL(events); });

    std::unique_ptr<CRecentListItem> recent(CRecentListItem::NewL());
    RPointerArray<CRecentListItem> recentItems;
    recentItems.AppendL(recent.get());
    recentItems.AppendL(recent.get());
    kvtest::RunWithAllocFailures([&] { delete CSipRecentListReq::NewL(Guid(2), recentItems); });

    // A list with a null element is refused, and nothing stays behind.
    recentItems[1] = nullptr;
    // Counted after the list has been set up, so a difference can only come from the refused
    // creation.
    const long before = kvtest::LiveBlocks();
    EXPECT_EQ(KErrArgument, TrapLeave([&] { delete CSipRecentListReq::NewL(Guid(2), recentItems); }));
    EXPECT_EQ(before, kvtest::LiveBlocks());
}

} // namespace
