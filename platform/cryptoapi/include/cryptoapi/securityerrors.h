// Result codes of the security objects (login, security session, security
// context, session crypto, card events, offline-message token, files).
#pragma once

#include "kvcommon/types.h"

// A needed object could not be had from the host.
constexpr TInt KErrSecurityObjectMissing = -5184;
// The password or PIN is wrong; it may be tried again.
constexpr TInt KErrSecurityWrongSecret = -5232;
// The PIN or the account is locked.
constexpr TInt KErrSecurityLocked = -5241;
// The card or key failed, or the secret may not be tried again.
constexpr TInt KErrSecurityKeyFailed = -5243;
// A message or block is malformed, truncated or of an unknown version.
constexpr TInt KErrSecurityMalformed = -5250;
// A signature, tag or proof does not verify.
constexpr TInt KErrSecurityBadProof = -5251;
// A certificate is not from a trusted authority, expired, or not the peer's.
constexpr TInt KErrSecurityUntrusted = -5252;
// A block for another session or key generation, or one seen before.
constexpr TInt KErrSecurityWrongSession = -5253;
// The operation does not fit the object's state (no session key yet, a
// message out of turn).
constexpr TInt KErrSecurityState = -5254;
// The stored security data is damaged or was changed.
constexpr TInt KErrSecurityStoreCorrupt = -5255;
// An envelope not made for this token's key.
constexpr TInt KErrSecurityNotRecipient = -5256;
// A path that would leave the download directory, or a name that is no file
// name.
constexpr TInt KErrSecurityBadPath = -5257;
// The file system refused a file operation.
constexpr TInt KErrSecurityFile = -5258;
