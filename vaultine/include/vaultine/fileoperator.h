// The record-file back-end: one file per table in a directory, a sequence
// of little-endian, length-prefixed records written at the end and scanned
// from the start. Every operation opens the table's file and closes it.
#pragma once

#include <string>

#include "vaultine/backend.h"
#include "vaultine/filestream.h"

class CFileOperator final : public IDataSaver, public IDataFetcher, public CKVBase
{
public:
    // Keeps aDirectory by reference: the caller keeps it alive.
    static CFileOperator* NewL(MCryptoHost* aHost, const TText16* aDirectory);
    void Release() override { delete this; }

    TInt Save(IDataAdapter& aAdapter) override;
    TInt Delete(IDataAdapter& aAdapter) override;
    TInt FetchByKey(const char* aTable, TInt aColumn, TFieldValue aKey,
                    IDataAdapter*& aAdapter) override;
    TInt ListKeys(const char* aTable, CVector<TFieldValue>*& aKeys) override;
    TInt Search(const char* aTable, const CSearchStructure& aCriteria,
                CVector<IDataAdapter*>& aFound) override;

private:
    CFileOperator(MCryptoHost* aHost, const TText16* aDirectory) noexcept
        : iHost(aHost), iDirectory(aDirectory)
    {
    }
    // The table's file, opened for reading and writing; KErrStorageOpen for
    // a table that is not one of ours.
    TInt OpenTableL(const char* aTable, THeldPtr<CImplFileStream>& aStream);
    // The next record of aTable: 0 and a new set adapter; 0 and null at the
    // end of the file or at a record cut short there, the position left at
    // its start; or an error.
    TInt ReadRecordL(CImplFileStream& aStream, const char* aTable, IDataAdapter*& aAdapter);
    TInt SaveL(IDataAdapter& aAdapter);
    TInt DeleteL(IDataAdapter& aAdapter);
    TInt SearchL(const char* aTable, const CSearchStructure& aCriteria,
                 CVector<IDataAdapter*>& aFound);
    TInt ListKeysL(const char* aTable, CVector<TFieldValue>*& aKeys);

    MCryptoHost* iHost;
    const TText16* iDirectory;
};
