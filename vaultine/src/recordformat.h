// The record layout of the record file: 32-bit little-endian integers,
// byte strings as a length and the bytes, times as the format code and the
// text, a record as the table name and then every column in order.
#pragma once

#include "kvcommon/kvstring.h"
#include "vaultine/dataadapter.h"
#include "vaultine/filestream.h"

// The file ends inside the record: a write was cut off there. The file
// operator ends its scan before such a record; the code never leaves it.
constexpr TInt KErrRecordCutShort = -143;

// The whole record of a set adapter, built in memory so that the file gets
// it in one write; 0 or the adapter's error.
TInt EncodeRecordL(IDataAdapter& aAdapter, CBufData& aRecord);

// Reads the next record's table name: 0 and a new string, or an error
// (KErrRecordCutShort at the end of the file).
TInt ReadNameL(CImplFileStream& aStream, CKVString*& aName);
// Reads the columns of aAdapter's table into it in order; 0 or an error
// (KErrRecordCutShort at the end of the file, KErrStorageRead for a record
// that makes no object).
TInt ReadColumnsL(CImplFileStream& aStream, IDataAdapter& aAdapter);
