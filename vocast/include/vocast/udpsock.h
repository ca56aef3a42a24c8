// The UDP socket of a voice session: one connected IPv4 datagram socket with
// a reading thread, which passes every datagram that arrives to the next
// element, and a writing thread, which sends the one pending datagram and
// reports each send to the owner.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "envoq/handler.h"
#include "tardel/des.h"
#include "vocast/mediadata.h"

class CUdpSock final : public CSyncMediaElement
{
public:
    static constexpr TUint32 KComId = FourCC("UDPS");
    // Ids under which the threads report failures that end them.
    static constexpr TUint32 KReaderComId = FourCC("UDPR");
    static constexpr TUint32 KWriterComId = FourCC("UDPW");

    // Messages to the owner.
    enum TMessage : TInt
    {
        EUdpDatagramSent = 1,
        EUdpConnected = 4,
    };

    // A socket bound to any local address and a free port. Throws
    // QelException when the socket cannot be made or bound.
    static CUdpSock* NewL(MEnvelopeHandler* aOwner, CQelUtility* aUtility,
                          TUint32 aReceiveBufferSize);
    // Stops and joins both threads, then closes the socket; never blocks on
    // the network.
    ~CUdpSock() override;

    // Connects to a dotted IPv4 address or a host name (its first IPv4
    // address) and starts both threads; then reports EUdpConnected. Leaves
    // KErrGeneral when the name cannot be resolved; throws QelException
    // "ConnectL(SOCKADDR_IN)" when the connect fails (the socket is then
    // closed) or one naming the thread that cannot be started.
    void ConnectL(const TDesC8& aHost, TUint16 aPort);
    // The same for an IPv4 address in network byte order.
    void ConnectL(TUint32 aAddress, TUint16 aPort);

    // Replaces the pending datagram by a copy of the unit's bytes and wakes
    // the writing thread. An empty unit is sent as an empty datagram.
    void Write(CMediaData* aUnit) override;

    // The local port the socket is bound to.
    TUint16 LocalPort() const;

private:
    CUdpSock(MEnvelopeHandler* aOwner, CQelUtility* aUtility, TUint32 aReceiveBufferSize) noexcept;
    void ConstructL();
    void ConnectToL(TUint32 aAddress, TUint16 aPort);
    void StartThreadsL();
    void ReadingThread() noexcept;
    void WritingThread() noexcept;
    void DropPending() noexcept;
    // A failure that ends a thread goes to the utility under the thread's id.
    void ReportThreadError(TUint32 aComId, int aError) noexcept;

    int iSocket = -1;
    // Wakes the reading thread for the stop.
    int iWake = -1;
    const TUint32 iReceiveSize;
    std::vector<TUint8> iReceiveBuffer;
    std::unique_ptr<CMediaData> iReceived;

    std::mutex iSendLock;
    std::condition_variable iSendReady;
    std::vector<TUint8> iPending;
    // The writing thread's own copy: Write never touches the bytes being sent.
    std::vector<TUint8> iSending;
    TBool iHasPending = false;
    TBool iStopping = false;

    std::thread iReader;
    std::thread iWriter;
};
