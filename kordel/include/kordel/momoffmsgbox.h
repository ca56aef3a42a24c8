// The client's query-able read access to the offline-message box.
#pragma once

#include "kordel/ivoid.h"
#include "kordel/offmsg.h"

// The same reads as query-able interface: copies come as their
// IMOMOffMsg, which the client frees with DestroyOffMsgOM.
class IMomOffMsgBox : public IVoid
{
public:
    static constexpr TInt KInterfaceId = 0x2002;

    virtual IMOMOffMsg* GetReceivedMsg(TUint32 aId) = 0;
    virtual TInt GetReceivedMsgCount() = 0;
    virtual IMOMOffMsg* GetReceivedMsgAt(TInt aIndex) = 0;
    virtual TInt GetUnsentCount() = 0;
    virtual TUint32 GetUnreadCount() = 0;
    virtual TUint32 GetIncomingCount() = 0;
    virtual TUint32 GetSentMsgCount() = 0;
    virtual TInt GetDeletedCount() = 0;
    virtual IMOMOffMsg* GetUnsentMsgAt(TInt aIndex) = 0;
    virtual IMOMOffMsg* GetUnsentMsg(TUint32 aId) = 0;

protected:
    ~IMomOffMsgBox() = default;
};
