/*
 * Gathers recipient certificates and seals the content for all of them in one envelope. A
 * certificate that cannot be read or cannot receive is refused and leaves the list unchanged.
 */
#include "envelopebuilder.h"

#include "common/cms.h"
#include "cryptoapi/errors.h"
#include "cryptoapi/securityerrors.h"
#include "kvcommon/errors.h"

TInt CEnvelopeBuilder::AddRecipientL(const CBaseCertificate& aCertificate)
{
    TX509 cert = Cms::X509Of(aCertificate);
    if (!cert)
        return KErrSecurityMalformed;
    if (!Cms::CanReceive(cert.get()))
        return KErrCryptoNotSupported;
    iRecipients.push_back(std::move(cert));
    return KErrNone;
}

CKVString* CEnvelopeBuilder::FinishL(TInt* aError)
{
    TInt error = KErrNone;
    CKVString* result = nullptr;
    // The own certificate is only a fallback: once another recipient was added, it gets no access
    // through this envelope.
    if (iRecipients.empty() && iOwn)
        iRecipients.push_back(std::move(iOwn));
    if (iRecipients.empty()) {
        error = KErrSecurityState;
    } else {
        const TBytes envelope = Cms::SealL(iContent.data(), iContent.size(), iRecipients);
        result = CBufData::NewFromDataL(envelope.data(), TInt(envelope.size()));
    }
    if (aError != nullptr)
        *aError = error;
    return result;
}
