/*
 * Holds one shared connection to the card's applet and turns its status words into the module's
 * error codes. OpenL hands out the live link or connects a new one; the other methods send their
 * commands under iLock and pass each status through Result, which also notes a lost connection.
 * Arguments are checked before the lock is taken and certificates are parsed after it is dropped,
 * so the lock covers little more than the card's own work. Nothing resets iBroken, so a holder of
 * a broken link must call OpenL again to get a working one.
 */
#include "cardlink.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>

#include <cstring>

#include "cardeno/errors.h"
#include "cryptoapi/securityerrors.h"
#include "kvcommon/errors.h"
#include "kvcommon/leave.h"

namespace {

// Object sizes travel in two bytes.
constexpr int KMaxObject = 0xFFFF;

// Guards gShared and is held while connecting, so two threads calling OpenL together end up with
// one link. The pointer is weak, so the connection closes when its last holder lets go.
std::mutex gOpenLock;
std::weak_ptr<CCardLink> gShared;

// PC/SC errors carry 0x8010 in their upper half, such as 0x80100069 for a removed card. A card
// word such as 0x6982 has zeros there and does not match.
bool IsTransportFailure(int aStatus)
{
    return (TUint32(aStatus) & 0xFFFF0000u) == 0x80100000u;
}

} // namespace

std::shared_ptr<CCardLink> CCardLink::OpenL()
{
    const std::lock_guard lock(gOpenLock);
    if (std::shared_ptr<CCardLink> link = gShared.lock()) {
        // The order is gOpenLock, then iLock; the other methods take iLock alone, so the two
        // cannot deadlock. Declared after link, this guard unlocks before link, perhaps the last
        // reference, is dropped.
        const std::lock_guard linkLock(link->iLock);
        if (!link->iBroken)
            return link;
    }
    std::shared_ptr<CCardLink> link(new CCardLink);
    const TInt connected = TrapLeave([&] { link->iToken.reset(CZebAppletSync::NewL()); });
    if (connected == KErrNoMemory)
        User::LeaveNoMemory();
    // No PC/SC, no reader, no card, or not the applet.
    if (connected != KErrNone)
        return nullptr;
    // Set only once the applet has answered, so a failed attempt is not remembered and the next
    // call tries again.
    gShared = link;
    return link;
}

CCardLink::~CCardLink() = default;

// May write iBroken, so callers hold iLock.
TInt CCardLink::Result(int aStatus)
{
    // The exact words come before the mask below: 0x63C0 would also match it and read as a wrong
    // PIN with tries left, though its last digit says none remain.
    switch (aStatus) {
    case Cardeno::KStatusOk:
        return KErrNone;
    case 0x63C0:
    case 0x6983:
        return KErrSecurityLocked;
    case 0x6982:
        return KErrSecurityState;
    default:
        break;
    }
    // The last digit counts the tries left: 0x63C2 & 0xFFF0 is 0x63C0, a wrong PIN with two tries
    // to go. The count itself is not passed on.
    if ((aStatus & 0xFFF0) == 0x63C0)
        return KErrSecurityWrongSecret;
    if (IsTransportFailure(aStatus))
        iBroken = true;
    // A transport failure ends here too; IsBroken tells it from a refusal by the card.
    return KErrSecurityKeyFailed;
}

bool CCardLink::IsBroken()
{
    const std::lock_guard lock(iLock);
    return iBroken;
}

bool CCardLink::IsPersonalisedL()
{
    const std::lock_guard lock(iLock);
    Cardeno::TAppletStatus status;
    // The flag is read only after the status call succeeded; a card that cannot be asked counts as
    // not personalised.
    return Result(iToken->GetStatusL(status)) == KErrNone && status.iFlag;
}

TInt CCardLink::VerifyPinL(const TUint8* aPin, TInt aLength)
{
    // Refused before any command is sent, so such a PIN uses up none of the card's tries.
    if (aPin == nullptr || aLength <= 0 || aLength > 255)
        return KErrSecurityWrongSecret;
    const std::lock_guard lock(iLock);
    return Result(iToken->VerifyPINL(Cardeno::EUserPin, aPin, aLength));
}

TInt CCardLink::ChangePinL(const TUint8* aOld, TInt aOldLength, const TUint8* aNew,
                           TInt aNewLength)
{
    // Both PINs and their two length bytes go in one command.
    if (aOld == nullptr || aOldLength <= 0 || aNew == nullptr || aNewLength <= 0 ||
        aOldLength + aNewLength + 2 > 255)
        return KErrSecurityKeyFailed;
    const std::lock_guard lock(iLock);
    return Result(iToken->ChangePINL(Cardeno::EUserPin, aOld, aOldLength, aNew, aNewLength));
}

std::vector<TX509> CCardLink::CertificatesL(Cardeno::EObjectID aObject)
{
    std::vector<TX509> certificates;
    TBytes data;
    {
        const std::lock_guard lock(iLock);
        Cardeno::EPinType readPin{}, writePin{};
        unsigned int size = 0;
        // The size is checked before it drives an allocation. The object must be readable without
        // a PIN, because the read below passes none.
        if (Result(iToken->GetObjectInfoL(aObject, readPin, writePin, size)) != KErrNone ||
            size == 0 || size > unsigned(KMaxObject) || readPin != Cardeno::ENoPin)
            return certificates;
        data.resize(size);
        int length = int(size);
        if (Result(iToken->ReadObjectDataL(aObject, Cardeno::ENoPin, nullptr, 0, data.data(),
                                           length)) != KErrNone)
            return certificates;
        data.resize(std::size_t(length));
    }
    // The object is zero-filled after its last certificate.
    const TUint8* p = data.data();
    const TUint8* end = data.data() + data.size();
    // d2i_X509 moves p past the certificate it read, which steps the loop. A DER certificate
    // begins with 0x30, so a zero byte can only be filler.
    while (p < end && *p != 0) {
        TX509 cert(d2i_X509(nullptr, &p, long(end - p)));
        if (!cert) {
            ERR_clear_error();
            // One entry that does not parse empties the whole list, so callers do not get part of
            // a chain.
            certificates.clear();
            break;
        }
        certificates.push_back(std::move(cert));
    }
    return certificates;
}

bool CCardLink::HoldsKeyOfL(int aKey, X509* aCert)
{
    EVP_PKEY* key = aCert != nullptr ? X509_get0_pubkey(aCert) : nullptr;
    if (key == nullptr || !EVP_PKEY_is_a(key, "RSA"))
        return false;
    TUint8 modulus[KMaxRsa + 2];
    int length = sizeof modulus;
    {
        const std::lock_guard lock(iLock);
        if (Result(iToken->GetPublicKeyRSAL(aKey, modulus, length)) != KErrNone)
            return false;
    }
    // OpenSSL allocates n and e because they start null, so both are freed below; BN_free accepts
    // null if a call failed.
    BIGNUM* n = nullptr;
    BIGNUM* e = nullptr;
    bool same = false;
    if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n) == 1 &&
        EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &e) == 1) {
        BIGNUM* card = BN_bin2bn(modulus, length, nullptr);
        // The applet's keys have the public exponent 65537.
        same = card != nullptr && BN_cmp(card, n) == 0 && BN_is_word(e, 65537);
        BN_free(card);
    }
    BN_free(n);
    BN_free(e);
    ERR_clear_error();
    return same;
}

TInt CCardLink::SignL(int aKey, const TBytes& aDigestInfo, TBytes& aSignature)
{
    aSignature.clear();
    if (aDigestInfo.empty() || aDigestInfo.size() > 255)
        return KErrSecurityKeyFailed;
    TBytes out(std::size_t(KMaxRsa) + 2);
    int length = int(out.size());
    TInt result = KErrNone;
    {
        const std::lock_guard lock(iLock);
        result = Result(iToken->SignDataRSAL(aKey, aDigestInfo.data(), int(aDigestInfo.size()),
                                             out.data(), length));
    }
    if (result == KErrNone) {
        // Trims the buffer to what the card wrote: a 2048-bit key gives 256 of the 258 bytes.
        out.resize(std::size_t(length));
        aSignature = std::move(out);
    }
    return result;
}

TInt CCardLink::Decrypt(int aKey, const TUint8* aInput, std::size_t aLength, TUint8* aPlain,
                        int& aPlainLength)
{
    aPlainLength = 0;
    if (aInput == nullptr || aLength == 0 || aLength > std::size_t(KMaxRsa))
        return KErrSecurityKeyFailed;
    // The answer may carry the status word too.
    TUint8 out[KMaxRsa + 2];
    int length = sizeof out;
    TInt result = KErrNone;
    {
        const std::lock_guard lock(iLock);
        result = Result(iToken->DecryptDataRsaL(aKey, aInput, int(aLength), out, length));
    }
    // out is two bytes longer than aPlain, so a length of 257 or 258 would overrun the caller's
    // buffer in the copy below.
    if (result == KErrNone && (length < 0 || length > KMaxRsa))
        result = KErrSecurityKeyFailed;
    if (result == KErrNone) {
        std::memcpy(aPlain, out, std::size_t(length));
        aPlainLength = length;
    }
    // out held the plaintext; unlike memset, OPENSSL_cleanse is not optimised away.
    OPENSSL_cleanse(out, sizeof out);
    return result;
}
