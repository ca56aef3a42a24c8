// The record layout of the record file: 32-bit little-endian integers,
// byte strings as a length and the bytes, times as the format code and the
// text, a record as the table name and then every column in order.
#pragma once

#include "kvcommon/kvstring.h"
#include "vaultine/dataadapter.h"
#include "vaultine/filestream.h"

// The whole record of a set adapter, built in memory so that the file gets
// it in one write; 0 or the adapter's error.
TInt EncodeRecordL(IDataAdapter& aAdapter, CBufData& aRecord);

// Reads the next record's table name: 0 and a new string, or an error.
TInt ReadNameL(CImplFileStream& aStream, CKVString*& aName);
// Reads the columns of aAdapter's table into it in order; 0 or an error
// (KErrStorageRead for a record cut short or one that makes no object).
TInt ReadColumnsL(CImplFileStream& aStream, IDataAdapter& aAdapter);
