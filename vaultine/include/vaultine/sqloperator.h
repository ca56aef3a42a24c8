// The SQL back-end: keeps certificates and CRLs in tables of an SQL database
// object from the host. Statements are built only from our own table and
// column names; every value is a bound parameter.
#pragma once

#include <string>

#include "cryptoapi/sqldatabase.h"
#include "vaultine/backend.h"

class CSQLOperator final : public IDataSaver, public IDataFetcher, public CKVBase
{
public:
    // Asks the host for the database object (KErrNotFound when it gives
    // none) and copies the texts; aText1 is required.
    static CSQLOperator* NewL(MCryptoHost* aHost, const char* aText1, const char* aText2,
                              const char* aText3);
    // Closes and releases the database object.
    ~CSQLOperator() override;
    void Release() override { delete this; }

    // Opens the database object with the kept texts.
    TInt Open();

    TInt Save(IDataAdapter& aAdapter) override;
    TInt Delete(IDataAdapter& aAdapter) override;
    TInt FetchByKey(const char* aTable, TInt aColumn, TFieldValue aKey,
                    IDataAdapter*& aAdapter) override;
    // An empty table gives 0 and an empty list.
    TInt ListKeys(const char* aTable, CVector<TFieldValue>*& aKeys) override;
    TInt Search(const char* aTable, const CSearchStructure& aCriteria,
                CVector<IDataAdapter*>& aFound) override;

    // The database type code of an adapter column type.
    static TInt SqlType(IDataAdapter::DATATYPE aType) noexcept;

private:
    explicit CSQLOperator(MCryptoHost* aHost) noexcept : iHost(aHost) {}
    // Reopens a database that reports itself closed.
    TInt EnsureOpen();
    // An empty adapter of aTable, one of ours (KErrStorageOpen otherwise),
    // with the database open.
    TInt OpenTableL(const char* aTable, THeldPtr<IDataAdapter>& aTableAdapter);
    TInt SearchL(const char* aTable, const CSearchStructure& aCriteria,
                 CVector<IDataAdapter*>& aFound);
    TInt SaveL(IDataAdapter& aAdapter);
    TInt DeleteL(IDataAdapter& aAdapter);
    TInt ListKeysL(const char* aTable, CVector<TFieldValue>*& aKeys);
    // The key of the first record holding aAdapter's object; KErrNotFound
    // when none does.
    TInt FindStoredL(IDataAdapter& aAdapter, TFieldValue& aKey);

    MCryptoHost* iHost;
    CBaseSqlDatabase* iDatabase = nullptr;
    std::string iText1;
    std::string iText2;
    std::string iText3;
    TBool iHasText2 = false;
    TBool iHasText3 = false;
};
