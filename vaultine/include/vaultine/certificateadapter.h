// The adapter of a certificate: table "CBaseX509Certificate", 20 columns,
// id column 13, match column 14.
#pragma once

#include "cryptoapi/certificate.h"
#include "vaultine/objectadapter.h"

class CCertificateDataAdapter final : public CObjectAdapter
{
public:
    static constexpr char KTableName[] = "CBaseX509Certificate";

    static CCertificateDataAdapter* NewL(MCryptoHost* aHost);
    // Takes aCertificate over.
    static CCertificateDataAdapter* NewFromObjectL(CBaseCertificate* aCertificate,
                                                   MCryptoHost* aHost);
    // Leaves with the certificate object's parse error.
    static CCertificateDataAdapter* NewFromDerL(const CKVString& aDer, MCryptoHost* aHost);
    ~CCertificateDataAdapter() override;

    const char* TableName() const override { return KTableName; }
    // The certificate, still the adapter's; null while unset.
    CBaseCertificate* Certificate() const noexcept { return iCertificate; }

private:
    explicit CCertificateDataAdapter(MCryptoHost* aHost);

    TInt ObjectFieldL(TInt aIndex, TFieldValue& aValue) override;
    TInt ExtensionsColumn() const override { return 12; }
    TInt ExtensionCount() const override;
    CKVString* ExtensionL(TInt aIndex, TInt* aError) const override;
    CKVString* EncodingL(TInt* aError) const override;
    TInt BuildObjectL(const std::vector<CKVString*>& aExtensions) override;
    TBool HasObject() const override { return iCertificate != nullptr; }
    TBool IsEqualObject(CObjectAdapter&) override { return true; }

    CBaseCertificate* iCertificate = nullptr;
};
