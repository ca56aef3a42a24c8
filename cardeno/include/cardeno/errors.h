// Result codes of the token library. Operations return the card's status
// word (0x9000 is success), one of these, or a PC/SC code.
#pragma once

#include "kvcommon/types.h"

namespace Cardeno {

constexpr TInt KStatusOk = 0x9000;
// The answer's length is outside what the command expects.
constexpr TInt KErrCardBadLength = 0x7001;
// An asynchronous operation got no answer in time.
constexpr TInt KErrCardTimedOut = 0x7002;
// Creating the applet client failed with something other than an error code.
constexpr TInt KErrCardUnexpected = -2;
// The caller's output buffer is too small, a block queue is full, or the
// input does not fit one command.
constexpr TInt KErrCardOverflow = -4;
// A required observer is null, or an argument is malformed.
constexpr TInt KErrCardArgument = -6;
// The token facade has no applet client.
constexpr TInt KErrCardNotInitialized = -8;
// The token facade already has an applet client.
constexpr TInt KErrCardInUse = -11;
// An asynchronous service is current, or a transmit is in progress.
constexpr TInt KErrCardBusy = -14;
// The answer is shorter than the two status bytes.
constexpr TInt KErrCardShortAnswer = -20;

// PC/SC codes used by the library itself, with their PC/SC values.
constexpr TInt KPcscCancelled = TInt(0x80100002u);
constexpr TInt KPcscInsufficientBuffer = TInt(0x80100008u);
constexpr TInt KPcscTimeout = TInt(0x8010000Au);
constexpr TInt KPcscNoReaders = TInt(0x8010002Eu);

} // namespace Cardeno
