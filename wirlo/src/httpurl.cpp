/*
 * Takes URLs apart for the session and puts the server part back together. CrackHttpUrl works from
 * left to right on views into the caller's text: scheme, character check, fragment, authority,
 * then path and query. It fills a local THttpUrl and moves it out as the last step, so a refused
 * URL leaves the caller's struct unchanged.
 */
#include "httpurl.h"

#include "cryptoapi/network.h"
#include "kvcommon/casefold.h"

namespace {

TBool IsPrintable(char aChar) noexcept
{
    // Plain char may be signed; without the cast, bytes from 0x80 up would compare as negative and
    // be refused. They pass here, so UTF-8 text is accepted.
    const auto byte = static_cast<unsigned char>(aChar);
    return byte > 0x20 && byte != 0x7F;
}

TBool AllPrintable(std::string_view aText) noexcept
{
    for (char c : aText)
        if (!IsPrintable(c))
            return false;
    return true;
}

// Folds only aText, so aPrefix has to be given in lower case.
TBool StartsWithNoCase(std::string_view aText, std::string_view aPrefix) noexcept
{
    if (aText.size() < aPrefix.size())
        return false;
    for (std::size_t i = 0; i < aPrefix.size(); ++i)
        if (LowerCaseByte(TUint8(aText[i])) != TUint8(aPrefix[i]))
            return false;
    return true;
}

TBool ParsePort(std::string_view aDigits, TUint16& aPort) noexcept
{
    // Five digits keep value at 99999 or less, so the sum cannot overflow before the range check.
    // Leading zeros count: "00443" is 443, "000443" is refused.
    if (aDigits.empty() || aDigits.size() > 5)
        return false;
    TUint32 value = 0;
    for (char c : aDigits) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + TUint32(c - '0');
    }
    if (value == 0 || value > 65535)
        return false;
    aPort = TUint16(value);
    return true;
}

// Host and port of the authority; user information is not accepted.
TBool ParseAuthority(std::string_view aAuthority, THttpUrl& aParts)
{
    if (aAuthority.empty() || aAuthority.find('@') != std::string_view::npos)
        return false;
    std::size_t hostEnd;
    if (aAuthority.front() == '[') {
        hostEnd = aAuthority.find(']');
        if (hostEnd == std::string_view::npos || hostEnd == 1)
            return false;
        // Steps past the bracket so that it stays in the host: "[::1]:8080" has ']' at 4, the host
        // ends at 5 and the port digits start at 6.
        ++hostEnd;
    } else {
        hostEnd = aAuthority.find(':');
        if (hostEnd == std::string_view::npos)
            hostEnd = aAuthority.size();
    }
    if (hostEnd == 0)
        return false;
    aParts.iHost = std::string(aAuthority.substr(0, hostEnd));
    // Default for a missing port; iSecure must already be set. A colon with nothing after it is
    // refused by ParsePort.
    aParts.iPort = aParts.iSecure ? 443 : 80;
    if (hostEnd == aAuthority.size())
        return true;
    return aAuthority[hostEnd] == ':' && ParsePort(aAuthority.substr(hostEnd + 1), aParts.iPort);
}

} // namespace

TInt CrackHttpUrl(std::string_view aUrl, THttpUrl& aParts)
{
    THttpUrl parts;
    std::string_view rest;
    if (StartsWithNoCase(aUrl, "https://")) {
        parts.iSecure = true;
        rest = aUrl.substr(8);
    } else if (StartsWithNoCase(aUrl, "http://")) {
        rest = aUrl.substr(7);
    } else {
        return KErrNetworkUrl;
    }
    if (!AllPrintable(rest))
        return KErrNetworkUrl;
    // The fragment goes first, or a '/' or '?' inside it would be taken for the start of the
    // target.
    if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos)
        rest = rest.substr(0, hash);
    const std::size_t authorityEnd = rest.find_first_of("/?");
    if (!ParseAuthority(rest.substr(0, authorityEnd), parts))
        return KErrNetworkUrl;
    if (authorityEnd != std::string_view::npos) {
        std::string_view target = rest.substr(authorityEnd);
        const std::size_t query = target.find('?');
        parts.iPath = std::string(target.substr(0, query));
        if (query != std::string_view::npos)
            parts.iQuery = std::string(target.substr(query));
    }
    if (parts.iPath.empty())
        parts.iPath = "/";
    aParts = std::move(parts);
    return KErrNone;
}

std::string HttpServerUrl(const THttpUrl& aParts)
{
    return std::string(aParts.iSecure ? "https://" : "http://") + aParts.iHost + ":" +
           std::to_string(aParts.iPort);
}

TBool IsHttpTarget(std::string_view aTarget) noexcept
{
    return !aTarget.empty() && aTarget.front() == '/' && AllPrintable(aTarget) &&
           aTarget.find('#') == std::string_view::npos;
}
