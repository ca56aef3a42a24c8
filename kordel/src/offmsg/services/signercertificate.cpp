/*
 * Finds out who signed a message and whether a certificate belongs to an address. SignerIdOfL
 * splits a signature into issuer and serial; the serial goes to RequestSignerCertificateL, and
 * SignerCertificateAnswer picks the matching reply by sequence number and content type.
 * CertificateOfL turns the received bytes into an object whose subject CertificateNamesL walks
 * with the small DER reader at the top. No state is kept between the calls: the caller holds the
 * identifier and the sequence number.
 */
#include "offmsg/services/signercertificate.h"

#include "cryptoapi/certificate.h"
#include "cryptoapi/esignature.h"
#include "envoq/envelope.h"
#include "kordel/envelopeids.h"
#include "kordel/guid.h"
#include "kordel/pttmanager.h"
#include "kordel/textconv.h"
#include "kordel/zebuser.h"
#include "kvcommon/cryptohost.h"
#include "offmsg/services/offmsgcommon.h"
#include "quellin/quellin.h"
#include "quellin/siprecord.h"

namespace {

constexpr char KESignatureName[] = "Asn1 ESignature";
constexpr TInt32 KCertificateId = 22;
constexpr TText16 KSignCertificateType[] = u"user/sign-certificate";
constexpr TInt KSignCertificateKind = 3;
// Fields of the data answer: result, content type, data, request number.
constexpr TInt KDataResult = 0;
constexpr TInt KDataContentType = 4;
constexpr TInt KDataRequestNumber = 6;
// The subject attributes that may carry the address: common name, e-mail.
constexpr TUint8 KCommonName[] = {0x55, 0x04, 0x03};
constexpr TUint8 KEmail[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x09, 0x01};

// A null or empty source gives an empty buffer, not a null pointer, so callers can use the result
// untested.
HBufC8* CopyL(const CKVString* aBytes)
{
    const TInt length = aBytes != nullptr ? aBytes->Length() : 0;
    HBufC8* copy = HBufC8::NewL(length);
    if (length > 0)
        copy->Des().Copy(TPtrC8(aBytes->Ptr(), length));
    return copy;
}

// One DER element: tag, content; false when it does not fit.
struct TElement
{
    TUint8 iTag = 0;
    const TUint8* iContent = nullptr;
    TInt iLength = 0;
};

// Moves aAt past the element and leaves aElement pointing into the caller's buffer, so that buffer
// has to outlive it. After false, aAt may stand inside the broken element and the walk must stop
// there.
TBool NextElement(const TUint8*& aAt, const TUint8* aEnd, TElement& aElement) noexcept
{
    if (aEnd - aAt < 2)
        return false;
    aElement.iTag = *aAt++;
    TInt length = *aAt++;
    // Long form: the low seven bits count the length octets. 82 01 0A gives two octets, so length
    // becomes 1 and then 1 << 8 | 10 = 266.
    if (length & 0x80) {
        const TInt octets = length & 0x7f;
        // Zero octets would be the indefinite form, which DER does not allow. The cap of three
        // keeps the length at 16777215 or less, so the shifts cannot overflow a TInt.
        if (octets == 0 || octets > 3 || aEnd - aAt < octets)
            return false;
        length = 0;
        for (TInt i = 0; i < octets; ++i)
            length = length << 8 | *aAt++;
    }
    // Without this a forged or cut length would let later readers run past the buffer.
    if (aEnd - aAt < length)
        return false;
    aElement.iContent = aAt;
    aElement.iLength = length;
    aAt += length;
    return true;
}

TBool IsOid(const TElement& aElement, const TUint8* aOid, TInt aLength) noexcept
{
    // The lengths are compared before the bytes, so std::equal stays within the element.
    return aElement.iTag == 0x06 && aElement.iLength == aLength &&
           std::equal(aOid, aOid + aLength, aElement.iContent);
}

// ASCII case folded; the address's text is UTF-8 in the certificate.
TBool SameText(const TElement& aValue, const std::string& aAddress) noexcept
{
    // Whole values are compared, so one that merely contains the address does not match. Just the
    // certificate's side is folded below; aAddress has to arrive in lower case.
    if (aValue.iLength != TInt(aAddress.size()))
        return false;
    for (TInt i = 0; i < aValue.iLength; ++i) {
        const char c = char(aValue.iContent[i]);
        const char lower = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
        if (lower != aAddress[std::size_t(i)])
            return false;
    }
    return true;
}

} // namespace

TBool SignerIdOfL(CPttManager& aManager, const TDesC8& aSignature, TSignerId& aId)
{
    MCryptoHost* framework = aManager.CryptoFramework();
    // The name's length is passed with its terminating zero: 16 for 15 characters.
    std::unique_ptr<CBaseCryptoObject, TRelease> object(
        framework != nullptr ? framework->CreateObjectByNameL(KESignatureName,
                                                              sizeof KESignatureName,
                                                              ECryptoTypeESignature)
                             : nullptr);
    auto* signature = dynamic_cast<MESignature*>(object.get());
    if (signature == nullptr)
        return false;
    std::unique_ptr<CBufData, TRelease> blob(
        CBufData::NewFromDataL(aSignature.Ptr(), aSignature.Length()));
    if (signature->DecodeL(*blob) != 0)
        return false;
    std::unique_ptr<CKVString, TRelease> part1(signature->SignerIdPart1L(0));
    TInt error = 0;
    std::unique_ptr<CKVString, TRelease> part2(signature->SignerIdPart2L(&error));
    if (part1 == nullptr || part2 == nullptr || error != 0)
        return false;
    // Written after both parts were found, so the failed returns above leave aId as it was.
    aId.iPart1.reset(CopyL(part1.get()));
    aId.iPart2.reset(CopyL(part2.get()));
    return true;
}

// Two digits per byte, leading zeros kept: the bytes 0A 1F become "0A1F".
void RequestSignerCertificateL(CPttManager& aManager, const TDesC8& aPart2, TUint32 aSequence)
{
    static const char KDigits[] = "0123456789ABCDEF";
    std::unique_ptr<HBufC16> hex(HBufC16::NewL(aPart2.Length() * 2));
    TPtr16 text = hex->Des();
    for (TInt i = 0; i < aPart2.Length(); ++i) {
        text.Append(TText16(KDigits[aPart2.Ptr()[i] >> 4]));
        text.Append(TText16(KDigits[aPart2.Ptr()[i] & 0xF]));
    }
    MQuellin* sip = aManager.SipStack();
    // Nothing is reported to the caller, whose wait for the answer then runs into its timeout.
    if (sip == nullptr)
        return;
    const RSipTextList noRecipients;
    sip->SendTextDataMtSL(&aManager, -1, TGuid(), aManager.GetUser().Address(), noRecipients,
                          TPtrC16(KSignCertificateType), 0, *hex, KSignCertificateKind,
                          TPtrC16(), TPtrC8(), 1, aSequence);
}

const CSipRecord* SignerCertificateAnswer(const TQelEnvelope& aEnvelope, TUint32 aSequence)
{
    const CSipRecord* record = aEnvelope.Id() == ESipSendDataMtSCnf ? RecordOf(aEnvelope)
                                                                     : nullptr;
    if (record == nullptr)
        return nullptr;
    // A leave while reading a field means the record is not the awaited answer, so it becomes null
    // like a mismatch. The result is read just to prove it readable; its value is left to the
    // caller.
    const TInt taken = TrapLeave([&] {
        if (RecordNumberL(*record, KDataRequestNumber) != aSequence ||
            record->TextL(KDataContentType) != KSignCertificateType)
            User::Leave(KErrNotFound);
        RecordNumberL(*record, KDataResult);
    });
    return taken == KErrNone ? record : nullptr;
}

TCertificateHolder CertificateOfL(CPttManager& aManager, const TDesC8& aDer)
{
    MCryptoHost* framework = aManager.CryptoFramework();
    std::unique_ptr<CBaseCryptoObject, TRelease> object(
        framework != nullptr ? framework->CreateObjectL(KCertificateId, ECryptoTypeCertificate)
                             : nullptr);
    auto* certificate = dynamic_cast<CBaseCertificate*>(object.get());
    if (certificate == nullptr || certificate->ParseDerL(aDer.Ptr(), aDer.Length()) != 0)
        return nullptr;
    // Ownership passes to the returned holder; until here a failed cast or parse releases the
    // object through the first pointer.
    object.release();
    return TCertificateHolder(certificate);
}

TBool CertificateNamesL(const CBaseCertificate& aCertificate, const TDesC16& aAddress)
{
    TInt error = 0;
    std::unique_ptr<CKVString, TRelease> subject(aCertificate.SubjectL(&error));
    if (subject == nullptr || error != 0)
        return false;
    // Folded once here because SameText folds the certificate's side alone.
    std::unique_ptr<HBufC16> folded(HBufC16::NewL(aAddress.Length()));
    folded->Des().Copy(aAddress);
    folded->Des().LowerCase();
    const std::string address = Utf16ToUtf8String(*folded);
    // Name ::= SEQUENCE OF SET OF SEQUENCE { type OID, value }
    const TUint8* at = subject->Ptr();
    const TUint8* end = at + subject->Length();
    TElement name;
    if (!NextElement(at, end, name) || name.iTag != 0x30)
        return false;
    at = name.iContent;
    end = name.iContent + name.iLength;
    // A set can hold several attributes and the name several sets; one matching common name or
    // e-mail is enough. A broken element ends the loop at its level.
    for (TElement set; NextElement(at, end, set);) {
        const TUint8* inSet = set.iContent;
        const TUint8* setEnd = set.iContent + set.iLength;
        for (TElement attribute; NextElement(inSet, setEnd, attribute);) {
            const TUint8* inAttribute = attribute.iContent;
            const TUint8* attributeEnd = attribute.iContent + attribute.iLength;
            TElement type;
            TElement value;
            // An attribute without both parts is skipped, and the walk goes on behind it, since
            // inSet has already moved past it.
            if (!NextElement(inAttribute, attributeEnd, type) ||
                !NextElement(inAttribute, attributeEnd, value))
                continue;
            if ((IsOid(type, KCommonName, sizeof KCommonName) ||
                 IsOid(type, KEmail, sizeof KEmail)) &&
                SameText(value, address))
                return true;
        }
    }
    return false;
}
