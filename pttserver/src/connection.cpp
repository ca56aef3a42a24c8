#include "connection.h"

#include <openssl/x509.h>

#include <chrono>
#include <iostream>

#include "kvcommon/leave.h"
#include "request.h"
#include "server.h"

namespace pttserver {

namespace {

// A client that leaves this much unread is not reading: room for a full
// frame besides what it takes in time.
constexpr std::size_t KOutgoingLimit = 2 * KSipFrameLimit;
constexpr std::chrono::seconds KHandshakeTime{10};

// The common name of a verified client certificate, lower-cased.
std::string CertificateAddress(SSL* aSsl)
{
    X509* certificate = SSL_get0_peer_certificate(aSsl);
    if (certificate == nullptr || SSL_get_verify_result(aSsl) != X509_V_OK)
        return {};
    char name[256] = {};
    const int length = X509_NAME_get_text_by_NID(X509_get_subject_name(certificate),
                                                 NID_commonName, name, sizeof name);
    if (length <= 0 || std::size_t(length) >= sizeof name)
        return {};
    return LowerAscii(std::string(name, std::size_t(length)));
}

} // namespace

TConnection::TConnection(TServer& aServer, asio::ip::tcp::socket aSocket,
                         asio::ssl::context& aTls)
    : iServer(aServer), iStrand(asio::make_strand(aSocket.get_executor())),
      iStream(std::move(aSocket), aTls), iHandshakeTimer(iStrand)
{
}

void TConnection::Start()
{
    auto self = shared_from_this();
    asio::dispatch(iStrand, [this, self] {
        std::error_code ignored;
        iStream.lowest_layer().set_option(asio::ip::tcp::no_delay(true), ignored);
        iHandshakeTimer.expires_after(KHandshakeTime);
        iHandshakeTimer.async_wait([this, self](const std::error_code& aError) {
            if (!aError)
                Shut();
        });
        iStream.async_handshake(asio::ssl::stream_base::server,
                                asio::bind_executor(iStrand, [this, self](const std::error_code& aError) {
                                    OnHandshake(aError);
                                }));
    });
}

void TConnection::OnHandshake(const std::error_code& aError)
{
    iHandshakeTimer.cancel();
    if (aError || iShut)
        return Shut();
    iSession.iCertificateAddress = CertificateAddress(iStream.native_handle());
    iServer.Services().Connected(*this);
    ReadHeader();
}

void TConnection::ReadHeader()
{
    auto self = shared_from_this();
    asio::async_read(iStream, asio::buffer(iHeader),
                     asio::bind_executor(iStrand, [this, self](const std::error_code& aError,
                                                               std::size_t) {
                         if (aError || iShut)
                             return Shut();
                         const TInt length = SipFrameBodyLength(iHeader);
                         if (length < 0)
                             return Shut();
                         iBody.resize(std::size_t(length));
                         ReadBody();
                     }));
}

void TConnection::ReadBody()
{
    auto self = shared_from_this();
    asio::async_read(iStream, asio::buffer(iBody),
                     asio::bind_executor(iStrand, [this, self](const std::error_code& aError,
                                                               std::size_t) {
                         if (aError || iShut)
                             return Shut();
                         Dispatch();
                         if (!iShut)
                             ReadHeader();
                     }));
}

void TConnection::Dispatch()
{
    TSipFrame frame;
    TBool decoded = false;
    if (TrapLeave([&] { decoded = DecodeSipFrameL(iBody.data(), TInt(iBody.size()), frame); }) !=
            KErrNone ||
        !decoded || frame.iKind != TSipFrameKind::ERequest)
        return Shut();
    try {
        iServer.Services().Handle(*this, TRequest(frame));
    } catch (const TBadRequest& error) {
        std::clog << "pttserver: request " << frame.iCode << " refused: " << error.what()
                  << "\n";
        Shut();
    }
}

void TConnection::Send(TSipFrame aFrame)
{
    std::string bytes;
    if (TrapLeave([&] { bytes = EncodeSipFrameL(aFrame); }) != KErrNone)
        return;
    asio::dispatch(iStrand, [this, self = shared_from_this(), bytes = std::move(bytes)]() mutable {
        Queue(std::move(bytes));
    });
}

void TConnection::Queue(std::string aBytes)
{
    if (iShut)
        return;
    iQueuedBytes += aBytes.size();
    if (iQueuedBytes > KOutgoingLimit)
        return Shut();
    iOutgoing.push_back(std::move(aBytes));
    if (iOutgoing.size() == 1)
        WriteNext();
}

void TConnection::WriteNext()
{
    auto self = shared_from_this();
    asio::async_write(iStream, asio::buffer(iOutgoing.front()),
                      asio::bind_executor(iStrand, [this, self](const std::error_code& aError,
                                                                std::size_t) {
                          if (aError || iShut)
                              return Shut();
                          iQueuedBytes -= iOutgoing.front().size();
                          iOutgoing.pop_front();
                          if (!iOutgoing.empty())
                              WriteNext();
                      }));
}

void TConnection::Close()
{
    asio::dispatch(iStrand, [this, self = shared_from_this()] { Shut(); });
}

void TConnection::Shut()
{
    if (iShut)
        return;
    iShut = true;
    iHandshakeTimer.cancel();
    // What is queued stays until the writes in flight have failed.
    iServer.Services().Disconnected(*this);
    std::error_code ignored;
    iStream.lowest_layer().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    iStream.lowest_layer().close(ignored);
}

} // namespace pttserver
