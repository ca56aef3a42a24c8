// The message-box holder: owns the offline-message box, the crypto worker
// and the certificate storage with its callback, and keeps the fetch
// parameters and the box's periodic timer (0x1004) between services.
#pragma once

#include <memory>

#include "kordel/criticalsection.h"
#include "kordel/kvcalculatesite.h"
#include "kordel/memmsgbox.h"
#include "kordel/payloadbase.h"
#include "tardel/base.h"

class CBaseCryptoObject;
class CKVBase;
class CCertificateStorageCallBackImp;
class CPttManager;
class CQelUtility;
class TUserTimer;

class CZebMemMsgBox final : public CBase, public MOffMsgCryptoHolder
{
public:
    static constexpr TInt KBoxTimerMilliseconds = 1000;

    // Takes aBox and aWorker over, also when it leaves. Without a crypto
    // framework or a certificate storage the holder has no storage.
    static CZebMemMsgBox* NewL(CPttManager& aManager, CQelUtility* aUtility, CMemMsgBox* aBox,
                               MCryptoWorker* aWorker);
    ~CZebMemMsgBox() override;

    // Drops the token; the storage gets its callback again.
    void Reset() noexcept;
    // Fetch parameters back to 10, 0, 0, -1; the timer cancelled; the two
    // further values cleared when aClearMore.
    void ResetL(CPttManager& aManager, TBool aClearMore);
    void CancelTimer(CPttManager& aManager) noexcept;
    // Arms the box timer for 1000 ms.
    void RestartTimerL(CPttManager& aManager);
    TBool IsTimerArmed() const noexcept;

    // Takes aKey (the token's key object, may be null) and aToken over
    // (the reference becomes null), and a copy of aData. A leave leaves the
    // token where it was.
    void SetTokenL(CBaseCryptoObject*& aToken, const TDesC8& aData, CKVBase* aKey);
    const HBufC8* TokenData() const noexcept { return iTokenData.get(); }
    // The object made from the token's key material (its certificate).
    CKVBase* Derived() const noexcept { return iDerived; }

    // The fetch after activity: nothing while a fetch service is queued or
    // the box timer runs.
    void FetchAfterActivityL(CPttManager& aManager, TBool aFlag);

    TUint64 GetAttachmentSize(TUint32 aAttachmentId) const;
    TPtrC8 GetAttachmentData(TUint32 aAttachmentId) const;

    CMemMsgBox* Box() const noexcept { return iBox; }
    MCryptoWorker* CryptoWorker() const noexcept { return iCryptoWorker; }
    // MOffMsgCryptoHolder: what the crypto worker reaches from its thread.
    CCriticalSection& Lock() noexcept override { return iLock; }
    CBaseCryptoObject* Token() noexcept override { return iToken; }
    CBaseCryptoObject* CertificateStorage() noexcept override { return iCertificateStorage; }
    void SetStorageReplyContext(MEnvelopeHandler* aWorker, MEnvelopeHandler* aReplyTo,
                                TUint32 aSequence, TUint32 aRequesterId) override;
    CCertificateStorageCallBackImp* StorageCallBack() const noexcept { return iStorageCallBack; }

    // The offline-message fetch service's values: 1, 0, 0, -1 at first.
    TInt32 iFetchParameters[4] = {1, 0, 0, -1};
    TInt32 iFurtherValues[2] = {0, 0};
    // Set while the manager is idle or in background mode.
    TBool iSuspended = false;

private:
    CZebMemMsgBox(CMemMsgBox* aBox, MCryptoWorker* aWorker) noexcept;
    void ConstructL(CPttManager& aManager);
    void GiveCallBackToStorage() noexcept;

    CBaseCryptoObject* iToken = nullptr;
    CMemMsgBox* iBox;
    TOwnedBytes iTokenData;
    CKVBase* iDerived = nullptr;
    std::unique_ptr<TUserTimer> iBoxTimer;
    MCryptoWorker* iCryptoWorker;
    CCriticalSection iLock;
    CBaseCryptoObject* iCertificateStorage = nullptr;
    CCertificateStorageCallBackImp* iStorageCallBack = nullptr;
};
