// One client's TLS connection: reads frames, hands requests to the services
// on the connection's strand, and queues what goes back. A client that
// breaks the framing, or lets too much pile up unread, is disconnected.
#pragma once

#include <asio.hpp>
#include <asio/ssl.hpp>

#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "quellin/sipframe.h"
#include "quellin/tlssocket.h"
#include "session.h"

namespace pttserver {

class TServer;

// Null (and reported) when the frame cannot be encoded.
std::shared_ptr<const std::string> EncodeFrame(const TSipFrame& aFrame);

class TConnection : public std::enable_shared_from_this<TConnection>
{
public:
    using TStream = TTlsSocket;

    TConnection(TServer& aServer, asio::ip::tcp::socket aSocket, asio::ssl::context& aTls);
    void Start();
    // All from any thread.
    void Send(const TSipFrame& aFrame);
    // An encoded frame, shared by the connections it goes to.
    void SendEncoded(std::shared_ptr<const std::string> aFrame);
    void Close();

    // The strand's own; services run on it.
    TSession& Session() noexcept { return iSession; }
    // The client's host, as the connection came from it.
    const asio::ip::address& RemoteHost() const noexcept { return iRemoteHost; }
    asio::strand<asio::any_io_executor>& Strand() noexcept { return iStrand; }

private:
    // Shuts the connection unless the timer is cancelled within aTime.
    void Arm(std::chrono::seconds aTime);
    void Disarm();
    void OnHandshake(const std::error_code& aError);
    void ReadHeader();
    void ReadBody();
    void Dispatch();
    void Queue(std::shared_ptr<const std::string> aFrame);
    void WriteNext();
    // Runs on the strand once, whatever ended the connection.
    void Shut();

    TServer& iServer;
    asio::ip::address iRemoteHost;
    asio::strand<asio::any_io_executor> iStrand;
    TStream iStream;
    // Bounds the handshake, then each frame's rest once its header came.
    asio::steady_timer iTimer;
    std::uint64_t iArming = 0;
    TSession iSession;
    TUint8 iHeader[KSipFrameHeaderLength] = {};
    std::vector<TUint8> iBody;
    std::deque<std::shared_ptr<const std::string>> iOutgoing;
    std::size_t iQueuedBytes = 0;
    // The frames being written together.
    std::string iWriting;
    bool iShut = false;
};

} // namespace pttserver
