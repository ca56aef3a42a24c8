// What the certificate and CRL adapters share: a fixed column table whose
// last seven columns are the id and the six digests, values kept while a
// rebuild waits for the rest, cached integers and the digests.
#pragma once

#include <array>
#include <span>
#include <vector>

#include "vaultine/dataadapter.h"

struct TColumnInfo
{
    const char* iName;
    IDataAdapter::DATATYPE iType;
};

// The digest columns in table order, after the id column.
enum TDigestColumn : TInt
{
    EDigestSha1,
    EDigestSha256,
    EDigestSha384,
    EDigestSha512,
    EDigestMd5,
    EDigestRipemd160,
    EDigestCount
};

class CObjectAdapter : public IDataAdapter
{
public:
    ~CObjectAdapter() override;
    void Release() override { delete this; }

    DATATYPE ColumnType(TInt aIndex) const override;
    TInt ColumnCount() const override { return TInt(iColumns.size()); }
    TBool IsMatchColumn(TInt aIndex) const override { return aIndex == KeyColumn() + 1; }
    TInt KeyColumn() const override { return ColumnCount() - 1 - EDigestCount; }
    TInt GetField(TFieldValue& aValue, TInt aIndex) override;
    const char* ColumnName(TInt aIndex) const override;
    void SetField(TFieldValue aValue, TInt aIndex) override;
    TBool IsSet() const override { return iSet; }
    TBool QueryFlag() const override { return false; }
    TBool IsEqual(IDataAdapter& aOther) override;

    // The digest the stores search by; null until the adapter is set.
    const CKVString* Digest(TDigestColumn aColumn) const noexcept { return iDigests[aColumn]; }
    TInt Id() const noexcept { return iId; }

protected:
    CObjectAdapter(MCryptoHost* aHost, std::span<const TColumnInfo> aColumns,
                   std::span<const TInt> aComparedColumns);
    // Gives the object over to the adapter: set, digests computed.
    void AdoptObjectL();

    // The object's value of a column other than id, digests, extensions and
    // cached integers; 0 or its error.
    virtual TInt ObjectFieldL(TInt aIndex, TFieldValue& aValue) = 0;
    // The extensions column, which the object gives one by one.
    virtual TInt ExtensionsColumn() const = 0;
    virtual TInt ExtensionCount() const = 0;
    virtual CKVString* ExtensionL(TInt aIndex, TInt* aError) const = 0;
    virtual CKVString* EncodingL(TInt* aError) const = 0;
    // Builds a new object from the kept values; 0 or the object's error.
    virtual TInt BuildObjectL(const std::vector<CKVString*>& aExtensions) = 0;
    virtual TBool HasObject() const = 0;
    // Compares what only the objects carry.
    virtual TBool IsEqualObject(CObjectAdapter& aOther) = 0;

    // The kept value of a byte column, a time column's text and format, and
    // a cached integer, for BuildObjectL.
    const CKVString* Kept(TInt aIndex) const noexcept { return iKept[aIndex]; }
    TInt KeptFormat(TInt aIndex) const noexcept { return iKeptFormat[aIndex]; }
    TInt Cached(TInt aIndex) const noexcept { return iCache[aIndex]; }

    MCryptoHost* iHost;

private:
    TInt ExtensionsBlobL(TFieldValue& aValue);
    void RebuildL();
    void ComputeDigestsL();
    void ReleaseKept() noexcept;

    std::span<const TColumnInfo> iColumns;
    std::span<const TInt> iCompared;
    TBool iSet = false;
    TInt iId = -1;
    std::vector<TBool> iGiven;
    std::vector<CKVString*> iKept;
    std::vector<TInt> iKeptFormat;
    std::vector<TInt> iCache;
    std::array<CKVString*, EDigestCount> iDigests{};
};
