/*
 * Gives the attachment uploader and downloader what they need from the rest of the client: message
 * box, SIP stack, timers, token, crypto worker and file objects. Targets are looked up through
 * iManager at each call, so no pointer to them is kept in between. Without a message box the
 * forwarding calls do nothing or return a default, while a missing SIP stack, token or worker ends
 * the call with a leave. The only other state is iWorkerKeys, which CreateAttachmentEnvelopeL
 * fills and EnvelopeAnswered empties.
 */
#include "transfer/managerhost.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "cryptoapi/certificate.h"
#include "cryptoapi/certstorage.h"
#include "cryptoapi/keyobject.h"
#include "cryptoapi/offmsgtoken.h"
#include "cryptoapi/tokencertificate.h"
#include "horlo/horlo.h"
#include "kordel/clientrequests.h"
#include "kordel/envelopeids.h"
#include "kordel/internalmessages.h"
#include "kordel/pttmanager.h"
#include "kordel/serviceids.h"
#include "kordel/sessionctrl.h"
#include "kordel/textconv.h"
#include "kordel/timehelp.h"
#include "kordel/zebmemmsgbox.h"
#include "kordel/zebuser.h"
#include "kvcommon/casefold.h"
#include "kvcommon/cryptohost.h"
#include "kvcommon/kvstring.h"
#include "quellin/quellin.h"
#include "services/attachments/attachmentservices.h"
#include "transfer/tmlist.h"

namespace {

constexpr TInt32 KCertificateId = 22;
constexpr TInt32 KFileSourceId = 109;
constexpr TInt32 KFileWriterId = 110;
constexpr TInt32 KFileUtilityId = 111;
constexpr TInt KCertificateCheckMode = 1;
constexpr TInt KCertificateValid = 0;
constexpr TUint32 KDownloadStartValue = 10000;
// The uploader's HandleDataCnfL accepts an answer only under this same content type, which it
// spells out in a constant of its own, so the two must change together.
const TText16 KCryptCertificates[] = u"user/crypt-certificates";

MQuellin& SipL(CPttManager& aManager)
{
    MQuellin* sip = aManager.SipStack();
    if (sip == nullptr)
        User::Leave(KErrNotFound);
    return *sip;
}

CZebMemMsgBox& HolderL(CPttManager& aManager)
{
    CZebMemMsgBox* holder = aManager.MemMsgBox();
    if (holder == nullptr)
        User::Leave(KErrNotFound);
    return *holder;
}

// The holder's token; read under its lock, which the caller holds.
MOffMsgToken& TokenL(CZebMemMsgBox& aHolder)
{
    // The cast also yields null for a null token, so a missing token and one of another kind end
    // in the same leave.
    auto* token = dynamic_cast<MOffMsgToken*>(aHolder.Token());
    if (token == nullptr)
        User::Leave(KErrNotFound);
    return *token;
}

// Whether a string value of the DER encoding aCertificate is aAddress, case
// ignored: the subject's common name or e-mail, or a subject alternative
// name (rfc822Name, URI). The chain check before it vouches for the bytes.
TBool NamesAddress(const TDesC8& aCertificate, const std::string& aAddress)
{
    const TUint8* bytes = aCertificate.Ptr();
    const TInt length = aCertificate.Length();
    const TInt wanted = TInt(aAddress.size());
    // The bound keeps the tag, the length byte and the text inside the encoding: for a 15-byte
    // address in 600 bytes the last i tried is 583, whose text ends at byte 599.
    for (TInt i = 0; i + 2 + wanted <= length; ++i) {
        const TUint8 tag = bytes[i];
        // In DER these are UTF8String, PrintableString and IA5String, then the context tags [1]
        // and [6] that a subject alternative name uses for rfc822Name and URI.
        const TBool text = tag == 0x0C || tag == 0x13 || tag == 0x16 || tag == 0x81 ||
                           tag == 0x86;
        // DER writes a length below 0x80 as one byte, which is the only form compared here; an
        // address of 128 bytes or more therefore never matches.
        if (!text || bytes[i + 1] != wanted || wanted >= 0x80)
            continue;
        TBool same = true;
        for (TInt j = 0; same && j < wanted; ++j)
            same = LowerCaseByte(bytes[i + 2 + j]) == LowerCaseByte(TUint8(aAddress[j]));
        if (same)
            return true;
    }
    return false;
}

} // namespace

// Null when there is no holder and also when the holder has no box; the callers below treat both
// alike.
CMemMsgBox* CManagerTransferHost::Box() const noexcept
{
    CZebMemMsgBox* holder = iManager.MemMsgBox();
    return holder != nullptr ? holder->Box() : nullptr;
}

// An unknown number changes nothing. Erasing the entry gives up only this holder of the key; the
// uploader may still have its own.
void CManagerTransferHost::EnvelopeAnswered(TUint32 aRequestNumber) noexcept
{
    const auto found =
        std::find_if(iWorkerKeys.begin(), iWorkerKeys.end(),
                     [aRequestNumber](const auto& aEntry) { return aEntry.first == aRequestNumber; });
    if (found != iWorkerKeys.end())
        iWorkerKeys.erase(found);
}

void CManagerTransferHost::UpdateReceivedAttachmentL(const CAttachment& aRecord)
{
    if (CMemMsgBox* box = Box())
        box->UpdateReceivedAttachmentL(aRecord);
}

void CManagerTransferHost::UpdateUnsentAttachmentL(const CAttachment& aRecord, TUint32 aId)
{
    if (CMemMsgBox* box = Box())
        box->UpdateUnsentAttachmentL(aRecord, aId);
}

TIdList* CManagerTransferHost::GetMsgIdsByAttachmentL(TInt aListKind, TUint32 aId)
{
    CMemMsgBox* box = Box();
    // The caller gets a list object even without a box, so it need not test for null.
    return box != nullptr ? box->GetMsgIdsByAttachmentL(aListKind, aId) : new TIdList(1);
}

TIdList* CManagerTransferHost::GetMsgIdsByAttachmentAndTypeL(TInt aListKind, TUint32 aId,
                                                             TUint32 aType)
{
    CMemMsgBox* box = Box();
    return box != nullptr ? box->GetMsgIdsByAttachmentAndTypeL(aListKind, aId, aType)
                          : new TIdList(1);
}

void CManagerTransferHost::SetRecipientCertificateL(const TDesC16& aAddress,
                                                    const TDesC8& aCertificate)
{
    if (CMemMsgBox* box = Box())
        box->SetRecipientCertificateL(aAddress, aCertificate);
}

void CManagerTransferHost::SetRecipientKeyDataL(TUint32 aId, const TDesC16& aAddress,
                                                const TDesC8& aKeyData)
{
    if (CMemMsgBox* box = Box())
        box->SetRecipientKeyDataL(aId, aAddress, aKeyData);
}

TPtrC8 CManagerTransferHost::GetAttachmentData(TUint32 aId)
{
    CMemMsgBox* box = Box();
    return box != nullptr ? box->GetAttachmentData(aId) : TPtrC8();
}

void CManagerTransferHost::SendNextUnsentOffMsgL()
{
    iManager.SendNextUnsentOffMsgL();
}

void CManagerTransferHost::PostToClientL(TInt aId, CBase* aPayload)
{
    iManager.Observer().PostMsgL(aId, &iManager, 0, true, aPayload);
}

TPtrC16 CManagerTransferHost::OwnAddress()
{
    return iManager.GetUser().Address();
}

TBool CManagerTransferHost::MayTransfer()
{
    // An active session holds transfers back even while the user is online. The uploader's
    // StartNextL answers false here by pausing itself.
    return iManager.GetUser().State() == CZebUser::EOnline &&
           iManager.FindActiveSession() == nullptr;
}

TUint32 CManagerTransferHost::NextRequestNumber()
{
    return iManager.NextSequenceNumber();
}

void CManagerTransferHost::AcquireWakelockL()
{
    iManager.AcquireWakelockL(NServiceId::KManager);
}

void CManagerTransferHost::ReleaseWakelockL()
{
    iManager.ReleaseWakelockL(NServiceId::KManager);
}

MHorlo& CManagerTransferHost::Timers()
{
    MHorlo* timers = iManager.TimerTask();
    if (timers == nullptr)
        User::Leave(KErrNotFound);
    return *timers;
}

MEnvelopeHandler* CManagerTransferHost::TimerHandler()
{
    return &iManager;
}

TBool CManagerTransferHost::IsDeleteWaiting()
{
    // No active service and a service of another kind both give null, hence false. The uploader
    // asks this at each acknowledgement and sends no further block while the answer is true.
    const auto* deleting = dynamic_cast<const CDeleteAttachmentService*>(iManager.ActiveService());
    return deleting != nullptr && deleting->IsWaitingForDeleteCnf();
}

void CManagerTransferHost::PostToManagerL(TInt aId, CBase* aPayload)
{
    iManager.PostMsgL(aId, &iManager, 0, true, aPayload);
}

void CManagerTransferHost::AnnounceUploadL(TUint32 aId, TUint64 aSize)
{
    PostToManagerL(EAppExUploadAttachmentReq,
                   CAppExUploadAttachmentReq::NewL(OwnAddress(), aId, aSize));
}

void CManagerTransferHost::RequestCertificateL(const TDesC16& aAddress, TUint32 aRequestNumber)
{
    RSipTextList recipients;
    std::unique_ptr<HBufC16> recipient(CopyTextL(aAddress));
    // The list refers to the text that recipient owns, so recipient has to outlive the send.
    recipients.AppendL(recipient.get());
    // The leave is trapped so that the list is closed on failure too, and only then passed on.
    const TInt error = TrapLeave([&] {
        SipL(iManager).SendTextDataMtSL(&iManager, -1, TGuid(), OwnAddress(), recipients,
                                        TPtrC16(KCryptCertificates), 1, TPtrC16(), 0, TPtrC16(),
                                        TPtrC8(), 1, aRequestNumber);
    });
    recipients.Close();
    User::LeaveIfError(error);
}

void CManagerTransferHost::UploadBlockL(TUint32 aId, TUint64 aOffset, const TDesC8& aBlock,
                                        TBool aLast)
{
    SipL(iManager).UploadBlockL(&iManager, -1, OwnAddress(), aId, aOffset, aBlock,
                                aLast ? 1 : 0);
}

void CManagerTransferHost::StartDownloadL(TUint32 aId, TUint32 aBlockSize)
{
    PostToManagerL(EDownloadAttachmentReq,
                   CDownloadAttachmentReq::NewL(KDownloadStartValue, aId, aBlockSize));
}

void CManagerTransferHost::DownloadBlockL(TUint32 aId, TUint64 aOffset, TUint64 aPreviousOffset,
                                          TUint32 aLength)
{
    SipL(iManager).DownloadBlockL(&iManager, -1, OwnAddress(), aId, aOffset, aPreviousOffset,
                                  aLength);
}

// Makes an object of the crypto framework and checks that it really is a T. The caller owns the
// result and gives it back with Release(). No framework, no object and an object of the wrong type
// all end in KErrNotSupported, the last after being released.
template <typename T>
T* CManagerTransferHost::NewObjectL(TInt aId, TInt aType)
{
    MCryptoHost* host = iManager.CryptoFramework();
    CBaseCryptoObject* object = host != nullptr ? host->CreateObjectL(aId, aType) : nullptr;
    T* typed = dynamic_cast<T*>(object);
    if (typed == nullptr) {
        if (object != nullptr)
            object->Release();
        User::Leave(KErrNotSupported);
    }
    return typed;
}

MAttachmentFileSource* CManagerTransferHost::NewFileSourceL()
{
    return NewObjectL<MAttachmentFileSource>(KFileSourceId, ECryptoTypeAttachmentFileSource);
}

MAttachmentFileWriter* CManagerTransferHost::NewFileWriterL()
{
    return NewObjectL<MAttachmentFileWriter>(KFileWriterId, ECryptoTypeAttachmentFileWriter);
}

MAttachmentFileUtility* CManagerTransferHost::NewFileUtilityL()
{
    return NewObjectL<MAttachmentFileUtility>(KFileUtilityId,
                                                  ECryptoTypeAttachmentFileUtility);
}

MCipherStream* CManagerTransferHost::NewEncryptStreamL(TKeyObject& aKey)
{
    CZebMemMsgBox& holder = HolderL(iManager);
    // Held until the stream and its key are made, because the token may only be used under the
    // holder's lock.
    std::lock_guard lock(holder.Lock());
    MKeyObject* key = nullptr;
    TReleased<MCipherStream> stream(TokenL(holder).NewEncryptStreamL(&key, 0));
    // The key gets its owner before either result is checked, so a leave on a missing stream does
    // not lose it.
    aKey = KeyObject(key);
    if (!stream || !aKey)
        User::Leave(KErrGeneral);
    return stream.release();
}

TKeyObject CManagerTransferHost::KeyFromDataL(const TDesC8& aKeyData)
{
    // No key data gives an empty key without needing a token. An unreadable envelope likewise
    // shows only as an empty key, since error is not passed on; the caller has to test the result.
    if (aKeyData.Length() == 0)
        return TKeyObject();
    std::unique_ptr<CBufData> envelope(CBufData::NewL(0));
    envelope->AppendL(aKeyData.Ptr(), aKeyData.Length());
    CZebMemMsgBox& holder = HolderL(iManager);
    std::lock_guard lock(holder.Lock());
    TInt error = KErrNone;
    return KeyObject(TokenL(holder).KeyFromDataL(*envelope, &error));
}

HBufC8* CManagerTransferHost::OwnCertificateL()
{
    // The holder's derived object is the token's key, which carries the
    // token's certificate.
    const auto* certificate = dynamic_cast<const MTokenCertificate*>(HolderL(iManager).Derived());
    if (certificate == nullptr)
        User::Leave(KErrNotFound);
    TInt error = KErrNone;
    TReleased<CKVString> encoding(certificate->EncodedL(&error));
    // Falls back to KErrNotFound when the certificate gave no error of its own, so the leave never
    // carries KErrNone.
    if (!encoding)
        User::Leave(error != KErrNone ? error : KErrNotFound);
    // The copy belongs to the caller; the encoding itself is released on return.
    return CopyBytesL(TPtrC8(encoding->Ptr(), encoding->Length()));
}

// Accepts a certificate only if it parses, verifies against the holder's storage at the current
// universal time, and names aAddress. The last check is needed because another person's
// certificate on the same chain would pass the first two. Without storage or framework the answer
// is false, while a failure to create the certificate object leaves; the uploader's HandleDataCnfL
// traps that.
TBool CManagerTransferHost::IsRecipientCertificateL(const TDesC16& aAddress,
                                                    const TDesC8& aCertificate)
{
    CZebMemMsgBox* holder = iManager.MemMsgBox();
    auto* storage = holder != nullptr ? dynamic_cast<MCertStorage*>(holder->CertificateStorage())
                                      : nullptr;
    if (storage == nullptr || iManager.CryptoFramework() == nullptr)
        return false;
    TReleased<CBaseCertificate> certificate(NewObjectL<CBaseCertificate>(
        KCertificateId, ECryptoTypeCertificate));
    if (certificate->ParseDerL(aCertificate.Ptr(), aCertificate.Length()) != KErrNone)
        return false;
    STimeData now;
    SetUniversalTime(now);
    TInt error = KErrNone;
    if (storage->VerifyCertificateL(certificate.get(), now, KCertificateCheckMode, &error) !=
        KCertificateValid)
        return false;
    return NamesAddress(aCertificate, Utf16ToUtf8String(aAddress));
}

void CManagerTransferHost::CreateAttachmentEnvelopeL(const TKeyObject& aKey,
                                                     const TDesC8& aCertificate,
                                                     TUint32 aRequestNumber)
{
    MCryptoWorker* worker = HolderL(iManager).CryptoWorker();
    if (worker == nullptr)
        User::Leave(KErrNotFound);
    // The worker uses the key until it answers, whatever the uploader does.
    iWorkerKeys.emplace_back(aRequestNumber, aKey);
    const TInt error =
        TrapLeave([&] { worker->CreateAttachmentEnvelopeL(aKey.get(), aCertificate, aRequestNumber); });
    // A request that failed to start gets no answer to clear its entry, so the key is dropped here
    // before the error goes on.
    if (error != KErrNone) {
        EnvelopeAnswered(aRequestNumber);
        User::Leave(error);
    }
}

void CManagerTransferHost::GetBlockCipherStreamL(const TDesC8& aKeyData, TUint32 aId)
{
    MCryptoWorker* worker = HolderL(iManager).CryptoWorker();
    if (worker == nullptr)
        User::Leave(KErrNotFound);
    // Nothing comes back from this call: the stream is delivered to the downloader's
    // HandleCipherStreamL, with an id to match it by.
    worker->GetBlockCipherStreamL(aKeyData, aId);
}
