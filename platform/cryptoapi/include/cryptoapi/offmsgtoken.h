// The offline-message token (object id 105, type ECryptoTypeOffMsgToken):
// the user's offline-message key pair and certificate, kept under the token
// secret, with the envelopes and attachment streams made with them.
#pragma once

#include "cryptoapi/cipherstream.h"
#include "cryptoapi/envelopebuilder.h"
#include "cryptoapi/keyobject.h"
#include "kvcommon/cryptoobject.h"
#include "kvcommon/kvstring.h"
#include "kvcommon/types.h"

class MOffMsgKeyGen;

// Told, synchronously, when the token has found a stored token: the key
// object (the callee owns it) and a status, 0 for a usable token.
class COffMsgCallBack : public CKVBase
{
public:
    virtual TInt CallBackL(MKeyObject* aKey, TInt aStatus) = 0;
};

// The callback's status after FindCardL.
enum TCardTokenStatus : TInt
{
    // The token on the card opens with the card's PIN (UnlockL).
    ECardTokenReady = 0,
    // The card has no user PIN yet.
    ECardNotPersonalised = 1,
    // No offline-message key with its certificate on the card.
    ECardNoToken = 2,
    // The card's certificate names someone other than the user.
    ECardOtherUser = 3,
};

class MOffMsgToken : public CBaseCryptoObject
{
public:
    // The owner's address (UTF-8); the two reserved arguments are 0.
    virtual void SetUserL(const TUint8* aAddress, TInt aLength, TInt aReserved1,
                          TInt aReserved2) = 0;
    // Not owned: its owner deletes it.
    virtual void SetCallBackL(COffMsgCallBack* aCallBack) = 0;
    // Looks for the user's stored token (aText, zero-terminated, is
    // reserved); reports it through the callback. 0, or why none could be
    // looked for.
    virtual TInt LoadL(const char* aText) = 0;
    // Opens the token aKey stands for with aSecret: 0, KErrSecurityWrongSecret,
    // KErrSecurityKeyFailed or KErrCryptoNotInitialised (no key).
    virtual TInt UnlockL(const MKeyObject* aKey, const TUint8* aSecret, TInt aLength) = 0;
    // True when the token is open.
    virtual TBool HasToken() = 0;
    virtual TInt ChangePasswordL(const MKeyObject* aKey, const TUint8* aOld, TInt aOldLength,
                                 const TUint8* aNew, TInt aNewLength) = 0;
    // Readies SetPasswordL, which re-protects the open token without the
    // old secret.
    virtual TInt PrepareSetPasswordL() = 0;
    virtual TInt SetPasswordL(const MKeyObject* aKey, const TUint8* aSecret, TInt aLength) = 0;
    // Closes the token and removes the stored one.
    virtual TInt DeleteTokenL() = 0;
    // A token file (PKCS#12 under the token secret); paths are
    // zero-terminated UTF-8.
    virtual TInt ImportL(const char* aPath) = 0;
    virtual TInt ExportL(const char* aPath) = 0;
    // Stores a token made from the generator's key and certificate under its
    // token secret and reports it through the callback.
    virtual TInt CreateFromKeyL(MOffMsgKeyGen& aGenerator) = 0;
    // Looks for the token on the smart card and, when a card answers,
    // reports it through the callback before returning 0: a key object and
    // ECardTokenReady, or no key and another TCardTokenStatus. Non-zero when
    // no card with the applet answers. A token on the card opens with the
    // card's PIN, changes it with ChangePasswordL, and neither leaves the card
    // (ExportL, SetPasswordL) nor is deleted from it (DeleteTokenL closes it).
    virtual TInt FindCardL() = 0;

    // *aBuilder gets a builder for aContent, owned by the caller.
    virtual TInt CreateEnvelopeBuilderL(const TUint8* aContent, TInt aLength,
                                        MEnvelopeBuilder** aBuilder) = 0;
    // The content of an envelope made for this token, owned by the caller;
    // null with the code in aError.
    virtual CKVString* OpenEnvelopeL(const TUint8* aEnvelope, TInt aLength, TInt* aError) = 0;

    // An enciphering stream under a fresh content key, which goes to *aKey
    // (an earlier key there is released). aFlags is reserved and 0.
    virtual MCipherStream* NewEncryptStreamL(MKeyObject** aKey, TInt aFlags) = 0;
    // The content key a key envelope made for this token holds.
    virtual MKeyObject* KeyFromDataL(const CKVString& aKeyEnvelope, TInt* aError) = 0;
    // A deciphering stream under the key in aKeyEnvelope; null when the
    // envelope does not open.
    virtual MCipherStream* NewDecryptStreamL(const TUint8* aKeyEnvelope, TInt aLength,
                                             TInt aFlags) = 0;
    MCipherStream* CreateCipherStreamL(const TUint8* aKeyEnvelope, TInt aLength, TInt aFlags)
    {
        return NewDecryptStreamL(aKeyEnvelope, aLength, aFlags);
    }

protected:
    using CBaseCryptoObject::CBaseCryptoObject;
};
