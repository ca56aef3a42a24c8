// A data adapter over one number, for the cache and store tests.
#pragma once

#include <string>
#include <vector>

#include "kvcommon/errors.h"
#include "kvcommon/kvstring.h"
#include "kvcommon/leave.h"
#include "vaultine/dataadapter.h"

// An adapter over one number: its id column (0) holds the id given, its
// byte-string column (1) the number as text, and equality is the number's.
class CFakeAdapter final : public IDataAdapter
{
public:
    CFakeAdapter(TInt aNumber, TInt aId, std::vector<TInt>* aReleased = nullptr)
        : iNumber(aNumber), iId(aId), iReleased(aReleased)
    {}
    void Release() override
    {
        if (iReleased)
            iReleased->push_back(iNumber);
        delete this;
    }
    DATATYPE ColumnType(TInt aIndex) const override
    {
        return aIndex == 0 ? EDataId : (aIndex == 1 ? EDataBytes : EDataTime);
    }
    TInt ColumnCount() const override { return 3; }
    TBool IsMatchColumn(TInt) const override { return false; }
    TInt KeyColumn() const override { return 0; }
    TInt GetField(TFieldValue& aValue, TInt aIndex) override
    {
        if (iFailReads)
            return KErrNoMemory;
        if (aIndex == 0)
            aValue = IntField(iId);
        else if (aIndex == 1)
            aValue = CBufData::NewFromTextL(std::to_string(iNumber).c_str());
        return KErrNone;
    }
    const char* TableName() const override { return "Fake"; }
    const char* ColumnName(TInt) const override { return "column"; }
    void SetField(TFieldValue, TInt) override {}
    TBool IsSet() const override { return true; }
    TBool QueryFlag() const override { return false; }
    TBool IsEqual(IDataAdapter& aOther) override
    {
        if (iFailCompare)
            User::Leave(KErrNoMemory);
        return static_cast<CFakeAdapter&>(aOther).iNumber == iNumber;
    }

    TInt iNumber;
    TInt iId;
    TBool iFailReads = false;
    TBool iFailCompare = false;

private:
    std::vector<TInt>* iReleased;
};
