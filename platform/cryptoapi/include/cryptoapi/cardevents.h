// The smart-card event source (object id 108, type ECryptoTypeCardEvents):
// tells its listeners when a card is inserted or removed.
#pragma once

#include "kvcommon/cryptoobject.h"
#include "kvcommon/types.h"

// The manager shows these to the client as card states 2 (a card is in)
// and 0 (no card).
enum TCardEvent : TInt
{
    ECardInserted = 1,
    ECardRemoved = 2,
};

// A listener; called in the source's watching thread.
class CSecuritySDCardEvent : public CKVBase
{
public:
    virtual void CardEventL(TInt aEvent) = 0;
};

class MCardEvents : public CBaseCryptoObject
{
public:
    // The listener is lent until RemoveListenerL: 0, or why not.
    virtual TInt AddListenerL(CSecuritySDCardEvent* aListener) = 0;
    virtual TInt RemoveListenerL(CSecuritySDCardEvent* aListener) = 0;

protected:
    using CBaseCryptoObject::CBaseCryptoObject;
};
