// The module's one connection to the smart card, through the token
// library's applet client (its facade would also blank the desktop's sound,
// which a probe for a card must not touch), shared by the security session and the offline-message
// token while either holds it. The card's layout, as this module uses the
// applet:
//   RSA key 0, the user's key: login proofs and signatures;
//   object 1, its certificate chain (DER, the user's first, then the
//     authorities, zero-filled after the last), readable without the PIN;
//   RSA key 1, the offline-message key: it opens envelopes;
//   object 2, its certificate (DER, zero-filled after), readable without the
//     PIN.
// One user PIN guards both keys.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "cardeno/appletsync.h"
#include "common/ossl.h"

namespace CardLayout {
constexpr int KUserKey = 0;
constexpr Cardeno::EObjectID KUserChain = Cardeno::EObjectID(1);
constexpr int KOffMsgKey = 1;
constexpr Cardeno::EObjectID KOffMsgCertificate = Cardeno::EObjectID(2);
} // namespace CardLayout

class CCardLink
{
public:
    // The card in the reader the token library's settings name, shared while
    // anyone holds it; null when no card with the applet answers.
    static std::shared_ptr<CCardLink> OpenL();
    ~CCardLink();
    CCardLink(const CCardLink&) = delete;
    CCardLink& operator=(const CCardLink&) = delete;

    // Whether the card went away under the link; a new OpenL connects anew.
    bool IsBroken();
    // Whether the card was personalised (it has a user PIN).
    bool IsPersonalisedL();
    // 0, KErrSecurityWrongSecret (tries left), KErrSecurityLocked or
    // KErrSecurityKeyFailed.
    TInt VerifyPinL(const TUint8* aPin, TInt aLength);
    TInt ChangePinL(const TUint8* aOld, TInt aOldLength, const TUint8* aNew, TInt aNewLength);
    // The certificates stored in aObject, in their order; empty when the
    // object is missing or holds none.
    std::vector<TX509> CertificatesL(Cardeno::EObjectID aObject);
    // Whether key aKey is on the card and is the key of aCert.
    bool HoldsKeyOfL(int aKey, X509* aCert);
    // A PKCS#1 v1.5 signature by key aKey over aDigestInfo (a DER
    // DigestInfo): 0, KErrSecurityState when the PIN is not verified, or
    // KErrSecurityKeyFailed.
    TInt SignL(int aKey, const TBytes& aDigestInfo, TBytes& aSignature);
    // PKCS#1 v1.5 decryption by key aKey into aPlain, of KMaxRsa bytes;
    // aPlainLength the bytes written. The same codes as SignL; allocates
    // nothing, as it runs inside OpenSSL.
    static constexpr int KMaxRsa = 256;
    TInt Decrypt(int aKey, const TUint8* aInput, std::size_t aLength, TUint8* aPlain,
                 int& aPlainLength);

private:
    CCardLink() = default;
    // A card word or transport code as the module's code; a transport
    // failure marks the link broken, so the next OpenL connects anew.
    TInt Result(int aStatus);

    std::mutex iLock;
    std::unique_ptr<CZebAppletSync> iToken;
    bool iBroken = false;
};
