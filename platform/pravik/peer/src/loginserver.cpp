/*
 * Runs the server's half of a login as a state machine: ProcessL hands each message to the handler
 * of the current state, and the handler checks it, writes the answer and sets the next state.
 * HelloL picks the method, and one of three paths follows: two SCRAM steps, a certificate proof or
 * an automatic-login proof. Accepted messages and the server's answers before the finish are
 * appended to iTranscript, whose hash goes into the signatures and proofs, so the order of Take
 * and TranscriptHashL calls is part of the protocol. Each path ends in FinishL, which signs the
 * result and, on success, stores the key for the next automatic login.
 */
#include "pravikpeer/loginserver.h"

#include <ctime>

#include "login/autologinproof.h"
#include "login/scram.h"

using namespace LoginMessages;

namespace PravikPeer {

namespace {

// The largest message taken: 65536 bytes pass, 65537 do not.
constexpr std::size_t KMaxMessage = 1 << 16;


} // namespace

// Both arguments are kept by reference and must outlive this object.
TLoginServer::TLoginServer(TUserDirectory& aUsers, const TServerIdentity& aIdentity)
    : iUsers(aUsers), iIdentity(aIdentity)
{
}

TLoginServer::~TLoginServer() = default;

// Appends the bytes exactly as they travelled, not a re-encoding, since both ends must hash the
// same data.
void TLoginServer::Take(const TUint8* aData, std::size_t aLength)
{
    iTranscript.insert(iTranscript.end(), aData, aData + aLength);
}

TBytes TLoginServer::TranscriptHashL() const
{
    return Ossl::Sha256L(iTranscript.data(), iTranscript.size());
}

bool TLoginServer::ProcessL(const TUint8* aData, std::size_t aLength, TBytes& aOut)
{
    aOut.clear();
    if (aData == nullptr || aLength == 0 || aLength > KMaxMessage)
        return false;
    bool taken = false;
    switch (iState) {
    case EWaitHello:
        taken = HelloL(aData, aLength, aOut);
        break;
    case EWaitScramFirst:
        taken = ScramFirstL(aData, aLength, aOut);
        break;
    case EWaitScramFinal:
        taken = ScramFinalL(aData, aLength, aOut);
        break;
    case EWaitCertificate:
        taken = CertificateL(aData, aLength, aOut);
        break;
    case EWaitAutoLoginProof:
        taken = AutoLoginProofL(aData, aLength, aOut);
        break;
    case EDone:
        break;
    }
    // A handler that refuses a message ends the login, so the client cannot try again in the same
    // exchange.
    if (!taken)
        iState = EDone;
    return taken;
}

bool TLoginServer::HelloL(const TUint8* aData, std::size_t aLength, TBytes& aOut)
{
    TClientHello hello;
    if (!Parse(aData, aLength, hello))
        return false;
    TServerHello answer;
    // Automatic login wins whenever the client offers it, then the preferred method, then the
    // password. With ECertificate preferred, a client offering both gets the certificate path, and
    // one offering only the password falls through to EPassword.
    if (hello.iMethods & MethodBit(EAutoLogin)) {
        if (hello.iAddress.empty())
            return false;
        answer.iMethod = EAutoLogin;
        // The address is only claimed at this point; AutoLoginProofL has yet to prove it.
        iAddress = TUserDirectory::Folded(hello.iAddress);
        iAutomatic = true;
    } else if ((hello.iMethods & MethodBit(iIdentity.iPreferredMethod)) != 0) {
        answer.iMethod = iIdentity.iPreferredMethod;
    } else if (hello.iMethods & MethodBit(EPassword)) {
        answer.iMethod = EPassword;
    } else {
        return false;
    }
    // Taken before signing, so the server's signature covers the client's hello and with it the
    // client's public key.
    Take(aData, aLength);
    iClientPublic = hello.iPublic;
    answer.iNonce = Ossl::RandomL(KNonceLength);
    iEphemeral = Ossl::NewX25519L();
    answer.iPublic = Ossl::X25519PublicL(iEphemeral.get());
    answer.iText = answer.iMethod == ECertificate ? iIdentity.iPinText : std::string();
    answer.iChain = iIdentity.iChain;
    // The body is built while iSignature is still unset, as the signature cannot cover itself.
    const TBytes body = BodyL(answer);
    const TBytes toSign = ToBeSigned(KServerHelloLabel, TranscriptHashL(), body);
    answer.iSignature = Ossl::SignL(iIdentity.iKey.get(), toSign.data(), toSign.size());
    aOut = EncodeL(answer);
    Take(aOut.data(), aOut.size());
    iState = answer.iMethod == EPassword      ? EWaitScramFirst
             : answer.iMethod == ECertificate ? EWaitCertificate
                                              : EWaitAutoLoginProof;
    // Made after both hellos are in the transcript, so the SCRAM exchange is tied to this hash.
    // The callback may hold this because iScram is a member and does not outlive the server.
    if (answer.iMethod == EPassword)
        iScram = TScram::NewServerL(
            [this](const std::string& aName, TScramSecrets& aSecrets) {
                return iUsers.PasswordSecrets(aName, aSecrets);
            },
            TranscriptHashL());
    return true;
}

bool TLoginServer::ScramFirstL(const TUint8* aData, std::size_t aLength, TBytes& aOut)
{
    TBytes payload;
    TBytes serverFirst;
    if (!Parse(aData, aLength, EScramClientFirst, payload) ||
        iScram->StepL(payload, serverFirst) != TScram::EMore)
        return false;
    Take(aData, aLength);
    // The name is known only once StepL has read the client's first message. The lock and the
    // failure count are looked up under it later.
    iAddress = TUserDirectory::Folded(iScram->Name());
    aOut = EncodeL(EScramServerFirst, serverFirst);
    Take(aOut.data(), aOut.size());
    iState = EWaitScramFinal;
    return true;
}

bool TLoginServer::ScramFinalL(const TUint8* aData, std::size_t aLength, TBytes& aOut)
{
    TBytes payload;
    if (!Parse(aData, aLength, EScramClientFinal, payload))
        return false;
    Take(aData, aLength);
    TBytes serverFinal;
    // TScram::EDone is the SCRAM step's own result, not the EDone state of this class.
    const bool proved = iScram->StepL(payload, serverFinal) == TScram::EDone;
    // The lock is asked first, so a right password does not open a locked account. The fifth
    // failure in a row is still answered EResultRefused, as NoteFailure sets the lock after this
    // test; the sixth try gets EResultLocked.
    if (iUsers.IsLocked(iAddress)) {
        aOut = FinishL(EResultLocked, TBytes());
    } else if (!proved) {
        iUsers.NoteFailure(iAddress);
        aOut = FinishL(EResultRefused, TBytes());
    } else {
        aOut = FinishL(EResultOk, serverFinal);
    }
    return true;
}

bool TLoginServer::CertificateL(const TUint8* aData, std::size_t aLength, TBytes& aOut)
{
    TCertificateProof proof;
    if (!Parse(aData, aLength, proof))
        return false;
    std::vector<TX509> chain;
    for (const TBytes& der : proof.iChain) {
        TX509 cert = Ossl::ParseCertificate(der.data(), der.size());
        if (!cert)
            return false;
        chain.push_back(std::move(cert));
    }
    // Hashed before Take, because the client's signature covers the transcript up to the server's
    // hello and not the message that carries it.
    const TBytes toVerify = ToBeSigned(KCertificateLabel, TranscriptHashL(), TBytes());
    Take(aData, aLength);
    iAddress = TUserDirectory::Folded(Ossl::EmailAddressOf(chain.front().get()));
    // The chain must lead to a client authority, the leaf key must have signed this transcript,
    // and the address must be a certificate user. A failure of any of them gives the same result,
    // so the client does not learn which.
    if (!Ossl::VerifyChainL(chain, iIdentity.iClientAuthorities,
                            std::int64_t(std::time(nullptr))) ||
        !Ossl::VerifyL(chain.front().get(), toVerify.data(), toVerify.size(), proof.iSignature) ||
        !iUsers.IsCertificateUser(iAddress))
        aOut = FinishL(EResultCertificateRefused, TBytes());
    else if (iUsers.IsLocked(iAddress))
        aOut = FinishL(EResultLocked, TBytes());
    else
        aOut = FinishL(EResultOk, TBytes());
    return true;
}

bool TLoginServer::AutoLoginProofL(const TUint8* aData, std::size_t aLength, TBytes& aOut)
{
    TBytes proof;
    if (!Parse(aData, aLength, EAutoLoginProof, proof))
        return false;
    const TBytes input = ToBeSigned(KAutoLoginProofLabel, TranscriptHashL(), TBytes());
    Take(aData, aLength);
    TSecret digest;
    // Without a stored digest VerifyL is not run, and the client gets the same answer as for a
    // wrong proof.
    const bool proved = iUsers.AutoLoginDigest(iAddress, digest) &&
                        AutoLoginProof::VerifyL(digest, input, TSecret(proof.data(), proof.size()));
    // A wrong proof leaves the key as it was: anyone may send one for any
    // address, and the key is too long to guess, so the tries need no bound.
    if (!proved) {
        aOut = FinishL(EResultStoredLoginInvalid, TBytes());
    } else if (iUsers.IsLocked(iAddress)) {
        aOut = FinishL(EResultLocked, TBytes());
    } else {
        aOut = FinishL(EResultOk, TBytes());
    }
    return true;
}

// Expects the client's last message to be in the transcript already. The address and code are
// filled in only for EResultOk.
TBytes TLoginServer::FinishL(TUint32 aResult, const TBytes& aScram)
{
    TFinish finish;
    finish.iResult = aResult;
    finish.iCode = aResult == EResultOk ? iIdentity.iSecurityProtocol : 0;
    finish.iAddress = aResult == EResultOk ? iAddress : std::string();
    finish.iScram = aScram;
    const TBytes transcriptHash = TranscriptHashL();
    const TBytes body = BodyL(finish);
    const TBytes toSign = ToBeSigned(KFinishLabel, transcriptHash, body);
    finish.iSignature = Ossl::SignL(iIdentity.iKey.get(), toSign.data(), toSign.size());
    if (aResult == EResultOk) {
        // The next key comes from the X25519 secret and the transcript hash and is not put into
        // the finish. SetAutoLoginKey replaces the previous digest, so the old key stops working.
        const TSecret shared = Ossl::X25519SharedL(iEphemeral.get(), iClientPublic);
        iUsers.SetAutoLoginKey(iAddress, Ossl::HkdfL(shared, transcriptHash, KAutoLoginKeyInfo, 32));
        iUsers.NoteSuccess(iAddress);
    }
    iResult = aResult;
    iState = EDone;
    return EncodeL(finish);
}

} // namespace PravikPeer
