#include "quellin/tlssocket.h"

#include <asio/ssl/error.hpp>
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <new>

namespace {

// Four records per system call; a connection keeps this much once it has
// read, about what the stream with memory buffers kept before.
constexpr std::size_t KReadAheadBuffer = 64 * 1024;

// OpenSSL's failure as an error code that is never zero.
std::error_code FailureOf(int aReason, int aErrno)
{
    if (aReason == SSL_ERROR_ZERO_RETURN)
        return asio::error::eof;
    if (aReason == SSL_ERROR_SYSCALL && aErrno != 0)
        return {aErrno, std::system_category()};
    const unsigned long queued = ERR_get_error();
    ERR_clear_error();
    if (queued != 0)
        return {int(queued), asio::error::get_ssl_category()};
    return asio::error::connection_aborted;
}

} // namespace

TTlsSocket::TTlsSocket(asio::ip::tcp::socket aSocket, SSL_CTX* aContext)
    : iSocket(std::move(aSocket))
{
    Construct(aContext);
}

TTlsSocket::TTlsSocket(asio::io_context& aIo, SSL_CTX* aContext) : iSocket(aIo)
{
    Construct(aContext);
}

TTlsSocket::~TTlsSocket()
{
    // The descriptor is the socket's to close.
    SSL_free(iSsl);
}

void TTlsSocket::Construct(SSL_CTX* aContext)
{
    iSsl = SSL_new(aContext);
    if (iSsl == nullptr)
        throw std::bad_alloc();
    SetReadAhead(iSsl);
    // A write that has to wait goes on from where it stopped, with the same
    // buffer; it completes only when everything is written.
    SSL_set_mode(iSsl, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
}

void TTlsSocket::SetReadAhead(SSL* aSsl) noexcept
{
    SSL_set_read_ahead(aSsl, 1);
    SSL_set_default_read_buffer_len(aSsl, KReadAheadBuffer);
}

bool TTlsSocket::SetPeerHost(const std::string& aHost)
{
    X509_VERIFY_PARAM* check = SSL_get0_param(iSsl);
    std::error_code error;
    asio::ip::make_address(aHost, error);
    if (!error)
        return X509_VERIFY_PARAM_set1_ip_asc(check, aHost.c_str()) == 1;
    SSL_set_tlsext_host_name(iSsl, aHost.c_str());
    return X509_VERIFY_PARAM_set1_host(check, aHost.c_str(), aHost.size()) == 1;
}

bool TTlsSocket::Attach()
{
    if (iAttached)
        return true;
    std::error_code error;
    iSocket.non_blocking(true, error);
    if (error || SSL_set_fd(iSsl, int(iSocket.native_handle())) != 1)
        return false;
    if (iServer)
        SSL_set_accept_state(iSsl);
    else
        SSL_set_connect_state(iSsl);
    iAttached = true;
    return true;
}

TTlsSocket::TWait TTlsSocket::Attempt(TKind aKind, void* aData, std::size_t aLength,
                                      std::size_t& aDone, std::error_code& aError)
{
    aDone = 0;
    if (!Attach()) {
        aError = asio::error::bad_descriptor;
        return TWait::ENone;
    }
    if (aKind != EHandshake && aLength == 0)
        return TWait::ENone;
    auto* bytes = static_cast<unsigned char*>(aData);
    for (;;) {
        // Another connection's failure on this thread must not read as ours.
        ERR_clear_error();
        std::size_t moved = 0;
        int result = 0;
        switch (aKind) {
        case EHandshake:
            result = SSL_do_handshake(iSsl);
            break;
        case ERead:
            result = SSL_read_ex(iSsl, bytes + aDone, aLength - aDone, &moved);
            break;
        case EWrite:
            result = SSL_write_ex(iSsl, bytes + aDone, aLength - aDone, &moved);
            break;
        }
        if (result == 1) {
            aDone += moved;
            // A read goes on while records are at hand.
            if (aKind == ERead && aDone < aLength)
                continue;
            return TWait::ENone;
        }
        const int error = errno;
        const int reason = SSL_get_error(iSsl, result);
        // What came is delivered first; a failure shows again on the next
        // call.
        if (aDone > 0)
            return TWait::ENone;
        if (reason == SSL_ERROR_WANT_READ)
            return TWait::EReadable;
        if (reason == SSL_ERROR_WANT_WRITE)
            return TWait::EWritable;
        aError = FailureOf(reason, error);
        return TWait::ENone;
    }
}
