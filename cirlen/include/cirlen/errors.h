// Error codes of the symmetric-cipher module. Failures are returned, not
// raised; only memory exhaustion leaves.
#pragma once

#include "kvcommon/errors.h"

// Data length not a multiple of the block size (or empty where a padded block
// is expected).
constexpr TInt KErrCipherBlockLength = -5170;
constexpr TInt KErrCipherOutputTooSmall = -5171;
constexpr TInt KErrCipherKeyLength = -5172;
constexpr TInt KErrCipherIvLength = -5173;
constexpr TInt KErrCipherModeUnknown = -5174;
constexpr TInt KErrCipherNoKey = -5175;
// Object not initialised, or a required object missing.
constexpr TInt KErrCipherNotReady = -5176;
constexpr TInt KErrCipherNoOutputStream = -5178;
// No cipher, or one whose block size the modes cannot run (1 to 16 bytes).
constexpr TInt KErrCipherNoCipher = -5179;
constexpr TInt KErrCipherPaddingUnknown = -5224;
constexpr TInt KErrCipherPaddingMalformed = -5225;
