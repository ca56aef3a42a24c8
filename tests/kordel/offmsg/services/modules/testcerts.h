// What the offline-message service tests set and read in their test
// module's objects. A certificate is 0x30 followed by its serial number,
// which is also its subject's common name; a signature is 'S', the issuer's
// length, the issuer, then the serial.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "kvcommon/types.h"

class MTestCertStorage
{
public:
    // Certificates the storage holds, by serial.
    virtual void AddKnown(const std::string& aSerial) = 0;
    virtual void SetReserved(TInt aId, const std::string& aDer) = 0;
    // The path CertificationPathL gives (the certificate asked for first);
    // empty: none, with an error.
    virtual void SetPath(const std::vector<std::string>& aPath) = 0;
    // The DER of every certificate added, in order.
    virtual std::vector<std::string> Added() const = 0;
    // The time of the last path asked for, as year*10000 + month*100 + day.
    virtual TInt LastPathDay() const = 0;
    // The security context answers ready.
    virtual void SetContextReady(TBool aReady) = 0;

protected:
    ~MTestCertStorage() = default;
};

inline std::string TestCertificate(const std::string& aSerial)
{
    return std::string(1, '\x30') + aSerial;
}

inline std::string TestSignature(const std::string& aIssuer, const std::string& aSerial)
{
    return std::string(1, 'S') + char(aIssuer.size()) + aIssuer + aSerial;
}
