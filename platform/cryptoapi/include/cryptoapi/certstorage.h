// The certificate storage of the offline messages (object id 107, type
// ECryptoTypeCertificateStorage): the certificates of signers and
// recipients, kept in the storage module, checked against the server's
// authority with the CRLs kept beside them.
#pragma once

#include "cryptoapi/certificate.h"
#include "cryptoapi/keyobject.h"
#include "kvcommon/cryptoobject.h"
#include "kvcommon/kvbase.h"
#include "kvcommon/kvstring.h"
#include "kvcommon/timedata.h"
#include "kvcommon/types.h"

// Told, synchronously, of a certificate the storage lacks: the issuer (DER
// name) and serial number it was asked for.
class MCertStorageCallBack
{
public:
    virtual TInt OnCertificateL(const TUint8* aIssuer, TInt aIssuerLength, const TUint8* aSerial,
                                TInt aSerialLength) = 0;

protected:
    ~MCertStorageCallBack() = default;
};

// A certification path, the certificate first and the authority last; the
// certificates stay the path's.
class MCertChain : public CKVBase
{
public:
    virtual TInt Count() const = 0;
    // Null outside 0 to Count() - 1.
    virtual const CBaseCertificate* At(TInt aIndex) const = 0;
};

// What VerifyCertificateL finds.
enum TCertVerifyResult : TInt
{
    ECertValid = 0,
    ECertExpired = 1,
    ECertNotYetValid = 2,
    // No issuer in the storage leads to the server's authority.
    ECertIssuerUnknown = 3,
    // A CRL is stored for the issuer but none covers the time.
    ECertCrlMissing = 4,
    // No certificate, or nothing to check it against.
    ECertNotCheckable = 5,
    ECertRevoked = 6,
    ECertBadSignature = 7,
    // Issued under another root, or not fit for its use.
    ECertUntrusted = 8,
};

// The reserved ids of FindReservedCertificateL.
enum TReservedCertificate : TInt
{
    EReservedOwnCertificate = 0,
    EReservedAuthority = 1,
};

class MCertStorage : public CBaseCryptoObject
{
public:
    // Not owned: its owner keeps it alive while it is set.
    virtual void SetCallBack(MCertStorageCallBack* aCallBack) = 0;
    // The stored certificate of that issuer and serial, owned by the caller;
    // null, after telling the callback, when none is stored.
    virtual CBaseCertificate* FindCertificateL(const CKVString& aIssuer, const CKVString& aSerial,
                                               TInt* aError) = 0;
    // Checks the certificate at aTime; aMode 1 is the one offered. A null
    // certificate is ECertNotCheckable.
    virtual TInt VerifyCertificateL(const CBaseCertificate* aCertificate, const STimeData& aTime,
                                    TInt aMode, TInt* aError) = 0;
    // The certificate's path to the authority valid at aTime, owned by the
    // caller; null with the code in aError when there is none.
    virtual MCertChain* CertificationPathL(const CBaseCertificate& aCertificate,
                                           const STimeData& aTime, TInt* aError) = 0;
    MCertChain* BuildChainL(const CBaseCertificate& aCertificate, const STimeData& aTime,
                            TInt* aError)
    {
        return CertificationPathL(aCertificate, aTime, aError);
    }
    virtual CBaseCertificate* FindReservedCertificateL(TInt aId, TInt* aError) = 0;
    virtual TInt AddCertificateL(const CBaseCertificate& aCertificate) = 0;
    // Takes the own certificate from the opened token aKey stands for;
    // aFlags is reserved and 1.
    virtual TInt UseKeyObjectL(const MKeyObject* aKey, TInt aFlags) = 0;

protected:
    using CBaseCryptoObject::CBaseCryptoObject;
};
