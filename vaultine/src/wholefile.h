// Reads a whole file into a new byte string.
#pragma once

#include "kvcommon/cryptohost.h"
#include "kvcommon/kvstring.h"
#include "kvcommon/types.h"

// 0 and the file's bytes in aData (the caller's); KErrStorageOpen when the
// file cannot be opened, KErrStorageRead when it ends before the size it had
// at open, or the read's error.
TInt ReadWholeFileL(MCryptoHost* aHost, const TText16* aPath, CKVString*& aData);
