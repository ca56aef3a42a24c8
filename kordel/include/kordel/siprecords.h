// Records shared with the SIP stack: it posts some to the manager and takes
// others as arguments of its operations. Their field order is the contract.
// Records the manager keeps are copied with their copy factory.
#pragma once

#include "kordel/clientanswers.h"
#include "kordel/contactitem.h"
#include "kordel/itemlist.h"
#include "kordel/payloadbase.h"
#include "kordel/recentlistitem.h"

// The fields of the client's invitation event, then the record's own.
class CPttServerInviteReq final : public CServerInvitePayload
{
public:
    // The inherited invitation fields lie in front of iBytesE and iReserved, so a field added to
    // CServerInvitePayload moves both and changes the layout shared with the SIP stack.
    static CPttServerInviteReq* NewL(const TContactItemBase& aContact, const TGuid& aSession,
                                     const TDesC16& aTextA, const TDesC16& aTextB,
                                     TUint32 aValueC, const CPttItemList& aItems,
                                     TUint32 aValueD, const TDesC8& aBytesE);
    static CPttServerInviteReq* NewL(const CPttServerInviteReq& aOther);
    TOwnedBytes iBytesE;
    // No factory parameter carries this value; it starts at 0. It still belongs to the record's
    // layout, so it can't be dropped as unused.
    TUint32 iReserved = 0;
};

class CSipChangeSharedKeyReq final : public CBase
{
public:
    // The request has a copy factory and its confirmation below has none, which follows the rule
    // that records the manager keeps are copied.
    static CSipChangeSharedKeyReq* NewL(TUint32 aValue, const TDesC16& aText,
                                        const TDesC8& aBytes);
    static CSipChangeSharedKeyReq* NewL(const CSipChangeSharedKeyReq& aOther);
    TUint32 iValue = 0;
    TOwnedText iText;
    TOwnedBytes iBytes;
};

class CSipChangeSharedKeyCnf final : public CBase
{
public:
    static CSipChangeSharedKeyCnf* NewL(TUint32 aValue, const TDesC16& aText);
    TUint32 iValue = 0;
    TOwnedText iText;
};

class CSipGetMsgCnf final : public CBase
{
public:
    // The sixteen arguments stand in field order. Seven adjacent values share one type, as do the
    // texts and the byte strings, so two swapped arguments compile without a warning; compare each
    // call with the fields below.
    static CSipGetMsgCnf* NewL(TUint32 aValue1, TUint32 aValue2, TUint32 aValue3,
                               TUint32 aValue4, TUint32 aValue5, TUint32 aValue6,
                               TUint32 aValue7, const TDesC16& aText1, const TDesC16& aText2,
                               TUint32 aValue8, const TDesC8& aBytes1, const TDesC8& aBytes2,
                               const TDesC8& aBytes3, TUint32 aValue9, const TDesC8& aBytes4,
                               const TDesC8& aBytes5);
    static CSipGetMsgCnf* NewL(const CSipGetMsgCnf& aOther);
    TUint32 iValue1 = 0;
    TUint32 iValue2 = 0;
    TUint32 iValue3 = 0;
    TUint32 iValue4 = 0;
    TUint32 iValue5 = 0;
    TUint32 iValue6 = 0;
    TUint32 iValue7 = 0;
    TOwnedText iText1;
    TOwnedText iText2;
    TUint32 iValue8 = 0;
    TOwnedBytes iBytes1;
    TOwnedBytes iBytes2;
    TOwnedBytes iBytes3;
    TUint32 iValue9 = 0;
    TOwnedBytes iBytes4;
    TOwnedBytes iBytes5;
};

class CMissedEventMtS final : public CBase
{
public:
    // AppendEventL takes the same three arguments in the same order, one call for each event.
    static CMissedEventMtS* NewL(TUint32 aId, const TDesC16& aAddress, TUint32 aValue);
    TUint32 iId = 0;
    TOwnedText iAddress;
    TUint32 iValue = 0;
};

// Built empty, then completed by its sender.
class CSipMissedEventsMtSInd final : public CBase
{
public:
    // The fixed TUint32 base lets either value be assigned to iOperation without a cast. The 0
    // that NewL leaves matches neither operation, so the sender has to choose one.
    enum TOperation : TUint32
    {
        EMarkRead = 1,
        EClear = 2,
    };
    // Empty text, no events, operation 0.
    static CSipMissedEventsMtSInd* NewL();
    // Replaces the text.
    void SetTextL(const TDesC16& aText);
    // To mark two events as read, a sender calls NewL, SetTextL and AppendEventL twice, then
    // stores EMarkRead in iOperation; the record then holds two events and operation 1.
    void AppendEventL(TUint32 aId, const TDesC16& aAddress, TUint32 aValue);
    TOwnedText iText;
    // The array owns its events, so they live as long as the record; a receiver that needs one for
    // longer must copy its values.
    ROwnedArray<CMissedEventMtS> iEvents;
    TUint32 iOperation = 0;
};

class CSipRecentListReq final : public CBase
{
public:
    // The record's iItems owns its elements, while aItems is the caller's array of pointers. One
    // item held by two owners would be deleted twice, so the record needs items of its own, such
    // as CRecentListItem's copying NewL makes.
    static CSipRecentListReq* NewL(const TGuid& aSession,
                                   const RPointerArray<CRecentListItem>& aItems);
    // For the same reason a copy can't share items with aOther: either record may be deleted
    // first.
    static CSipRecentListReq* NewL(const CSipRecentListReq& aOther);
    TGuid iSession;
    ROwnedArray<CRecentListItem> iItems;
};

class CSipRegisterCnf final : public CResultCausePayload
{
public:
    // Adds no fields to the base; the template argument gives the new object this record's own
    // type instead of the base's.
    static CSipRegisterCnf* NewL(TUint32 aResult, TUint32 aCause)
    {
        return NewResultL<CSipRegisterCnf>(aResult, aCause);
    }
};

class CSipSendDataStMCnf final : public CBase
{
public:
    // This record has no copy factory, so code that needs its contents after the record is gone
    // must copy the single fields.
    static CSipSendDataStMCnf* NewL(const TGuid& aSession, const TDesC16& aTextA,
                                    TUint32 aValueB, TUint32 aValueC, const TDesC8& aBytesD,
                                    const TDesC16& aTextE, TUint32 aValueF);
    TGuid iSession;
    TOwnedText iTextA;
    TUint32 iValueB = 0;
    TUint32 iValueC = 0;
    TOwnedBytes iBytesD;
    TOwnedText iTextE;
    TUint32 iValueF = 0;
};

class CSipSubscribeMtSReq final : public CBase
{
public:
    static CSipSubscribeMtSReq* NewL(const TDesC16& aText, TUint32 aValue);
    TOwnedText iText;
    TUint32 iValue = 0;
};

class CSipUserPreferencesMtSReq final : public CBase
{
public:
    // The three texts share a type and differ by position alone, so a wrong order isn't caught by
    // the compiler.
    static CSipUserPreferencesMtSReq* NewL(TUint32 aValue, const TDesC16& aTextA,
                                           const TDesC16& aTextB, const TDesC16& aTextC);
    TUint32 iValue = 0;
    TOwnedText iTextA;
    TOwnedText iTextB;
    TOwnedText iTextC;
};

// The server's notice of waiting offline messages (2134).
class CAppExOffMsgsNextInd final : public CBase
{
public:
    // Carries neither the waiting messages nor their number, so the receiver has to fetch them
    // separately.
    static CAppExOffMsgsNextInd* NewL(const TDesC16& aText);
    TOwnedText iText;
};

// A position report to send outside any session (2107).
class CAppExOffMsgsGuiInd final : public CBase
{
public:
    // The report goes as bytes with an explicit length, so zero bytes inside it don't end it.
    // There is no session GUID, unlike in CSipSendDataStMCnf, because the report belongs to no
    // session.
    static CAppExOffMsgsGuiInd* NewL(const TDesC8& aData);
    TOwnedBytes iData;
};
