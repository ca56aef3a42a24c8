// What the manager asks of the main security context, the crypto-framework
// object (113, 144) that an outside module provides.
#pragma once

#include "kvcommon/types.h"

class MSecurityContext
{
public:
    // 0 when a login is stored, so that the start-up may go on to the
    // session service.
    virtual TInt IsLoginStored() = 0;
    // Whether the security is set up for offline messages.
    virtual TBool IsReady() = 0;

protected:
    ~MSecurityContext() = default;
};
