// OpenSSL 3 still runs an RSA key through the method it carries (the
// "foreign key" path of its legacy interface); that is the smallest way to
// keep the private operation on the card, hence the deprecated calls here.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "cardkey.h"

#include <openssl/err.h>
#include <openssl/rsa.h>

#include "cryptoapi/errors.h"
#include "kvcommon/leave.h"

namespace {

struct TCardRef
{
    std::shared_ptr<CCardLink> iCard;
    int iKey = 0;
};

int RefIndex()
{
    static const int index = RSA_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

int PrivateDecrypt(int aLength, const unsigned char* aFrom, unsigned char* aTo, RSA* aRsa,
                   int aPadding)
{
    const auto* ref = static_cast<const TCardRef*>(RSA_get_ex_data(aRsa, RefIndex()));
    // The card removes PKCS#1 v1.5 padding only.
    if (ref == nullptr || aPadding != RSA_PKCS1_PADDING || aLength <= 0 ||
        RSA_size(aRsa) > CCardLink::KMaxRsa)
        return -1;
    int length = 0;
    if (ref->iCard->Decrypt(ref->iKey, aFrom, std::size_t(aLength), aTo, length) != KErrNone ||
        length <= 0 || length > RSA_size(aRsa))
        return -1;
    return length;
}

int Finish(RSA* aRsa)
{
    // The default method's own clean-up, then the card reference.
    if (auto finish = RSA_meth_get_finish(RSA_PKCS1_OpenSSL()))
        finish(aRsa);
    delete static_cast<TCardRef*>(RSA_get_ex_data(aRsa, RefIndex()));
    RSA_set_ex_data(aRsa, RefIndex(), nullptr);
    return 1;
}

// One method for every card key, made once and freed when the module is
// unloaded (its keys are gone by then).
class TMethod
{
public:
    TMethod() : iMethod(RSA_meth_dup(RSA_PKCS1_OpenSSL()))
    {
        if (iMethod != nullptr && (RSA_meth_set1_name(iMethod, "card") != 1 ||
                                   RSA_meth_set_priv_dec(iMethod, PrivateDecrypt) != 1 ||
                                   RSA_meth_set_finish(iMethod, Finish) != 1)) {
            RSA_meth_free(iMethod);
            iMethod = nullptr;
        }
    }
    ~TMethod() { RSA_meth_free(iMethod); }
    TMethod(const TMethod&) = delete;
    TMethod& operator=(const TMethod&) = delete;

    RSA_METHOD* iMethod;
};

const RSA_METHOD* Method()
{
    static const TMethod method;
    return method.iMethod;
}

struct TRsaFree
{
    void operator()(RSA* aRsa) const noexcept { RSA_free(aRsa); }
};

} // namespace

namespace CardKey {

TPkey NewL(std::shared_ptr<CCardLink> aCard, int aKey, X509* aCert)
{
    const RSA* source = aCert != nullptr ? EVP_PKEY_get0_RSA(X509_get0_pubkey(aCert)) : nullptr;
    if (source == nullptr || Method() == nullptr || RefIndex() < 0) {
        ERR_clear_error();
        User::Leave(KErrCryptoLibrary);
    }
    std::unique_ptr<RSA, TRsaFree> rsa(RSA_new());
    auto ref = std::make_unique<TCardRef>(TCardRef{std::move(aCard), aKey});
    BIGNUM* n = BN_dup(RSA_get0_n(source));
    BIGNUM* e = BN_dup(RSA_get0_e(source));
    if (!rsa || n == nullptr || e == nullptr || RSA_set0_key(rsa.get(), n, e, nullptr) != 1) {
        BN_free(n);
        BN_free(e);
        ERR_clear_error();
        throw std::bad_alloc();
    }
    // The method's finish frees the reference from here on.
    if (RSA_set_method(rsa.get(), Method()) != 1 ||
        RSA_set_ex_data(rsa.get(), RefIndex(), ref.get()) != 1) {
        ERR_clear_error();
        throw std::bad_alloc();
    }
    ref.release();
    TPkey key(EVP_PKEY_new());
    if (!key || EVP_PKEY_assign_RSA(key.get(), rsa.get()) != 1) {
        ERR_clear_error();
        throw std::bad_alloc();
    }
    rsa.release();
    return key;
}

} // namespace CardKey
