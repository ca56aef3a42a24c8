// The login object against the server side of the peer library: the
// authorities, the server's identity and user records, the client's
// callback, and the relay that carries "sec/lm" between them.
#pragma once

#include <deque>

#include "cryptoapi/loginobject.h"
#include "cryptoapi/securitycontext.h"
#include "kvcommon/errors.h"
#include "pravikfixture.h"
#include "pravikpeer/loginserver.h"
#include "testpki.h"

inline TBytes ToBytes(const std::vector<unsigned char>& aBytes)
{
    return TBytes(aBytes.begin(), aBytes.end());
}

// The login service's side of the callback, as far as the tests need it.
class CTestLoginCallback final : public CClientLoginCom
{
public:
    void Release() override { delete this; }
    TInt SendDataL(const TUint8* aData, TInt aLength) override
    {
        // Relay empties iOutbox as it delivers, while iSent keeps the client's bytes as one run,
        // so a test can still search them after the relay.
        iOutbox.emplace_back(aData, aData + aLength);
        iSent.insert(iSent.end(), aData, aData + aLength);
        return 0;
    }
    TInt MethodSelectedL(TInt aMethod, CBaseCertificate* aCertificate,
                         const CKVString* aText) override
    {
        iMethod = aMethod;
        TInt error = 0;
        TOwned<CKVString> der(aCertificate->EncodingL(&error));
        iServerCertificate.assign(der->Ptr(), der->Ptr() + der->Length());
        iText = Text(aText);
        return 0;
    }
    TInt FinishL(TInt aResult, TInt aCode, CBaseCryptoObject* aObject) override
    {
        iResult = aResult;
        iCode = aCode;
        // A registration that ran out of memory is the caller's failure.
        if (aObject != nullptr && aObject->Register() == KErrNoMemory)
            throw std::bad_alloc();
        // The cast gives null both for a null aObject and for an object that is no
        // MSecurityContext, so iContext is set only when the login delivered a context. The
        // pointer is kept but not released by this class.
        iContext = dynamic_cast<MSecurityContext*>(aObject);
        return 0;
    }

    std::deque<TBytes> iOutbox;
    TBytes iSent;
    TInt iMethod = 0;
    TBytes iServerCertificate;
    std::string iText;
    // Both values stay -1 until FinishL runs, which tells a login that never finished from one
    // that ended with 0.
    TInt iResult = -1;
    TInt iCode = -1;
    MSecurityContext* iContext = nullptr;
};

// Carries the client's messages to the server and its answers back until
// neither has more; the last ProcessDataL result. The server's answers are
// kept in aSeen when given.
inline TInt Relay(PravikPeer::TLoginServer& aServer, MLoginObject& aLogin,
                  CTestLoginCallback& aCallback, std::vector<TBytes>* aSeen = nullptr)
{
    TInt result = 0;
    // ProcessDataL can make the client call SendDataL, which appends to the queue being drained
    // here. The loop therefore carries a whole exchange of several rounds, not just the messages
    // waiting at the start.
    while (!aCallback.iOutbox.empty()) {
        // Copied, because pop_front destroys the element that front() refers to.
        const TBytes message = aCallback.iOutbox.front();
        aCallback.iOutbox.pop_front();
        TBytes answer;
        if (!aServer.ProcessL(message.data(), message.size(), answer))
            return KErrNotFound;
        // A message the server accepts without an answer gives the client nothing to process; the
        // next queued message still has to go out.
        if (answer.empty())
            continue;
        if (aSeen != nullptr)
            aSeen->push_back(answer);
        // A nonzero result ends the relay at once and leaves later messages in iOutbox, where the
        // next Relay call would pick them up.
        result = aLogin.ProcessDataL(answer.data(), TInt(answer.size()));
        if (result != 0)
            return result;
    }
    return result;
}

class LoginTest : public PravikTest
{
protected:
    void SetUp() override
    {
        PravikTest::SetUp();
        iServerRoot = testpki::NewAuthority("Server Root");
        iUserRoot = testpki::NewAuthority("User Root");
        iServerCert = testpki::NewIdentity(iServerRoot, "ptt.example");
        // ChainDer puts the server's own certificate first and its authority after it, so iChain
        // gets two entries here: ptt.example, then Server Root.
        for (const auto& der : iServerCert.ChainDer())
            iIdentity.iChain.push_back(ToBytes(der));
        // iServerCert keeps its own reference to the key. The extra one is for iIdentity.iKey;
        // without it two owners would free the same key.
        EVP_PKEY_up_ref(iServerCert.iKey.get());
        iIdentity.iKey.reset(iServerCert.iKey.get());
        // The same holds for the root certificate: iUserRoot and iIdentity each release one
        // reference.
        X509_up_ref(iUserRoot.iCert.get());
        iIdentity.iClientAuthorities.emplace_back(iUserRoot.iCert.get());
        iIdentity.iPinText = "PIN for the card";
        iIdentity.iSecurityProtocol = 7;
        iUsers.AddPasswordUserL("alice@ptt.example", KPassword);
        iUsers.AddCertificateUser("bob@ptt.example");
        // Last, because the server it makes is built from the iUsers and iIdentity filled above.
        NewLogin();
    }

    // The login was created by the host that PravikTest::TearDown releases, so it has to go first.
    void TearDown() override
    {
        iLogin.reset();
        PravikTest::TearDown();
    }

    // Starts a further login within one test. The old login is released before its callback is
    // replaced, since AttachL gave it a raw pointer to that callback. Client and server are
    // renewed together so that neither continues an exchange the other has forgotten;
    // iServerMessages is not cleared and goes on collecting.
    void NewLogin()
    {
        iLogin.reset();
        iCallback.reset(new CTestLoginCallback);
        iLogin = Create<MLoginObject>(98, ECryptoTypeLogin);
        iServer = std::make_unique<PravikPeer::TLoginServer>(iUsers, iIdentity);
    }

    TInt Pump() { return Relay(*iServer, *iLogin, *iCallback, &iServerMessages); }

    // Runs in two halves: the first Pump must bring the client to MethodSelectedL with method 1,
    // then the credentials go in and the second Pump carries the proof to FinishL. The return
    // value is what FinishL reported, or -1 if it was not called. The checks are EXPECT, as ASSERT
    // cannot be used in a function that returns a value.
    TInt PasswordLogin(const std::string& aName, const std::string& aPassword)
    {
        EXPECT_EQ(iLogin->AttachL(iCallback.get(), 0), 0);
        EXPECT_EQ(iLogin->StartLoginL(nullptr, 0), 0);
        EXPECT_EQ(Pump(), 0);
        EXPECT_EQ(iCallback->iMethod, 1);
        EXPECT_EQ(iLogin->SetCredentialsL(Bytes(aName), TInt(aName.size()), Bytes(aPassword),
                                          TInt(aPassword.size()), 1),
                  0);
        EXPECT_EQ(Pump(), 0);
        return iCallback->iResult;
    }

    static inline const std::string KPassword = "correct horse battery";

    testpki::TIdentity iServerRoot;
    testpki::TIdentity iUserRoot;
    testpki::TIdentity iServerCert;
    PravikPeer::TServerIdentity iIdentity;
    PravikPeer::TUserDirectory iUsers;
    std::unique_ptr<CTestLoginCallback> iCallback;
    TOwned<MLoginObject> iLogin;
    std::unique_ptr<PravikPeer::TLoginServer> iServer;
    std::vector<TBytes> iServerMessages;
};
