// An SQL database offered by an outside module (object id 58, type
// ECryptoTypeSqlDatabase). Statements take their values as bound
// parameters; the rows of the last statement are read through a cursor.
#pragma once

#include "kvcommon/cryptoobject.h"
#include "kvcommon/kvstring.h"
#include "kvcommon/timedata.h"
#include "kvcommon/types.h"

// Value type codes of Bind.
enum TSqlType : TInt
{
    ESqlBytes = 1,  // a CKVString
    ESqlTime = 2,   // an STimeData
    ESqlInt = 3,    // a 32-bit integer
    ESqlChar = 4,   // one byte
    ESqlBool = 5,   // one byte, 0 or 1
    ESqlObject = 6, // not offered
    ESqlId = 7,     // a 32-bit integer
    ESqlList = 8,   // not offered
};

// One result row; cells are numbered from 0.
class MSqlRow
{
public:
    virtual TInt ColumnCount() const = 0;
    // False when the cell is missing or holds no integer.
    virtual TBool IntAt(TInt aIndex, TInt& aValue) const = 0;
    // False when the cell is missing or holds no time.
    virtual TBool TimeAt(TInt aIndex, STimeData& aTime) const = 0;
    // A copy of the cell's bytes, owned by the caller; null when missing.
    virtual CKVString* BytesAtL(TInt aIndex) const = 0;

protected:
    ~MSqlRow() = default;
};

class CSqlCursor : public CKVBase
{
public:
    // The row at the cursor, or null past the last.
    virtual const MSqlRow* CurrentRow() const = 0;
    virtual TBool HasRow() const = 0;
    virtual void Next() = 0;
};

class CBaseSqlDatabase : public CBaseCryptoObject
{
public:
    // Opens the database; what the three texts mean is the object's own.
    virtual TInt Open(const char* aText1, const char* aText2, const char* aText3, TInt aMode) = 0;
    virtual TBool IsOpen() const = 0;
    virtual void Close() = 0;
    // Runs a statement without parameters; its rows go to the cursor.
    virtual TInt Execute(const char* aStatement) = 0;
    // Prepares a statement whose values are bound before Step.
    virtual TInt Prepare(const char* aStatement) = 0;
    // Binds parameter aIndex (from 0) of the prepared statement: aValue
    // points to a value of aType. The value is copied; with aTakeOwnership a
    // byte string is released once copied, also on failure. A time with a
    // field out of its range (year 0 to 9999, month, day, hour, minute,
    // second) is refused with KErrCryptoArgument.
    virtual TInt Bind(TInt aIndex, TInt aType, const void* aValue, TBool aTakeOwnership) = 0;
    // Runs the prepared statement to its end; its rows go to the cursor.
    virtual TInt Step() = 0;
    // The rows of the last statement, owned by the caller.
    virtual CSqlCursor* CursorL() = 0;

protected:
    using CBaseCryptoObject::CBaseCryptoObject;
};
