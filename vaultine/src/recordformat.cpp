/*
 * Turns a storage adapter into the bytes of one record and fills an adapter back from a file
 * stream. A record carries neither its total length nor its column types, so reading takes two
 * calls in order: ReadNameL gives the table name, the caller makes an adapter for it, and
 * ReadColumnsL reads as many columns as that adapter declares. EncodeRecordL and ReadColumnL
 * switch over the same column types and must stay mirror images, or the columns after a mismatch
 * are read from the wrong offset.
 */
#include "recordformat.h"

#include <cstring>

#include "kvcommon/errors.h"
#include "kvcommon/leave.h"
#include "vaultine/errors.h"
#include "vaultine/timeobject.h"

namespace {

// Shifting the unsigned copy keeps the byte order independent of the processor and negative values
// well defined: 258 is written as 02 01 00 00, -1 as FF FF FF FF.
void AppendInt(CBufData& aRecord, TInt aValue)
{
    const TUint32 value = TUint32(aValue);
    const TUint8 bytes[4] = {TUint8(value), TUint8(value >> 8), TUint8(value >> 16),
                             TUint8(value >> 24)};
    aRecord.AppendL(bytes, 4);
}

void AppendBytes(CBufData& aRecord, const TUint8* aData, TInt aLength)
{
    AppendInt(aRecord, aLength);
    aRecord.AppendL(aData, aLength);
}

// Fewer bytes than asked: the file ends there.
TInt ReadExactL(CImplFileStream& aStream, TUint8* aBuffer, TInt aLength)
{
    const TInt read = aStream.ReadL(aBuffer, aLength);
    // A negative count is the stream's own error and is passed on; 2 bytes where 4 were asked
    // become KErrRecordCutShort.
    if (read < 0)
        return read;
    return read == aLength ? KErrNone : KErrRecordCutShort;
}

TInt ReadIntL(CImplFileStream& aStream, TInt& aValue)
{
    TUint8 bytes[4];
    const TInt result = ReadExactL(aStream, bytes, 4);
    if (result == KErrNone)
        aValue = TInt(TUint32(bytes[0]) | TUint32(bytes[1]) << 8 | TUint32(bytes[2]) << 16 |
                      TUint32(bytes[3]) << 24);
    return result;
}

// A byte-string field; a length past the end of the file (one of 2^31 or
// more, too) is a record cut short, refused before anything is allocated
// for it.
TInt ReadBytesL(CImplFileStream& aStream, CBufData*& aBytes)
{
    TInt length = 0;
    TInt result = ReadIntL(aStream, length);
    if (result != KErrNone)
        return result;
    if (length < 0 || length > aStream.Remaining())
        return KErrRecordCutShort;
    // Held until the read succeeds, so a failed or leaving read frees the buffer and aBytes keeps
    // the caller's null.
    THeldPtr<CBufData> bytes(CBufData::NewL(length));
    result = ReadExactL(aStream, bytes->Ptr(), length);
    if (result == KErrNone)
        aBytes = bytes.release();
    return result;
}

TInt ReadColumnL(CImplFileStream& aStream, IDataAdapter::DATATYPE aType, TFieldValue& aValue)
{
    switch (aType) {
    case IDataAdapter::EDataBool:
    case IDataAdapter::EDataChar: {
        TUint8 byte = 0;
        const TInt result = ReadExactL(aStream, &byte, 1);
        // Any non-zero byte reads as a bool of 1, whereas a char keeps its value from 0 to 255.
        aValue = IntField(aType == IDataAdapter::EDataBool ? byte != 0 : byte);
        return result;
    }
    case IDataAdapter::EDataInt:
    case IDataAdapter::EDataId: {
        TInt value = 0;
        const TInt result = ReadIntL(aStream, value);
        aValue = IntField(value);
        return result;
    }
    case IDataAdapter::EDataTime: {
        TInt format = 0;
        CBufData* text = nullptr;
        TInt result = ReadIntL(aStream, format);
        if (result == KErrNone)
            result = ReadBytesL(aStream, text);
        if (result != KErrNone)
            return result;
        THeldPtr<CBufData> held(text);
        aValue = CTimeObject::NewFromTextL(*text, format);
        return KErrNone;
    }
    case IDataAdapter::EDataBytes: {
        CBufData* bytes = nullptr;
        const TInt result = ReadBytesL(aStream, bytes);
        aValue = bytes;
        return result;
    }
    default:
        // No stored class has nested columns.
        return KErrStorageRead;
    }
}

} // namespace

// Appends to whatever aRecord holds, and an error part-way leaves the columns written so far in
// it, so the buffer is fit for writing only after KErrNone.
TInt EncodeRecordL(IDataAdapter& aAdapter, CBufData& aRecord)
{
    const char* table = aAdapter.TableName();
    AppendBytes(aRecord, reinterpret_cast<const TUint8*>(table), TInt(std::strlen(table)));
    for (TInt i = 0; i < aAdapter.ColumnCount(); ++i) {
        const IDataAdapter::DATATYPE type = aAdapter.ColumnType(i);
        TFieldValue value = nullptr;
        const TInt error = aAdapter.GetField(value, i);
        if (error != KErrNone)
            return error;
        // Releases the value from GetField at the end of each turn of the loop, also on the early
        // returns and when an append leaves.
        struct TRelease
        {
            IDataAdapter::DATATYPE iType;
            TFieldValue iValue;
            ~TRelease() { ReleaseFieldValue(iType, iValue); }
        } fetched{type, value};
        switch (type) {
        case IDataAdapter::EDataBool:
        case IDataAdapter::EDataChar: {
            const TUint8 byte = type == IDataAdapter::EDataBool ? FieldInt(value) != 0
                                                                : TUint8(FieldInt(value));
            aRecord.AppendL(&byte, 1);
            break;
        }
        case IDataAdapter::EDataInt:
        case IDataAdapter::EDataId:
            AppendInt(aRecord, FieldInt(value));
            break;
        case IDataAdapter::EDataTime: {
            auto* time = static_cast<CTimeObject*>(value);
            THeldPtr<CBufData> text(time->ToTextL());
            if (!text)
                return KErrStorageBadTime;
            AppendInt(aRecord, time->Format());
            AppendBytes(aRecord, text->Ptr(), text->Length());
            break;
        }
        case IDataAdapter::EDataBytes: {
            auto* bytes = static_cast<CKVString*>(value);
            AppendBytes(aRecord, bytes->Ptr(), bytes->Length());
            break;
        }
        default:
            return KErrStorageWrite;
        }
    }
    return KErrNone;
}

TInt ReadNameL(CImplFileStream& aStream, CKVString*& aName)
{
    CBufData* name = nullptr;
    const TInt result = ReadBytesL(aStream, name);
    aName = name;
    return result;
}

TInt ReadColumnsL(CImplFileStream& aStream, IDataAdapter& aAdapter)
{
    for (TInt i = 0; i < aAdapter.ColumnCount(); ++i) {
        TFieldValue value = nullptr;
        const IDataAdapter::DATATYPE type = aAdapter.ColumnType(i);
        const TInt result = ReadColumnL(aStream, type, value);
        if (result != KErrNone) {
            // SetField was not reached, so the value is still owned here; on success the adapter
            // takes it over.
            ReleaseFieldValue(type, value);
            return result;
        }
        aAdapter.SetField(value, i);
    }
    // All columns were read, yet the adapter may still hold no object, which is a bad record
    // rather than one cut short.
    return aAdapter.IsSet() ? KErrNone : KErrStorageRead;
}
