// What the manager uses of the smart-card event source, the crypto-framework
// object (108, 133) of an outside module, and the listener it calls back.
#pragma once

#include "kvcommon/kvbase.h"
#include "kvcommon/types.h"

class CSecuritySDCardEvent : public CKVBase
{
public:
    // Called in the source's thread.
    virtual void OnCardEvent(TInt aEvent) = 0;
};

class MCardEventSource
{
public:
    virtual TInt AddListener(CSecuritySDCardEvent* aListener) = 0;
    virtual TInt RemoveListener(CSecuritySDCardEvent* aListener) = 0;

protected:
    ~MCardEventSource() = default;
};
