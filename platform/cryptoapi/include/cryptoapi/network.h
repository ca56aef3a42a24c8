// The network object (object id 40, type ECryptoTypeNetwork): HTTP download
// and time-stamp requests, synchronous in the caller's thread. Multibyte
// texts (URLs, paths, the proxy name) are UTF-8.
#pragma once

#include <cstdint>

#include "cryptoapi/timestamp.h"
#include "kvcommon/cryptoobject.h"
#include "kvcommon/errors.h"
#include "kvcommon/kvstring.h"
#include "kvcommon/types.h"

// The URL cannot be taken apart, or its scheme is not HTTP or HTTPS.
constexpr TInt KErrNetworkUrl = -6000;
// Any other failure: no connection, TLS, time-out, an HTTP error status.
constexpr TInt KErrNetworkFailure = -6001;
// The answer's body is longer than the object takes.
constexpr TInt KErrNetworkTooLarge = -6002;

class CBaseNetwork : public CBaseCryptoObject
{
public:
    virtual TInt SetContext(std::uintptr_t /*aContext*/) { return 0; }
    // The proxy ("host:port"), kept by the caller and read at each connect.
    virtual const char* ProxyName() const { return iProxyName; }
    virtual void SetProxyName(const char* aProxyName) { iProxyName = aProxyName; }
    virtual void ClearProxyName() { iProxyName = nullptr; }
    virtual TBool UsesProxy() const { return iProxyName != nullptr; }

    // aServerUrl holds scheme, host and port only.
    virtual TInt ConnectL(const char* aServerUrl) = 0;
    virtual TBool IsConnected() const = 0;
    virtual void Close() = 0;
    // One request on the open connection; the answer's body is appended to
    // aOut (a POST sends aBody when not null).
    virtual TInt RequestL(const char* aPath, CKVString& aOut, TBool aIsGet,
                          const CKVString* aBody) = 0;
    // A GET of aUrl, new and the caller's; null with the code in aError
    // (when not null) on failure.
    virtual CKVString* DownloadL(const char* aUrl, TInt* aError) = 0;
    // The header goes with every later request until TimeStampL.
    virtual void AddHeaderL(const TText16* aName, const TText16* aValue) = 0;
    // Connects to aUrl's server, requests its path and query, closes.
    virtual TInt DownloadToStreamL(const char* aUrl, CKVString& aOut, TBool aIsGet,
                                   const CKVString* aBody) = 0;
    // Posts aRequest's encoding on the open connection; on 0 *aResponse is
    // the host's decoder holding the answer, the caller's.
    virtual TInt TimeStampL(const char* aPath, CBaseTimeStampRequest& aRequest,
                            CBaseTimeStampResponse** aResponse) = 0;
    virtual TInt TimeStampUrlL(const TText16* aUrl, CBaseTimeStampRequest& aRequest,
                               CBaseTimeStampResponse** aResponse) = 0;

protected:
    using CBaseCryptoObject::CBaseCryptoObject;

private:
    const char* iProxyName = nullptr;
};
