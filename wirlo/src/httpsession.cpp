/*
 * Runs HTTP and HTTPS requests to one server through a libcurl handle that is kept between
 * requests. NewL sets what holds for the whole session: protocols, certificate checks, time-outs
 * and proxy. RequestL sets the address, headers and method of a single request and runs it, while
 * Receive appends the answer to the caller's string. Errors met in Receive travel back in a
 * TReception, because curl itself only learns that the write failed. The handle and its options
 * are shared state, so requests on a session must not overlap.
 */
#include "httpsession.h"

#include <string_view>

#include "cryptoapi/network.h"
#include "kvcommon/errors.h"
#include "kvcommon/leave.h"

namespace {

constexpr char KUserAgent[] = "KESTRUM Kevrell/1.0";
constexpr long KMaxRedirects = 5;

struct TFreeHeaders
{
    void operator()(curl_slist* aList) const noexcept { curl_slist_free_all(aList); }
};

// Where the answer goes while curl runs; a failure here stops the transfer
// and is reported once curl returns.
struct TReception
{
    CURL* iHandle;
    CKVString* iOut;
    // An endless body would otherwise be kept until the time-out.
    TInt64 iRoom;
    TInt iError = KErrNone;
};

TBool IsSuccessStatus(long aStatus) noexcept
{
    return aStatus >= 200 && aStatus < 300;
}

// Called by curl for each block of the body. Returning fewer bytes than were offered makes curl
// abort the transfer, and iError keeps the reason for RequestL.
size_t Receive(char* aData, size_t aSize, size_t aCount, void* aContext) noexcept
{
    auto* reception = static_cast<TReception*>(aContext);
    long status = 0;
    curl_easy_getinfo(reception->iHandle, CURLINFO_RESPONSE_CODE, &status);
    // An error page is no download.
    if (!IsSuccessStatus(status)) {
        reception->iError = KErrNetworkFailure;
        return 0;
    }
    const size_t length = aSize * aCount;
    // Counts what really arrives, so it also covers a body whose length was not announced. With
    // 100 bytes of room, a block of 60 leaves 40 and a following block of 50 fails; the first 60
    // stay in the caller's string. A limit of 0 refuses any body that is not empty.
    if (TInt64(length) > reception->iRoom) {
        reception->iError = KErrNetworkTooLarge;
        return 0;
    }
    reception->iRoom -= TInt64(length);
    // Trapped here, since an exception must not pass through curl's C code.
    reception->iError = TrapLeave(
        [&] { reception->iOut->AppendL(reinterpret_cast<const TUint8*>(aData), TInt(length)); });
    return reception->iError == KErrNone ? length : 0;
}

TInt MapCurlError(CURLcode aCode) noexcept
{
    switch (aCode) {
    case CURLE_OK:
        return KErrNone;
    case CURLE_OUT_OF_MEMORY:
        return KErrNoMemory;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
        return KErrNetworkUrl;
    case CURLE_FILESIZE_EXCEEDED:
        return KErrNetworkTooLarge;
    // Time-outs, refused connections and failed certificate checks all end up here.
    default:
        return KErrNetworkFailure;
    }
}

void SetOrLeaveL(CURLcode aCode)
{
    if (aCode == CURLE_OUT_OF_MEMORY)
        User::LeaveNoMemory();
    if (aCode != CURLE_OK)
        User::Leave(KErrNetworkFailure);
}

} // namespace

CHttpSession::CHttpSession(CURL* aHandle, THttpUrl aServer, TInt aMaxBody) noexcept
    : iHandle(aHandle), iServer(std::move(aServer)), iMaxBody(aMaxBody)
{}

CHttpSession::~CHttpSession()
{
    curl_easy_cleanup(iHandle);
}

std::unique_ptr<CHttpSession> CHttpSession::NewL(const THttpUrl& aServer, const char* aProxy,
                                                 const THttpTimeouts& aTimeouts,
                                                 TInt aMaxBody, const char* aCaFile)
{
    CURL* handle = curl_easy_init();
    if (handle == nullptr)
        User::LeaveNoMemory();
    std::unique_ptr<CHttpSession> session;
    // Copying the server address or allocating the session can throw while nothing owns the handle
    // yet. From here on the session's destructor frees it, also when a later option leaves.
    try {
        session.reset(new CHttpSession(handle, aServer, aMaxBody));
    } catch (...) {
        curl_easy_cleanup(handle);
        throw;
    }
    SetOrLeaveL(curl_easy_setopt(handle, CURLOPT_USERAGENT, KUserAgent));
    // Keeps curl from using signals for its time-outs, which is unsuitable in a process with
    // several threads.
    SetOrLeaveL(curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L));
    // Only HTTP and HTTPS, also after a redirect; never from HTTPS down to
    // plain HTTP.
    SetOrLeaveL(curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https"));
    SetOrLeaveL(curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR,
                                 aServer.iSecure ? "https" : "http,https"));
    SetOrLeaveL(curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L));
    SetOrLeaveL(curl_easy_setopt(handle, CURLOPT_MAXREDIRS, KMaxRedirects));
    SetOrLeaveL(curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L));
    // The value 2 demands that the certificate names the host; the option above checks only its
    // chain.
    SetOrLeaveL(curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L));
    // A named file replaces the system's store: only its authorities count.
    if (aCaFile != nullptr) {
        SetOrLeaveL(curl_easy_setopt(handle, CURLOPT_CAINFO, aCaFile));
        // Curl may have a built-in certificate directory, which would still be searched beside the
        // file.
        SetOrLeaveL(curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr));
    }
    // A server that stops answering cannot hold the caller forever.
    SetOrLeaveL(curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, long(aTimeouts.iConnectMs)));
    SetOrLeaveL(curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, long(aTimeouts.iTotalMs)));
    // Together with the next option: less than 1 byte per second for iStallSeconds ends the
    // transfer, even if the total time is not used up.
    SetOrLeaveL(curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L));
    SetOrLeaveL(curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, long(aTimeouts.iStallSeconds)));
    // A body announced as too long is refused before it comes.
    SetOrLeaveL(curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(aMaxBody)));
    // Without a proxy given, curl still follows the proxy environment variables.
    if (aProxy != nullptr)
        SetOrLeaveL(curl_easy_setopt(handle, CURLOPT_PROXY, aProxy));
    return session;
}

TInt CHttpSession::RequestL(const std::string& aTarget, const std::vector<std::string>& aHeaders,
                            TBool aIsGet, const CKVString* aBody, CKVString& aOut)
{
    // Checked before it is joined to the server's address, so a bad target sends nothing.
    if (!IsHttpTarget(aTarget))
        return KErrNetworkUrl;
    const std::string url = HttpServerUrl(iServer) + aTarget;
    std::unique_ptr<curl_slist, TFreeHeaders> headers;
    for (const std::string& line : aHeaders) {
        curl_slist* longer = curl_slist_append(headers.get(), line.c_str());
        if (longer == nullptr)
            return KErrNoMemory;
        // Append returns the head of the same list, so the old pointer has to be released first; a
        // plain reset would free the list just extended. If append fails, headers still owns the
        // old list.
        headers.release();
        headers.reset(longer);
    }
    // Each request starts with the full iMaxBody of room.
    TReception reception{iHandle, &aOut, iMaxBody};
    SetOrLeaveL(curl_easy_setopt(iHandle, CURLOPT_URL, url.c_str()));
    SetOrLeaveL(curl_easy_setopt(iHandle, CURLOPT_HTTPHEADER, headers.get()));
    SetOrLeaveL(curl_easy_setopt(iHandle, CURLOPT_WRITEFUNCTION, &Receive));
    SetOrLeaveL(curl_easy_setopt(iHandle, CURLOPT_WRITEDATA, &reception));
    // Options stay on the handle from one request to the next, so the method is set each time;
    // otherwise a GET after a POST would post again.
    if (aIsGet) {
        SetOrLeaveL(curl_easy_setopt(iHandle, CURLOPT_HTTPGET, 1L));
    } else {
        // A null POSTFIELDS would make curl fetch the body through its read callback, so a missing
        // body is a valid pointer with length 0.
        static const char KNoBody[] = "";
        SetOrLeaveL(curl_easy_setopt(iHandle, CURLOPT_POST, 1L));
        SetOrLeaveL(
            curl_easy_setopt(iHandle, CURLOPT_POSTFIELDS,
                             aBody ? reinterpret_cast<const char*>(aBody->Ptr()) : KNoBody));
        // The explicit length lets the body hold zero bytes. Curl does not copy the body, which
        // must stay valid until the transfer is over.
        SetOrLeaveL(curl_easy_setopt(iHandle, CURLOPT_POSTFIELDSIZE_LARGE,
                                     curl_off_t(aBody ? aBody->Length() : 0)));
    }
    const CURLcode result = curl_easy_perform(iHandle);
    // The list and the answer string live no longer than this call.
    curl_easy_setopt(iHandle, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(iHandle, CURLOPT_WRITEDATA, nullptr);
    // Looked at before curl's own code, which is just a write error after Receive has refused a
    // block and would hide KErrNetworkTooLarge or KErrNoMemory.
    if (reception.iError != KErrNone)
        return reception.iError;
    if (result != CURLE_OK)
        return MapCurlError(result);
    // An error answer without a body never reaches Receive, so the status has to be checked here
    // as well.
    long status = 0;
    curl_easy_getinfo(iHandle, CURLINFO_RESPONSE_CODE, &status);
    return IsSuccessStatus(status) ? KErrNone : KErrNetworkFailure;
}
