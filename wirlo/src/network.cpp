/*
 * Downloads and time stamp requests over one HTTP session held in iSession. The calls that take a
 * full URL go through ConnectToUrlL, which splits it, opens the session with ConnectL and hands
 * back the target; RequestL then sends that target with the headers gathered in iHeaders. ConnectL
 * reads the proxy, timeouts, body limit and CA file, so later changes to them need a new
 * connection. Some methods report failure by leaving and others by return code, with TrapLeave
 * turning the first into the second.
 */
#include "wirlo/network.h"

#include <cstring>
#include <string_view>

#include "cryptoapi/errors.h"
#include "httpsession.h"
#include "httpurl.h"
#include "kvcommon/errors.h"
#include "kvcommon/leave.h"
#include "kvcommon/utfconv.h"

namespace {

constexpr char KName[] = "NetworkDownload";
constexpr TInt32 KTimeStampResponseId = 56;
constexpr char16_t KContentType[] = u"Content-type";
constexpr char16_t KTimeStampQuery[] = u"application/timestamp-query";

// aText as UTF-8; KErrNone or the converter's error.
TInt Utf16ToUtf8(std::u16string_view aText, std::string& aOut)
{
    // Two passes: the call without a buffer yields the length, the second fills a string of that
    // size. aOut changes only when both succeed.
    TInt length = 0;
    TInt error = Utf16ToUtf8Buf(aText.data(), TInt(aText.size()), nullptr, &length);
    if (error != KErrNone)
        return error;
    std::string text(std::size_t(length), '\0');
    error = Utf16ToUtf8Buf(aText.data(), TInt(aText.size()), reinterpret_cast<TUint8*>(text.data()),
                           &length);
    if (error == KErrNone)
        aOut = std::move(text);
    return error;
}

// Header texts end up on the wire: a line break inside one would make a
// header of its own.
TBool IsHeaderText(std::u16string_view aText) noexcept
{
    return aText.find_first_of(u"\r\n") == std::u16string_view::npos;
}

} // namespace

CImplNetwork::CImplNetwork(MCryptoHost* aHost) noexcept : CBaseNetwork(aHost)
{
    SetType(ECryptoTypeNetwork);
}

CImplNetwork::~CImplNetwork() = default;

CBaseCryptoObject* CImplNetwork::NewL(MCryptoHost* aHost)
{
    // Held until the name is set, so a leave in SetNameL does not leak the object. The length
    // passed counts the terminating null, 16 here.
    THeldPtr<CImplNetwork> network(new CImplNetwork(aHost));
    network->SetNameL(KName, sizeof(KName), nullptr, 0);
    return network.release();
}

TInt CImplNetwork::ConnectL(const char* aServerUrl)
{
    THttpUrl server;
    // The URL is checked before Close, so a malformed one leaves an open session in place.
    if (aServerUrl == nullptr || CrackHttpUrl(aServerUrl, server) != KErrNone)
        return KErrNetworkUrl;
    // From here the old session is gone. If NewL leaves, iSession stays empty and RequestL answers
    // KErrNetworkFailure until a later connect succeeds.
    Close();
    return TrapLeave([&] {
        iSession = CHttpSession::NewL(server, ProxyName(), iTimeouts, iMaxBody,
                                      iCaFile.empty() ? nullptr : iCaFile.c_str());
    });
}

void CImplNetwork::Close()
{
    iSession.reset();
}

TInt CImplNetwork::RequestL(const char* aPath, CKVString& aOut, TBool aIsGet,
                            const CKVString* aBody)
{
    if (!iSession)
        return KErrNetworkFailure;
    if (aPath == nullptr)
        return KErrNetworkUrl;
    std::vector<std::string> lines;
    lines.reserve(iHeaders.size());
    // Converted anew for each request. iHeaders is not emptied here, so the same headers go out
    // again with the next request.
    for (const auto& [name, value] : iHeaders) {
        std::string line;
        if (const TInt error = Utf16ToUtf8(name + u": " + value, line); error != KErrNone)
            return error;
        lines.push_back(std::move(line));
    }
    return iSession->RequestL(aPath, lines, aIsGet, aBody, aOut);
}

TInt CImplNetwork::ConnectToUrlL(const std::string& aUrl, std::string& aTarget)
{
    THttpUrl parts;
    if (const TInt error = CrackHttpUrl(aUrl, parts); error != KErrNone)
        return error;
    if (const TInt error = ConnectL(HttpServerUrl(parts).c_str()); error != KErrNone)
        return error;
    // The query belongs to the resource asked for.
    aTarget = parts.iPath + parts.iQuery;
    return KErrNone;
}

CKVString* CImplNetwork::DownloadUrlL(const char* aUrl)
{
    if (aUrl == nullptr)
        User::Leave(KErrNetworkUrl);
    // The converter is called only for its error: text it refuses leaves before any connection is
    // made, and units is not used further.
    const TInt length = TInt(std::strlen(aUrl));
    TInt units = 0;
    User::LeaveIfError(
        Utf8ToUtf16Buf(reinterpret_cast<const TUint8*>(aUrl), length, nullptr, &units));
    std::string target;
    User::LeaveIfError(ConnectToUrlL(aUrl, target));
    // The holder frees the buffer if the request fails; release() passes it to the caller at the
    // end.
    THeldPtr<CBufData> answer(CBufData::NewL(0));
    User::LeaveIfError(RequestL(target.c_str(), *answer, true, nullptr));
    Close();
    return answer.release();
}

CKVString* CImplNetwork::DownloadL(const char* aUrl, TInt* aError)
{
    // Stays null when DownloadUrlL leaves, so a caller that passes no aError can still tell
    // failure from an empty answer.
    CKVString* result = nullptr;
    const TInt error = TrapLeave([&] { result = DownloadUrlL(aUrl); });
    if (aError != nullptr)
        *aError = error;
    return result;
}

void CImplNetwork::AddHeaderL(const TText16* aName, const TText16* aValue)
{
    if (aName == nullptr || aValue == nullptr)
        User::Leave(KErrCryptoArgument);
    // The value may be empty, the name may not. Entries are appended without looking for
    // duplicates, so a name added twice is sent twice.
    std::u16string name(aName), value(aValue);
    if (name.empty() || !IsHeaderText(name) || !IsHeaderText(value))
        User::Leave(KErrCryptoArgument);
    iHeaders.emplace_back(std::move(name), std::move(value));
}

// The body is appended to aOut, so what it already holds stays in front. The session is closed
// here only after success; on an error from RequestL it remains until the next Close or ConnectL.
TInt CImplNetwork::DownloadToStreamL(const char* aUrl, CKVString& aOut, TBool aIsGet,
                                     const CKVString* aBody)
{
    if (aUrl == nullptr)
        return KErrNetworkUrl;
    std::string target;
    if (const TInt error = ConnectToUrlL(aUrl, target); error != KErrNone)
        return error;
    if (const TInt error = RequestL(target.c_str(), aOut, aIsGet, aBody); error != KErrNone)
        return error;
    Close();
    return KErrNone;
}

TInt CImplNetwork::TimeStampL(const char* aPath, CBaseTimeStampRequest& aRequest,
                              CBaseTimeStampResponse** aResponse)
{
    // Needs an open session, as aPath is only a target. body outlives the request because the
    // decoder is given the same bytes below.
    THeldPtr<CBufData> answer(CBufData::NewL(0));
    THeldPtr<CKVString> body;
    TInt error = TrapLeave([&] {
        AddHeaderL(KContentType, KTimeStampQuery);
        body.reset(aRequest.EncodingL(0));
    });
    if (error == KErrNone)
        error = body ? RequestL(aPath, *answer, false, body.get()) : KErrCryptoArgument;
    // Every header goes, also those the caller added.
    iHeaders.clear();
    if (error != KErrNone)
        return error;

    MCryptoHost* host = Host();
    if (host == nullptr)
        return KErrNotFound;
    THeldPtr<CBaseCryptoObject> object(
        host->CreateObjectL(KTimeStampResponseId, ECryptoTypeTimeStampResponse));
    // The cast below is unchecked, so the type has to be confirmed first.
    if (!object || object->Type() != ECryptoTypeTimeStampResponse)
        return KErrNotFound;
    auto* decoder = static_cast<CBaseTimeStampResponse*>(object.get());
    // The answer has to be to this request.
    decoder->SetRequestL(body->Ptr(), body->Length());
    if (const TInt decoded = decoder->DecodeL(*answer); decoded != KErrNone)
        return decoded;
    *aResponse = decoder;
    // Ownership passes to the caller only after decoding succeeded; on the earlier returns the
    // holder destroys the object and *aResponse is not written.
    object.release();
    return KErrNone;
}

TInt CImplNetwork::TimeStampUrlL(const TText16* aUrl, CBaseTimeStampRequest& aRequest,
                                 CBaseTimeStampResponse** aResponse)
{
    if (aUrl == nullptr)
        return KErrNetworkUrl;
    std::string url, target;
    if (const TInt error = Utf16ToUtf8(aUrl, url); error != KErrNone)
        return error;
    if (const TInt error = ConnectToUrlL(url, target); error != KErrNone)
        return error;
    if (const TInt error = TimeStampL(target.c_str(), aRequest, aResponse); error != KErrNone)
        return error;
    Close();
    return KErrNone;
}
