// The three certificate texts of the certificate answers (2126, 2127): the
// certificate's DER alone, or the DER of the first three certificates of
// its certification path; all empty when there is nothing to give.
#pragma once

#include <memory>

#include "cryptoapi/certificate.h"
#include "kvcommon/des.h"
#include "kvcommon/timedata.h"

class CBaseCryptoObject;
class CPttManager;
class MCertStorage;

struct TCertificateTexts
{
    std::unique_ptr<HBufC8> iTexts[3];

    TPtrC8 At(TInt aIndex) const;
};

// The holder's certificate storage, or null.
MCertStorage* CertificateStorageOf(CPttManager& aManager) noexcept;

// Releases what a unique_ptr holds (crypto objects and the base library's
// objects are given back, never deleted).
struct TRelease
{
    template <typename T>
    void operator()(T* aObject) const noexcept
    {
        if (aObject != nullptr)
            aObject->Release();
    }
};
using TCertificateHolder = std::unique_ptr<CBaseCertificate, TRelease>;

// aPath: the path valid at aTime from aStorage (empty texts without one).
void AssembleCertificateAnswerL(MCertStorage* aStorage, const CBaseCertificate& aCertificate,
                                TBool aPath, const STimeData& aTime, TCertificateTexts& aAnswer);
