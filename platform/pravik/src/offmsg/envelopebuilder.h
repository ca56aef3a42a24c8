// Collects the recipients of one content and seals it for them.
#pragma once

#include <vector>

#include "common/ossl.h"
#include "cryptoapi/envelopebuilder.h"

class CEnvelopeBuilder final : public MEnvelopeBuilder
{
public:
    // aOwn (may be null) receives the envelope when nobody else is added.
    CEnvelopeBuilder(const TUint8* aContent, std::size_t aLength, TX509 aOwn)
        : iContent(aContent, aLength), iOwn(std::move(aOwn))
    {
    }

    TInt AddRecipientL(const CBaseCertificate& aCertificate) override;
    CKVString* FinishL(TInt* aError) override;
    void Cleanup() override { iContent.Wipe(); }

private:
    TSecret iContent;
    TX509 iOwn;
    std::vector<TX509> iRecipients;
};
