/*
 * Assembles a PKCS #10 certification request whose signature is made elsewhere. SetContentL fills
 * in subject, key and algorithm; ToBeSignedL gives out the part to sign; SetSignatureL stores the
 * signature; EncodeL writes the finished request. iHasContent and iSigned enforce that order, and
 * setting new content withdraws the old signature.
 */
#include "certrequest.h"

#include <openssl/err.h>

#include "certparts.h"
#include "common/names.h"
#include "common/released.h"
#include "cryptoapi/errors.h"
#include "cryptoapi/securityerrors.h"
#include "kvcommon/leave.h"

namespace {

constexpr TInt KVersion1 = 1;

// Runs the encoder twice, first with null to measure and then to fill a buffer of that size, so
// aEncode must give the same length both times. The error is reported through aError only when the
// caller passed one.
template <typename F>
CKVString* DerL(F aEncode, TInt* aError)
{
    const int length = aEncode(nullptr);
    if (length <= 0) {
        ERR_clear_error();
        if (aError != nullptr)
            *aError = KErrCryptoLibrary;
        return nullptr;
    }
    CBufData* out = CBufData::NewL(length);
    TUint8* p = out->Ptr();
    aEncode(&p);
    if (aError != nullptr)
        *aError = KErrNone;
    return out;
}

} // namespace

CBaseCryptoObject* CCertRequest::NewL(MCryptoHost* aHost)
{
    THeldPtr<CCertRequest> self(new CCertRequest(aHost));
    self->SetType(ECryptoTypeCertRequest);
    // The request exists from the start, so iRequest is not null; iHasContent tells an empty one
    // from one that was filled.
    self->iRequest = X509_REQ_new();
    if (self->iRequest == nullptr)
        throw std::bad_alloc();
    return NamedL(self.release(), KNameCertRequest, sizeof KNameCertRequest);
}

void CCertRequest::Release()
{
    delete this;
}

CCertRequest::~CCertRequest()
{
    X509_REQ_free(iRequest);
}

TInt CCertRequest::SetContentL(MDistinguishedName* aSubject, MPublicKeyInfo* aKey,
                               MAlgorithmIdentifier* aSignatureAlgorithm, TInt aVersion)
{
    // All three parts are taken over and released on return, even when refused, so a caller must
    // not use them afterwards.
    TReleased<MDistinguishedName> subjectHeld(aSubject);
    TReleased<MPublicKeyInfo> keyHeld(aKey);
    TReleased<MAlgorithmIdentifier> algorithmHeld(aSignatureAlgorithm);
    auto* subject = dynamic_cast<CDistinguishedName*>(aSubject);
    auto* key = dynamic_cast<CPublicKeyInfo*>(aKey);
    auto* algorithm = dynamic_cast<CAlgorithmIdentifier*>(aSignatureAlgorithm);
    if (subject == nullptr || key == nullptr || key->Key() == nullptr || algorithm == nullptr ||
        algorithm->Algorithm() == nullptr || aVersion != KVersion1)
        return KErrCryptoArgument;
    X509_REQ* request = X509_REQ_new();
    X509_ALGOR* signatureAlgorithm = X509_ALGOR_dup(algorithm->Algorithm());
    // Version 1 is encoded as the number 0, hence the 0 here against KVersion1 above. The setters
    // keep their own copies or references, which matters because the parts are released on return.
    const bool ok = request != nullptr && signatureAlgorithm != nullptr &&
                    X509_REQ_set_version(request, 0) == 1 &&
                    X509_REQ_set_subject_name(request, subject->Name()) == 1 &&
                    X509_REQ_set_pubkey(request, key->Key()) == 1 &&
                    X509_REQ_set1_signature_algo(request, signatureAlgorithm) == 1;
    X509_ALGOR_free(signatureAlgorithm);
    if (!ok) {
        X509_REQ_free(request);
        ERR_clear_error();
        throw std::bad_alloc();
    }
    // The old request is dropped only after the new one is complete, so a failure above leaves it
    // usable.
    X509_REQ_free(iRequest);
    iRequest = request;
    iHasContent = true;
    // A signature made over the previous content does not fit the new one, so EncodeL must refuse
    // until SetSignatureL is called again.
    iSigned = false;
    return KErrNone;
}

CKVString* CCertRequest::ToBeSignedL(TInt* aError)
{
    if (!iHasContent) {
        if (aError != nullptr)
            *aError = KErrCryptoNotInitialised;
        return nullptr;
    }
    // The re-encoding call discards any cached encoding, so the bytes reflect the fields as they
    // now stand.
    return DerL([this](TUint8** aOut) { return i2d_re_X509_REQ_tbs(iRequest, aOut); }, aError);
}

void CCertRequest::SetSignatureL(const TUint8* aSignature, TInt aLength)
{
    if (!iHasContent)
        User::Leave(KErrCryptoNotInitialised);
    if (aSignature == nullptr || aLength <= 0)
        User::Leave(KErrCryptoArgument);
    // Left to itself the encoder treats trailing zero bits as unused: a signature ending in 0x80
    // would be written with 7 unused bits. The flag set below fixes the count at 0.
    ASN1_BIT_STRING* signature = ASN1_BIT_STRING_new();
    if (signature == nullptr || ASN1_BIT_STRING_set(signature, const_cast<TUint8*>(aSignature),
                                                    aLength) != 1) {
        ASN1_BIT_STRING_free(signature);
        throw std::bad_alloc();
    }
    // Whole bytes: no unused bits, as a signature is encoded.
    signature->flags = (signature->flags & ~long(0x07)) | ASN1_STRING_FLAG_BITS_LEFT;
    // The request takes over the bit string and frees an earlier one, so it must not be freed
    // here.
    X509_REQ_set0_signature(iRequest, signature);
    iSigned = true;
}

CKVString* CCertRequest::EncodeL(TInt* aError)
{
    // iSigned implies content, since SetSignatureL leaves without it.
    if (!iSigned) {
        if (aError != nullptr)
            *aError = KErrCryptoNotInitialised;
        return nullptr;
    }
    return DerL([this](TUint8** aOut) { return i2d_X509_REQ(iRequest, aOut); }, aError);
}
