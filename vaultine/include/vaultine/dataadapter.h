// A data adapter shows one stored object as a row of named, typed columns,
// so that the back-ends can write it and read it back without knowing what
// the object is.
#pragma once

#include <cstdint>

#include "kvcommon/cryptohost.h"
#include "kvcommon/kvbase.h"
#include "kvcommon/kvstring.h"
#include "kvcommon/types.h"

// A column value travels in a pointer-sized word: the integer itself for
// bool, int, char and id columns, else a pointer to the value object.
using TFieldValue = void*;

inline TFieldValue IntField(TInt aValue) noexcept
{
    return reinterpret_cast<TFieldValue>(static_cast<std::intptr_t>(aValue));
}
inline TInt FieldInt(TFieldValue aValue) noexcept
{
    return static_cast<TInt>(reinterpret_cast<std::intptr_t>(aValue));
}

class IDataAdapter : public CKVBase
{
public:
    enum DATATYPE : TInt32
    {
        EDataBool = 0,
        EDataInt = 1,
        EDataChar = 2,
        EDataTime = 3,   // a CTimeObject
        EDataId = 4,     // a 32-bit record id
        EDataBytes = 5,  // a CKVString
        EDataObject = 6, // a nested IDataAdapter
        EDataList = 7,   // a CVector<IDataAdapter*>
    };

    virtual DATATYPE ColumnType(TInt aIndex) const = 0;
    virtual TInt ColumnCount() const = 0;
    // The column that identifies the object (its SHA-1 digest).
    virtual TBool IsMatchColumn(TInt aIndex) const = 0;
    virtual TInt KeyColumn() const = 0;
    // 0 and a new value, owned by the caller, in aValue; or the object's
    // error with aValue untouched. An index out of range answers 0 and
    // leaves aValue alone.
    virtual TInt GetField(TFieldValue& aValue, TInt aIndex) = 0;
    virtual const char* TableName() const = 0;
    // Null for an index out of range.
    virtual const char* ColumnName(TInt aIndex) const = 0;
    // Takes aValue over. The object is built again once every column has
    // been given; when the columns make no object the adapter stays unset.
    virtual void SetField(TFieldValue aValue, TInt aIndex) = 0;
    // True while the adapter holds a complete object.
    virtual TBool IsSet() const = 0;
    virtual TBool QueryFlag() const = 0;
    // Both hold the same object; ids and digests take no part.
    virtual TBool IsEqual(IDataAdapter& aOther) = 0;
};

// A new empty adapter for the stored class name, or null for an unknown
// one.
IDataAdapter* CreateDataAdapter(const char* aClassName, MCryptoHost* aHost);
IDataAdapter* CreateDataAdapter(const CKVString& aClassName, MCryptoHost* aHost);

// Releases a value that GetField handed out for a column of that type.
void ReleaseFieldValue(IDataAdapter::DATATYPE aType, TFieldValue aValue) noexcept;
