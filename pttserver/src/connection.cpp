/*
 * Runs one client's TLS connection. After the handshake it loops: read a header, read the body
 * whose length it gives, hand the decoded request to the services, then read the next header.
 * Outgoing frames move onto iStrand and into a queue that one write at a time empties. The strand
 * takes the place of a lock for the queue, the timer and iShut, and failed reads, failed writes
 * and timeouts end in Shut.
 */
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
// A client that connects but does not finish its handshake in this time is cut off.
constexpr std::chrono::seconds KHandshakeTime{10};
constexpr int KSendBuffer = 256 * 1024;
// One TLS record's worth.
constexpr std::size_t KCoalesceLimit = 16 * 1024;

// The common name of a verified client certificate, lower-cased.
std::string CertificateAddress(SSL* aSsl)
{
    // The pointer is borrowed and must not be freed. Both tests are needed, as OpenSSL also
    // reports X509_V_OK when the client sent no certificate.
    X509* certificate = SSL_get0_peer_certificate(aSsl);
    if (certificate == nullptr || SSL_get_verify_result(aSsl) != X509_V_OK)
        return {};
    char name[256] = {};
    const int length = X509_NAME_get_text_by_NID(X509_get_subject_name(certificate),
                                                 NID_commonName, name, sizeof name);
    // A certificate without a common name gives a negative length, and so an empty address.
    if (length <= 0 || std::size_t(length) >= sizeof name)
        return {};
    return LowerAscii(std::string(name, std::size_t(length)));
}

// The peer may be gone already; the error overload then gives a default address instead of
// throwing in the constructor.
asio::ip::address RemoteHostOf(const asio::ip::tcp::socket& aSocket)
{
    std::error_code error;
    const asio::ip::tcp::endpoint remote = aSocket.remote_endpoint(error);
    return error ? asio::ip::address() : remote.address();
}

} // namespace

// Gives null when encoding leaves, so callers must test the result. The bytes are shared and
// constant, so one encoded frame can wait in several connections' queues without a copy.
std::shared_ptr<const std::string> EncodeFrame(const TSipFrame& aFrame)
{
    std::string bytes;
    if (TrapLeave([&] { bytes = EncodeSipFrameL(aFrame); }) != KErrNone) {
        std::clog << "pttserver: frame " << aFrame.iCode << " not sent\n";
        return nullptr;
    }
    return std::make_shared<const std::string>(std::move(bytes));
}

// The remote host and the strand are taken from aSocket before iStream moves it away. Members are
// initialised in the order of their declaration, so both must stay declared ahead of iStream.
TConnection::TConnection(TServer& aServer, asio::ip::tcp::socket aSocket,
                         asio::ssl::context& aTls)
    : iServer(aServer), iRemoteHost(RemoteHostOf(aSocket)),
      iStrand(asio::make_strand(aSocket.get_executor())),
      iStream(std::move(aSocket), aTls.native_handle()), iTimer(iStrand)
{
}

void TConnection::Start()
{
    // Needs an owning shared_ptr, so this cannot be done in the constructor. The copy captured by
    // the handlers keeps the connection alive while an operation is pending.
    auto self = shared_from_this();
    asio::dispatch(iStrand, [this, self] {
        std::error_code ignored;
        iStream.lowest_layer().set_option(asio::ip::tcp::no_delay(true), ignored);
        // A fixed kernel buffer keeps what an idle client holds small, and
        // lets the queue limit find a client that does not read.
        iStream.lowest_layer().set_option(asio::socket_base::send_buffer_size(KSendBuffer),
                                          ignored);
        Arm(KHandshakeTime);
        iStream.AsyncHandshake(true, asio::bind_executor(iStrand, [this, self](
                                                                 const std::error_code& aError) {
                                   OnHandshake(aError);
                               }));
    });
}

// Closes the connection unless Disarm or another Arm comes first. If a wait was armed as 3 and
// Disarm has raised iArming to 4, its late handler sees the difference and does nothing.
void TConnection::Arm(std::chrono::seconds aTime)
{
    iTimer.expires_after(aTime);
    // An expiry already on its way when the wait ended carries an older
    // arming and is ignored.
    iTimer.async_wait([this, self = shared_from_this(), arming = ++iArming](
                          const std::error_code& aError) {
        if (!aError && arming == iArming)
            Shut();
    });
}

void TConnection::Disarm()
{
    ++iArming;
    iTimer.cancel();
}

void TConnection::OnHandshake(const std::error_code& aError)
{
    Disarm();
    // Close may have run while this handler was waiting its turn, so iShut is tested besides the
    // error, here and in the handlers below.
    if (aError || iShut)
        return Shut();
    // Set before Connected, so the services can already use the address there.
    iSession.iCertificateAddress = CertificateAddress(iStream.native_handle());
    iServer.Services().Connected(*this);
    ReadHeader();
}

// No timer runs while waiting for a header, so an idle client may stay connected; the time limit
// starts once the header is in.
void TConnection::ReadHeader()
{
    auto self = shared_from_this();
    asio::async_read(iStream, asio::buffer(iHeader),
                     asio::bind_executor(iStrand, [this, self](const std::error_code& aError,
                                                               std::size_t) {
                         if (aError || iShut)
                             return Shut();
                         const TInt length = SipFrameBodyLength(iHeader);
                         // A negative length marks a header that cannot be used, and must be
                         // caught before the cast to an unsigned size.
                         if (length < 0)
                             return Shut();
                         iBody.resize(std::size_t(length));
                         Arm(std::chrono::seconds(iServer.Config().iFrameSeconds));
                         ReadBody();
                     }));
}

void TConnection::ReadBody()
{
    auto self = shared_from_this();
    asio::async_read(iStream, asio::buffer(iBody),
                     asio::bind_executor(iStrand, [this, self](const std::error_code& aError,
                                                               std::size_t) {
                         Disarm();
                         if (aError || iShut)
                             return Shut();
                         // The next read starts only after Dispatch returns, since it reuses
                         // iBody, from which the frame is decoded.
                         Dispatch();
                         if (!iShut)
                             ReadHeader();
                     }));
}

// A body that does not decode, or a frame that is not a request, closes the connection without an
// answer.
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

// A frame that cannot be encoded is dropped, and the connection stays open.
void TConnection::Send(const TSipFrame& aFrame)
{
    if (auto frame = EncodeFrame(aFrame))
        SendEncoded(std::move(frame));
}

// aFrame must not be null, as Queue reads its size. Called on the strand, dispatch may queue the
// frame at once; from elsewhere it hands it over.
void TConnection::SendEncoded(std::shared_ptr<const std::string> aFrame)
{
    asio::dispatch(iStrand, [this, self = shared_from_this(), frame = std::move(aFrame)]() mutable {
        Queue(std::move(frame));
    });
}

void TConnection::Queue(std::shared_ptr<const std::string> aFrame)
{
    if (iShut)
        return;
    iQueuedBytes += aFrame->size();
    // The count includes frames being written, which leave it only when their write completes.
    if (iQueuedBytes > KOutgoingLimit)
        return Shut();
    iOutgoing.push_back(std::move(aFrame));
    // Frames stay in the queue until written, so a size of 1 means no write is running. A second
    // async_write beside a running one could mix their bytes; otherwise the running write's
    // handler carries on.
    if (iOutgoing.size() == 1)
        WriteNext();
}

void TConnection::WriteNext()
{
    // Small frames go out together, one TLS record and one send for many.
    std::size_t frames = 1;
    // Points at the string itself, which its shared_ptr in the queue keeps in place even if the
    // queue grows during the write.
    const std::string* bytes = iOutgoing.front().get();
    if (iOutgoing.size() > 1 && bytes->size() < KCoalesceLimit) {
        iWriting.clear();
        // Takes whole frames while they fit: of 6000, 7000 and 5000 bytes the first two make
        // 13000, and the third would pass 16384. The counter runs one ahead, ending at 3 here,
        // hence the decrement to 2.
        while (frames <= iOutgoing.size() &&
               iWriting.size() + iOutgoing[frames - 1]->size() <= KCoalesceLimit)
            iWriting += *iOutgoing[frames++ - 1];
        --frames;
        bytes = &iWriting;
    }
    auto self = shared_from_this();
    asio::async_write(iStream, asio::buffer(*bytes),
                      asio::bind_executor(iStrand, [this, self, frames](const std::error_code& aError,
                                                                        std::size_t aWritten) {
                          if (aError || iShut)
                              return Shut();
                          iQueuedBytes -= aWritten;
                          iOutgoing.erase(iOutgoing.begin(),
                                          iOutgoing.begin() + std::ptrdiff_t(frames));
                          if (!iOutgoing.empty())
                              WriteNext();
                      }));
}

void TConnection::Close()
{
    asio::dispatch(iStrand, [this, self = shared_from_this()] { Shut(); });
}

// Must run on the strand. The first call does the work and later ones return at once.
void TConnection::Shut()
{
    if (iShut)
        return;
    // Set before the services are told, so a Send or Close they make in return has no effect.
    iShut = true;
    // A failed handshake also leads here, so Disconnected can come without an earlier Connected.
    Disarm();
    // What is queued stays until the writes in flight have failed.
    iServer.Services().Disconnected(*this);
    std::error_code ignored;
    iStream.lowest_layer().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    // Closing ends the pending reads and writes with an error; their handlers then let go of the
    // connection.
    iStream.lowest_layer().close(ignored);
}

} // namespace pttserver
