// What the token library reads from its settings store when it connects.
// The store is a text file of "name=value" lines at $CARDENO_SETTINGS, else
// $XDG_CONFIG_HOME/cardeno/settings, else ~/.config/cardeno/settings; the
// token facade also keeps the default system sound there.
#pragma once

#include <string>

#include "kvcommon/types.h"

namespace Cardeno {

// The reader the library looks for by default.
inline constexpr char KDefaultReaderName[] = "Pyxolin 0";

struct TCardSettings
{
    // An exact reader name, or the start of one: the first listed reader
    // whose name starts with it is taken.
    std::string iReader = KDefaultReaderName;
    // Time-outs of the asynchronous services, in milliseconds.
    TInt iKeyGenTimeoutMs = 90000;
    TInt iDhTimeoutMs = 4000;
    TInt iAesTimeoutMs = 500;

    // The defaults, overridden by the settings store's "reader",
    // "keygen-timeout-ms", "dh-timeout-ms" and "aes-timeout-ms" (a missing
    // store or a value that is not a positive number keeps the default).
    static TCardSettings LoadL();
};

} // namespace Cardeno
