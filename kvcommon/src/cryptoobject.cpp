/*
 * Gives crypto objects a name, an OID and registration with a host, and builds arrays that
 * describe the objects in a table. LookUpCryptoObjectsL turns matching table rows into
 * CCryptoObjectInfo entries of a CCryptoArray, and BindInstance can attach a live object to an
 * entry. An object copies its name and OID, whereas an entry only points at those it was given.
 * Releasing an array releases its entries, and an entry releases its bound instance.
 */
#include "kvcommon/cryptoobject.h"

#include <cstring>

#include "kvcommon/errors.h"
#include "kvcommon/timedata.h"

CBaseCryptoObject::~CBaseCryptoObject()
{
    // The host is called here, so it must outlive an object that is still registered.
    if (iHost != nullptr && iRegistered) {
        iRegistered = false;
        iHost->UnregisterObject(this);
    }
}

const char* CBaseCryptoObject::Name(TInt* aLength) const
{
    if (aLength != nullptr)
        *aLength = iNameLength;
    return iName.get();
}

const TUint8* CBaseCryptoObject::Oid(TInt* aLength) const
{
    if (aLength != nullptr)
        *aLength = iOidLength;
    return iOid.get();
}

TInt CBaseCryptoObject::Register()
{
    if (iHost == nullptr)
        return KErrNotFound;
    const TInt result = iHost->RegisterObject(this);
    if (result == KErrNone)
        iRegistered = true;
    return result;
}

TInt CBaseCryptoObject::Unregister()
{
    // Cleared whatever the host answers, so the destructor will not unregister a second time.
    iRegistered = false;
    return iHost != nullptr ? iHost->UnregisterObject(this) : KErrNotFound;
}

void CBaseCryptoObject::SetNameL(const char* aName, TInt aNameLength, const TUint8* aOid,
                                 TInt aOidLength)
{
    // Both copies are made before either replaces the old one.
    std::unique_ptr<char[]> name;
    // A null or empty input ends up as a null pointer with length 0. The copy holds exactly
    // aNameLength bytes, with no terminator added.
    if (aName != nullptr && aNameLength > 0) {
        name.reset(new char[std::size_t(aNameLength)]);
        std::memcpy(name.get(), aName, std::size_t(aNameLength));
    }
    std::unique_ptr<TUint8[]> oid;
    if (aOid != nullptr && aOidLength > 0) {
        oid.reset(new TUint8[std::size_t(aOidLength)]);
        std::memcpy(oid.get(), aOid, std::size_t(aOidLength));
    }
    iName = std::move(name);
    iNameLength = iName ? aNameLength : 0;
    iOid = std::move(oid);
    iOidLength = iOid ? aOidLength : 0;
}

CCryptoObjectInfo* CCryptoObjectInfo::NewL()
{
    return new CCryptoObjectInfo;
}

CCryptoObjectInfo::~CCryptoObjectInfo()
{
    if (iInstance != nullptr)
        iInstance->Release();
}

void CCryptoObjectInfo::Release()
{
    delete this;
}

// Stores the pointers without copying, so the name and OID must outlive this entry.
void CCryptoObjectInfo::Init(const char* aName, TInt aNameLength, const TUint8* aOid,
                             TInt aOidLength, TCryptoObjectFactory aFactory, TInt32 aType,
                             TInt32 aId) noexcept
{
    iName = aName;
    iNameLength = aNameLength;
    iOid = aOid;
    iOidLength = aOid != nullptr ? aOidLength : 0;
    iFactory = aFactory;
    iType = aType;
    iId = aId;
}

const char* CCryptoObjectInfo::Name(TInt* aLength) const noexcept
{
    if (aLength != nullptr)
        *aLength = iNameLength;
    return iName;
}

const TUint8* CCryptoObjectInfo::Oid(TInt* aLength) const noexcept
{
    if (aLength != nullptr)
        *aLength = iOidLength;
    return iOid;
}

// On success the entry takes over the object and releases it on rebinding or destruction. On a
// mismatch in type or name nothing changes and the caller still has the object.
TInt CCryptoObjectInfo::BindInstance(CBaseCryptoObject* aObject) noexcept
{
    if (aObject == nullptr || aObject->Type() != iType)
        return KErrObjectMismatch;
    TInt length = 0;
    const char* name = aObject->Name(&length);
    if (CompareBytes(name, length, iName, iNameLength) != 0)
        return KErrObjectMismatch;
    if (iInstance != nullptr && iInstance != aObject)
        iInstance->Release();
    iInstance = aObject;
    return KErrNone;
}

CCryptoArray* CCryptoArray::NewL(TInt aCapacity)
{
    std::unique_ptr<CCryptoArray> self(new CCryptoArray);
    self->iRows.assign(std::size_t(aCapacity > 0 ? aCapacity : 0), nullptr);
    // The count starts at full capacity, so At returns null for rows not yet set.
    self->iCount = self->Capacity();
    return self.release();
}

CCryptoArray::~CCryptoArray()
{
    for (CCryptoObjectInfo* row : iRows) {
        if (row != nullptr)
            row->Release();
    }
}

void CCryptoArray::Release()
{
    delete this;
}

// Clamps to 0..Capacity(). Rows beyond the count are hidden from At but still released by the
// destructor.
void CCryptoArray::SetCount(TInt aCount) noexcept
{
    iCount = aCount < 0 ? 0 : (aCount > Capacity() ? Capacity() : aCount);
}

CCryptoObjectInfo* CCryptoArray::At(TInt aIndex) const noexcept
{
    return aIndex >= 0 && aIndex < iCount ? iRows[std::size_t(aIndex)] : nullptr;
}

TBool CCryptoArray::SetAt(TInt aIndex, CCryptoObjectInfo* aRow) noexcept
{
    // An occupied row is refused, not replaced, so no entry is lost; on false the caller keeps
    // aRow.
    if (aIndex < 0 || aIndex >= Capacity() || iRows[std::size_t(aIndex)] != nullptr)
        return false;
    iRows[std::size_t(aIndex)] = aRow;
    return true;
}

CCryptoArray* LookUpCryptoObjectsL(std::span<const TCryptoObjectRow> aTable, const char* aName,
                                   TInt aNameLength)
{
    // Without a name every row is wanted; with one, a single slot makes the loop stop at the first
    // match.
    const TInt capacity = aName == nullptr ? TInt(aTable.size()) : 1;
    THeldPtr<CCryptoArray> array(CCryptoArray::NewL(capacity));
    TInt filled = 0;
    for (const TCryptoObjectRow& row : aTable) {
        if (filled == capacity)
            break;
        if (aName != nullptr &&
            CompareBytes(aName, aNameLength, row.iName, row.iNameLength) != 0)
            continue;
        CCryptoObjectInfo* info = CCryptoObjectInfo::NewL();
        info->Init(row.iName, row.iNameLength, row.iOid, row.iOidLength, row.iFactory,
                   row.iType, row.iId);
        array->SetAt(filled++, info);
    }
    // A name that matched nothing leaves one null slot, so the count drops from 1 to 0.
    if (filled == 0 && aName != nullptr)
        array->SetCount(0);
    return array.release();
}
