// Constant data of the GOST-structured cipher: byte table Tj substitutes byte
// j of a word (byte 0 the least significant), and the self-test vector.
#pragma once

#include "kvcommon/types.h"

extern const TUint8 KGostTables[4][256];
extern const TUint8 KGostTestKey[32];
extern const TUint8 KGostTestPlain[16];
extern const TUint8 KGostTestCipher[16];
