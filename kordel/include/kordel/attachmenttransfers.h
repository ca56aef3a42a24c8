// What the manager uses of the attachment-transfer object, which the
// offline messaging provides and the device start-up hands to the manager:
// its observer interface, fed with the transfer events, and the two
// operations the resets and the security start call.
#pragma once

#include "kvcommon/des.h"
#include "kvcommon/types.h"

class CKVBase;
class CPttManager;

class MCATMObserver
{
public:
    // Both the uploader and the downloader.
    virtual TInt HandleActivityL(TUint8 aFlag, CPttManager& aManager) = 0;
    virtual TInt HandleInactivityL(TUint8 aFlag, CPttManager& aManager) = 0;
    // The uploader: the crypto worker made an attachment's key envelope.
    virtual void OnEnvelopeCreatedL(const TDesC8& aKeyEnvelope, TUint32 aSequence) = 0;
    // The downloader: the crypto worker made a block cipher stream.
    virtual void OnCipherStreamL(CKVBase* aStream, TUint32 aAttachmentId) = 0;
    // Both test the id against their own timers.
    virtual void OnTimerExpiredL(TUint64 aTimerId) = 0;
    // Whether the uploader / the downloader has a transfer under way.
    virtual TBool IsUploading() = 0;
    virtual TBool IsDownloading() = 0;
    // Both cancel their timers and mark themselves suspended.
    virtual void Suspend() = 0;

protected:
    ~MCATMObserver() = default;
};

class MAttachmentTransfers
{
public:
    virtual ~MAttachmentTransfers() = default;

    virtual MCATMObserver& Observer() = 0;
    // Drops the current transfers and clears both queues.
    virtual void StopTransfers() = 0;
    virtual void StartPendingTransfersL() = 0;
};

// The manager's activity reports, passed on to the attachment transfers.
class MActivityObserver
{
public:
    virtual TInt HandleActivityL(TUint8 aFlag, CPttManager& aManager) = 0;
    virtual TInt HandleInactivityL(TUint8 aFlag, CPttManager& aManager) = 0;

protected:
    ~MActivityObserver() = default;
};
