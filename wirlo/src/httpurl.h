// Taking an HTTP URL apart into what the session and the request need.
#pragma once

#include <string>
#include <string_view>

#include "kvcommon/types.h"

struct THttpUrl
{
    TBool iSecure = false; // https
    std::string iHost;     // IPv6 literals keep their brackets
    TUint16 iPort = 0;
    std::string iPath;  // starts with '/'
    std::string iQuery; // "?..." or empty; the fragment is dropped
};

// KErrNone, or KErrNetworkUrl for a URL that is not http(s)://host[:port]
// followed by an optional path, query and fragment without blanks or
// control characters.
TInt CrackHttpUrl(std::string_view aUrl, THttpUrl& aParts);

// "scheme://host:port" of aParts.
std::string HttpServerUrl(const THttpUrl& aParts);

// A request target (path and query) that is safe to put on a request line.
TBool IsHttpTarget(std::string_view aTarget) noexcept;
