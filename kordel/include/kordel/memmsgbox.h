// What the manager core uses of the offline messaging it holds: the
// in-memory offline-message box and the crypto worker's front handler. The
// offline messaging implements both; the message-box holder owns them.
#pragma once

#include "kordel/ivoid.h"
#include "kvcommon/des.h"
#include "kvcommon/types.h"

// The box's client interface, as the manager calls it.
class MOffMsgBox
{
public:
    // Unsent messages, read under the box's lock; not 0: ready to send.
    virtual TInt UnsentCount() = 0;
    // 0 when the box belongs to another user than aAddress.
    virtual TInt IsOwnedBy(const TDesC16& aAddress) = 0;
    // Takes a received message out; -1 when the box holds no such id.
    virtual TInt RemoveMsg(TUint32 aOffMsgId) = 0;

protected:
    ~MOffMsgBox() = default;
};

class MMemMsgBox
{
public:
    virtual ~MMemMsgBox() = default;

    virtual MOffMsgBox& OffMsgBox() = 0;
    // The client's interface of the box (query id 0x2002).
    virtual IVoid& MomOffMsgBox() = 0;
    // Empties the box for a reload.
    virtual void Reset() = 0;
    // Deletes the received messages and zeroes their counters.
    virtual void ResetReceived() = 0;
    // Index of the first unsent message to send, -1 when none.
    virtual TInt FindNextToSend() = 0;
    // The type of the unsent message at aIndex (1 marks a read report).
    virtual TUint32 UnsentTypeAt(TInt aIndex) = 0;
    // The first received id (the highest), 0 when none.
    virtual TUint32 GetLatestReceivedId() = 0;
    // 0 / an empty block when no held message carries the attachment.
    virtual TUint64 GetAttachmentSize(TUint32 aAttachmentId) = 0;
    virtual TPtrC8 GetAttachmentData(TUint32 aAttachmentId) = 0;
};

// The crypto worker's front handler: reached by envelopes only.
class MCryptoWorker
{
public:
    virtual ~MCryptoWorker() = default;
};
