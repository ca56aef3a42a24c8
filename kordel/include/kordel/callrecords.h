// The SIP stack's records of call signalling: its answer to a client invite
// and the server's indications of a session. Their field order is the
// contract; a network peer hands them over as wire records, which the
// manager reads into these before it dispatches.
#pragma once

#include <memory>

#include "kordel/contactitem.h"
#include "kordel/guid.h"
#include "kordel/itemlist.h"
#include "kordel/payloadbase.h"

class CSipRecord;
class TQelEnvelope;

// 2010: the answer to MQuellin::InviteL.
class CSipClientInviteCnf final : public CBase
{
public:
    static CSipClientInviteCnf* NewL(TUint32 aResult, TUint32 aCause, const TGuid& aSession,
                                     const TDesC16& aMediaAddress, TUint32 aMediaPort,
                                     const TDesC16& aSessionText, TUint32 aExtraValue,
                                     const TDesC16& aExtraText, const CPttItemList& aItems);
    TUint32 iResult = 0;
    TUint32 iCause = 0;
    TGuid iSession;
    TOwnedText iMediaAddress;
    TUint32 iMediaPort = 0;
    TOwnedText iSessionText;
    TUint32 iExtraValue = 0;
    TOwnedText iExtraText;
    std::unique_ptr<CPttItemList> iItems;
};

// 2011: a participant joined.
class CSipUserJoinedInd final : public CBase
{
public:
    static CSipUserJoinedInd* NewL(const TContactItem& aItem, const TGuid& aSession,
                                   TUint32 aValue);
    TContactItem iItem;
    TGuid iSession;
    TUint32 iValue = 0;
};

// 2013: a participant left; reason 2 means the session ended.
class CSipUserLeavedInd final : public CBase
{
public:
    static constexpr TUint32 KSessionEnded = 2;
    static CSipUserLeavedInd* NewL(const TContactItemBase& aContact, const TGuid& aSession,
                                   const TDesC16& aText, TUint32 aReason);
    TContactItemBase iContact;
    TGuid iSession;
    TOwnedText iText;
    TUint32 iReason = 0;
};

// 4088: a called participant's device rings.
class CSipPttRingingInd final : public CBase
{
public:
    static CSipPttRingingInd* NewL(const TDesC16& aAddress, const TGuid& aSession);
    TOwnedText iAddress;
    TGuid iSession;
};

// 4089: the server hung up, or a participant did.
class CSipHangUpS2CInd final : public CBase
{
public:
    static CSipHangUpS2CInd* NewL(const TDesC16& aAddress, const TGuid& aSession,
                                  TUint32 aCauseBits);
    TOwnedText iAddress;
    TGuid iSession;
    TUint32 iCauseBits = 0;
};

// 4092: a member's key material for the session.
class CSipPttSecuringReq final : public CBase
{
public:
    static CSipPttSecuringReq* NewL(const TDesC16& aPeer, const TGuid& aSession,
                                    const TDesC16& aText, TUint32 aKind, const TDesC8& aFirst,
                                    const TDesC8& aSecond, TUint32 aTrailing);
    TOwnedText iPeer;
    TGuid iSession;
    TOwnedText iText;
    TUint32 iKind = 0;
    TOwnedBytes iFirst;
    TOwnedBytes iSecond;
    TUint32 iTrailing = 0;
};

// 4094: the call is established; the blocks are the server's times for the
// voice start.
class CSipInCallS2CInd final : public CBase
{
public:
    static CSipInCallS2CInd* NewL(const TDesC16& aPeer, const TGuid& aSession,
                                  const TDesC8& aFirst, const TDesC8& aSecond);
    TOwnedText iPeer;
    TGuid iSession;
    TOwnedBytes iFirst;
    TOwnedBytes iSecond;
};

// 2194: the server took the own leave.
class CSipUserLeftCnf final : public CBase
{
public:
    static CSipUserLeftCnf* NewL(const TGuid& aSession);
    TGuid iSession;
};

// Replaces a wire record of a call signalling id (and 2016) with the
// manager's record; true when it did. A record that does not read leaves
// KErrArgument and the envelope as it was.
TBool TranslateCallRecordL(TQelEnvelope& aEnvelope);
