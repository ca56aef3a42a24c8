// The host and port come from the URL parser of libcurl, given the part after
// the "@" as an http URL.
#include "kordel/sipuri.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "kordel/textconv.h"
#include "kvcommon/leave.h"

namespace {

// The handle from curl_url has to be given back through libcurl's own cleanup call, not through
// delete.
struct TFreeUrl
{
    void operator()(CURLU* aUrl) const noexcept { curl_url_cleanup(aUrl); }
};

// Strings returned by curl_url_get belong to the caller and must be freed with curl_free.
struct TFreeText
{
    void operator()(char* aText) const noexcept { curl_free(aText); }
};

TInt FindUnit(const TDesC16& aText, TText16 aUnit) noexcept
{
    for (TInt i = 0; i < aText.Length(); ++i) {
        if (aText.Ptr()[i] == aUnit)
            return i;
    }
    return KErrNotFound;
}

// Host and port of "http://" + aRest; false when the parser refuses it.
TBool SplitHostL(const TDesC16& aRest, std::string& aHost, TUint16& aPort)
{
    const std::string url = "http://" + Utf16ToUtf8String(aRest);
    std::unique_ptr<CURLU, TFreeUrl> handle(curl_url());
    if (!handle)
        User::LeaveNoMemory();
    if (curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return false;
    char* host = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK)
        return false;
    std::unique_ptr<char, TFreeText> hostHeld(host);
    char* port = nullptr;
    // With this flag a URL without a port yields the default of http, 80, and not an error.
    if (curl_url_get(handle.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) != CURLUE_OK)
        return false;
    std::unique_ptr<char, TFreeText> portHeld(port);
    aHost = host;
    // The parser admits ports up to 65535 only.
    aPort = TUint16(std::strtoul(port, nullptr, 10));
    return true;
}

} // namespace

// Splits "user@host:5060" into "user@host", "host" and 5060. Both texts are null when it returns
// false; on success the caller owns them.
TBool ParseSipUriL(const TDesC16& aAddress, HBufC16*& aAddressWithoutPort, HBufC16*& aHost,
                   TUint16& aPort)
{
    aAddressWithoutPort = nullptr;
    aHost = nullptr;
    const TInt at = FindUnit(aAddress, u'@');
    if (at < 0)
        return false;
    std::string host;
    TUint16 port = 0;
    if (!SplitHostL(aAddress.Mid(at + 1, aAddress.Length() - at - 1), host, port))
        return false;
    // Searched from the start of the whole address. In the example the colon is at 9, so the first
    // nine units are kept. An address without a colon is refused.
    const TInt colon = FindUnit(aAddress, u':');
    if (colon < 0)
        return false;
    // Held until the host has been copied too, so that a leave there does not lose it.
    std::unique_ptr<HBufC16> user(CopyTextL(aAddress.Left(colon)));
    const std::u16string wide = Utf8ToWide(host);
    aHost = CopyTextL(TPtrC16(wide.data(), TInt(wide.size())));
    aAddressWithoutPort = user.release();
    aPort = port;
    return true;
}
