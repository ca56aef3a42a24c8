// The address in a certificate's subject alternative name: the first
// rfc822Name entry of the extension 2.5.29.17.
#pragma once

#include <optional>
#include <string>

#include "cryptoapi/certificate.h"

namespace NSubjectAltName {

// The entry's bytes as the certificate holds them; none without the
// extension or the entry, or for an extension that does not decode.
std::optional<std::string> AddressL(const CBaseCertificate& aCertificate);

// The same from the extension's DER (Extension ::= SEQUENCE { extnID,
// critical DEFAULT FALSE, extnValue OCTET STRING }); none for another
// extension.
std::optional<std::string> AddressFromExtension(const TUint8* aDer, TInt aLength);

} // namespace NSubjectAltName
