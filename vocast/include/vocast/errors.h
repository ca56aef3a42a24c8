// Error codes of the voice engine's media and packet layers.
#pragma once

#include "kvcommon/types.h"

// A media unit given a null pointer or a negative length.
constexpr TInt KErrMediaArgument = -8;
// A payload element that is truncated, too long, or of an unknown type.
constexpr TInt KErrDataProtocol = -20;
// A received datagram whose RTP version is not 2.
constexpr TInt KErrRtpVersion = -12000;
// A received datagram too short to hold a header and a tag, or one whose
// CSRC list or header extension runs past its payload.
constexpr TInt KErrRtpTooShort = -12001;
// A received datagram whose tag, cipher block or padding does not check out.
constexpr TInt KErrRtpAuthentication = -12002;
