// The adapter of a CRL: table "CAsn1Crl", 16 columns, id column 9, match
// column 10.
#pragma once

#include "cryptoapi/crl.h"
#include "vaultine/objectadapter.h"

class CCRLDataAdapter final : public CObjectAdapter
{
public:
    static constexpr char KTableName[] = "CAsn1Crl";

    static CCRLDataAdapter* NewL(MCryptoHost* aHost);
    // Takes aCrl over.
    static CCRLDataAdapter* NewFromObjectL(CBaseCrl* aCrl, MCryptoHost* aHost);
    // Null, with the CRL object's parse error in aError, when aDer does not
    // parse.
    static CCRLDataAdapter* NewFromDerL(const CKVString& aDer, MCryptoHost* aHost, TInt& aError);
    ~CCRLDataAdapter() override;

    const char* TableName() const override { return KTableName; }
    CBaseCrl* Crl() const noexcept { return iCrl; }

private:
    explicit CCRLDataAdapter(MCryptoHost* aHost);

    TInt ObjectFieldL(TInt aIndex, TFieldValue& aValue) override;
    TInt ExtensionsColumn() const override { return 8; }
    TInt ExtensionCount() const override;
    CKVString* ExtensionL(TInt aIndex, TInt* aError) const override;
    CKVString* EncodingL(TInt* aError) const override;
    TInt BuildObjectL(const std::vector<CKVString*>& aExtensions) override;
    TBool HasObject() const override { return iCrl != nullptr; }
    TBool IsEqualObject(CObjectAdapter& aOther) override;

    CBaseCrl* iCrl = nullptr;
};
