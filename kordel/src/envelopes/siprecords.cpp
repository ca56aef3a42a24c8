/*
 * Builds the records exchanged with the server about invitations, shared keys, messages, missed
 * events, recent lists and preferences. The NewL forms that take single values copy texts, bytes
 * and lists into the new record and pass its ownership to the caller. The forms that take another
 * record read its fields back and call the first form, so the copying rules stand in one place and
 * the two records share no buffers. CSipMissedEventsMtSInd works differently: it starts empty and
 * is filled afterwards through SetTextL and AppendEventL.
 */
#include "kordel/siprecords.h"

using NPayload::BytesL;
using NPayload::New;
using NPayload::TextL;

CPttServerInviteReq* CPttServerInviteReq::NewL(const TContactItemBase& aContact,
                                               const TGuid& aSession, const TDesC16& aTextA,
                                               const TDesC16& aTextB, TUint32 aValueC,
                                               const CPttItemList& aItems, TUint32 aValueD,
                                               const TDesC8& aBytesE)
{
    auto self = New<CPttServerInviteReq>();
    // ConstructL fills the fields up to iValueD; iBytesE is added separately below. If either step
    // leaves, the local owner frees the record.
    self->ConstructL(aContact, aSession, aTextA, aTextB, aValueC, aItems, aValueD);
    self->iBytesE = BytesL(aBytesE);
    return self.release();
}

// Makes a deep copy by passing the fields of aOther through the first form. The pointers are
// dereferenced without a check, so both texts, the item list and iBytesE must be set in aOther,
// even if they are empty.
CPttServerInviteReq* CPttServerInviteReq::NewL(const CPttServerInviteReq& aOther)
{
    return NewL(aOther.iContact, aOther.iSession, *aOther.iTextA, *aOther.iTextB, aOther.iValueC,
                *aOther.iItems, aOther.iValueD, *aOther.iBytesE);
}

CSipChangeSharedKeyReq* CSipChangeSharedKeyReq::NewL(TUint32 aValue, const TDesC16& aText,
                                                     const TDesC8& aBytes)
{
    auto self = New<CSipChangeSharedKeyReq>();
    self->iValue = aValue;
    self->iText = TextL(aText);
    self->iBytes = BytesL(aBytes);
    return self.release();
}

// iText and iBytes of aOther must not be null. The first form sets both, also for empty input.
CSipChangeSharedKeyReq* CSipChangeSharedKeyReq::NewL(const CSipChangeSharedKeyReq& aOther)
{
    return NewL(aOther.iValue, *aOther.iText, *aOther.iBytes);
}

CSipChangeSharedKeyCnf* CSipChangeSharedKeyCnf::NewL(TUint32 aValue, const TDesC16& aText)
{
    auto self = New<CSipChangeSharedKeyCnf>();
    self->iValue = aValue;
    self->iText = TextL(aText);
    return self.release();
}

// Many neighbouring arguments share a type, so a swapped pair compiles unnoticed. Note that
// aValue8 comes after the two texts and aValue9 between aBytes3 and aBytes4, not with the first
// seven values.
CSipGetMsgCnf* CSipGetMsgCnf::NewL(TUint32 aValue1, TUint32 aValue2, TUint32 aValue3,
                                   TUint32 aValue4, TUint32 aValue5, TUint32 aValue6,
                                   TUint32 aValue7, const TDesC16& aText1, const TDesC16& aText2,
                                   TUint32 aValue8, const TDesC8& aBytes1, const TDesC8& aBytes2,
                                   const TDesC8& aBytes3, TUint32 aValue9, const TDesC8& aBytes4,
                                   const TDesC8& aBytes5)
{
    auto self = New<CSipGetMsgCnf>();
    self->iValue1 = aValue1;
    self->iValue2 = aValue2;
    self->iValue3 = aValue3;
    self->iValue4 = aValue4;
    self->iValue5 = aValue5;
    self->iValue6 = aValue6;
    self->iValue7 = aValue7;
    self->iText1 = TextL(aText1);
    self->iText2 = TextL(aText2);
    self->iValue8 = aValue8;
    self->iBytes1 = BytesL(aBytes1);
    self->iBytes2 = BytesL(aBytes2);
    self->iBytes3 = BytesL(aBytes3);
    self->iValue9 = aValue9;
    self->iBytes4 = BytesL(aBytes4);
    self->iBytes5 = BytesL(aBytes5);
    return self.release();
}

// The argument order has to follow the first form exactly, with iValue8 after the texts and
// iValue9 after iBytes3. A field added to the record must be passed on here too, or copies lose
// it.
CSipGetMsgCnf* CSipGetMsgCnf::NewL(const CSipGetMsgCnf& aOther)
{
    return NewL(aOther.iValue1, aOther.iValue2, aOther.iValue3, aOther.iValue4, aOther.iValue5,
                aOther.iValue6, aOther.iValue7, *aOther.iText1, *aOther.iText2, aOther.iValue8,
                *aOther.iBytes1, *aOther.iBytes2, *aOther.iBytes3, aOther.iValue9,
                *aOther.iBytes4, *aOther.iBytes5);
}

CMissedEventMtS* CMissedEventMtS::NewL(TUint32 aId, const TDesC16& aAddress, TUint32 aValue)
{
    auto self = New<CMissedEventMtS>();
    self->iId = aId;
    self->iAddress = TextL(aAddress);
    self->iValue = aValue;
    return self.release();
}

CSipMissedEventsMtSInd* CSipMissedEventsMtSInd::NewL()
{
    auto self = New<CSipMissedEventsMtSInd>();
    // Gives iText an empty buffer at once, so the text can be read even if SetTextL is not called
    // later.
    self->SetTextL(TPtrC16());
    return self.release();
}

void CSipMissedEventsMtSInd::SetTextL(const TDesC16& aText)
{
    // The new copy is complete before the old text is freed. If copying leaves, the old text
    // stays, and aText may even point into iText.
    iText = TextL(aText);
}

// Adds one record at the end, and the list owns it from then on. Ids are not compared, so adding
// id 4 twice gives two entries.
void CSipMissedEventsMtSInd::AppendEventL(TUint32 aId, const TDesC16& aAddress, TUint32 aValue)
{
    iEvents.AppendOwnedL(CMissedEventMtS::NewL(aId, aAddress, aValue));
}

CSipRecentListReq* CSipRecentListReq::NewL(const TGuid& aSession,
                                           const RPointerArray<CRecentListItem>& aItems)
{
    auto self = New<CSipRecentListReq>();
    self->iSession = aSession;
    // Each item is cloned, so the request keeps its contents when the caller's list changes or
    // goes away.
    NPayload::CopyListL(self->iItems, aItems,
                        [](const CRecentListItem& aItem) { return CRecentListItem::NewL(aItem); });
    return self.release();
}

CSipRecentListReq* CSipRecentListReq::NewL(const CSipRecentListReq& aOther)
{
    // The list is handed over by reference and cloned once in the first form; cloning it here as
    // well would be wasted work.
    return NewL(aOther.iSession, aOther.iItems);
}

CSipSendDataStMCnf* CSipSendDataStMCnf::NewL(const TGuid& aSession, const TDesC16& aTextA,
                                             TUint32 aValueB, TUint32 aValueC,
                                             const TDesC8& aBytesD, const TDesC16& aTextE,
                                             TUint32 aValueF)
{
    auto self = New<CSipSendDataStMCnf>();
    self->iSession = aSession;
    self->iTextA = TextL(aTextA);
    self->iValueB = aValueB;
    self->iValueC = aValueC;
    self->iBytesD = BytesL(aBytesD);
    self->iTextE = TextL(aTextE);
    self->iValueF = aValueF;
    return self.release();
}

CSipSubscribeMtSReq* CSipSubscribeMtSReq::NewL(const TDesC16& aText, TUint32 aValue)
{
    auto self = New<CSipSubscribeMtSReq>();
    self->iText = TextL(aText);
    self->iValue = aValue;
    return self.release();
}

CSipUserPreferencesMtSReq* CSipUserPreferencesMtSReq::NewL(TUint32 aValue, const TDesC16& aTextA,
                                                           const TDesC16& aTextB,
                                                           const TDesC16& aTextC)
{
    auto self = New<CSipUserPreferencesMtSReq>();
    self->iValue = aValue;
    self->iTextA = TextL(aTextA);
    self->iTextB = TextL(aTextB);
    self->iTextC = TextL(aTextC);
    return self.release();
}

CAppExOffMsgsNextInd* CAppExOffMsgsNextInd::NewL(const TDesC16& aText)
{
    auto self = New<CAppExOffMsgsNextInd>();
    self->iText = TextL(aText);
    return self.release();
}

CAppExOffMsgsGuiInd* CAppExOffMsgsGuiInd::NewL(const TDesC8& aData)
{
    auto self = New<CAppExOffMsgsGuiInd>();
    self->iData = BytesL(aData);
    return self.release();
}
