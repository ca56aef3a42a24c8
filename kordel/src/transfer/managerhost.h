// The transfer engines' host inside the manager: the message box, the SIP
// stack, the timer task, the holder's token and crypto worker, and the file
// objects of the crypto framework.
#pragma once

#include <utility>
#include <vector>

#include "kordel/transferhost.h"
#include "tardel/base.h"

class CPttManager;
class CMemMsgBox;

class CManagerTransferHost final : public CBase, public MTransferHost
{
public:
    explicit CManagerTransferHost(CPttManager& aManager) noexcept : iManager(aManager) {}

    // The worker's answer to aRequestNumber is in: the key it used may go.
    void EnvelopeAnswered(TUint32 aRequestNumber) noexcept;

    // MAttachmentSync: nothing to keep in step without a box.
    void UpdateReceivedAttachmentL(const CAttachment& aRecord) override;
    void UpdateUnsentAttachmentL(const CAttachment& aRecord, TUint32 aId) override;
    TIdList* GetMsgIdsByAttachmentL(TInt aListKind, TUint32 aId) override;
    TIdList* GetMsgIdsByAttachmentAndTypeL(TInt aListKind, TUint32 aId, TUint32 aType) override;
    void SetRecipientCertificateL(const TDesC16& aAddress, const TDesC8& aCertificate) override;
    void SetRecipientKeyDataL(TUint32 aId, const TDesC16& aAddress,
                              const TDesC8& aKeyData) override;
    TPtrC8 GetAttachmentData(TUint32 aId) override;
    void SendNextUnsentOffMsgL() override;
    void PostToClientL(TInt aId, CBase* aPayload) override;

    // MTransferHost
    TPtrC16 OwnAddress() override;
    TBool MayTransfer() override;
    TUint32 NextRequestNumber() override;
    void AcquireWakelockL() override;
    void ReleaseWakelockL() override;
    MHorlo& Timers() override;
    MEnvelopeHandler* TimerHandler() override;
    TBool IsDeleteWaiting() override;
    void PostToManagerL(TInt aId, CBase* aPayload) override;
    void AnnounceUploadL(TUint32 aId, TUint64 aSize) override;
    void RequestCertificateL(const TDesC16& aAddress, TUint32 aRequestNumber) override;
    void UploadBlockL(TUint32 aId, TUint64 aOffset, const TDesC8& aBlock, TBool aLast) override;
    void StartDownloadL(TUint32 aId, TUint32 aBlockSize) override;
    void DownloadBlockL(TUint32 aId, TUint64 aOffset, TUint64 aPreviousOffset,
                        TUint32 aLength) override;
    MAttachmentFileSource* NewFileSourceL() override;
    MAttachmentFileWriter* NewFileWriterL() override;
    MAttachmentFileUtility* NewFileUtilityL() override;
    MCipherStream* NewEncryptStreamL(TKeyObject& aKey) override;
    TKeyObject KeyFromDataL(const TDesC8& aKeyData) override;
    HBufC8* OwnCertificateL() override;
    TBool IsRecipientCertificateL(const TDesC16& aAddress, const TDesC8& aCertificate) override;
    void CreateAttachmentEnvelopeL(const TKeyObject& aKey, const TDesC8& aCertificate,
                                   TUint32 aRequestNumber) override;
    void GetBlockCipherStreamL(const TDesC8& aKeyData, TUint32 aId) override;

private:
    CMemMsgBox* Box() const noexcept;
    template <typename T>
    T* NewObjectL(TInt aId, TInt aType);

    CPttManager& iManager;
    // Keys the crypto worker wraps, by request number, until it answers.
    std::vector<std::pair<TUint32, TKeyObject>> iWorkerKeys;
};
