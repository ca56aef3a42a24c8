// Error codes of the storage module.
#pragma once

#include "kvcommon/types.h"

// A file seek failed (also: no network object held).
constexpr TInt KErrStorageSeek = -115;
// A record of another table where this table's record was expected.
constexpr TInt KErrStorageWrongTable = -126;
// The table or data file cannot be opened.
constexpr TInt KErrStorageOpen = -140;
// A short or failed read, or a record that makes no object.
constexpr TInt KErrStorageRead = -141;
// A short or failed write, also a failed truncation.
constexpr TInt KErrStorageWrite = -142;
// A time text or date-time fields that make no valid time.
constexpr TInt KErrStorageBadTime = -5019;
// The database cursor gives no row where it reported one.
constexpr TInt KErrStorageNoRow = -5045;
// An operation the stream does not offer.
constexpr TInt KErrStorageNotSupported = -5177;
