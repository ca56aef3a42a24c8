// Filling an offline-message box with messages and reading back what it
// holds, for the box's own tests and those of its users.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "kordel/memmsgbox.h"

namespace boxtest {

// Written as a short brace list: {7} gives an idle attachment with id 7 and size 0, since fields
// left off keep the defaults below.
struct TAttachmentValues
{
    TUint32 iId;
    TUint32 iState = EAttachmentIdle;
    TUint64 iSize = 0;
    const char* iKeyData = "";
};

// Appends one attachment per entry, in the order given; what aList already held stays in front.
inline void FillAttachmentsL(ROwnedArray<CAttachment>& aList,
                             std::initializer_list<TAttachmentValues> aValues)
{
    for (const TAttachmentValues& values : aValues) {
        COffMsgAttachment* attachment =
            COffMsgAttachment::NewL(values.iId, RPointerArray<HBufC16>(), TPtrC16(u"f.bin"), false);
        // The list becomes the owner before the remaining fields are set, so a failure in
        // SetKeyDataL() does not leak the attachment. The raw pointer still reaches the same
        // object.
        aList.AppendOwnedL(attachment);
        attachment->iState = values.iState;
        attachment->iSize = values.iSize;
        attachment->SetKeyDataL(TPtrC8(values.iKeyData));
    }
}

// One object, built on first use and shared by the whole test program, so the reference stays
// good. It is the recipient in AddReceivedL() and the sender in AddUnsentL().
inline const TContactItemBase& Me()
{
    static const TContactItemBase me(TPtrC16(u"me@x"), TPtrC16(u"Me"));
    return me;
}

// A received message from "you@x" to me.
inline void AddReceivedL(CMemMsgBox& aBox, TUint32 aId, TUint32 aType,
                         const char* aReadTime = "", TUint32 aContentId = 0,
                         std::initializer_list<TAttachmentValues> aAttachments = {})
{
    ROwnedArray<CAttachment> attachments;
    FillAttachmentsL(attachments, aAttachments);
    const TContactItemBase you(TPtrC16(u"you@x"), TPtrC16(u"You"));
    // The time is the same for all messages added here, so tests have to tell them apart by the id
    // they pass in.
    aBox.AddReceivedMsgL(aId, aContentId, aType, you, Me(), 0, attachments, 0, 1,
                         TPtrC8("2026-01-02T03:04:05Z"), TPtrC8(), TPtrC8(aReadTime),
                         TPtrC16(u"text"), TPtrC8(), TPtrC8());
}

// A message of mine to aTo, waiting to be sent; its local id.
inline TUint32 AddUnsentL(CMemMsgBox& aBox, const char16_t* aTo = u"you@x",
                          std::initializer_list<TAttachmentValues> aAttachments = {},
                          TUint32 aContentId = 0)
{
    ROwnedArray<CAttachment> attachments;
    FillAttachmentsL(attachments, aAttachments);
    const TContactItemBase to{TPtrC16(aTo), TPtrC16()};
    // The id is handed back because the caller has no say in it, unlike aId in AddReceivedL().
    return aBox.AddUnsentMsgL(aContentId, Me(), to, TPtrC16(u"hi"), attachments, 0, STimeData(),
                              0);
}

// The ids of a list in its order, read through copies.
inline std::vector<TUint32> ReceivedIds(CMemMsgBox& aBox)
{
    std::vector<TUint32> ids;
    for (TInt i = 0; i < aBox.ReceivedMsgCount(); ++i) {
        // GetReceivedMsgAtL() gives an object the caller must delete; the smart pointer does so in
        // each round.
        std::unique_ptr<COffMsg> copy(aBox.GetReceivedMsgAtL(i));
        ids.push_back(copy->GetId());
    }
    return ids;
}

// Unlike ReceivedIds(), this reads the box's own objects through UnsentAt(), so nothing is deleted
// here.
inline std::vector<TUint32> UnsentIds(CMemMsgBox& aBox)
{
    std::vector<TUint32> ids;
    for (TInt i = 0; i < aBox.UnsentCount(); ++i)
        ids.push_back(aBox.UnsentAt(i)->GetId());
    return ids;
}

// Takes over aList and deletes it after reading, so the caller must not touch it again. A null
// list is not allowed.
inline std::vector<TUint32> Ids(const TIdList* aList)
{
    std::vector<TUint32> ids;
    for (TInt i = 0; i < aList->Count(); ++i)
        ids.push_back((*aList)[i]);
    delete aList;
    return ids;
}

// Lists, counters and attachment states in one line, to compare a box
// before and after an operation.
inline std::string Describe(CMemMsgBox& aBox)
{
    std::string text;
    // One message becomes id:type, then /id, s and state for each attachment. Message 5 of type 2
    // with attachment 7 in state 1 reads "5:2/7s1 ".
    const auto message = [&text](const COffMsg& aMessage) {
        text += std::to_string(aMessage.GetId()) + ":" + std::to_string(aMessage.GetType());
        const RPointerArray<CAttachment>& attachments = aMessage.GetAttachmentList();
        for (TInt i = 0; i < attachments.Count(); ++i)
            text += "/" + std::to_string(attachments[i]->iId) + "s" +
                    std::to_string(attachments[i]->iState);
        text += " ";
    };
    // Both list names are written even when a list is empty, so a message that moves from one list
    // to the other changes the text.
    text += "received ";
    for (TInt i = 0; i < aBox.ReceivedMsgCount(); ++i) {
        std::unique_ptr<COffMsg> copy(aBox.GetReceivedMsgAtL(i));
        message(*copy);
    }
    text += "unsent ";
    for (TInt i = 0; i < aBox.UnsentCount(); ++i)
        message(*aBox.UnsentAt(i));
    text += "deleted " + std::to_string(aBox.DeletedCount());
    // The numbers after "counts" are incoming, unread and sent, in this order.
    text += " counts " + std::to_string(aBox.IncomingCount()) + " " +
            std::to_string(aBox.UnreadCount()) + " " + std::to_string(aBox.SentMsgCount());
    return text;
}

} // namespace boxtest
