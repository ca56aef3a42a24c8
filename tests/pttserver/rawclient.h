// A TLS client that writes whatever bytes a test gives it, to see how the
// server takes what no well-behaved client sends.
#pragma once

#include <openssl/ssl.h>

#include <string>

namespace servertest {

class TRawClient
{
public:
    // Connects and finishes the handshake; Connected() tells whether it did.
    // A receive buffer size other than 0 is fixed before connecting, so
    // little of what the client leaves unread hides in its kernel.
    TRawClient(unsigned short aPort, const std::string& aAuthority, int aReceiveBuffer = 0);
    ~TRawClient();

    bool Connected() const noexcept { return iSsl != nullptr; }
    // False when the connection refused the bytes.
    bool Write(const std::string& aBytes);
    // Reads and drops what comes until the server closes; false when it
    // has not closed within five seconds.
    bool ClosedByServer();
    // Half-closes the sending side.
    void Finish();

private:
    SSL_CTX* iContext = nullptr;
    SSL* iSsl = nullptr;
    int iSocket = -1;
};

} // namespace servertest
