// Payloads that the manager and its companions post to the manager itself,
// and the requests and answers of the crypto worker (each answer id is the
// request id plus one).
#pragma once

#include "kordel/attachmentbase.h"
#include "kordel/payloadbase.h"

class CKVBase;
class MCipherStream;

// ---- Manager-internal ----

class CBootKordelInd final : public CBase
{
public:
    static CBootKordelInd* NewL() { return new CBootKordelInd; }
};

class CPttResetInd final : public CBase
{
public:
    enum TKind : TUint32
    {
        EResetConnection = 1,
        EResetAll = 2,
        // Handled as EResetConnection.
        EResetConnectionToo = 3,
    };
    // Note the order: the arguments are stored in reverse.
    static CPttResetInd* NewL(TUint32 aKind, bool aRestartKeeper);
    // With a connection reset: restart the keep-alive service afterwards.
    bool iRestartKeeper = false;
    TUint32 iKind = 0;
};

class CPttResetRsp final : public CBase
{
public:
    static CPttResetRsp* NewL() { return new CPttResetRsp; }
};

class CPttCardStateInd final : public CBase
{
public:
    static CPttCardStateInd* NewL(TUint32 aCardState);
    TUint32 iCardState = 0;
};

class CSendUnsendOffMsgInd final : public CBase
{
public:
    static CSendUnsendOffMsgInd* NewL() { return new CSendUnsendOffMsgInd; }
};

class CSendUnsendSetAsReadInd final : public CBase
{
public:
    static CSendUnsendSetAsReadInd* NewL() { return new CSendUnsendSetAsReadInd; }
};

class CInitOffMsgSecurityInd final : public CBase
{
public:
    static CInitOffMsgSecurityInd* NewL(TUint32 aValueA, TUint32 aValueB, const TDesC16& aText);
    TUint32 iValueA = 0;
    TUint32 iValueB = 0;
    TOwnedText iText;
};

// The layout of the client's fetch answer.
class CGetOffMsgReq final : public COffMsgFetchPayload
{
public:
    static CGetOffMsgReq* NewL(TUint32 aValueA, TUint32 aValueB, TUint32 aValueC, bool aFlag)
    {
        return NewFetchL<CGetOffMsgReq>(aValueA, aValueB, aValueC, aFlag);
    }
};

class CSetPwdTokenInd final : public CBase
{
public:
    static CSetPwdTokenInd* NewL(bool aFlag, TUint32 aValueA, TUint32 aValueB);
    bool iFlag = false;
    TUint32 iValueA = 0;
    TUint32 iValueB = 0;
};

class CSetCardPinInd final : public CBase
{
public:
    static CSetCardPinInd* NewL(TUint32 aValue, bool aFlag);
    TUint32 iValue = 0;
    bool iFlag = false;
};

class CLoginProcessSendDataInd final : public CBase
{
public:
    // A copy of aLength bytes at aData; none for a null pointer or a length
    // of 0 or less.
    static CLoginProcessSendDataInd* NewL(const TUint8* aData, TInt aLength);
    TOwnedBytes iData;
};

class CLoginSelectedMethodInd final : public CBase
{
public:
    // The text stays null.
    static CLoginSelectedMethodInd* NewL(TUint32 aMethod, const TDesC8& aBytes);
    static CLoginSelectedMethodInd* NewL(TUint32 aMethod, const TDesC8& aBytes,
                                         const TDesC16& aText);
    TUint32 iMethod = 0;
    TOwnedBytes iBytes;
    TOwnedText iText;
};

class CLoginFinishInd final : public CBase
{
public:
    static CLoginFinishInd* NewL(TUint32 aValueA, TUint32 aValueB);
    TUint32 iValueA = 0;
    TUint32 iValueB = 0;
};

class CAttachmentEnvelopeCreatedInd final : public CBase
{
public:
    static CAttachmentEnvelopeCreatedInd* NewL(TUint32 aAttachmentId);
    TUint32 iAttachmentId = 0;
};

class CDownloadAttachmentReq final : public CBase
{
public:
    static CDownloadAttachmentReq* NewL(TUint32 aValueA, TUint32 aValueB, TUint32 aValueC);
    TUint32 iValueA = 0;
    TUint32 iValueB = 0;
    TUint32 iValueC = 0;
};

// ---- Crypto worker ----

class CEncryptOffMsgReq final : public CBase
{
public:
    // Each record becomes a new one made from its id, name, size and key
    // data; a record without a name or key data gets empty ones.
    static CEncryptOffMsgReq* NewL(TUint32 aSequence, bool aSign, const TDesC8& aCertificate,
                                   const TDesC8& aText,
                                   const RPointerArray<CAttachmentBase>& aAttachments);
    TUint32 iSequence = 0;
    bool iSign = false;
    TOwnedBytes iCertificate;
    TOwnedBytes iText;
    ROwnedArray<CAttachmentBase> iAttachments;
};

class CEncryptOffMsgCnf final : public CBase
{
public:
    static CEncryptOffMsgCnf* NewL(TUint32 aSequence, const TDesC8& aBytes, TUint32 aResult);
    TUint32 iSequence = 0;
    TOwnedBytes iBytes;
    TUint32 iResult = 0;
};

class CDecryptOffMsgReq final : public CBase
{
public:
    static CDecryptOffMsgReq* NewL(TUint32 aSequence, bool aFlag, const TDesC8& aEnvelope);
    TUint32 iSequence = 0;
    bool iFlag = false;
    TOwnedBytes iEnvelope;
};

class CDecryptOffMsgCnf final : public CBase
{
public:
    // Each record is copied whole (AllocL).
    static CDecryptOffMsgCnf* NewL(TUint32 aSequence, TUint32 aResult, bool aSigned,
                                   const TDesC8& aText, const TDesC8& aSignature,
                                   const RPointerArray<CAttachmentBase>& aAttachments);
    TUint32 iSequence = 0;
    TUint32 iResult = 0;
    bool iSigned = false;
    TOwnedBytes iText;
    TOwnedBytes iSignature;
    ROwnedArray<CAttachmentBase> iAttachments;
};

class CVerifyOffMsgSignatureReq final : public CBase
{
public:
    // Note the order of the fields; the send time is kept as is, uncapped.
    static CVerifyOffMsgSignatureReq* NewL(TUint32 aSequence, const STimeData& aSendTime,
                                           const TDesC8& aSignature, TUint32 aRequesterId);
    TUint32 iSequence = 0;
    TUint32 iRequesterId = 0;
    TOwnedBytes iSignature;
    STimeData iSendTime;
};

class CVerifyOffMsgSignatureCnf final : public CBase
{
public:
    static CVerifyOffMsgSignatureCnf* NewL(TUint32 aSequence, bool aFound, const TDesC8& aPart1,
                                           const TDesC8& aPart2);
    TUint32 iSequence = 0;
    bool iFound = false;
    TOwnedBytes iPart1;
    TOwnedBytes iPart2;
};

class CVerifyCertificateReq final : public CBase
{
public:
    // Note the order of the fields; the send time is stored capped.
    static CVerifyCertificateReq* NewL(TUint32 aSequence, const TDesC8& aSignature,
                                       const STimeData& aSendTime, TUint32 aCheckMode,
                                       TUint32 aRequesterId);
    TUint32 iSequence = 0;
    TUint32 iRequesterId = 0;
    TOwnedBytes iSignature;
    STimeData iSendTime;
    TUint32 iCheckMode = 0;
};

class CVerifyCertificateCnf final : public CBase
{
public:
    static CVerifyCertificateCnf* NewL(TUint32 aSequence, TUint32 aSignStatus);
    TUint32 iSequence = 0;
    TUint32 iSignStatus = 0;
};

class CCheckOffMsgSignatureReq final : public CBase
{
public:
    // Note the order: the signature is the second argument but the first field.
    static CCheckOffMsgSignatureReq* NewL(TUint32 aSequence, const TDesC8& aSignature,
                                          TUint32 aRequesterId);
    TOwnedBytes iSignature;
    TUint32 iSequence = 0;
    TUint32 iRequesterId = 0;
};

class CCheckOffMsgSignatureCnf final : public CBase
{
public:
    enum TForm : TUint32
    {
        EWithStatus = 0,
        EWithoutStatus = 1,
    };
    // Form 1: no sign status.
    static CCheckOffMsgSignatureCnf* NewL(TUint32 aSequence);
    // Form 0, with the sign status.
    static CCheckOffMsgSignatureCnf* NewL(TUint32 aSequence, TUint32 aSignStatus);
    TUint32 iForm = 0;
    TUint32 iSequence = 0;
    TUint32 iSignStatus = 0;
};

class CCancelNexProcessigInd final : public CBase
{
public:
    // Sets or clears the worker's stop flag.
    static CCancelNexProcessigInd* NewL(bool aStop);
    bool iStop = false;
};

class CCancelNexProcessigRsp final : public CBase
{
public:
    static CCancelNexProcessigRsp* NewL(bool aStop);
    bool iStop = false;
};

class CGetCertificateReq final : public CBase
{
public:
    static CGetCertificateReq* NewL(TUint32 aSequence, TUint32 aRequesterId,
                                    const TDesC8& aPart1, const TDesC8& aPart2);
    TUint32 iSequence = 0;
    TUint32 iRequesterId = 0;
    TOwnedBytes iPart1;
    TOwnedBytes iPart2;
};

class CGetCertificateCnf final : public CBase
{
public:
    static CGetCertificateCnf* NewL(TUint32 aSequence, TUint32 aRequesterId, bool aFound,
                                    const TDesC8& aCertificate);
    TUint32 iSequence = 0;
    TUint32 iRequesterId = 0;
    bool iFound = false;
    TOwnedBytes iCertificate;
};

class CCreateAttachmentEnvelopeReq final : public CBase
{
public:
    // aKeyObject stays with the caller.
    static CCreateAttachmentEnvelopeReq* NewL(CKVBase* aKeyObject, const TDesC8& aCertificate,
                                              TUint32 aSequence);
    CKVBase* iKeyObject = nullptr;
    TOwnedBytes iCertificate;
    TUint32 iSequence = 0;
};

class CCreateAttachmentEnvelopeCnf final : public CBase
{
public:
    static CCreateAttachmentEnvelopeCnf* NewL(const TDesC8& aKeyEnvelope, TUint32 aSequence);
    TOwnedBytes iKeyEnvelope;
    TUint32 iSequence = 0;
};

class CGetBlockCipherStreamReq final : public CBase
{
public:
    static CGetBlockCipherStreamReq* NewL(const TDesC8& aKeyEnvelope, TUint32 aAttachmentId);
    TOwnedBytes iKeyEnvelope;
    TUint32 iAttachmentId = 0;
};

class CGetBlockCipherStreamCnf final : public CBase
{
public:
    // Takes aStream over (null on failure), also when it leaves; a receiver
    // that keeps the stream takes it out. An answer dropped unread releases
    // it.
    static CGetBlockCipherStreamCnf* NewL(MCipherStream* aStream, TUint32 aAttachmentId);
    ~CGetBlockCipherStreamCnf() override;
    MCipherStream* iStream = nullptr;
    TUint32 iAttachmentId = 0;
};
