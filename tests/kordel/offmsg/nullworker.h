// A crypto worker that takes every request and answers none, for tests of
// the holder and the manager that do not reach the worker thread.
#pragma once

#include "kordel/kvcalculatesite.h"

namespace boxtest {

class CNullCryptoWorker : public MCryptoWorker
{
public:
    TInt EncryptOffMsgL(TUint32, TBool, const TDesC8&, const TDesC8&,
                        const RPointerArray<CAttachmentBase>&) override
    {
        return 0;
    }
    TInt DecryptOffMsgL(TUint32, TBool, const TDesC8&) override { return 0; }
    TInt VerifyOffMsgSignatureL(TUint32, const STimeData&, const TDesC8&, TUint32) override
    {
        return 0;
    }
    TInt VerifyCertificateL(TUint32, const TDesC8&, const STimeData&, TUint32, TUint32) override
    {
        return 0;
    }
    TInt CheckOffMsgSignatureL(TUint32, const TDesC8&, TUint32) override { return 0; }
    TInt CancelNextProcessingL(TBool) override { return 0; }
    TInt GetCertificateL(TUint32, TUint32, const TDesC8&, const TDesC8&) override { return 0; }
    TInt CreateAttachmentEnvelopeL(CKVBase*, const TDesC8&, TUint32) override { return 0; }
    TInt GetBlockCipherStreamL(const TDesC8&, TUint32) override { return 0; }
};

} // namespace boxtest
