// The software-token set-up agent: a new key pair, its certification
// request ("user/pkcs10-request") and the server's certificate
// ("user/pkcs10-cnf").
#include <string>

#include "cryptoapi/certrequest.h"
#include "kordel/clientrequests.h"
#include "kordel/envelopeids.h"
#include "kordel/pttmanager.h"
#include "kordel/rsakeygen.h"
#include "kordel/textconv.h"
#include "kordel/zebuser.h"
#include "offmsg/setup/swtokenagent.h"
#include "quellin/quellin.h"

using namespace NSecuritySetup;
using NOffMsgCrypto::CreateL;
using NOffMsgCrypto::TReleasedPtr;

namespace {

// Generates a key pair, has it certified and leaves the set-up waiting for the partial password.
// StartGenerationL starts the generator, whose ready envelope brings OnKeyPairReadyL to build,
// sign and send the request; OnCertificateL then puts the answer into the same generator.
// iGenerator therefore has to live from the start until the certificate is in. The secret given at
// the start has to be the one GenerationSecretL yields later.
constexpr TInt32 KCertRequestId = 87;
constexpr TInt32 KDistinguishedNameId = 23;
constexpr TInt32 KPublicKeyInfoId = 24;
constexpr TInt32 KAlgorithmIdentifierId = 20;
constexpr TInt32 KCertificateId = 22;
// The generator takes its curve itself; the size is not used.
constexpr TInt KKeySize = 2048;
constexpr TInt KSignScheme = 2;
constexpr TInt KRequestVersion = 1;
// Answer cause of a request the server refuses to certify.
constexpr TUint32 KCauseRefused = 3;

// Object identifiers as DER content octets.
constexpr TUint8 KCommonName[] = {0x55, 0x04, 0x03};
constexpr TUint8 KEmailAddress[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x01};
constexpr TUint8 KEcPublicKey[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
// Goes into the request as the parameter of KEcPublicKey, so it has to name the curve the
// generator really uses.
constexpr TUint8 KSecp521r1[] = {0x2B, 0x81, 0x04, 0x00, 0x23};
// Declares how the request is signed; it has to agree with what SignL does under KSignScheme, or
// the signature cannot be verified.
constexpr TUint8 KEcdsaWithSha256[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x02};

const TText16 KRequestContentType[] = u"user/pkcs10-request";
const char16_t KCertificateContentType[] = u"user/pkcs10-cnf";

// Views the string's own buffer without copying, so the string must outlive the call that gets the
// pointer.
const TUint8* Bytes(const std::string& aText) noexcept
{
    return reinterpret_cast<const TUint8*>(aText.data());
}

} // namespace

// With a PIN login the secret is the token password OnTokenPasswordL stored, since the user's
// login password is not used for the token; otherwise it is the login password. The partial
// password is not part of it, as it is requested only after the certificate has arrived.
TSecret CSMInitOffMsgSecurityService::GenerationSecretL() const
{
    if (Manager().GetUser().LoginMethod() == KPinLogin)
        return TSecret::FromBytes(NOffMsgCrypto::View(iTokenPassword));
    return TSecret::FromTextL(Manager().GetUser().Password());
}

TInt CSMInitOffMsgSecurityService::StartGenerationL(const TSecret& aPassword)
{
    // Ends a generation left from an earlier choice, so at most one exists and an envelope from
    // the old one no longer matches iKeyGen.
    DropGeneration();
    iGenerator = CreateL<MOffMsgKeyGen>(Manager().CryptoFramework(), KKeyGeneratorId,
                                        ECryptoTypeOffMsgKeyGenerator)
                     .release();
    if (iGenerator == nullptr)
        return ReportAndEndL(ETokenFailed);
    // All passwords are set before StartL, because the generation runs on its own from there and
    // reports back by envelope.
    iGenerator->SetPasswordPairL(aPassword.Ptr(), aPassword.Length(), aPassword.Ptr(),
                                 aPassword.Length());
    iGenerator->SetStorePasswordL(aPassword.Ptr(), aPassword.Length());
    iGenerator->SetKeyPasswordL(aPassword.Ptr(), aPassword.Length());
    // Gets the generator as a plain pointer; the agent stays its owner, and DropGeneration deletes
    // this object first.
    iKeyGen = CRsaKeyGen::NewL(&Manager(), &Manager().OwnUtility(), iGenerator, -1);
    iKeyGen->StartL(KKeySize, 0);
    ReportL(ETokenGenerating);
    return WaitL(iWaitKeyPairReady, KKeyPairWait);
}

TInt CSMInitOffMsgSecurityService::OnTokenPasswordL(TQelEnvelope& aEnvelope, TInt aDisposition)
{
    const auto* request = aEnvelope.Id() == EAppExSetTokenPwdInd
                              ? aEnvelope.Payload<CAppExSetTokenPwdInd>()
                              : nullptr;
    // Covers both another envelope and a password envelope without a payload; the state keeps
    // waiting.
    if (request == nullptr)
        return aDisposition;
    const TSecret password = TSecret::FromTextL(*request->iPassword);
    // Stored before the generation starts, because OnCertificateL needs the same password again
    // when this local secret has long been wiped.
    SetTokenPasswordTextL(password.Des());
    return StartGenerationL(password);
}

TInt CSMInitOffMsgSecurityService::OnKeyPairReadyL(TQelEnvelope& aEnvelope, TInt aDisposition)
{
    // Only the end of this agent's own generation counts.
    if (aEnvelope.Id() != ERsaKeyReadyInd || iKeyGen == nullptr ||
        aEnvelope.Sender() != static_cast<MEnvelopeHandler*>(iKeyGen))
        return aDisposition;
    // Only now, after the sender check: a foreign envelope must not stop the deadline of the
    // running generation.
    CancelSetupTimer();
    // The envelope's parameter carries the result of the generation. If it is an error, the short
    // circuit keeps a request from being built without a key pair.
    if (aEnvelope.Param() != KErrNone || SendCertificationRequestL() != KErrNone)
        return ReportAndEndL(ETokenFailed);
    ReportL(ETokenRequestSent);
    return WaitL(iWaitCertificate, KCertificateWait);
}

// Builds the request in a fixed order: subject, key information, content, signature, encoding. The
// smart pointers release whatever has not been handed on when a step fails. KErrNone means the
// request was passed to the SIP stack, not that the server accepted it; that answer comes to
// OnCertificateL.
TInt CSMInitOffMsgSecurityService::SendCertificationRequestL()
{
    MCryptoHost* host = Manager().CryptoFramework();
    TReleasedPtr<MCertRequest> request =
        CreateL<MCertRequest>(host, KCertRequestId, ECryptoTypeCertRequest);
    TReleasedPtr<MDistinguishedName> subject =
        CreateL<MDistinguishedName>(host, KDistinguishedNameId, ECryptoTypeDistinguishedName);
    TReleasedPtr<MPublicKeyInfo> keyInfo =
        CreateL<MPublicKeyInfo>(host, KPublicKeyInfoId, ECryptoTypePublicKeyInfo);
    TReleasedPtr<MAlgorithmIdentifier> keyAlgorithm = CreateL<MAlgorithmIdentifier>(
        host, KAlgorithmIdentifierId, ECryptoTypeAlgorithmIdentifier);
    // A second object of the same kind, since the key information and the request each take one
    // over.
    TReleasedPtr<MAlgorithmIdentifier> signatureAlgorithm = CreateL<MAlgorithmIdentifier>(
        host, KAlgorithmIdentifierId, ECryptoTypeAlgorithmIdentifier);
    if (!request || !subject || !keyInfo || !keyAlgorithm || !signatureAlgorithm)
        return KErrNotFound;

    const CZebUser& user = Manager().GetUser();
    const std::string name = Utf16ToUtf8String(*user.Name());
    const std::string address = Utf16ToUtf8String(user.Address());
    if (TInt error = subject->AddAttributeL(KCommonName, sizeof KCommonName, Bytes(name),
                                            TInt(name.size()));
        error != KErrNone)
        return error;
    if (TInt error = subject->AddAttributeL(KEmailAddress, sizeof KEmailAddress, Bytes(address),
                                            TInt(address.size()));
        error != KErrNone)
        return error;
    TInt error = KErrNone;
    TReleasedPtr<CKVString> key(iGenerator->KeyPairL(&error));
    // Both are checked, because a null result with error 0 would otherwise return 0, which the
    // caller reads as sent. It becomes KErrNotFound instead.
    if (error != KErrNone || !key)
        return error != KErrNone ? error : KErrNotFound;
    if (TInt set = keyAlgorithm->SetWithParameterL(KEcPublicKey, sizeof KEcPublicKey, KSecp521r1,
                                                   sizeof KSecp521r1);
        set != KErrNone)
        return set;
    // The key information takes both, also when it refuses them.
    if (TInt set = keyInfo->SetL(keyAlgorithm.release(), key.release()); set != KErrNone)
        return set;
    if (TInt set = signatureAlgorithm->SetL(KEcdsaWithSha256, sizeof KEcdsaWithSha256);
        set != KErrNone)
        return set;
    // The three objects are given away in this call, so none of them may be used below.
    if (TInt set = request->SetContentL(subject.release(), keyInfo.release(),
                                        signatureAlgorithm.release(), KRequestVersion);
        set != KErrNone)
        return set;
    // Needs the complete content set above; these exact bytes are what gets signed, so the content
    // must not change between here and EncodeL.
    const TReleasedPtr<CKVString> toBeSigned(request->ToBeSignedL(&error));
    if (error != KErrNone || !toBeSigned)
        return error != KErrNone ? error : KErrNotFound;
    const TReleasedPtr<CKVString> signature(
        iGenerator->SignL(toBeSigned->Ptr(), toBeSigned->Length(), KSignScheme, &error));
    if (error != KErrNone || !signature)
        return error != KErrNone ? error : KErrNotFound;
    // Has to precede EncodeL, so that the encoded request contains the signature.
    request->SetSignatureL(signature->Ptr(), signature->Length());
    const TReleasedPtr<CKVString> der(request->EncodeL(&error));
    if (error != KErrNone || !der)
        return error != KErrNone ? error : KErrNotFound;

    MQuellin* sip = Manager().SipStack();
    // Without a stack nothing is sent, and the caller reports ETokenFailed instead of waiting two
    // minutes for an answer that cannot come.
    if (sip == nullptr)
        return KErrNotFound;
    const RSipTextList none;
    sip->SendDataMtSL(&Manager(), -1, TGuid(), user.Address(), none, TPtrC16(KRequestContentType),
                      1, TPtrC16(), 0, TPtrC16(), NOffMsgCrypto::View(*der), 1);
    return KErrNone;
}

TInt CSMInitOffMsgSecurityService::OnCertificateL(TQelEnvelope& aEnvelope, TInt aDisposition)
{
    TServerData answer;
    // Other server data may arrive during the wait; it is passed on and the certificate deadline
    // keeps running.
    if (!ReadServerDataL(aEnvelope, answer) ||
        !IsContentType(answer.iContentType, KCertificateContentType))
        return aDisposition;
    CancelSetupTimer();
    // Any result but 1 ends the set-up. Cause 3 tells the client the request was refused (31);
    // other causes give the general failure (4).
    if (answer.iResult != 1)
        return ReportAndEndL(answer.iCause == KCauseRefused ? ETokenRequestRefused : ETokenFailed);
    const TReleasedPtr<CBaseCertificate> certificate = CreateL<CBaseCertificate>(
        Manager().CryptoFramework(), KCertificateId, ECryptoTypeCertificate);
    if (!certificate ||
        certificate->ParseDerL(Bytes(answer.iData), TInt(answer.iData.size())) != KErrNone)
        return ReportAndEndL(ETokenFailed);
    // Worked out anew rather than kept since the start, so the secret does not sit in a further
    // member during the wait.
    const TSecret secret = GenerationSecretL();
    if (iGenerator->SetStorePasswordL(secret.Ptr(), secret.Length()) != KErrNone ||
        iGenerator->SetCertificateL(*certificate, 0) != KErrNone)
        return ReportAndEndL(ETokenFailed);
    // Kept in the agent so that the answer to this request can be told from answers to others; it
    // must be set before the request goes out.
    iRequestNumber = Manager().NextSequenceNumber();
    SendPartialPasswordRequestL(Manager(), iRequestNumber);
    return WaitL(iWaitPartialPassword, KPartialPasswordWait);
}
