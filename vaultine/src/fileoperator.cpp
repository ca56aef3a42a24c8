/*
 * Keeps each table in one file of a directory, as records one after the other, each starting with
 * the table's name. There is no index: a call opens the file and reads records from the start
 * until it finds what it wants. Saving appends a record, and deleting replaces the file with one
 * that lacks it. The public methods run their work in a trap that turns leaves into return codes.
 * The directory text is not copied and must outlive the operator.
 */
#include "vaultine/fileoperator.h"

#include <algorithm>
#include <cstring>

#include "kvcommon/errors.h"
#include "kvcommon/leave.h"
#include "recordformat.h"
#include "trapdata.h"
#include "vaultine/errors.h"

namespace {

// A record's name must be the table's, whole.
TBool IsTableName(const CKVString& aName, const char* aTable) noexcept
{
    // The lengths are compared first, so a name that merely begins with the table's does not
    // match, and memcmp stays within both.
    const std::size_t length = std::strlen(aTable);
    return std::size_t(aName.Length()) == length &&
           std::memcmp(aName.Ptr(), aTable, length) == 0;
}

TBool KeyMatches(IDataAdapter& aAdapter, TInt aColumn, TFieldValue aKey)
{
    const IDataAdapter::DATATYPE type = aAdapter.ColumnType(aColumn);
    // Only numbers, ids and byte strings can serve as keys; columns of other types never match.
    if (type != IDataAdapter::EDataInt && type != IDataAdapter::EDataId &&
        type != IDataAdapter::EDataBytes)
        return false;
    TFieldValue value = nullptr;
    if (aAdapter.GetField(value, aColumn) != KErrNone)
        return false;
    if (type != IDataAdapter::EDataBytes)
        return FieldInt(value) == FieldInt(aKey);
    // A byte value comes back as a string we own, so it is held and released after the comparison.
    // Numbers sit in the field value itself.
    THeldPtr<CKVString> bytes(static_cast<CKVString*>(value));
    return bytes->IsEqual(*static_cast<const CKVString*>(aKey));
}

// Exactly aLength bytes from aOffset.
TInt ReadAt(CImplFileStream& aStream, TInt aOffset, TUint8* aBuffer, TInt aLength)
{
    TInt result = aStream.Seek(aOffset, true);
    if (result != KErrNone)
        return result;
    result = aStream.ReadL(aBuffer, aLength);
    if (result < 0)
        return result;
    // Fewer bytes than asked for is an error, so a caller never goes on with a partly filled
    // buffer.
    return result == aLength ? KErrNone : KErrStorageRead;
}

} // namespace

CFileOperator* CFileOperator::NewL(MCryptoHost* aHost, const TText16* aDirectory)
{
    return new CFileOperator(aHost, aDirectory);
}

TInt CFileOperator::OpenTableL(const char* aTable, THeldPtr<CImplFileStream>& aStream)
{
    // Only our own table names reach the path.
    THeldPtr<IDataAdapter> known(CreateDataAdapter(aTable, iHost));
    // The factory gives null for a name it does not know, so a name with a path separator in it is
    // turned away here.
    if (!known || iDirectory == nullptr)
        return KErrStorageOpen;
    std::u16string path(iDirectory);
    path += u'/';
    // Widened byte by byte through TUint8, so that no byte is sign-extended.
    for (const char* p = aTable; *p != 0; ++p)
        path += char16_t(TUint8(*p));
    aStream.reset(CImplFileStream::NewL(iHost));
    return aStream->OpenL(path.c_str(), EOpenUpdate);
}

// KErrNone with a null aAdapter means the end of the table, so callers check both. Otherwise the
// caller owns the adapter, and the stream stands at the next record.
TInt CFileOperator::ReadRecordL(CImplFileStream& aStream, const char* aTable,
                                IDataAdapter*& aAdapter)
{
    aAdapter = nullptr;
    // An empty table ends here, on the first call.
    if (!aStream.HasMore())
        return KErrNone;
    const TInt start = aStream.Position();
    CKVString* name = nullptr;
    TInt result = ReadNameL(aStream, name);
    THeldPtr<CKVString> heldName(name);
    // Another table's record ends the scan with an error; it is not skipped.
    if (result == KErrNone && !IsTableName(*name, aTable))
        return KErrStorageWrongTable;
    THeldPtr<IDataAdapter> adapter;
    if (result == KErrNone) {
        adapter.reset(CreateDataAdapter(aTable, iHost));
        result = ReadColumnsL(aStream, *adapter);
    }
    // What a cut-off write left at the end is no record; the data before
    // it stays readable.
    if (result == KErrRecordCutShort)
        return aStream.Seek(start, true);
    if (result == KErrNone)
        aAdapter = adapter.release();
    return result;
}

TInt CFileOperator::Save(IDataAdapter& aAdapter)
{
    return TrapDataLeave([&] { return SaveL(aAdapter); });
}

TInt CFileOperator::SaveL(IDataAdapter& aAdapter)
{
    const char* table = aAdapter.TableName();
    THeldPtr<CImplFileStream> stream;
    // Stays open from the scan to the write, because the position the scan ends at is where the
    // new record goes.
    TInt result = OpenTableL(table, stream);
    if (result != KErrNone)
        return result;
    const TInt key = aAdapter.KeyColumn();
    const TBool hasId = aAdapter.ColumnType(key) == IDataAdapter::EDataId;
    TInt maxId = 0;
    // One pass does two jobs: it looks for an equal record and collects the highest id in use.
    for (;;) {
        IDataAdapter* read = nullptr;
        result = ReadRecordL(*stream, table, read);
        if (result != KErrNone)
            return result;
        if (read == nullptr)
            break;
        THeldPtr<IDataAdapter> record(read);
        TFieldValue id = nullptr;
        // A record whose id cannot be read does not count towards the highest.
        if (hasId && record->GetField(id, key) == KErrNone && FieldInt(id) > maxId)
            maxId = FieldInt(id);
        // Already stored: the caller's adapter takes over the stored id and nothing is written, so
        // saving twice leaves one record.
        if (record->IsEqual(aAdapter)) {
            if (hasId)
                aAdapter.SetField(id, key);
            return KErrNone;
        }
    }
    // One above the highest: ids 1, 2 and 5 give 6, and an empty table gives 1. The id must be set
    // before encoding, as it is part of the record.
    if (hasId)
        aAdapter.SetField(IntField(maxId + 1), key);
    THeldPtr<CBufData> record(CBufData::NewL(0));
    // Encoded in memory first, so a failure here leaves the file untouched.
    result = EncodeRecordL(aAdapter, *record);
    if (result != KErrNone)
        return result;
    // The record follows the last whole one: a record cut short there goes
    // first. It is synced before the save counts as done; one that fails
    // part-way is cut off again, and one cut off by a crash is skipped by
    // every scan and replaced by the next save.
    const TInt start = stream->Position();
    // Bytes remain after the scan only when it stopped at an incomplete record.
    if (stream->Remaining() > 0 && (result = stream->Truncate()) != KErrNone)
        return result;
    result = stream->WriteL(record->Ptr(), record->Length());
    if (result == KErrNone)
        result = stream->Sync();
    // The results of this clean-up are not passed on: the caller gets the error of the write or
    // sync that failed.
    if (result != KErrNone && stream->Seek(start, true) == KErrNone)
        stream->Truncate();
    return result;
}

TInt CFileOperator::Delete(IDataAdapter& aAdapter)
{
    return TrapDataLeave([&] { return DeleteL(aAdapter); });
}

TInt CFileOperator::DeleteL(IDataAdapter& aAdapter)
{
    const char* table = aAdapter.TableName();
    THeldPtr<CImplFileStream> stream;
    TInt result = OpenTableL(table, stream);
    if (result != KErrNone)
        return result;
    for (;;) {
        const TInt start = stream->Position();
        IDataAdapter* read = nullptr;
        result = ReadRecordL(*stream, table, read);
        if (result != KErrNone)
            return result;
        // The caller can tell this from a failure, and CDataStore then goes on to its next saver.
        if (read == nullptr)
            return KErrNotFound;
        THeldPtr<IDataAdapter> record(read);
        // The first equal record is the one deleted; the scan ends with it.
        if (!record->IsEqual(aAdapter))
            continue;
        // The table without the record replaces the file as one step, so a
        // crash part-way never leaves a shifted half.
        const TInt end = stream->Position();
        const TInt tailLength = std::max(stream->Remaining(), 0);
        // Holds what is before and after the record. In a 200-byte file with the record at 100 to
        // 160, start is 100 and the tail 40, so 140 bytes are kept and the tail lands at offset
        // 100.
        THeldPtr<CBufData> kept(CBufData::NewL(start + tailLength));
        if ((result = ReadAt(*stream, 0, kept->Ptr(), start)) != KErrNone ||
            (result = ReadAt(*stream, end, kept->Ptr() + start, tailLength)) != KErrNone)
            return result;
        return stream->ReplaceL(kept->Ptr(), kept->Length());
    }
}

TInt CFileOperator::FetchByKey(const char* aTable, TInt aColumn, TFieldValue aKey,
                               IDataAdapter*& aAdapter)
{
    return TrapDataLeave([&]() -> TInt {
        THeldPtr<CImplFileStream> stream;
        // A table that cannot be opened or read counts as not having the key, so that CDataStore
        // tries its next fetcher instead of giving up.
        if (OpenTableL(aTable, stream) != KErrNone)
            return KErrNotFound;
        for (;;) {
            IDataAdapter* read = nullptr;
            if (ReadRecordL(*stream, aTable, read) != KErrNone || read == nullptr)
                return KErrNotFound;
            THeldPtr<IDataAdapter> record(read);
            if (KeyMatches(*record, aColumn, aKey)) {
                // The first match is handed to the caller, who then owns it.
                aAdapter = record.release();
                return KErrNone;
            }
        }
    });
}

TInt CFileOperator::ListKeys(const char* aTable, CVector<TFieldValue>*& aKeys)
{
    return TrapDataLeave([&] { return ListKeysL(aTable, aKeys); });
}

TInt CFileOperator::ListKeysL(const char* aTable, CVector<TFieldValue>*& aKeys)
{
    THeldPtr<CImplFileStream> stream;
    TInt result = OpenTableL(aTable, stream);
    if (result != KErrNone)
        return result;
    THeldPtr<IDataAdapter> prototype(CreateDataAdapter(aTable, iHost));
    const TInt key = prototype->KeyColumn();
    const IDataAdapter::DATATYPE type = prototype->ColumnType(key);
    // Frees the list and the values in it on each early return or leave below. ReleaseKeys is also
    // called after a success, then with a null list.
    struct TKeys
    {
        CVector<TFieldValue>* iKeys;
        IDataAdapter::DATATYPE iType;
        ~TKeys() { ReleaseKeys(iKeys, iType); }
    } keys{CVector<TFieldValue>::NewL(0, 5), type};
    for (;;) {
        IDataAdapter* read = nullptr;
        if ((result = ReadRecordL(*stream, aTable, read)) != KErrNone)
            return result;
        if (read == nullptr)
            break;
        THeldPtr<IDataAdapter> record(read);
        if (type != IDataAdapter::EDataInt && type != IDataAdapter::EDataId &&
            type != IDataAdapter::EDataBytes)
            continue;
        TFieldValue value = nullptr;
        if ((result = record->GetField(value, key)) != KErrNone)
            return result;
        // Until it is in the list the value belongs to nobody, so a failed Append has to release
        // it here.
        try {
            keys.iKeys->Append(value);
        } catch (...) {
            ReleaseFieldValue(type, value);
            throw;
        }
    }
    // The caller takes over both list and values; clearing iKeys keeps the destructor from freeing
    // them.
    aKeys = keys.iKeys;
    keys.iKeys = nullptr;
    return KErrNone;
}

TInt CFileOperator::Search(const char* aTable, const CSearchStructure& aCriteria,
                           CVector<IDataAdapter*>& aFound)
{
    return TrapDataLeave([&] { return SearchL(aTable, aCriteria, aFound); });
}

TInt CFileOperator::SearchL(const char* aTable, const CSearchStructure& aCriteria,
                            CVector<IDataAdapter*>& aFound)
{
    THeldPtr<CImplFileStream> stream;
    TInt result = OpenTableL(aTable, stream);
    if (result != KErrNone)
        return result;
    for (;;) {
        IDataAdapter* read = nullptr;
        if ((result = ReadRecordL(*stream, aTable, read)) != KErrNone)
            return result;
        if (read == nullptr)
            break;
        THeldPtr<IDataAdapter> record(read);
        if (!aCriteria.Matches(*record))
            continue;
        // aFound may already hold matches from other back-ends, as CDataStore passes the same list
        // to each, so a record stored in two places is listed once.
        TBool known = false;
        for (TInt i = 0; i < aFound.Count() && !known; ++i)
            known = (*aFound.At(i))->IsEqual(*record);
        if (!known) {
            // Appended before it is let go: if Append leaves, the holder still frees the record.
            aFound.Append(record.get());
            record.release();
        }
    }
    return KErrNone;
}
