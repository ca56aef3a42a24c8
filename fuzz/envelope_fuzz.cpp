// Fuzz target for what a sender controls in an offline message: the CMS
// envelope the token opens and the signature the message carries. Each
// input goes to both; nothing may crash, leak or read out of bounds, and a
// foreign envelope never opens.
#include <openssl/x509.h>

#include <cstdint>
#include <cstdlib>

#include "common/cms.h"
#include "esign/esignature.h"
#include "kvcommon/kvstring.h"
#include "kvcommon/leave.h"

namespace {

// A key and certificate of this run, so no seed is ever addressed to it.
struct TRecipient
{
    TRecipient()
    {
        iKey.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
        X509* cert = X509_new();
        iCert.reset(cert);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), 0);
        X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
        X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>("fuzz"), -1, -1, 0);
        X509_set_issuer_name(cert, X509_get_subject_name(cert));
        X509_set_pubkey(cert, iKey.get());
        if (!iKey || X509_sign(cert, iKey.get(), EVP_sha256()) <= 0)
            std::abort();
    }

    TPkey iKey;
    TX509 iCert;
};

void Release(CKVString* aString)
{
    if (aString != nullptr)
        aString->Release();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize)
{
    static const TRecipient recipient;
    TrapLeave([&] {
        TSecret content;
        if (Cms::OpenL(aData, aSize, recipient.iKey.get(), recipient.iCert.get(), content) == 0)
            std::abort();
    });
    TrapLeave([&] {
        THeldPtr<CESignature> signature(static_cast<CESignature*>(CESignature::NewL(nullptr)));
        THeldPtr<CBufData> buffer(CBufData::NewFromDataL(aData, TInt(aSize)));
        if (signature->DecodeL(*buffer) != 0)
            return;
        Release(signature->SignedContentL(0));
        Release(signature->SignerIdPart1L(0));
        TInt error = 0;
        Release(signature->SignerIdPart2L(&error));
        signature->Verify(recipient.iCert.get());
    });
    return 0;
}
