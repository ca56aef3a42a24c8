/*
 * Builds messages through COffMsg::NewL and checks them both directly and through the client's
 * face, the IMOMOffMsg that Interface() returns. Most tests start from MessageWith, which makes a
 * complete message whose attachments have chosen ids and states. The two views share one object,
 * so a change made through one is checked through the other. Copies made through the client's face
 * are given back with DestroyOffMsg, while the other messages are held in a unique_ptr.
 */
#include <gtest/gtest.h>

#include <memory>

#include "allocfail.h"
#include "kordel/offmsg.h"

namespace {

const TUint8 KCert[] = {0x30, 0x03, 0x02, 0x01, 0x07};
const TUint8 KSignature[] = {0xAA, 0xBB};

struct TAttachmentSetup
{
    TUint32 iId;
    TUint32 iState;
};

// Each setup becomes one attachment, in the order given, so a test can place duplicate ids and
// states exactly where it needs them. An empty list gives a message without attachments.
std::unique_ptr<COffMsg> MessageWith(std::initializer_list<TAttachmentSetup> aAttachments)
{
    ROwnedArray<CAttachment> list;
    for (const TAttachmentSetup& setup : aAttachments) {
        std::unique_ptr<CAttachment> attachment(
            COffMsgAttachment::NewL(setup.iId, RPointerArray<HBufC16>(), TPtrC16(u"f.txt"), false));
        attachment->iSize = 10;
        attachment->SetKeyDataL(TPtrC8(KCert, 2));
        // The state is written straight into the field, so a case can start in any state without
        // going through an upload.
        attachment->iState = setup.iState;
        list.AppendOwnedL(attachment.release());
    }
    const TContactItemBase from(TPtrC16(u"alice@example.org"), TPtrC16(u"Alice"));
    const TContactItemBase to(TPtrC16(u"bob@example.org"), TPtrC16(u"Bob"));
    // The status 0x5 has bits 0x1 and 0x4 set and 0x2 clear. Of the times, delivery is left unset
    // and the read time is in 2040, which is past the cap that the field test looks for.
    return std::unique_ptr<COffMsg>(COffMsg::NewL(
        7, 9, COffMsg::ETypeOutgoing, from, to, TPtrC16(u"h\u00e9llo"), TPtrC8(KCert, 5), list, 0x5,
        STimeData(2020, 1, 2, 3, 4, 5, 6), STimeData(), STimeData(2040, 1, 1, 0, 0, 0, 0), 2, 3,
        TPtrC8(KSignature, 2), STimeData(2021, 6, 1, 0, 0, 0, 0)));
}

// Having no attachments counts as ready to send, since nothing is left to wait for. The empty
// text, signature and certificate must still be readable through both views.
TEST(OffMsg, BlankMessageHasNothingSetAndSignStatusOne)
{
    const std::unique_ptr<COffMsg> message(COffMsg::NewL(42));
    EXPECT_EQ(42u, message->GetId());
    EXPECT_FALSE(message->IsSendTimeSet());
    EXPECT_FALSE(message->IsDeliveryTimeSet());
    EXPECT_FALSE(message->IsReadTimeSet());
    EXPECT_FALSE(message->IsExpirationTimeSet());
    EXPECT_EQ(1u, message->GetSignStatus());
    EXPECT_EQ(0, message->GetText().Length());
    EXPECT_EQ(0, message->GetSignature().Length());
    EXPECT_EQ(0, message->GetToCert().Length());
    EXPECT_TRUE(message->IsReadyToSend());
    IMOMOffMsg& face = message->Interface();
    EXPECT_TRUE(face.GetText().empty());
    EXPECT_TRUE(face.GetToCert().empty());
    EXPECT_TRUE(face.GetAttachmentList().empty());
}

TEST(OffMsg, FullMessageKeepsFieldsAndCapsTimes)
{
    const std::unique_ptr<COffMsg> message = MessageWith({{1, 5}});
    IMOMOffMsg& face = message->Interface();
    EXPECT_EQ(9u, face.GetContentId());
    // The text goes in as UTF-16 and the client gets UTF-8, so the single unit 00E9 comes back as
    // the two bytes C3 A9.
    EXPECT_EQ("h\xC3\xA9llo", face.GetText());
    EXPECT_EQ("alice@example.org", face.GetFrom()->GetAddress());
    EXPECT_EQ("bob@example.org", face.GetTo()->GetAddress());
    EXPECT_EQ(std::vector<unsigned char>(KCert, KCert + 5), face.GetToCert());
    EXPECT_EQ(std::vector<unsigned char>(KSignature, KSignature + 2), face.GetSignature());
    EXPECT_TRUE(face.IsStatusSet(0x4));
    EXPECT_FALSE(face.IsStatusSet(0x2));
    // NewL was given 2040 and the message holds 2038: the cap is applied on creation.
    EXPECT_EQ(2038, face.GetReadTime().iYear);
    EXPECT_FALSE(face.IsDeliveryTimeSet());
    EXPECT_TRUE(face.IsExpirationTimeSet());

    // The box's setters store what they are given, uncapped.
    STimeData late;
    late.iYear = 2050;
    message->SetReadTime(late);
    EXPECT_EQ(2050, message->GetReadTime().iYear);
    STimeData negative;
    // Only the millisecond differs from an unset time, and it is negative. The time must still
    // count as set, so a check for values above zero would not do.
    negative.iMillisecond = -1;
    message->SetDeliveryTime(negative);
    EXPECT_TRUE(message->IsDeliveryTimeSet());
}

TEST(OffMsg, ReadyToSendByAttachmentStates)
{
    struct TCase
    {
        std::initializer_list<TAttachmentSetup> iAttachments;
        bool iReady;
    };
    // States 5, 6, 8 and 9 let a message go, while 0 and 3 hold it back. One waiting attachment is
    // enough: {1, 5} with {2, 3} is not ready although the first one is.
    const TCase cases[] = {
        {{{1, 5}, {2, 9}}, true},
        {{{1, 6}, {2, 8}}, true},
        {{{1, 5}, {2, 3}}, false},
        {{{1, 0}}, false},
    };
    for (const TCase& c : cases) {
        const std::unique_ptr<COffMsg> message = MessageWith(c.iAttachments);
        EXPECT_EQ(c.iReady, bool(message->IsReadyToSend()));
        EXPECT_EQ(c.iReady, bool(message->Interface().IsReadyToSend()));
    }
}

TEST(OffMsg, RemoveAttachmentTakesOnlyTheFirstWithTheId)
{
    // Two attachments share id 4, the first in state 3 and the second in state 5. Removing id 4
    // once must leave the one in state 5, which also turns the message ready to send. The unknown
    // id 99 changes nothing.
    const std::unique_ptr<COffMsg> message = MessageWith({{4, 3}, {4, 5}, {6, 5}});
    message->RemoveAttachment(99);
    EXPECT_EQ(3, message->GetAttachmentList().Count());
    message->RemoveAttachment(4);
    ASSERT_EQ(2, message->GetAttachmentList().Count());
    EXPECT_EQ(5u, message->GetAttachment(4)->iState);
    EXPECT_TRUE(message->IsReadyToSend());
    message->Interface().RemoveAttachment(4);
    message->Interface().RemoveAttachment(6);
    EXPECT_EQ(0, message->GetAttachmentList().Count());
    EXPECT_EQ(nullptr, message->Interface().GetAttachment(6));
}

TEST(OffMsg, CopyIsDeepAndOutlivesNothing)
{
    const std::unique_ptr<COffMsg> message = MessageWith({{1, 5}, {2, 9}});
    message->SetReserved(77);
    IMOMOffMsg* copy = message->Interface().AllocL();
    ASSERT_NE(nullptr, copy);
    EXPECT_EQ(77u, copy->GetReserved());
    EXPECT_EQ(message->Interface().GetText(), copy->GetText());
    const std::vector<IMOMAttachment*> copied = copy->GetAttachmentList();
    ASSERT_EQ(2u, copied.size());
    // A different address shows that the copy has attachments of its own; otherwise destroying it
    // would take the original's attachments along.
    EXPECT_NE(&message->GetAttachmentList()[0]->Interface(), copied[0]);
    EXPECT_EQ(9u, copied[1]->GetState());
    DestroyOffMsg(copy);
    EXPECT_EQ(2, message->GetAttachmentList().Count());
    EXPECT_EQ(1u, message->GetAttachmentList()[0]->iId);
    // Destroying a null message has to be accepted.
    DestroyOffMsg(nullptr);
}

TEST(OffMsg, InterfaceQueryAndCertificate)
{
    const std::unique_ptr<COffMsg> message = MessageWith({});
    // The variable holds its own address as a marker, so the refused query can be seen to leave
    // the output untouched.
    void* out = &out;
    EXPECT_EQ(KErrNotSupported, message->Interface().QueryInterface(0x2600, &out));
    EXPECT_EQ(&out, out);
    EXPECT_EQ(0, message->Interface().QueryInterface(IMOMOffMsg::KInterfaceId, &out));
    EXPECT_EQ(&message->Interface(), out);
    EXPECT_EQ(message.get(), message->Interface().GetBase());

    // The client's setter leaves the certificate alone; the manager's
    // replaces it.
    message->Interface().SetToCert({1, 2, 3});
    EXPECT_EQ(5, message->GetToCert().Length());
    const TUint8 other[] = {9};
    message->SetToCert(TPtrC8(other, 1));
    EXPECT_EQ(std::vector<unsigned char>{9}, message->Interface().GetToCert());
}

TEST(OffMsg, AllocationFailuresLeakNothing)
{
    const std::unique_ptr<COffMsg> message = MessageWith({{1, 5}, {2, 3}});
    kvtest::RunWithAllocFailures([&] { std::unique_ptr<COffMsg> copy(message->AllocL()); });
    kvtest::RunWithAllocFailures([&] { std::unique_ptr<COffMsg> made = MessageWith({{3, 5}}); });
    const TUint8 bytes[] = {1, 2, 3, 4};
    // The certificate had five bytes before, so a length of four afterwards shows that the
    // replacement got through in the end and kept no partial result.
    kvtest::RunWithAllocFailures([&] { message->SetToCert(TPtrC8(bytes, 4)); });
    EXPECT_EQ(4, message->GetToCert().Length());
}

} // namespace
