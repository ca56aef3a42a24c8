// What the attachment transfer engines need of the manager, the SIP stack,
// the message-box holder's token and crypto worker, and the file objects.
// The manager provides it; tests script it.
#pragma once

#include <memory>

#include "cryptoapi/attachmentfilesource.h"
#include "cryptoapi/attachmentfileutility.h"
#include "cryptoapi/attachmentfilewriter.h"
#include "cryptoapi/cipherstream.h"
#include "kordel/attachment.h"
#include "kvcommon/cryptoobject.h"

class MEnvelopeHandler;
class MHorlo;

// Releases what it points to; the crypto worker holds one while it wraps
// the key, so a reset of the uploader never frees a key the worker uses.
using TKeyObject = std::shared_ptr<CKVBase>;
// Takes aKey over (null gives none).
TKeyObject KeyObject(CKVBase* aKey);

class MTransferHost : public MAttachmentSync
{
public:
    virtual TPtrC16 OwnAddress() = 0;
    // The user is registered and no voice is being sent or played.
    virtual TBool MayTransfer() = 0;
    // The manager's request counter, advanced by one.
    virtual TUint32 NextRequestNumber() = 0;
    // One count of the transfers' wakelock ('PT00').
    virtual void AcquireWakelockL() = 0;
    virtual void ReleaseWakelockL() = 0;
    virtual MHorlo& Timers() = 0;
    // The handler the timers expire to (the manager).
    virtual MEnvelopeHandler* TimerHandler() = 0;
    // Whether the delete service, active, waits for the server's delete
    // confirmation.
    virtual TBool IsDeleteWaiting() = 0;
    // Posts aPayload to the manager itself; the envelope owns it.
    virtual void PostToManagerL(TInt aId, CBase* aPayload) = 0;

    // Through the manager's upload service: -> announce answer.
    virtual void AnnounceUploadL(TUint32 aId, TUint64 aSize) = 0;
    // "user/crypt-certificates" for one recipient: -> data answer.
    virtual void RequestCertificateL(const TDesC16& aAddress, TUint32 aRequestNumber) = 0;
    virtual void UploadBlockL(TUint32 aId, TUint64 aOffset, const TDesC8& aBlock,
                              TBool aLast) = 0;
    // Through the manager's download-start service: -> start answer.
    virtual void StartDownloadL(TUint32 aId, TUint32 aBlockSize) = 0;
    virtual void DownloadBlockL(TUint32 aId, TUint64 aOffset, TUint64 aPreviousOffset,
                                TUint32 aLength) = 0;

    virtual MAttachmentFileSource* NewFileSourceL() = 0;
    virtual MAttachmentFileWriter* NewFileWriterL() = 0;
    virtual MAttachmentFileUtility* NewFileUtilityL() = 0;
    // A new attachment key in aKey and the stream that enciphers under it.
    virtual MCipherStream* NewEncryptStreamL(TKeyObject& aKey) = 0;
    // The key of a stored attachment; null when the data gives none.
    virtual TKeyObject KeyFromDataL(const TDesC8& aKeyData) = 0;
    // The user's own encryption certificate.
    virtual HBufC8* OwnCertificateL() = 0;
    // Whether aCertificate chains to a trusted root now and names aAddress.
    virtual TBool IsRecipientCertificateL(const TDesC16& aAddress,
                                          const TDesC8& aCertificate) = 0;
    // The crypto worker: -> envelope answer with aRequestNumber.
    virtual void CreateAttachmentEnvelopeL(const TKeyObject& aKey, const TDesC8& aCertificate,
                                           TUint32 aRequestNumber) = 0;
    // The crypto worker: -> cipher-stream answer with aId.
    virtual void GetBlockCipherStreamL(const TDesC8& aKeyData, TUint32 aId) = 0;

protected:
    ~MTransferHost() = default;
};
