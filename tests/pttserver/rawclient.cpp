/*
 * Opens a TLS connection of at least version 1.3 to a port on the loopback address, passes a
 * test's bytes through unframed and watches whether the server hangs up. The constructor does all
 * the connecting and sets iSsl only once the handshake has succeeded, so a null iSsl is the sign
 * of any failure on the way. Write and ClosedByServer use iSsl unchecked and need Connected() to
 * be true first.
 */
#include "rawclient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace servertest {

TRawClient::TRawClient(unsigned short aPort, const std::string& aAuthority, int aReceiveBuffer)
{
    iContext = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(iContext, TLS1_3_VERSION);
    SSL_CTX_set_verify(iContext, SSL_VERIFY_PEER, nullptr);
    if (SSL_CTX_load_verify_locations(iContext, aAuthority.c_str(), nullptr) != 1)
        return;
    iSocket = socket(AF_INET, SOCK_STREAM, 0);
    timeval timeout{5, 0};
    setsockopt(iSocket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(iSocket, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    if (aReceiveBuffer != 0)
        setsockopt(iSocket, SOL_SOCKET, SO_RCVBUF, &aReceiveBuffer, sizeof aReceiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(aPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(iSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return;
    SSL* ssl = SSL_new(iContext);
    SSL_set_fd(ssl, iSocket);
    SSL_set_tlsext_host_name(ssl, "localhost");
    // The server's certificate must name localhost, although the connection goes to a numeric
    // address.
    SSL_set1_host(ssl, "localhost");
    if (SSL_connect(ssl) != 1) {
        SSL_free(ssl);
        return;
    }
    iSsl = ssl;
}

TRawClient::~TRawClient()
{
    SSL_free(iSsl);
    if (iSocket >= 0)
        close(iSocket);
    SSL_CTX_free(iContext);
}

bool TRawClient::Write(const std::string& aBytes)
{
    std::size_t written = 0;
    return SSL_write_ex(iSsl, aBytes.data(), aBytes.size(), &written) == 1 &&
           written == aBytes.size();
}

bool TRawClient::ClosedByServer()
{
    // Bounds the case where the server keeps sending, since the socket's own five-second time-out
    // starts anew with each read.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    char buffer[16384];
    while (std::chrono::steady_clock::now() < deadline) {
        std::size_t got = 0;
        if (SSL_read_ex(iSsl, buffer, sizeof buffer, &got) == 1)
            continue;
        const int error = SSL_get_error(iSsl, 0);
        // A time-out of the socket is the server keeping the connection.
        if (error == SSL_ERROR_SYSCALL && (errno == EAGAIN || errno == EWOULDBLOCK))
            return false;
        return true;
    }
    return false;
}

void TRawClient::Finish()
{
    // Ends the TCP stream without a TLS close_notify: the server's input just stops, while this
    // side can still read.
    shutdown(iSocket, SHUT_WR);
}

} // namespace servertest
