// One HTTP session over libcurl: a server (scheme, host, port), the proxy to
// reach it, and the requests sent to it one after another.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>
#include <vector>

#include "httpurl.h"
#include "kvcommon/kvstring.h"
#include "wirlo/network.h"

class CHttpSession final
{
public:
    // aProxy ("host:port") may be null for the default configuration;
    // aMaxBody bounds each answer's body; aCaFile (PEM) may be null for the
    // system's certificate store.
    static std::unique_ptr<CHttpSession> NewL(const THttpUrl& aServer, const char* aProxy,
                                              const THttpTimeouts& aTimeouts, TInt aMaxBody,
                                              const char* aCaFile);
    ~CHttpSession();

    // Sends one request for aTarget (path and query) with aHeaders
    // ("Name: value" lines) and appends the body of a 2xx answer to aOut.
    // KErrNone, KErrNetworkUrl, KErrNetworkFailure (also for any other
    // status), KErrNetworkTooLarge or KErrNoMemory.
    TInt RequestL(const std::string& aTarget, const std::vector<std::string>& aHeaders,
                  TBool aIsGet, const CKVString* aBody, CKVString& aOut);

private:
    CHttpSession(CURL* aHandle, THttpUrl aServer, TInt aMaxBody) noexcept;

    CURL* iHandle;
    THttpUrl iServer;
    TInt iMaxBody;
};
