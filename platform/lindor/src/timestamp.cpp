// The time-stamp response decoder over OpenSSL: takes a time-stamp answer
// apart, checks it against the request it answers and verifies its token.
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>

#include <memory>

#include "cryptoapi/errors.h"
#include "cryptoapi/timestamp.h"
#include "kvcommon/errors.h"
#include "kvcommon/leave.h"
#include "names.h"
#include "objects.h"

namespace {

// One deleter serves each OpenSSL type owned here, as overload resolution picks the matching free
// function. Holding a further type in TSslPtr needs an overload for it first.
struct TFreeOpenSsl
{
    void operator()(TS_RESP* aResponse) const noexcept { TS_RESP_free(aResponse); }
    void operator()(TS_REQ* aRequest) const noexcept { TS_REQ_free(aRequest); }
    void operator()(TS_VERIFY_CTX* aContext) const noexcept { TS_VERIFY_CTX_free(aContext); }
    void operator()(X509* aCertificate) const noexcept { X509_free(aCertificate); }
    void operator()(X509_STORE* aStore) const noexcept { X509_STORE_free(aStore); }
};
template <typename T>
using TSslPtr = std::unique_ptr<T, TFreeOpenSsl>;

// Status values of a granted answer.
constexpr long KStatusGranted = 0;
constexpr long KStatusGrantedWithMods = 1;

// Leaves instead of returning null, so the caller can use the context without a test.
TSslPtr<TS_VERIFY_CTX> NewVerifyContextL()
{
    TSslPtr<TS_VERIFY_CTX> context(TS_VERIFY_CTX_new());
    if (!context)
        User::LeaveNoMemory();
    return context;
}

// Holds one request and one decoded answer. iResponse is set only after DecodeL has accepted an
// answer in full, so VerifyChainL and TokenL test that pointer alone. The order is SetRequestL,
// DecodeL, then VerifyChainL or TokenL; TokenL does not ask whether VerifyChainL was called.
class CTimeStampResponse final : public CBaseTimeStampResponse
{
public:
    explicit CTimeStampResponse(MCryptoHost* aHost) noexcept : CBaseTimeStampResponse(aHost)
    {
        SetType(ECryptoTypeTimeStampResponse);
    }
    // The object deletes itself, so it must come from new and not be touched after this call.
    void Release() override { delete this; }

    void SetRequestL(const TUint8* aRequest, TInt aLength) override;
    TInt DecodeL(const CKVString& aResponse) override;
    TInt VerifyChainL(const TUint8* aTrusted, TInt aLength) override;
    CKVString* TokenL(TInt* aError) const override;

private:
    TInt MatchesRequestL(TS_RESP* aResponse) const;

    // Null until a SetRequestL succeeds; a later one that fails leaves the earlier request here.
    TSslPtr<TS_REQ> iRequest;
    TSslPtr<TS_RESP> iResponse;
};

void CTimeStampResponse::SetRequestL(const TUint8* aRequest, TInt aLength)
{
    // An answer kept from before matched the old request, not this one.
    iResponse.reset();
    if (aRequest == nullptr || aLength <= 0)
        User::Leave(KErrTimeStampMalformed);
    const unsigned char* p = aRequest;
    TSslPtr<TS_REQ> request(d2i_TS_REQ(nullptr, &p, aLength));
    // d2i_TS_REQ moves p past the bytes it read, so p must end exactly at the buffer's end. A
    // 60-byte request in a 64-byte buffer stops at 60 and is refused for its trailing bytes.
    if (!request || p != aRequest + aLength)
        User::Leave(KErrTimeStampMalformed);
    iRequest = std::move(request);
}

// With no request set there is nothing to compare and the answer passes this step.
TInt CTimeStampResponse::MatchesRequestL(TS_RESP* aResponse) const
{
    if (!iRequest)
        return KErrNone;
    // Version, message imprint, nonce and policy of the request; the
    // signature is checked apart, as it needs no trust here.
    TS_VERIFY_CTX* raw = TS_REQ_to_TS_VERIFY_CTX(iRequest.get(), nullptr);
    if (raw == nullptr)
        User::LeaveNoMemory();
    // The context has its own copies of the request's values, so freeing it leaves iRequest fit
    // for the next answer.
    TSslPtr<TS_VERIFY_CTX> context(raw);
    return TS_RESP_verify_response(context.get(), aResponse) == 1 ? KErrNone
                                                                  : KErrTimeStampMismatch;
}

TInt CTimeStampResponse::DecodeL(const CKVString& aResponse)
{
    // A failed decode must not leave the previous answer to the getters.
    iResponse.reset();
    const unsigned char* p = aResponse.Ptr();
    TSslPtr<TS_RESP> response(d2i_TS_RESP(nullptr, &p, aResponse.Length()));
    if (!response || p != aResponse.Ptr() + aResponse.Length())
        return KErrTimeStampMalformed;
    // Read before the token, because a refused answer carries none and would otherwise be reported
    // as malformed. Status 1 goes on, status 2 gives KErrTimeStampRejected.
    const long status =
        ASN1_INTEGER_get(TS_STATUS_INFO_get0_status(TS_RESP_get_status_info(response.get())));
    if (status != KStatusGranted && status != KStatusGrantedWithMods)
        return KErrTimeStampRejected;
    // The token still belongs to the response and must not be freed on its own.
    PKCS7* token = TS_RESP_get_token(response.get());
    if (token == nullptr || TS_RESP_get_tst_info(response.get()) == nullptr)
        return KErrTimeStampMalformed;
    if (const TInt match = MatchesRequestL(response.get()); match != KErrNone)
        return match;
    // The signature against the signer certificate the token carries; the
    // chain is the caller's to check with VerifyChainL.
    if (PKCS7_verify(token, nullptr, nullptr, nullptr, nullptr, PKCS7_NOVERIFY) != 1)
        return KErrTimeStampUntrusted;
    // Stored last, so a return at an earlier check leaves iResponse empty.
    iResponse = std::move(response);
    return KErrNone;
}

// aTrusted is exactly one DER certificate, which becomes the only entry of the trust store.
TInt CTimeStampResponse::VerifyChainL(const TUint8* aTrusted, TInt aLength)
{
    if (!iResponse)
        return KErrCryptoNotInitialised;
    if (aTrusted == nullptr || aLength <= 0)
        return KErrCryptoArgument;
    const unsigned char* p = aTrusted;
    TSslPtr<X509> trusted(d2i_X509(nullptr, &p, aLength));
    if (!trusted || p != aTrusted + aLength)
        return KErrCryptoArgument;
    // The store takes its own reference to the certificate, so trusted still frees its own.
    TSslPtr<X509_STORE> store(X509_STORE_new());
    if (!store || X509_STORE_add_cert(store.get(), trusted.get()) != 1)
        User::LeaveNoMemory();
    TSslPtr<TS_VERIFY_CTX> context = NewVerifyContextL();
    // Only the signature and its chain are checked here; DecodeL has already compared the answer
    // with the request.
    TS_VERIFY_CTX_set_flags(context.get(), TS_VFY_SIGNATURE);
    // The context frees the store from here on, hence release(); keeping it in the smart pointer
    // as well would free it twice.
    TS_VERIFY_CTX_set_store(context.get(), store.release());
    return TS_RESP_verify_token(context.get(), TS_RESP_get_token(iResponse.get())) == 1
               ? KErrNone
               : KErrTimeStampUntrusted;
}

// aError must not be null, as it is written without a test. The result is a new object holding a
// copy of the DER bytes.
CKVString* CTimeStampResponse::TokenL(TInt* aError) const
{
    if (!iResponse) {
        *aError = KErrCryptoNotInitialised;
        return nullptr;
    }
    PKCS7* token = TS_RESP_get_token(iResponse.get());
    // A null pointer makes i2d_PKCS7 allocate the buffer itself, which is why held gives it back
    // with OPENSSL_free.
    unsigned char* der = nullptr;
    const int length = i2d_PKCS7(token, &der);
    if (length <= 0)
        User::LeaveNoMemory();
    std::unique_ptr<unsigned char, void (*)(unsigned char*)> held(
        der, [](unsigned char* aDer) { OPENSSL_free(aDer); });
    CKVString* result = CBufData::NewFromDataL(der, length);
    *aError = KErrNone;
    return result;
}

} // namespace

CBaseCryptoObject* NewTimeStampResponseL(MCryptoHost* aHost)
{
    return NamedL(new CTimeStampResponse(aHost), KNameTimeStampResponse,
                  sizeof(KNameTimeStampResponse));
}
