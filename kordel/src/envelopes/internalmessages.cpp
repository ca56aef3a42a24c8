/*
 * Builds the payload objects that the manager, the login and the crypto worker exchange as
 * requests, confirmations and indications. A NewL creates the object through New, fills its fields
 * and hands the bare pointer to the caller, who then owns it. Texts, byte strings and attachment
 * lists are copied, so those arguments need to live only as long as the call, while the key object
 * and the cipher stream travel as pointers. Until release() runs, a local owner holds the object,
 * so a leave in a copy step frees the partly filled payload. The encrypt, decrypt and verify pairs
 * carry a sequence number, the cipher stream pair an attachment id.
 */
#include "kordel/internalmessages.h"

#include <memory>

#include "cryptoapi/cipherstream.h"

using NPayload::BytesL;
using NPayload::New;
using NPayload::TextL;

// ---- Manager-internal ----

CPttResetInd* CPttResetInd::NewL(TUint32 aKind, bool aRestartKeeper)
{
    auto self = New<CPttResetInd>();
    self->iRestartKeeper = aRestartKeeper;
    self->iKind = aKind;
    return self.release();
}

// CSDInOutSignaler sends this with aCardState 0, 1 or 2, the value its CardEventL derives from the
// card event number.
CPttCardStateInd* CPttCardStateInd::NewL(TUint32 aCardState)
{
    auto self = New<CPttCardStateInd>();
    self->iCardState = aCardState;
    return self.release();
}

// FindHwTokenL passes KLogin, 1 and an empty text; InitOffMsgSecurityL passes KGetSessions, 2 and
// its caller's text. A handler can tell the two set-ups apart by iValueA and iValueB.
CInitOffMsgSecurityInd* CInitOffMsgSecurityInd::NewL(TUint32 aValueA, TUint32 aValueB,
                                                     const TDesC16& aText)
{
    auto self = New<CInitOffMsgSecurityInd>();
    self->iValueA = aValueA;
    self->iValueB = aValueB;
    self->iText = TextL(aText);
    return self.release();
}

CSetPwdTokenInd* CSetPwdTokenInd::NewL(bool aFlag, TUint32 aValueA, TUint32 aValueB)
{
    auto self = New<CSetPwdTokenInd>();
    self->iFlag = aFlag;
    self->iValueA = aValueA;
    self->iValueB = aValueB;
    return self.release();
}

CSetCardPinInd* CSetCardPinInd::NewL(TUint32 aValue, bool aFlag)
{
    auto self = New<CSetCardPinInd>();
    self->iValue = aValue;
    self->iFlag = aFlag;
    return self.release();
}

CLoginProcessSendDataInd* CLoginProcessSendDataInd::NewL(const TUint8* aData, TInt aLength)
{
    auto self = New<CLoginProcessSendDataInd>();
    // A null pointer or a length of zero or less gives an empty byte string instead of a
    // descriptor over invalid memory. A length of -1 with a valid pointer therefore also ends up
    // as no data.
    self->iData = BytesL(aData && aLength > 0 ? TPtrC8(aData, aLength) : TPtrC8());
    return self.release();
}

// This form sets no iText. Use the form with three arguments when the receiver is going to read
// the text.
CLoginSelectedMethodInd* CLoginSelectedMethodInd::NewL(TUint32 aMethod, const TDesC8& aBytes)
{
    auto self = New<CLoginSelectedMethodInd>();
    self->iMethod = aMethod;
    self->iBytes = BytesL(aBytes);
    return self.release();
}

CLoginSelectedMethodInd* CLoginSelectedMethodInd::NewL(TUint32 aMethod, const TDesC8& aBytes,
                                                       const TDesC16& aText)
{
    // Builds on the shorter form, so method and bytes are filled in one place. The pointer it
    // returns is owned by nobody yet, and the unique_ptr frees it if copying the text leaves.
    std::unique_ptr<CLoginSelectedMethodInd> self(NewL(aMethod, aBytes));
    self->iText = TextL(aText);
    return self.release();
}

CLoginFinishInd* CLoginFinishInd::NewL(TUint32 aValueA, TUint32 aValueB)
{
    auto self = New<CLoginFinishInd>();
    self->iValueA = aValueA;
    self->iValueB = aValueB;
    return self.release();
}

CAttachmentEnvelopeCreatedInd* CAttachmentEnvelopeCreatedInd::NewL(TUint32 aAttachmentId)
{
    auto self = New<CAttachmentEnvelopeCreatedInd>();
    self->iAttachmentId = aAttachmentId;
    return self.release();
}

// All three values have the same type, so swapped arguments compile without complaint. They must
// be given in the order of the fields.
CDownloadAttachmentReq* CDownloadAttachmentReq::NewL(TUint32 aValueA, TUint32 aValueB,
                                                     TUint32 aValueC)
{
    auto self = New<CDownloadAttachmentReq>();
    self->iValueA = aValueA;
    self->iValueB = aValueB;
    self->iValueC = aValueC;
    return self.release();
}

// ---- Crypto worker ----

CEncryptOffMsgReq* CEncryptOffMsgReq::NewL(TUint32 aSequence, bool aSign,
                                           const TDesC8& aCertificate, const TDesC8& aText,
                                           const RPointerArray<CAttachmentBase>& aAttachments)
{
    auto self = New<CEncryptOffMsgReq>();
    self->iSequence = aSequence;
    self->iSign = aSign;
    self->iCertificate = BytesL(aCertificate);
    self->iText = BytesL(aText);
    // Every attachment is rebuilt as a record of the request's own, so the caller may change or
    // free its list while this request is still waiting.
    NPayload::CopyListL(self->iAttachments, aAttachments, [](const CAttachmentBase& aRecord) {
        // iName and iKeyData may be null in a source record, and dereferencing them would crash,
        // so an empty descriptor stands in. A record with id 7 and no key data arrives with id 7
        // and empty key data.
        return CAttachmentBase::NewL(aRecord.iId,
                                     aRecord.iName ? TPtrC16(*aRecord.iName) : TPtrC16(),
                                     aRecord.iSize,
                                     aRecord.iKeyData ? TPtrC8(*aRecord.iKeyData) : TPtrC8());
    });
    return self.release();
}

CEncryptOffMsgCnf* CEncryptOffMsgCnf::NewL(TUint32 aSequence, const TDesC8& aBytes,
                                           TUint32 aResult)
{
    auto self = New<CEncryptOffMsgCnf>();
    self->iSequence = aSequence;
    self->iBytes = BytesL(aBytes);
    self->iResult = aResult;
    return self.release();
}

CDecryptOffMsgReq* CDecryptOffMsgReq::NewL(TUint32 aSequence, bool aFlag,
                                           const TDesC8& aEnvelope)
{
    auto self = New<CDecryptOffMsgReq>();
    self->iSequence = aSequence;
    self->iFlag = aFlag;
    self->iEnvelope = BytesL(aEnvelope);
    return self.release();
}

CDecryptOffMsgCnf* CDecryptOffMsgCnf::NewL(TUint32 aSequence, TUint32 aResult, bool aSigned,
                                           const TDesC8& aText, const TDesC8& aSignature,
                                           const RPointerArray<CAttachmentBase>& aAttachments)
{
    auto self = New<CDecryptOffMsgCnf>();
    self->iSequence = aSequence;
    self->iResult = aResult;
    self->iSigned = aSigned;
    self->iText = BytesL(aText);
    self->iSignature = BytesL(aSignature);
    // The records clone themselves through AllocL here, while CEncryptOffMsgReq passes on four
    // fields by hand. A new field in CAttachmentBase would not reach the encrypt request unless it
    // is added there too.
    NPayload::CopyListL(self->iAttachments, aAttachments,
                        [](const CAttachmentBase& aRecord) { return aRecord.AllocL(); });
    return self.release();
}

CVerifyOffMsgSignatureReq* CVerifyOffMsgSignatureReq::NewL(TUint32 aSequence,
                                                           const STimeData& aSendTime,
                                                           const TDesC8& aSignature,
                                                           TUint32 aRequesterId)
{
    auto self = New<CVerifyOffMsgSignatureReq>();
    self->iSequence = aSequence;
    self->iRequesterId = aRequesterId;
    self->iSignature = BytesL(aSignature);
    self->iSendTime = aSendTime;
    return self.release();
}

// The certificate storage callback sends this with aFound false and the two byte parts it was
// given. Either part may be empty, but both fields are filled.
CVerifyOffMsgSignatureCnf* CVerifyOffMsgSignatureCnf::NewL(TUint32 aSequence, bool aFound,
                                                           const TDesC8& aPart1,
                                                           const TDesC8& aPart2)
{
    auto self = New<CVerifyOffMsgSignatureCnf>();
    self->iSequence = aSequence;
    self->iFound = aFound;
    self->iPart1 = BytesL(aPart1);
    self->iPart2 = BytesL(aPart2);
    return self.release();
}

CVerifyCertificateReq* CVerifyCertificateReq::NewL(TUint32 aSequence, const TDesC8& aSignature,
                                                   const STimeData& aSendTime,
                                                   TUint32 aCheckMode, TUint32 aRequesterId)
{
    auto self = New<CVerifyCertificateReq>();
    self->iSequence = aSequence;
    self->iRequesterId = aRequesterId;
    self->iSignature = BytesL(aSignature);
    // The time goes through CappedTime here, while CVerifyOffMsgSignatureReq stores it unchanged.
    // Don't count on both requests holding equal times for the same message.
    self->iSendTime = NPayload::CappedTime(aSendTime);
    self->iCheckMode = aCheckMode;
    return self.release();
}

CVerifyCertificateCnf* CVerifyCertificateCnf::NewL(TUint32 aSequence, TUint32 aSignStatus)
{
    auto self = New<CVerifyCertificateCnf>();
    self->iSequence = aSequence;
    self->iSignStatus = aSignStatus;
    return self.release();
}

CCheckOffMsgSignatureReq* CCheckOffMsgSignatureReq::NewL(TUint32 aSequence,
                                                         const TDesC8& aSignature,
                                                         TUint32 aRequesterId)
{
    auto self = New<CCheckOffMsgSignatureReq>();
    self->iSignature = BytesL(aSignature);
    self->iSequence = aSequence;
    self->iRequesterId = aRequesterId;
    return self.release();
}

// The form without a status. It leaves iSignStatus unassigned, so a receiver has to look at iForm
// first and read the status only when it is EWithStatus.
CCheckOffMsgSignatureCnf* CCheckOffMsgSignatureCnf::NewL(TUint32 aSequence)
{
    auto self = New<CCheckOffMsgSignatureCnf>();
    self->iForm = EWithoutStatus;
    self->iSequence = aSequence;
    return self.release();
}

// The form with a status. iForm and iSignStatus belong together and are set together here.
CCheckOffMsgSignatureCnf* CCheckOffMsgSignatureCnf::NewL(TUint32 aSequence, TUint32 aSignStatus)
{
    auto self = New<CCheckOffMsgSignatureCnf>();
    self->iForm = EWithStatus;
    self->iSequence = aSequence;
    self->iSignStatus = aSignStatus;
    return self.release();
}

CCancelNexProcessigInd* CCancelNexProcessigInd::NewL(bool aStop)
{
    auto self = New<CCancelNexProcessigInd>();
    self->iStop = aStop;
    return self.release();
}

CCancelNexProcessigRsp* CCancelNexProcessigRsp::NewL(bool aStop)
{
    auto self = New<CCancelNexProcessigRsp>();
    self->iStop = aStop;
    return self.release();
}

CGetCertificateReq* CGetCertificateReq::NewL(TUint32 aSequence, TUint32 aRequesterId,
                                             const TDesC8& aPart1, const TDesC8& aPart2)
{
    auto self = New<CGetCertificateReq>();
    self->iSequence = aSequence;
    self->iRequesterId = aRequesterId;
    self->iPart1 = BytesL(aPart1);
    self->iPart2 = BytesL(aPart2);
    return self.release();
}

// iCertificate is filled even when nothing was found, then from an empty descriptor when the
// storage callback sends it. iFound tells the cases apart, not a null pointer.
CGetCertificateCnf* CGetCertificateCnf::NewL(TUint32 aSequence, TUint32 aRequesterId,
                                             bool aFound, const TDesC8& aCertificate)
{
    auto self = New<CGetCertificateCnf>();
    self->iSequence = aSequence;
    self->iRequesterId = aRequesterId;
    self->iFound = aFound;
    self->iCertificate = BytesL(aCertificate);
    return self.release();
}

CCreateAttachmentEnvelopeReq* CCreateAttachmentEnvelopeReq::NewL(CKVBase* aKeyObject,
                                                                 const TDesC8& aCertificate,
                                                                 TUint32 aSequence)
{
    auto self = New<CCreateAttachmentEnvelopeReq>();
    // The pointer is stored as it is, with no copy made and no reference added here. The request
    // and its creator therefore refer to the same key object.
    self->iKeyObject = aKeyObject;
    self->iCertificate = BytesL(aCertificate);
    self->iSequence = aSequence;
    return self.release();
}

CCreateAttachmentEnvelopeCnf* CCreateAttachmentEnvelopeCnf::NewL(const TDesC8& aKeyEnvelope,
                                                                 TUint32 aSequence)
{
    auto self = New<CCreateAttachmentEnvelopeCnf>();
    self->iKeyEnvelope = BytesL(aKeyEnvelope);
    self->iSequence = aSequence;
    return self.release();
}

// The attachment id takes the place of a sequence number. The confirmation carries one as well, so
// answers for several attachments can be matched to their requests.
CGetBlockCipherStreamReq* CGetBlockCipherStreamReq::NewL(const TDesC8& aKeyEnvelope,
                                                         TUint32 aAttachmentId)
{
    auto self = New<CGetBlockCipherStreamReq>();
    self->iKeyEnvelope = BytesL(aKeyEnvelope);
    self->iAttachmentId = aAttachmentId;
    return self.release();
}

// The confirmation holds one reference to the stream and gives it back here. Code that takes the
// stream over must set iStream to null, or the stream is released a second time.
CGetBlockCipherStreamCnf::~CGetBlockCipherStreamCnf()
{
    if (iStream != nullptr)
        iStream->Release();
}

// Takes over the caller's reference to aStream from the first line, whether the call succeeds or
// leaves. The caller must not release the stream after a failure. A null stream is accepted.
CGetBlockCipherStreamCnf* CGetBlockCipherStreamCnf::NewL(MCipherStream* aStream,
                                                         TUint32 aAttachmentId)
{
    // Owns the stream while New may still leave, because until then no payload exists whose
    // destructor could release it.
    std::unique_ptr<MCipherStream, void (*)(MCipherStream*)> held(
        aStream, [](MCipherStream* aHeld) {
            if (aHeld != nullptr)
                aHeld->Release();
        });
    auto self = New<CGetBlockCipherStreamCnf>();
    // Ownership changes hands here: the guard lets go and the payload takes the pointer on the
    // next line. Nothing that can leave may come between the two, or the stream would leak.
    held.release();
    self->iStream = aStream;
    self->iAttachmentId = aAttachmentId;
    return self.release();
}
