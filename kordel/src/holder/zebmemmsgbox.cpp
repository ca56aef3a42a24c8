/*
 * Holds the working parts of offline messaging: the message box, the crypto worker, the
 * certificate storage with its callback, the token with its data and key, and the fetch timer.
 * ConstructL connects the callback to the storage, and SetStorageReplyContext then tells it where
 * an answer goes. SetTokenL installs a token and Reset drops it again, both changing iToken under
 * iLock. The timer also holds back fetching: while it is armed, FetchAfterActivityL posts nothing.
 */
#include "kordel/zebmemmsgbox.h"

#include "horlo/horlo.h"
#include "kordel/certificatecallback.h"
#include "kordel/pttmanager.h"
#include "kordel/serviceids.h"
#include "kvcommon/cryptohost.h"
#include "kvcommon/cryptoobject.h"

namespace {

constexpr TInt32 KCertificateStorageId = 107;
constexpr TTimerId KBoxTimerId = 0x1004;

MCertStorage* StorageOf(CBaseCryptoObject* aObject) noexcept
{
    return dynamic_cast<MCertStorage*>(aObject);
}

} // namespace

CZebMemMsgBox::CZebMemMsgBox(CMemMsgBox* aBox, MCryptoWorker* aWorker) noexcept
    : iBox(aBox), iCryptoWorker(aWorker)
{
}

CZebMemMsgBox* CZebMemMsgBox::NewL(CPttManager& aManager, CQelUtility* /*aUtility*/,
                                   CMemMsgBox* aBox, MCryptoWorker* aWorker)
{
    // Box and worker belong to this call from here on, so both are deleted if creating the holder
    // fails. Once the constructor has their pointers, the local owners let go and the holder's
    // destructor takes over.
    std::unique_ptr<CMemMsgBox> box(aBox);
    std::unique_ptr<MCryptoWorker> worker(aWorker);
    std::unique_ptr<CZebMemMsgBox> self(new CZebMemMsgBox(box.get(), worker.get()));
    box.release();
    worker.release();
    self->ConstructL(aManager);
    return self.release();
}

void CZebMemMsgBox::ConstructL(CPttManager& aManager)
{
    iBoxTimer = std::make_unique<TUserTimer>();
    iStorageCallBack = new CCertificateStorageCallBackImp;
    if (MCryptoHost* framework = aManager.CryptoFramework()) {
        CBaseCryptoObject* storage =
            framework->CreateObjectL(KCertificateStorageId, ECryptoTypeCertificateStorage);
        // The host hands out a registered object itself: its first holder
        // releases it, so a second holder must not take it.
        if (storage != nullptr && !storage->IsRegistered()) {
            // Set before Register, so that a leave below lets the destructor release the storage.
            iCertificateStorage = storage;
            if (iCertificateStorage->Register() == KErrNoMemory)
                User::LeaveNoMemory();
            GiveCallBackToStorage();
        }
    }
    if (MHorlo* timers = aManager.TimerTask())
        timers->CreateTimerL(KBoxTimerId, &aManager, KBoxTimerMilliseconds, *iBoxTimer);
    iSuspended = false;
}

CZebMemMsgBox::~CZebMemMsgBox()
{
    // The worker's thread ends first: it uses the token and the storage.
    delete iCryptoWorker;
    iTokenData.reset();
    delete iBox;
    if (iDerived != nullptr)
        iDerived->Release();
    if (iToken != nullptr)
        iToken->Release();
    if (iCertificateStorage != nullptr) {
        // A registered storage outlives this reference: it must not keep a
        // callback that is gone.
        if (MCertStorage* storage = StorageOf(iCertificateStorage))
            storage->SetCallBack(nullptr);
        iCertificateStorage->Release();
    }
    // Deleted last, once the storage no longer points to it.
    delete iStorageCallBack;
}

// Does nothing without a storage, because dynamic_cast turns a null pointer into null.
void CZebMemMsgBox::GiveCallBackToStorage() noexcept
{
    if (MCertStorage* storage = StorageOf(iCertificateStorage))
        storage->SetCallBack(iStorageCallBack);
}

// Must be called before the lookup it belongs to. There is only one context, so a second call
// replaces the first, and a late result would go out with the newer sequence.
void CZebMemMsgBox::SetStorageReplyContext(MEnvelopeHandler* aWorker, MEnvelopeHandler* aReplyTo,
                                           TUint32 aSequence, TUint32 aRequesterId)
{
    if (iStorageCallBack != nullptr)
        iStorageCallBack->SetTarget(aWorker, aReplyTo, aSequence, aRequesterId);
}

void CZebMemMsgBox::Reset() noexcept
{
    // Releasing and clearing the token form one step under the lock, so another thread that takes
    // iLock can't pick up a released pointer.
    iLock.Enter();
    if (iToken != nullptr)
        iToken->Release();
    iToken = nullptr;
    GiveCallBackToStorage();
    iLock.Leave();
    iTokenData.reset();
    if (iDerived != nullptr)
        iDerived->Release();
    iDerived = nullptr;
}

// Sets the fetch parameters back to their starting values and stops the timer. The box and the
// token are untouched. iFurtherValues, whose first entry goes into the next fetch request, is
// cleared only with aClearMore.
void CZebMemMsgBox::ResetL(CPttManager& aManager, TBool aClearMore)
{
    iFetchParameters[0] = 10;
    iFetchParameters[1] = 0;
    iFetchParameters[2] = 0;
    iFetchParameters[3] = -1;
    CancelTimer(aManager);
    if (aClearMore) {
        iFurtherValues[0] = 0;
        iFurtherValues[1] = 0;
    }
}

void CZebMemMsgBox::CancelTimer(CPttManager& aManager) noexcept
{
    if (MHorlo* timers = aManager.TimerTask())
        timers->CancelTimer(*iBoxTimer);
}

// Cancels first, so each call starts the full period again instead of leaving the old one running.
void CZebMemMsgBox::RestartTimerL(CPttManager& aManager)
{
    CancelTimer(aManager);
    if (MHorlo* timers = aManager.TimerTask())
        timers->StartTimerL(KBoxTimerId, &aManager, KBoxTimerMilliseconds, *iBoxTimer);
}

TBool CZebMemMsgBox::IsTimerArmed() const noexcept
{
    return iBoxTimer->IsArmed();
}

// Takes over aKey at once but aToken only at the end. If copying aData leaves, the new key is
// already held, the old token and its data stay, and the caller still owns aToken.
void CZebMemMsgBox::SetTokenL(CBaseCryptoObject*& aToken, const TDesC8& aData, CKVBase* aKey)
{
    // The key is the holder's from here, also when the copy leaves.
    if (iDerived != nullptr && iDerived != aKey)
        iDerived->Release();
    iDerived = aKey;
    TOwnedBytes data = NPayload::BytesL(aData);
    iTokenData = std::move(data);
    iLock.Enter();
    // Handing in the token already held must not release it, or iToken would point to an object
    // that may be gone.
    if (iToken != nullptr && iToken != aToken)
        iToken->Release();
    iToken = aToken;
    iLock.Leave();
    // Clearing the caller's pointer shows that the reference has moved, so the caller won't
    // release it too.
    aToken = nullptr;
}

void CZebMemMsgBox::FetchAfterActivityL(CPttManager& aManager, TBool aFlag)
{
    // A fetch that is already queued, or an armed timer, makes another request unnecessary.
    if (aManager.IsServiceQueued(NServiceId::KGetOffMsg) || IsTimerArmed())
        return;
    // The newest id in the box tells the request where to continue; without a box it is 0.
    const TUint32 latest = iBox != nullptr ? iBox->GetLatestReceivedId() : 0;
    aManager.PostGetOffMsgReqL(2, latest, TUint32(iFurtherValues[0]), aFlag);
}

TUint64 CZebMemMsgBox::GetAttachmentSize(TUint32 aAttachmentId) const
{
    return iBox != nullptr ? iBox->GetAttachmentSize(aAttachmentId) : 0;
}

// The descriptor only points to bytes and owns none, so copy them if they are needed after the box
// changes. Without a box it is empty.
TPtrC8 CZebMemMsgBox::GetAttachmentData(TUint32 aAttachmentId) const
{
    return iBox != nullptr ? iBox->GetAttachmentData(aAttachmentId) : TPtrC8();
}
