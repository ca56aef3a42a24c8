// Splitting of a login address "user@host:port".
#pragma once

#include "kvcommon/des.h"
#include "kvcommon/types.h"

// True with the address up to its first ":" (the user part, "@" and the
// host), the host and the port, as new texts owned by the caller; false with
// both texts null for an address without "@" or ":", or whose part after
// the "@" is no host with an optional port.
TBool ParseSipUriL(const TDesC16& aAddress, HBufC16*& aAddressWithoutPort, HBufC16*& aHost,
                   TUint16& aPort);
