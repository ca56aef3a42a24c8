// The network module's object: HTTP download and time-stamp requests over
// our own HTTP layer.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cryptoapi/network.h"

class CHttpSession;
struct THttpUrl;

// How long a request may wait: for the connection, in all, and without a
// single byte arriving.
struct THttpTimeouts
{
    TInt iConnectMs = 30000;
    TInt iTotalMs = 300000;
    TInt iStallSeconds = 60;
};

class CImplNetwork final : public CBaseNetwork
{
public:
    static CBaseCryptoObject* NewL(MCryptoHost* aHost);
    ~CImplNetwork() override;
    void Release() override { delete this; }

    TInt ConnectL(const char* aServerUrl) override;
    TBool IsConnected() const override { return iSession != nullptr; }
    void Close() override;
    TInt RequestL(const char* aPath, CKVString& aOut, TBool aIsGet,
                  const CKVString* aBody) override;
    CKVString* DownloadL(const char* aUrl, TInt* aError) override;
    void AddHeaderL(const TText16* aName, const TText16* aValue) override;
    TInt DownloadToStreamL(const char* aUrl, CKVString& aOut, TBool aIsGet,
                           const CKVString* aBody) override;
    TInt TimeStampL(const char* aPath, CBaseTimeStampRequest& aRequest,
                    CBaseTimeStampResponse** aResponse) override;
    TInt TimeStampUrlL(const TText16* aUrl, CBaseTimeStampRequest& aRequest,
                       CBaseTimeStampResponse** aResponse) override;
    // A GET of aUrl (UTF-8), new and the caller's; leaves with the code.
    CKVString* DownloadUrlL(const char* aUrl);

    // Applies from the next connection on.
    void SetTimeouts(const THttpTimeouts& aTimeouts) noexcept { iTimeouts = aTimeouts; }
    // The longest answer body a request takes, in bytes; a longer one fails
    // the request with KErrNetworkTooLarge. Applies from the next connection
    // on.
    void SetMaxBody(TInt aBytes) noexcept { iMaxBody = aBytes > 0 ? aBytes : 0; }
    // Room for the largest certificate revocation lists.
    static constexpr TInt KDefaultMaxBody = 64 * 1024 * 1024;
    // The authorities (a PEM file) that an https server's certificate must
    // chain to, in place of the system's store; null or empty gives the
    // system's store back. Applies from the next connection on.
    void SetCaFileL(const char* aPath) { iCaFile = aPath != nullptr ? aPath : ""; }
    TInt HeaderCount() const noexcept { return TInt(iHeaders.size()); }

private:
    explicit CImplNetwork(MCryptoHost* aHost) noexcept;
    // Connects to the server of aUrl; aTarget gets its path and query.
    TInt ConnectToUrlL(const std::string& aUrl, std::string& aTarget);

    std::unique_ptr<CHttpSession> iSession;
    std::vector<std::pair<std::u16string, std::u16string>> iHeaders;
    THttpTimeouts iTimeouts;
    TInt iMaxBody = KDefaultMaxBody;
    std::string iCaFile;
};
