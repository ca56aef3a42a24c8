// The signer of a message: its identifier from the signature, its
// certificate from the server ("user/sign-certificate") into the storage,
// and whether the certificate names the message's sender.
#pragma once

#include <memory>

#include "kvcommon/des.h"
#include "offmsg/services/certificateanswer.h"

class CSipRecord;
class TQelEnvelope;

struct TSignerId
{
    std::unique_ptr<HBufC8> iPart1;
    std::unique_ptr<HBufC8> iPart2;
};

// False when the host has no signature container or aSignature does not
// decode.
TBool SignerIdOfL(CPttManager& aManager, const TDesC8& aSignature, TSignerId& aId);
// Asks the server for the certificate with serial aPart2 (as upper-case
// hexadecimal text), under aSequence.
void RequestSignerCertificateL(CPttManager& aManager, const TDesC8& aPart2, TUint32 aSequence);
// The server's answer to that request, or null for anything else.
const CSipRecord* SignerCertificateAnswer(const TQelEnvelope& aEnvelope, TUint32 aSequence);
// A certificate object holding aDer; null when the host makes none or the
// bytes are no certificate.
TCertificateHolder CertificateOfL(CPttManager& aManager, const TDesC8& aDer);
// The certificate's subject names aAddress (common name or e-mail
// attribute, case ignored).
TBool CertificateNamesL(const CBaseCertificate& aCertificate, const TDesC16& aAddress);
