/*
 * Runs the client side of a login as a state machine fed by ProcessDataL and by the user's
 * answers. After an attach call, a start call sends the hello; the server's hello then picks the
 * method, and the password, PIN or stored key leads on to EWaitFinish. iTranscript gathers the
 * messages of both sides in order, and its hash ties signatures and proofs to this one login.
 * Nothing sets iState back to EIdle, so an object serves a single login.
 */
#include "loginobject.h"

#include "common/names.h"
#include "common/released.h"
#include "context/securitycontext.h"
#include "cryptoapi/securityerrors.h"
#include "kvcommon/leave.h"
#include "login/autologinproof.h"
#include "login/scram.h"
#include "session/securitysession.h"

using namespace LoginMessages;

namespace {

// Largest server message ProcessDataL takes, 65536 bytes; this also keeps its length well inside
// TInt.
constexpr TInt KMaxMessage = 1 << 16;
constexpr TInt KMaxSecret = 1024;

std::string Text(const TBytes& aBytes)
{
    return std::string(aBytes.begin(), aBytes.end());
}

} // namespace

CBaseCryptoObject* CLoginObject::NewL(MCryptoHost* aHost)
{
    THeldPtr<CLoginObject> self(new CLoginObject(aHost));
    self->SetType(ECryptoTypeLogin);
    return NamedL(self.release(), KNameLogin, sizeof KNameLogin);
}

CLoginObject::~CLoginObject() = default;

void CLoginObject::Release()
{
    delete this;
}

// Callback and session are kept as plain pointers and not released here, so they must outlive the
// login.
TInt CLoginObject::AttachSessionL(CClientLoginCom* aCallback, MSessionObject* aSession, TInt,
                                  TInt)
{
    if (aCallback == nullptr || aSession == nullptr || iState != EIdle)
        return KErrSecurityState;
    iCallback = aCallback;
    iSession = aSession;
    return KErrNone;
}

// With no session StartLoginL offers the password alone, since a certificate login needs one to
// sign with.
TInt CLoginObject::AttachL(CClientLoginCom* aCallback, TInt)
{
    if (aCallback == nullptr || iState != EIdle)
        return KErrSecurityState;
    iCallback = aCallback;
    iSession = nullptr;
    return KErrNone;
}

// The message joins the transcript before it goes out, and callers set iState before calling, so a
// reply handed in from inside SendDataL would find both up to date.
void CLoginObject::SendL(const TBytes& aMessage)
{
    iTranscript.insert(iTranscript.end(), aMessage.begin(), aMessage.end());
    User::LeaveIfError(iCallback->SendDataL(aMessage.data(), TInt(aMessage.size())));
}

TBytes CLoginObject::TranscriptHashL() const
{
    return Ossl::Sha256L(iTranscript.data(), iTranscript.size());
}

TInt CLoginObject::HelloL(TUint aMethods, const CKVString* aClientText,
                          const std::string& aAddress)
{
    if (iCallback == nullptr || iState != EIdle)
        return KErrSecurityState;
    TClientHello hello;
    hello.iNonce = Ossl::RandomL(KNonceLength);
    TPkey ephemeral = Ossl::NewX25519L();
    hello.iPublic = Ossl::X25519PublicL(ephemeral.get());
    hello.iMethods = aMethods;
    hello.iClientText = Text(BytesOf(aClientText));
    hello.iAddress = aAddress;
    const TBytes message = EncodeL(hello);
    // Members change only once the hello is encoded, so a leave above keeps the object in EIdle.
    // The private half is kept for FinishedL, which derives the next automatic-login key from it.
    iEphemeral = std::move(ephemeral);
    iMethods = aMethods;
    iState = EWaitServerHello;
    SendL(message);
    return KErrNone;
}

TInt CLoginObject::StartLoginL(const CKVString* aClientText, TInt)
{
    TUint methods = MethodBit(EPassword);
    if (iSession != nullptr && iSession->IsReady())
        methods |= MethodBit(ECertificate);
    return HelloL(methods, aClientText, std::string());
}

TInt CLoginObject::StartAutoLoginL(MSecurityContext* aContext, const CKVString* aClientText)
{
    auto* context = dynamic_cast<CSecurityContext*>(aContext);
    // Zero from IsLoginStored is the answer that lets the automatic login go on.
    if (context == nullptr || context->IsLoginStored() != 0)
        return KErrSecurityState;
    iAutoContext = aContext;
    return HelloL(MethodBit(EAutoLogin), aClientText, context->LoginAddress());
}

// Gives the caller a certificate object to release, or null when there is no host, the host makes
// no such object or the DER does not parse; the object is released on those failures.
CBaseCertificate* CLoginObject::CertificateObjectL(const TBytes& aDer)
{
    CBaseCryptoObject* object =
        Host() != nullptr ? Host()->CreateObjectL(22, ECryptoTypeCertificate) : nullptr;
    auto* cert = dynamic_cast<CBaseCertificate*>(object);
    if (cert == nullptr) {
        if (object != nullptr)
            object->Release();
        return nullptr;
    }
    TReleased<CBaseCertificate> held(cert);
    if (cert->ParseDerL(aDer.data(), TInt(aDer.size())) != 0)
        return nullptr;
    return held.release();
}

TInt CLoginObject::ServerHelloL(const TUint8* aData, std::size_t aLength)
{
    TServerHello hello;
    if (!Parse(aData, aLength, hello))
        return KErrSecurityMalformed;
    // The range is tested first, so MethodBit sees only known methods. The server must then pick
    // one we offered: after a password-only hello, choosing ECertificate is refused.
    if (hello.iMethod < EPassword || hello.iMethod > EAutoLogin ||
        (iMethods & MethodBit(hello.iMethod)) == 0)
        return KErrSecurityMalformed;
    // front() needs a non-empty chain, and Parse has already refused a count of zero.
    TX509 cert = Ossl::ParseCertificate(hello.iChain.front().data(), hello.iChain.front().size());
    if (!cert)
        return KErrSecurityMalformed;
    // The server proves it holds its certificate's key over both hellos; a
    // hello replayed from another login fails here on our nonce.
    const TBytes body(aData, aData + (aLength - 2 - hello.iSignature.size()));
    // The transcript holds only our hello at this point, and body is the server's hello without
    // its last field, the signature and its two length bytes. With a 300-byte message and a
    // 70-byte signature, body is 300 - 2 - 70 = 228 bytes.
    const TBytes signedBytes = ToBeSigned(KServerHelloLabel, TranscriptHashL(), body);
    if (!Ossl::VerifyL(cert.get(), signedBytes.data(), signedBytes.size(), hello.iSignature))
        return KErrSecurityBadProof;
    // Added only after the signature holds. Later hashes must cover both hellos, so this has to
    // come before the proof input below is built.
    iTranscript.insert(iTranscript.end(), aData, aData + aLength);
    iServerCert = std::move(cert);
    iMethod = hello.iMethod;
    iServerPublic.swap(hello.iPublic);
    if (iMethod == EAutoLogin) {
        // This cast has already succeeded in StartAutoLoginL, the one place that offers
        // EAutoLogin.
        auto* context = dynamic_cast<CSecurityContext*>(iAutoContext);
        const TSecret& key = context->AutoLoginKey();
        const TBytes proofInput = ToBeSigned(KAutoLoginProofLabel, TranscriptHashL(), TBytes());
        const TSecret proof = AutoLoginProof::ProofL(key, proofInput);
        iState = EWaitFinish;
        SendL(EncodeL(EAutoLoginProof, TBytes(proof.data(), proof.data() + proof.size())));
        return KErrNone;
    }
    TReleased<CBaseCertificate> shown(CertificateObjectL(hello.iChain.front()));
    if (!shown)
        return KErrSecurityObjectMissing;
    // The state moves before the callback runs, so the callback may call SetCredentialsL or
    // SetPinL at once. An error it returns goes back through ProcessDataL, which ends the login.
    iState = iMethod == EPassword ? EWaitCredentials : EWaitPin;
    if (iMethod == EPassword)
        return iCallback->MethodSelectedL(EPassword, shown.get(), nullptr);
    TReleased<CKVString> text(CBufData::NewFromDataL(
        reinterpret_cast<const TUint8*>(hello.iText.data()), TInt(hello.iText.size())));
    return iCallback->MethodSelectedL(ECertificate, shown.get(), text.get());
}

TInt CLoginObject::ScramServerFirstL(const TUint8* aData, std::size_t aLength)
{
    TBytes payload;
    if (!Parse(aData, aLength, EScramServerFirst, payload))
        return KErrSecurityMalformed;
    TBytes clientFinal;
    if (iScram->StepL(payload, clientFinal) != TScram::EMore || clientFinal.empty())
        return KErrSecurityBadProof;
    // The server's message must enter the transcript before SendL adds our answer, or the two ends
    // would hash different orders.
    iTranscript.insert(iTranscript.end(), aData, aData + aLength);
    iState = EWaitFinish;
    SendL(EncodeL(EScramClientFinal, clientFinal));
    return KErrNone;
}

// aOwned tells the caller whether to release the result: true only for a context the host has just
// made and not registered. The context of an automatic login is borrowed.
MSecurityContext* CLoginObject::ContextL(bool& aOwned)
{
    aOwned = false;
    if (iAutoContext != nullptr)
        return iAutoContext;
    CBaseCryptoObject* object =
        Host() != nullptr ? Host()->CreateObjectL(113, ECryptoTypeSecurityContext) : nullptr;
    auto* context = dynamic_cast<MSecurityContext*>(object);
    if (context == nullptr && object != nullptr)
        object->Release();
    aOwned = context != nullptr && !context->IsRegistered();
    return context;
}

TInt CLoginObject::FinishedL(const TUint8* aData, std::size_t aLength)
{
    TFinish finish;
    if (!Parse(aData, aLength, finish))
        return KErrSecurityMalformed;
    const TBytes body(aData, aData + (aLength - 2 - finish.iSignature.size()));
    // Taken once, without the finish message itself, and used twice: under the server's signature
    // and in deriving the next key.
    const TBytes transcriptHash = TranscriptHashL();
    const TBytes signedBytes = ToBeSigned(KFinishLabel, transcriptHash, body);
    if (!Ossl::VerifyL(iServerCert.get(), signedBytes.data(), signedBytes.size(),
                       finish.iSignature))
        return KErrSecurityBadProof;
    // Set before either callback below. A login the server turned down still returns KErrNone,
    // because the message was valid; the callback gets the server's result and a null context.
    iState = EDone;
    if (finish.iResult != EResultOk) {
        iCallback->FinishL(TInt(finish.iResult), TInt(finish.iCode), nullptr);
        return KErrNone;
    }
    // A password login ends only when the server proved it knows the password too.
    if (iMethod == EPassword) {
        TBytes nothing;
        if (iScram->StepL(finish.iScram, nothing) != TScram::EDone)
            return KErrSecurityBadProof;
    }
    if (finish.iAddress.empty())
        return KErrSecurityMalformed;
    // Both ends can work out the next automatic-login key from the X25519 secret and the
    // transcript hash, so the finish message does not carry it. Its 32 bytes match the mask length
    // that ProofL requires.
    const TSecret shared = Ossl::X25519SharedL(iEphemeral.get(), iServerPublic);
    const TSecret nextKey = Ossl::HkdfL(shared, transcriptHash, KAutoLoginKeyInfo, 32);
    bool owned = false;
    MSecurityContext* context = ContextL(owned);
    auto* ours = dynamic_cast<CSecurityContext*>(context);
    if (ours == nullptr) {
        if (owned)
            context->Release();
        return KErrSecurityObjectMissing;
    }
    // Releases a context we own on each way out, including a leave, until it is let go below.
    TReleased<MSecurityContext> holder(owned ? context : nullptr);
    // An automatic login keeps the method already stored, so a context first filled by a password
    // login still says EPassword afterwards.
    ours->StoreLoginL(TInt(iMethod == EAutoLogin ? ours->LoginMethod() : iMethod),
                      finish.iAddress, nextKey);
    // A user who logs in by password signs (call keys) with a software key
    // sealed with that password; the accepted login opens it.
    auto* session = dynamic_cast<CSecuritySession*>(iSession);
    // The result is dropped on purpose of flow: a software key that does not open leaves the login
    // itself accepted.
    if (iMethod == EPassword && session != nullptr)
        (void)session->OpenWithPasswordL(iScram->Password().data(),
                                         TInt(iScram->Password().size()));
    iCallback->FinishL(EResultOk, TInt(finish.iCode), context);
    // The callback registers the context with the host, which then owns it.
    if (context->IsRegistered())
        (void)holder.release();
    return KErrNone;
}

// Hands the message to the one handler that the state allows. Data that arrives in any other
// state, such as while a PIN is awaited, gives KErrSecurityState and ends the login.
TInt CLoginObject::ProcessDataL(const TUint8* aData, TInt aLength)
{
    if (aData == nullptr || aLength <= 0 || aLength > KMaxMessage)
        return KErrSecurityMalformed;
    const std::size_t length = std::size_t(aLength);
    TInt result = KErrSecurityState;
    switch (iState) {
    case EWaitServerHello:
        result = ServerHelloL(aData, length);
        break;
    case EWaitScramServerFirst:
        result = ScramServerFirstL(aData, length);
        break;
    case EWaitFinish:
        result = FinishedL(aData, length);
        break;
    default:
        // Nothing is due from the server while the user is asked.
        break;
    }
    // A refused message ends the login: nothing later is taken.
    if (result != KErrNone)
        iState = EDone;
    return result;
}

TInt CLoginObject::SetCredentialsL(const TUint8* aName, TInt aNameLength,
                                   const TUint8* aPassword, TInt aPasswordLength, TInt)
{
    if (iState != EWaitCredentials)
        return KErrSecurityState;
    // Bad lengths leave the state alone, so the user can be asked again.
    if (aName == nullptr || aNameLength <= 0 || aNameLength > KMaxSecret || aPassword == nullptr ||
        aPasswordLength <= 0 || aPasswordLength > KMaxSecret)
        return KErrSecurityMalformed;
    std::string name(reinterpret_cast<const char*>(aName), std::size_t(aNameLength));
    const TSecret password(aPassword, std::size_t(aPasswordLength));
    // SCRAM's channel binding is the hash of both hellos.
    std::unique_ptr<TScram> scram = TScram::NewClientL(name, password, TranscriptHashL());
    TBytes clientFirst;
    // The client speaks first in SCRAM, hence the empty input. The new object replaces iScram only
    // if it produced a message.
    if (scram->StepL(TBytes(), clientFirst) != TScram::EMore || clientFirst.empty())
        return KErrSecurityMalformed;
    iScram = std::move(scram);
    iName.swap(name);
    iState = EWaitScramServerFirst;
    SendL(EncodeL(EScramClientFirst, clientFirst));
    return KErrNone;
}

TInt CLoginObject::SetPinL(const TUint8* aPin, TInt aLength)
{
    if (iState != EWaitPin || iSession == nullptr)
        return KErrSecurityState;
    const TInt unlocked = iSession->SetPinL(aPin, aLength);
    if (unlocked != KErrNone) {
        // Only a wrong PIN may be tried again.
        if (unlocked != KErrSecurityWrongSecret)
            iState = EDone;
        return unlocked;
    }
    TCertificateProof proof;
    // Collects certificates by index until the session has no more, up to KMaxChain, the most that
    // Chain accepts when parsing.
    for (TInt i = 0; i < TInt(KMaxChain); ++i) {
        TReleased<CKVString> cert(iSession->SignerCertificateL(i));
        if (!cert)
            break;
        proof.iChain.push_back(BytesOf(cert.get()));
    }
    // The transcript holds exactly the two hellos here, so the signature is bound to this login's
    // nonces.
    const TBytes toSign = ToBeSigned(KCertificateLabel, TranscriptHashL(), TBytes());
    TInt error = KErrNone;
    TReleased<CKVString> signature(
        iSession->SignL(toSign.data(), TInt(toSign.size()), &error));
    if (proof.iChain.empty() || !signature || error != KErrNone) {
        iState = EDone;
        return KErrSecurityKeyFailed;
    }
    proof.iSignature = BytesOf(signature.get());
    iState = EWaitFinish;
    SendL(EncodeL(proof));
    return KErrNone;
}
