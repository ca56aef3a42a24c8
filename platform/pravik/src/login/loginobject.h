// The login object: the client side of the "sec/lm" exchange. Hellos with
// fresh nonces and X25519 values, the server's signature over them, then a
// password (SCRAM bound to the hellos), a certificate signature through the
// security session, or the automatic-login key; the server's signed finish
// ends it and gives the next automatic-login key, kept in the security
// context.
#pragma once

#include <memory>

#include "common/ossl.h"
#include "cryptoapi/loginobject.h"
#include "login/messages.h"
#include "login/scram.h"

class CSecurityContext;

class CLoginObject final : public MLoginObject
{
public:
    static CBaseCryptoObject* NewL(MCryptoHost* aHost);
    ~CLoginObject() override;
    void Release() override;

    TInt AttachSessionL(CClientLoginCom* aCallback, MSessionObject* aSession, TInt aReserved1,
                        TInt aReserved2) override;
    TInt AttachL(CClientLoginCom* aCallback, TInt aReserved) override;
    TInt StartLoginL(const CKVString* aClientText, TInt aFlag) override;
    TInt StartAutoLoginL(MSecurityContext* aContext, const CKVString* aClientText) override;
    TInt ProcessDataL(const TUint8* aData, TInt aLength) override;
    TInt SetCredentialsL(const TUint8* aName, TInt aNameLength, const TUint8* aPassword,
                         TInt aPasswordLength, TInt aFlag) override;
    TInt SetPinL(const TUint8* aPin, TInt aLength) override;

private:
    enum TState
    {
        EIdle,
        EWaitServerHello,
        EWaitCredentials,
        EWaitPin,
        EWaitScramServerFirst,
        EWaitFinish,
        EDone,
    };

    explicit CLoginObject(MCryptoHost* aHost) noexcept : MLoginObject(aHost) {}
    TInt HelloL(TUint aMethods, const CKVString* aClientText, const std::string& aAddress);
    void SendL(const TBytes& aMessage);
    TBytes TranscriptHashL() const;
    TInt ServerHelloL(const TUint8* aData, std::size_t aLength);
    TInt ScramServerFirstL(const TUint8* aData, std::size_t aLength);
    TInt FinishedL(const TUint8* aData, std::size_t aLength);
    // The security context to keep the login in: aContext, or the host's.
    MSecurityContext* ContextL(bool& aOwned);
    CBaseCertificate* CertificateObjectL(const TBytes& aDer);

    CClientLoginCom* iCallback = nullptr;
    MSessionObject* iSession = nullptr;
    MSecurityContext* iAutoContext = nullptr;
    TState iState = EIdle;
    TUint iMethods = 0;
    TUint iMethod = 0;
    TPkey iEphemeral;
    TBytes iTranscript;
    TX509 iServerCert;
    TBytes iServerPublic;
    std::unique_ptr<TScram> iScram;
    std::string iName;
};
