/*
 * Presents a certificate or CRL object as a row of typed columns and builds the object back from
 * such a row. The object's own columns come first, then the key, then the digests. GetField
 * answers from the id, the digests, the cached integers or the object itself. SetField gathers
 * values in any order, and the one that completes the row starts RebuildL, which splits the
 * extensions blob, builds the object, recomputes the digests and clears the gathered values for
 * the next row.
 */
#include "vaultine/objectadapter.h"

#include <string_view>

#include "cryptoapi/hash.h"
#include "kvcommon/errors.h"
#include "kvcommon/leave.h"
#include "vaultine/timeobject.h"
#include "vaultine/vector.h"

namespace {

// Host ids of the hash objects, in the order of the digest columns.
constexpr TInt32 KDigestHashIds[EDigestCount] = {2, 3, 4, 5, 1, 6};

void AppendLength(CKVString& aBlob, TInt aLength)
{
    // Shifting an unsigned value fixes the byte order whatever the machine: 300 is 0x12C and is
    // stored as 2C 01 00 00.
    const TUint32 length = TUint32(aLength);
    const TUint8 bytes[4] = {TUint8(length), TUint8(length >> 8), TUint8(length >> 16),
                             TUint8(length >> 24)};
    aBlob.AppendL(bytes, 4);
}

// The blob of 4-byte little-endian lengths and encodings taken apart; false
// when a length runs past its end. The pieces are new.
TBool SplitBlobL(const CKVString* aBlob, std::vector<CKVString*>& aPieces)
{
    // A null blob counts as an empty one and gives no pieces, which is a success.
    const TUint8* p = aBlob == nullptr ? nullptr : aBlob->Ptr();
    TInt rest = aBlob == nullptr ? 0 : aBlob->Length();
    while (rest > 0) {
        if (rest < 4)
            return false;
        const TUint32 length = TUint32(p[0]) | TUint32(p[1]) << 8 | TUint32(p[2]) << 16 |
                               TUint32(p[3]) << 24;
        // rest is at least 4 here, so the subtraction cannot wrap. The unsigned comparison also
        // refuses lengths too large for TInt, which makes the casts below sound. With 6 bytes left
        // and a length of 2, 2 is not above 6 - 4, and rest drops to 0.
        if (length > TUint32(rest - 4))
            return false;
        // Room is made first so that push_back cannot throw and lose the piece just allocated.
        aPieces.reserve(aPieces.size() + 1);
        aPieces.push_back(CBufData::NewFromDataL(p + 4, TInt(length)));
        p += 4 + length;
        rest -= 4 + TInt(length);
    }
    return true;
}

// A column value released on every way out of its scope.
struct THeldField
{
    IDataAdapter::DATATYPE iType;
    // Null until a read succeeds, which makes the release in the destructor do nothing.
    TFieldValue iValue = nullptr;
    ~THeldField() { ReleaseFieldValue(iType, iValue); }
};

void ReleasePieces(std::vector<CKVString*>& aPieces) noexcept
{
    for (CKVString* piece : aPieces)
        piece->Release();
    aPieces.clear();
}

} // namespace

void ReleaseFieldValue(IDataAdapter::DATATYPE aType, TFieldValue aValue) noexcept
{
    if (aValue == nullptr)
        return;
    switch (aType) {
    case IDataAdapter::EDataTime:
    case IDataAdapter::EDataBytes:
    case IDataAdapter::EDataObject:
        static_cast<CKVBase*>(aValue)->Release();
        break;
    case IDataAdapter::EDataList: {
        auto* list = static_cast<CVector<IDataAdapter*>*>(aValue);
        // Releasing the list does not release the adapters it points to, so they go first, while
        // the list can still be read.
        for (TInt i = 0; i < list->Count(); ++i)
            (*list->At(i))->Release();
        list->Release();
        break;
    }
    default:
        break;
    }
}

CObjectAdapter::CObjectAdapter(MCryptoHost* aHost, std::span<const TColumnInfo> aColumns,
                               std::span<const TInt> aComparedColumns)
    : iHost(aHost), iColumns(aColumns), iCompared(aComparedColumns),
      iGiven(aColumns.size(), false), iKept(aColumns.size(), nullptr),
      iKeptFormat(aColumns.size(), 0), iCache(aColumns.size(), -1)
{
}

CObjectAdapter::~CObjectAdapter()
{
    ReleaseKept();
    for (CKVString*& digest : iDigests)
        if (digest != nullptr)
            digest->Release();
}

IDataAdapter::DATATYPE CObjectAdapter::ColumnType(TInt aIndex) const
{
    if (aIndex < 0 || aIndex >= ColumnCount())
        return EDataBytes;
    return iColumns[aIndex].iType;
}

const char* CObjectAdapter::ColumnName(TInt aIndex) const
{
    return aIndex < 0 || aIndex >= ColumnCount() ? nullptr : iColumns[aIndex].iName;
}

TInt CObjectAdapter::GetField(TFieldValue& aValue, TInt aIndex)
{
    // A bad index is answered KErrNone with aValue untouched, so the caller should have set it to
    // null beforehand.
    if (aIndex < 0 || aIndex >= ColumnCount())
        return KErrNone;
    if (aIndex == KeyColumn()) {
        aValue = IntField(iId);
        return KErrNone;
    }
    // The column right after the key is iDigests[0]. The caller gets a copy of its own, or an
    // empty string when there is no digest, even if no object is set.
    if (aIndex > KeyColumn()) {
        const CKVString* digest = iDigests[aIndex - KeyColumn() - 1];
        aValue = digest == nullptr ? CBufData::NewL(0) : digest->CloneL();
        return KErrNone;
    }
    if (!HasObject())
        return KErrNotFound;
    // A negative entry means nothing is cached, and the object is asked instead.
    if (iColumns[aIndex].iType == EDataInt && iCache[aIndex] >= 0) {
        aValue = IntField(iCache[aIndex]);
        return KErrNone;
    }
    if (aIndex == ExtensionsColumn())
        return ExtensionsBlobL(aValue);
    return ObjectFieldL(aIndex, aValue);
}

TInt CObjectAdapter::ExtensionsBlobL(TFieldValue& aValue)
{
    // An object without extensions gives an empty blob, which SplitBlobL turns back into no
    // pieces.
    THeldPtr<CBufData> blob(CBufData::NewL(0));
    for (TInt i = 0; i < ExtensionCount(); ++i) {
        TInt error = KErrNone;
        THeldPtr<CKVString> encoding(ExtensionL(i, &error));
        if (error != KErrNone)
            return error;
        AppendLength(*blob, encoding->Length());
        blob->AppendL(encoding->Ptr(), encoding->Length());
    }
    aValue = blob.release();
    return KErrNone;
}

void CObjectAdapter::SetField(TFieldValue aValue, TInt aIndex)
{
    if (aIndex < 0 || aIndex >= ColumnCount()) {
        ReleaseFieldValue(ColumnType(aIndex), aValue);
        return;
    }
    const DATATYPE type = iColumns[aIndex].iType;
    if (aIndex == KeyColumn()) {
        iId = FieldInt(aValue);
    } else if (type == EDataInt) {
        // RebuildL does not clear iCache, so GetField goes on serving this value after the row is
        // complete.
        iCache[aIndex] = FieldInt(aValue);
    } else if (type == EDataTime) {
        THeldPtr<CTimeObject> time(static_cast<CTimeObject*>(aValue));
        // Made before the old text is released, so a leave here keeps the earlier value. The time
        // object ends with this block, hence the separate copy of its format.
        CBufData* text = time->ToTextL();
        if (iKept[aIndex] != nullptr)
            iKept[aIndex]->Release();
        iKept[aIndex] = text;
        iKeptFormat[aIndex] = time->Format();
    } else if (aIndex > KeyColumn()) {
        CKVString*& digest = iDigests[aIndex - KeyColumn() - 1];
        if (digest != nullptr)
            digest->Release();
        // Takes over the caller's reference without copying.
        digest = static_cast<CKVString*>(aValue);
    } else {
        if (iKept[aIndex] != nullptr)
            iKept[aIndex]->Release();
        iKept[aIndex] = static_cast<CKVString*>(aValue);
    }
    iGiven[aIndex] = true;
    // The key and digest columns count too. Setting a column twice only replaces its value: with
    // three columns, the calls 0, 2, 2, 1 rebuild at the fourth.
    for (TBool given : iGiven)
        if (!given)
            return;
    RebuildL();
}

void CObjectAdapter::RebuildL()
{
    // Cleared first, so that every failure below leaves the adapter unset.
    iSet = false;
    std::vector<CKVString*> extensions;
    try {
        if (SplitBlobL(iKept[ExtensionsColumn()], extensions) &&
            BuildObjectL(extensions) == KErrNone)
            AdoptObjectL();
    } catch (const TLeave& leave) {
        // Columns that make no object leave the adapter unset; only a lack
        // of memory goes on up.
        if (leave.Code() == KErrNoMemory) {
            // The pieces are plain pointers, so each way out has to release them itself.
            ReleasePieces(extensions);
            throw;
        }
    } catch (...) {
        ReleasePieces(extensions);
        throw;
    }
    ReleasePieces(extensions);
    // Reached after a failed build as well as a good one, so the next row does not mix with this
    // one.
    ReleaseKept();
    iGiven.assign(iGiven.size(), false);
}

void CObjectAdapter::AdoptObjectL()
{
    // Comes before iSet because it can leave, and an object without its digests must not count as
    // set.
    ComputeDigestsL();
    iSet = true;
}

void CObjectAdapter::ComputeDigestsL()
{
    for (CKVString*& digest : iDigests)
        if (digest != nullptr) {
            digest->Release();
            // Nulled at once, so that a leave further down cannot lead to a second release.
            digest = nullptr;
        }
    TInt error = KErrNone;
    THeldPtr<CKVString> encoding(EncodingL(&error));
    User::LeaveIfError(error);
    for (TInt i = 0; i < EDigestCount; ++i) {
        THeldPtr<CBaseCryptoObject> object(iHost->CreateObjectL(KDigestHashIds[i], ECryptoTypeHash));
        auto* hash = dynamic_cast<CBaseHash*>(object.get());
        if (hash == nullptr)
            User::Leave(KErrNotFound);
        // Replaces digests given as columns by ones computed from the encoding, so a rebuilt row
        // does not depend on the stored values.
        iDigests[i] = hash->DigestL(encoding->Ptr(), encoding->Length());
    }
}

void CObjectAdapter::ReleaseKept() noexcept
{
    for (CKVString*& kept : iKept)
        if (kept != nullptr) {
            kept->Release();
            kept = nullptr;
        }
}

TBool CObjectAdapter::IsEqual(IDataAdapter& aOther)
{
    auto* other = dynamic_cast<CObjectAdapter*>(&aOther);
    if (other == nullptr || std::string_view(TableName()) != std::string_view(other->TableName()))
        return false;
    for (TInt column : iCompared) {
        const DATATYPE type = iColumns[column].iType;
        // Either read can leave; neither value may be lost then.
        THeldField mine{type}, theirs{type};
        // A failed read on either side counts as unequal, not as an error.
        if (GetField(mine.iValue, column) != KErrNone ||
            other->GetField(theirs.iValue, column) != KErrNone)
            return false;
        // Enough for integers, which travel in the value itself; bytes and times are pointers to
        // separate objects and are compared by content below.
        TBool equal = mine.iValue == theirs.iValue;
        if (type == EDataBytes) {
            equal = static_cast<CKVString*>(mine.iValue)
                        ->IsEqual(*static_cast<CKVString*>(theirs.iValue));
        } else if (type == EDataTime) {
            auto* a = static_cast<CTimeObject*>(mine.iValue);
            auto* b = static_cast<CTimeObject*>(theirs.iValue);
            // The same moment written in another format is a different encoding, so it does not
            // match.
            equal = a->IsSameTime(*b) && a->Format() == b->Format();
        }
        if (!equal)
            return false;
    }
    return IsEqualObject(*other);
}
