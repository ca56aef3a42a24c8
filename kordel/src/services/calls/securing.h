// The services of a running session that do their work at once: the
// server's securing request 'PT19', which feeds a member's key material to
// the session crypto object and answers with this member's, and the client's
// session data 'PT10'.
#pragma once

#include "kordel/contactitem.h"
#include "kordel/guid.h"
#include "kordel/mngservice.h"
#include "kordel/payloadbase.h"
#include "services/calls/callutil.h"

class CSipPttSecuringReq;
class MSessionCrypto;
class CAppExSendDataMtSInd;
class CSessionCtrlObject;

class CPttSecuringReqService final : public CInstantCallService
{
public:
    enum TKind : TUint32
    {
        EMemberBlock = 1,
        ESecondBlock = 2,
    };
    static constexpr TInt32 KRingingBit = 0x04;
    static constexpr TInt32 KSecuredBit = 0x08;

    static CPttSecuringReqService* NewL(CPttManager& aManager, TInt aTimeout,
                                        const TContactItemBase& aPeer,
                                        const CSipPttSecuringReq& aRequest);

    TInt StartL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TBool MayRun() override;
    void* GetIdAccessor(TInt aKind) override { return iGetSessionId.For(aKind); }

private:
    explicit CPttSecuringReqService(CPttManager& aManager, TInt aTimeout) noexcept;
    void SecureFirstKindL();
    void SecureSecondKindL();
    // The peer's key block taken and the peer a member; false otherwise.
    TBool TakePeerBlockL(MSessionCrypto& aCrypto);

    TContactItemBase iPeer;
    TGuid iSession;
    TGuidAccessor iGetSessionId{iSession};
    TUint32 iKind = 0;
    TOwnedBytes iFirst;
    TOwnedBytes iSecond;
    TOwnedText iText;
    TUint32 iTrailing = 0;
};

class CSendDataIndMtSService final : public CInstantCallService
{
public:
    static CSendDataIndMtSService* NewL(CPttManager& aManager, TInt aTimeout,
                                        const CAppExSendDataMtSInd& aRequest);
    ~CSendDataIndMtSService() override;

    TInt StartL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    void* GetIdAccessor(TInt aKind) override { return iGetSessionId.For(aKind); }

private:
    explicit CSendDataIndMtSService(CPttManager& aManager, TInt aTimeout) noexcept;

    TGuid iSession;
    TGuidAccessor iGetSessionId{iSession};
    CAppExSendDataMtSInd* iRequest = nullptr;
};
