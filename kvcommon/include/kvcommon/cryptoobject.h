// The base of every crypto object, and the object table through which a
// crypto module offers its objects to the host.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "kvcommon/cryptohost.h"
#include "kvcommon/kvbase.h"
#include "kvcommon/types.h"

class CBaseCryptoObject : public CKVBase
{
public:
    explicit CBaseCryptoObject(MCryptoHost* aHost) noexcept : iHost(aHost) {}
    // Unregisters the object from its host when it is still registered.
    ~CBaseCryptoObject() override;

    // The name with its terminating zero; aLength (when not null) gets the
    // length, the zero counted.
    virtual const char* Name(TInt* aLength) const;
    // The object identifier's content octets, or null.
    virtual const TUint8* Oid(TInt* aLength) const;
    // Asks the host to register this object; the host's result, 0 meaning
    // registered. Without a host both give KErrNotFound.
    virtual TInt Register();
    virtual TInt Unregister();
    virtual TBool IsRegistered() const { return iRegistered; }
    virtual TInt32 Type() const { return iType; }
    virtual MCryptoHost* Host() const { return iHost; }

    // Replaces name and OID with copies; aNameLength counts the terminating
    // zero. A null aOid leaves the object without OID. On a leave nothing
    // changes.
    void SetNameL(const char* aName, TInt aNameLength, const TUint8* aOid, TInt aOidLength);
    void SetHost(MCryptoHost* aHost) noexcept { iHost = aHost; }

protected:
    void SetType(TInt32 aType) noexcept { iType = aType; }

private:
    std::unique_ptr<char[]> iName;
    TBool iRegistered = false;
    TInt iNameLength = 0;
    std::unique_ptr<TUint8[]> iOid;
    TInt iOidLength = 0;
    MCryptoHost* iHost;
    TInt32 iType = ECryptoTypeAny;
};

// Makes a new object of a table row for aHost: two-phase constructed, name
// set, owned by the caller.
using TCryptoObjectFactory = CBaseCryptoObject* (*)(MCryptoHost* aHost);

// One row of a module's table as the host receives it. Name and OID point to
// the module's constant data.
class CCryptoObjectInfo final : public CKVBase
{
public:
    static CCryptoObjectInfo* NewL();
    // Releases the bound instance.
    ~CCryptoObjectInfo() override;
    void Release() override;

    void Init(const char* aName, TInt aNameLength, const TUint8* aOid, TInt aOidLength,
              TCryptoObjectFactory aFactory, TInt32 aType, TInt32 aId) noexcept;

    const char* Name(TInt* aLength) const noexcept;
    const TUint8* Oid(TInt* aLength) const noexcept;
    TInt32 Id() const noexcept { return iId; }
    TCryptoObjectFactory Factory() const noexcept { return iFactory; }
    TInt32 Type() const noexcept { return iType; }
    CBaseCryptoObject* Instance() const noexcept { return iInstance; }
    TUint8 Flag() const noexcept { return iFlag; }
    void SetFlag(TUint8 aFlag) noexcept { iFlag = aFlag; }
    TUint32 Spare() const noexcept { return iSpare; }
    void SetSpare(TUint32 aSpare) noexcept { iSpare = aSpare; }

    // The row keeps and owns aObject when its type and name are the row's;
    // KErrObjectMismatch otherwise (the caller keeps it).
    TInt BindInstance(CBaseCryptoObject* aObject) noexcept;
    // Forgets the instance without releasing it.
    void ClearInstance() noexcept { iInstance = nullptr; }

private:
    CCryptoObjectInfo() = default;

    const char* iName = nullptr;
    TInt iNameLength = 0;
    const TUint8* iOid = nullptr;
    TInt iOidLength = 0;
    TInt32 iId = 0;
    TCryptoObjectFactory iFactory = nullptr;
    CBaseCryptoObject* iInstance = nullptr;
    TInt32 iType = ECryptoTypeAny;
    TUint8 iFlag = 0;
    TUint32 iSpare = 0;
};

// The rows a module's GetCryptoObjectL returns; the caller owns the array
// and, through it, the rows.
class CCryptoArray final : public CKVBase
{
public:
    // aCapacity empty slots; the count starts at the capacity.
    static CCryptoArray* NewL(TInt aCapacity);
    // Releases every row present.
    ~CCryptoArray() override;
    void Release() override;

    TInt Count() const noexcept { return iCount; }
    // Lowers the count (a larger value is cut to the capacity). Rows beyond
    // it are still released with the array.
    void SetCount(TInt aCount) noexcept;
    TInt Capacity() const noexcept { return TInt(iRows.size()); }
    // The row at aIndex, or null when empty or outside the count.
    CCryptoObjectInfo* At(TInt aIndex) const noexcept;
    // Stores aRow (owned from now on) in an empty slot below the capacity;
    // false, and the caller keeps aRow, otherwise.
    TBool SetAt(TInt aIndex, CCryptoObjectInfo* aRow) noexcept;

private:
    CCryptoArray() = default;

    std::vector<CCryptoObjectInfo*> iRows;
    TInt iCount = 0;
};

// One row of a module's constant table.
struct TCryptoObjectRow
{
    const char* iName;
    TInt iNameLength; // the terminating zero counted
    const TUint8* iOid;
    TInt iOidLength;
    TCryptoObjectFactory iFactory;
    TInt32 iType;
    TInt32 iId;
};

// A row whose name and OID lengths are taken from the literals.
template <std::size_t N>
constexpr TCryptoObjectRow CryptoObjectRow(const char (&aName)[N], TCryptoObjectFactory aFactory,
                                           TInt32 aType, TInt32 aId) noexcept
{
    return {aName, TInt(N), nullptr, 0, aFactory, aType, aId};
}
template <std::size_t N, std::size_t M>
constexpr TCryptoObjectRow CryptoObjectRow(const char (&aName)[N], const TUint8 (&aOid)[M],
                                           TCryptoObjectFactory aFactory, TInt32 aType,
                                           TInt32 aId) noexcept
{
    return {aName, TInt(N), aOid, TInt(M), aFactory, aType, aId};
}

// The look-up every module's GetCryptoObjectL makes over its own table: all
// rows in table order for a null aName, else the first row whose name equals
// aName over aNameLength bytes (the terminating zero counted), else an empty
// array. Never null.
CCryptoArray* LookUpCryptoObjectsL(std::span<const TCryptoObjectRow> aTable, const char* aName,
                                   TInt aNameLength);

// The export every crypto module provides, and the name the host looks up.
extern "C" CCryptoArray* GetCryptoObjectL(const char* aName, TInt aNameLength);
using TGetCryptoObjectFunction = CCryptoArray* (*)(const char* aName, TInt aNameLength);
inline constexpr char KGetCryptoObjectExport[] = "GetCryptoObjectL";
