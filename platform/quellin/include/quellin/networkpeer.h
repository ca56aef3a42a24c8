// The server peer that speaks to a PTT server over TLS 1.3: each operation
// becomes a request frame (quellin/sipframe.h), each answer and indication
// comes back as an envelope with a CSipRecord. Connecting, disconnecting and
// stopping are the peer's own and answered by it; a connection that breaks
// without being asked to reaches the stack's handler as the connection-state
// indication 4031 ('SS30', 2, 1).
#pragma once

#include <memory>
#include <string>

#include "quellin/serverpeer.h"

// The SIP stack layer's network setting.
struct TSipNetworkSettings
{
    // PEM file of the authority that the server's certificate must chain to.
    std::string iAuthorityFile;
    // The user's PEM certificate and key for the connection; both empty for
    // none.
    std::string iCertificateFile;
    std::string iKeyFile;
};

class CSipNetworkPeer final : public CBase, public MSipServerPeer
{
public:
    // Leaves KErrNotFound when a file cannot be read or the key does not
    // match the certificate.
    static CSipNetworkPeer* NewL(const TSipNetworkSettings& aSettings);
    ~CSipNetworkPeer() override;

    void OnStackStarted(MSipStackPoster& aPoster) override;
    void HandleRequestL(const TSipRequest& aRequest, MSipStackPoster& aPoster) override;
    void OnStackDeleted() noexcept override;

private:
    CSipNetworkPeer();
    void ConstructL(const TSipNetworkSettings& aSettings);

    class XLink;
    std::unique_ptr<XLink> iLink;
};
