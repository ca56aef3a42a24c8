/*
 * Searches a certificate's extensions for an e-mail-type name and returns its bytes. AddressL
 * fetches each extension's DER and passes it to AddressFromExtension, which opens the nested
 * elements one by one. Every inner TReader is bounded by the content of the element around it, so
 * a wrong inner length cannot lead outside.
 */
#include "services/address/subjectaltname.h"

#include <cstring>
#include <memory>

namespace NSubjectAltName {

namespace {

constexpr TUint8 KSequence = 0x30;
constexpr TUint8 KObjectId = 0x06;
constexpr TUint8 KBoolean = 0x01;
constexpr TUint8 KOctetString = 0x04;
// GeneralName's rfc822Name: [1] IMPLICIT IA5String.
constexpr TUint8 KRfc822Name = 0x81;
constexpr TUint8 KSubjectAltNameOid[] = {0x55, 0x1D, 0x11};

// One DER element in a bounded range.
struct TReader
{
    // iPos never passes iEnd. It may already have moved when Next returns false, so a reader is
    // not used again after that.
    const TUint8* iPos;
    const TUint8* iEnd;

    // The next element's tag and content; false at the end or on a length
    // that leaves the range.
    bool Next(TUint8& aTag, const TUint8*& aContent, std::size_t& aLength)
    {
        if (iEnd - iPos < 2)
            return false;
        aTag = *iPos++;
        std::size_t length = *iPos++;
        // With the top bit set, the low seven bits tell how many length bytes follow: 0x82 0x01
        // 0x2C means 300. A count of zero is the indefinite form, which DER does not allow; a
        // count above the size of size_t would overflow the sum.
        if (length & 0x80) {
            const std::size_t count = length & 0x7f;
            if (count == 0 || count > sizeof(std::size_t) || std::size_t(iEnd - iPos) < count)
                return false;
            length = 0;
            for (std::size_t i = 0; i < count; ++i)
                length = (length << 8) | *iPos++;
        }
        // Compares with the bytes left instead of computing iPos + length, which could overflow
        // for a huge length.
        if (length > std::size_t(iEnd - iPos))
            return false;
        aContent = iPos;
        aLength = length;
        iPos += length;
        return true;
    }
};

} // namespace

std::optional<std::string> AddressFromExtension(const TUint8* aDer, TInt aLength)
{
    if (aDer == nullptr || aLength <= 0)
        return std::nullopt;
    TReader outer{aDer, aDer + aLength};
    TUint8 tag = 0;
    const TUint8* content = nullptr;
    std::size_t length = 0;
    if (!outer.Next(tag, content, length) || tag != KSequence)
        return std::nullopt;
    TReader fields{content, content + length};
    // The length is compared before memcmp, which keeps the read within the element.
    if (!fields.Next(tag, content, length) || tag != KObjectId ||
        length != sizeof KSubjectAltNameOid ||
        std::memcmp(content, KSubjectAltNameOid, length) != 0)
        return std::nullopt;
    if (!fields.Next(tag, content, length))
        return std::nullopt;
    // The critical flag is optional. When present it is stepped over without looking at its value,
    // so that tag then describes the element after it.
    if (tag == KBoolean && !fields.Next(tag, content, length))
        return std::nullopt;
    if (tag != KOctetString)
        return std::nullopt;
    TReader value{content, content + length};
    if (!value.Next(tag, content, length) || tag != KSequence)
        return std::nullopt;
    TReader names{content, content + length};
    // Names of other kinds are skipped. An entry that does not decode ends the search just as the
    // end of the list does.
    while (names.Next(tag, content, length)) {
        if (tag == KRfc822Name)
            return std::string(reinterpret_cast<const char*>(content), length);
    }
    return std::nullopt;
}

std::optional<std::string> AddressL(const CBaseCertificate& aCertificate)
{
    for (TInt i = 0; i < aCertificate.ExtensionCount(); ++i) {
        const MCertExtension* extension = aCertificate.Extension(i);
        if (extension == nullptr)
            continue;
        TInt error = 0;
        std::unique_ptr<CKVString, void (*)(CKVString*)> der(
            extension->EncodingL(&error), [](CKVString* aDer) {
                if (aDer != nullptr)
                    aDer->Release();
            });
        // One unreadable extension does not end the search; the next is tried.
        if (!der || error != 0)
            continue;
        // Other extensions yield nullopt here and the loop goes on. The address is a copy, so it
        // outlives the release of der.
        if (auto address = AddressFromExtension(der->Ptr(), der->Length()))
            return address;
    }
    return std::nullopt;
}

} // namespace NSubjectAltName
