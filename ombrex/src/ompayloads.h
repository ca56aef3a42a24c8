// Payloads of the envelopes that only the object model handles: the two it
// posts to itself and the session indications that no manager sends yet.
#pragma once

#include "kordel/contactitem.h"
#include "kordel/guid.h"
#include "kordel/payloadbase.h"

class IMOMSession;

// 2199: the session to delete in a later scheduler turn.
class CAppExDeleteSessionAsyncInd final : public CBase
{
public:
    explicit CAppExDeleteSessionAsyncInd(IMOMSession* aSession) noexcept : iSession(aSession) {}
    IMOMSession* iSession;
};

// 2177: the session that was left.
class CLeaveSessionAsyncInd final : public CBase
{
public:
    explicit CLeaveSessionAsyncInd(const TGuid& aGuid) noexcept : iGuid(aGuid) {}
    TGuid iGuid;
};

// 2073: a session's new participants.
class CAppExSessionUpdateInd final : public CBase
{
public:
    TGuid iSession;
    ROwnedArray<TContactItem> iItems;
};

// 2158, 2159: a contact item and two values.
class CAppExSessionItemInd final : public CBase
{
public:
    TContactItem iItem;
    TUint32 iFirst = 0;
    TUint32 iSecond = 0;
};

// 2160, 2161: two values.
class CAppExSessionValuesInd final : public CBase
{
public:
    TUint32 iFirst = 0;
    TUint32 iSecond = 0;
};
