// The server side of one "sec/lm" login exchange, as the loopback server
// and the tests run it against the login object.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/ossl.h"
#include "login/messages.h"
#include "login/scram.h"
#include "pravikpeer/userdirectory.h"


namespace PravikPeer {

struct TServerIdentity
{
    // The server's certificate first, then its authorities (DER).
    std::vector<TBytes> iChain;
    TPkey iKey;
    // The authorities whose users may log in with a certificate.
    std::vector<TX509> iClientAuthorities;
    // The method offered when the client offers both.
    TUint iPreferredMethod = LoginMessages::EPassword;
    // Shown with the PIN request.
    std::string iPinText;
    // Sent as the code of a successful finish.
    TUint32 iSecurityProtocol = 1;
};

class TLoginServer
{
public:
    TLoginServer(TUserDirectory& aUsers, const TServerIdentity& aIdentity);
    ~TLoginServer();

    // Takes one client message; the answer to send (empty for none) in
    // aOut. False when the message is refused; the login is then over
    // without an answer.
    bool ProcessL(const TUint8* aData, std::size_t aLength, TBytes& aOut);
    bool Finished() const { return iState == EDone; }
    TUint32 Result() const { return iResult; }
    // The user who logged in.
    const std::string& Address() const { return iAddress; }
    // The client logged in with its stored key, without the user.
    bool Automatic() const { return iAutomatic; }

private:
    enum TState
    {
        EWaitHello,
        EWaitScramFirst,
        EWaitScramFinal,
        EWaitCertificate,
        EWaitAutoLoginProof,
        EDone,
    };

    bool HelloL(const TUint8* aData, std::size_t aLength, TBytes& aOut);
    bool ScramFirstL(const TUint8* aData, std::size_t aLength, TBytes& aOut);
    bool ScramFinalL(const TUint8* aData, std::size_t aLength, TBytes& aOut);
    bool CertificateL(const TUint8* aData, std::size_t aLength, TBytes& aOut);
    bool AutoLoginProofL(const TUint8* aData, std::size_t aLength, TBytes& aOut);
    // The signed finish; on success with the next automatic-login key.
    TBytes FinishL(TUint32 aResult, const TBytes& aScram);
    void Take(const TUint8* aData, std::size_t aLength);
    TBytes TranscriptHashL() const;

    TUserDirectory& iUsers;
    const TServerIdentity& iIdentity;
    TState iState = EWaitHello;
    TUint32 iResult = 0;
    std::string iAddress;
    bool iAutomatic = false;
    TBytes iTranscript;
    TBytes iClientPublic;
    TPkey iEphemeral;
    std::unique_ptr<TScram> iScram;
};

} // namespace PravikPeer
