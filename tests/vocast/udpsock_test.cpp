/*
 * Runs datagrams between real UDP sockets on the loopback interface. The main test joins the
 * sending chain of compositor, composer and socket to a receiving chain of socket, unprotector,
 * decompositor and capture, and compares what comes out with what went in. The others cover odd
 * datagram sizes, a peer that is not there, name lookup and deletion. Received data and owner
 * reports arrive asynchronously, so the tests wait for counts before they look at results.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include "envoq/utility.h"
#include "vocast/auxcompositor.h"
#include "vocast/errors.h"
#include "vocast/rtpcomposer.h"
#include "vocast/udpsock.h"
#include "vocasttest.h"

using namespace vocasttest;

namespace {

const TPtrC8 KLoopback("127.0.0.1");

// The receiving end of the test: checks and deciphers each datagram, as the
// jitter buffers do, and passes data payloads on to a decompositor.
class CUnprotector : public CMediaDataStream
{
public:
    struct TPacket
    {
        TInt iResult;
        TBool iRtcp;
        TUint16 iSequence;
        TUint32 iTimestamp;
        TBytes iBytes;
    };

    explicit CUnprotector(CKvRtpToken& aToken) : CMediaDataStream(nullptr), iToken(aToken) {}

    void Write(CMediaData* aUnit) override
    {
        TBytes wire(aUnit->Data(), aUnit->Data() + aUnit->Length());
        TPtr8 view(wire.data(), TInt(wire.size()), TInt(wire.size()));
        TRtpPcktBase packet(view);
        // The record copies the datagram before Unprotect is called, so iBytes keeps it as it came
        // off the wire.
        TPacket seen{KErrNone, packet.IsRtcp(), 0, 0, wire};
        if (seen.iRtcp) {
            // Not enciphered: only the tag is checked.
            seen.iResult = wire.size() > 4 && iToken.CheckTag(wire.data(), TInt(wire.size()) - 4,
                                                              &wire[wire.size() - 4], 4)
                               ? KErrNone
                               : KErrRtpAuthentication;
        } else {
            seen.iResult = packet.Unprotect(iToken);
            seen.iSequence = packet.SequenceNumber();
            seen.iTimestamp = packet.Timestamp();
            // Only a payload that passed its check goes on. The unit and the bytes beneath it are
            // local, so they last no longer than this call.
            if (seen.iResult == KErrNone) {
                CMediaData payload;
                payload.Set(packet.PayloadPtr(), packet.PayloadLength(), EMediaCodedVoice);
                payload.SetSourceId(packet.Ssrc());
                Push(&payload);
            }
        }
        {
            // The packet is recorded after Push has returned, so a test woken by WaitFor knows
            // that the payload has already been handed on.
            std::lock_guard lock(iLock);
            iPackets.push_back(seen);
        }
        iChanged.notify_all();
    }
    bool WaitFor(std::size_t aCount)
    {
        std::unique_lock lock(iLock);
        return iChanged.wait_for(lock, std::chrono::seconds(10),
                                 [&] { return iPackets.size() >= aCount; });
    }
    std::vector<TPacket> Packets()
    {
        std::lock_guard lock(iLock);
        return iPackets;
    }

private:
    CKvRtpToken& iToken;
    std::mutex iLock;
    std::condition_variable iChanged;
    std::vector<TPacket> iPackets;
};

class UdpSock : public ::testing::Test
{
protected:
    void SetUp() override { iUtility.BaseConstructL(); }

    std::unique_ptr<CUdpSock> NewSocket(COwner& aOwner)
    {
        // 512 bounds the datagrams the socket takes in; the oversize test sends 600 bytes to
        // exceed it.
        return std::unique_ptr<CUdpSock>(CUdpSock::NewL(&aOwner, &iUtility, 512));
    }
    // Connects both ways and waits until both report it.
    void Pair(CUdpSock& aFirst, COwner& aFirstOwner, CUdpSock& aSecond, COwner& aSecondOwner)
    {
        // A socket has its local port as soon as it is made, so each end can be given the other's
        // port before either is connected.
        aFirst.ConnectL(KLoopback, aSecond.LocalPort());
        aSecond.ConnectL(KLoopback, aFirst.LocalPort());
        ASSERT_TRUE(aFirstOwner.WaitFor(CUdpSock::EUdpConnected, CUdpSock::KComId, 1));
        ASSERT_TRUE(aSecondOwner.WaitFor(CUdpSock::EUdpConnected, CUdpSock::KComId, 1));
    }
    static void Send(CUdpSock& aSocket, const TBytes& aBytes)
    {
        CMediaData unit;
        // For an empty datagram the key only lends a valid address to go with length 0; none of
        // its bytes are sent.
        ASSERT_EQ(unit.Set(aBytes.empty() ? KSessionKey : aBytes.data(), TInt(aBytes.size()),
                           EMediaDatagram),
                  KErrNone);
        aSocket.Write(&unit);
    }

    CQelUtility iUtility;
};

TEST_F(UdpSock, CodedFramesTravelTheWholePacketPathIntact)
{
    // Sinks first, so that they outlive the threads that feed them.
    COwner sendOwner, receiveOwner;
    // Each end has a token of its own, so the receiver cannot lean on state that the sender's
    // token built up.
    TTokenPtr sendToken = NewToken();
    TTokenPtr receiveToken = NewToken();
    CUnprotector unprotector(*receiveToken);
    CCapture decoder;
    std::unique_ptr<CAuxCompositorV2> compositor(CAuxCompositorV2::NewL(&sendOwner, &iUtility));
    std::unique_ptr<CRtpComposerV2> composer(
        CRtpComposerV2::NewL(&sendOwner, &iUtility, *sendToken));
    std::unique_ptr<CAuxDecompositorV2> decompositor(
        CAuxDecompositorV2::NewL(&receiveOwner, &iUtility));
    std::unique_ptr<CUdpSock> sender = NewSocket(sendOwner);
    std::unique_ptr<CUdpSock> receiver = NewSocket(receiveOwner);
    // SetNext returns the element it was given, so each chain reads in the direction the data
    // flows.
    compositor->SetNext(composer.get())->SetNext(sender.get());
    receiver->SetNext(&unprotector)->SetNext(decompositor.get())->SetNext(&decoder);
    // As the voice session does: the socket's "sent" report frees the composer.
    sendOwner.iReact = [&](TInt aId, TUint32 aSender) {
        if (aSender == CUdpSock::KComId && aId == CUdpSock::EUdpDatagramSent)
            composer->OnPacketSent();
    };
    composer->SetPtSsrc(98, 1234567890);
    const STimeData now(2026, 6, 1, 12, 0, 0, 0);
    composer->StartTalkBurst(now, now);
    Pair(*sender, sendOwner, *receiver, receiveOwner);

    // Five packets of four 20 ms frames each, framed between synch and end.
    const TUint16 first = composer->NextSequenceNumber();
    // The first sequence number is read before anything is sent, because the later checks count
    // from it. This call then yields the RTCP packet that leads the burst.
    composer->SendTalkBurstStart();
    compositor->SendSynch();
    std::vector<TBytes> frames;
    for (TInt i = 0; i < 5; ++i) {
        // The sizes are 40, 47, 54, 61 and 68 bytes, each with its own fill value, so a swapped,
        // cut or merged payload would show.
        frames.emplace_back(std::size_t(40 + i * 7), TUint8(0x30 + i));
        CMediaData coded;
        ASSERT_EQ(coded.Set(frames.back().data(), TInt(frames.back().size()), EMediaCodedVoice),
                  KErrNone);
        coded.SetFrameCount(4);
        compositor->Write(&coded);
    }
    compositor->SendEndOfTalkBurst();
    composer->Flush();

    // Eight datagrams: one RTCP packet, the synch, five of audio and the end mark.
    ASSERT_TRUE(unprotector.WaitFor(8));
    ASSERT_TRUE(sendOwner.WaitFor(CUdpSock::EUdpDatagramSent, CUdpSock::KComId, 8));
    // The composer reports RTP packets only, so the RTCP packet makes the difference between 7 and
    // 8.
    EXPECT_EQ(sendOwner.Count(CRtpComposerV2::ERtpPacketSent, CRtpComposerV2::KComId), 7u);
    const auto units = decoder.Units();
    ASSERT_EQ(units.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(units[i].iBytes, frames[i]);
        EXPECT_EQ(units[i].iSourceId, 1234567890u);
    }
    const auto packets = unprotector.Packets();
    ASSERT_EQ(packets.size(), 8u);
    ASSERT_TRUE(packets[0].iRtcp);
    EXPECT_EQ(packets[0].iResult, KErrNone);
    // 49 96 02 D2 is the source id 1234567890 in network byte order. Item type 1, the canonical
    // name, follows with length 0x0A, and its ten characters are the same id in decimal.
    const TBytes sdes = {0x81, 0xCA, 0x00, 0x10, 0x49, 0x96, 0x02, 0xD2, 0x01, 0x0A,
                         '1',  '2',  '3',  '4',  '5',  '6',  '7',  '8',  '9',  '0'};
    EXPECT_EQ(TBytes(packets[0].iBytes.begin(), packets[0].iBytes.begin() + 20), sdes);
    // The 20 bytes above and the 4-byte tag.
    EXPECT_EQ(packets[0].iBytes.size(), 24u);
    for (std::size_t i = 1; i < 8; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(packets[i].iRtcp);
        EXPECT_EQ(packets[i].iResult, KErrNone);
        // The cast lets the expected number wrap from 65535 to 0, as the 16-bit field does.
        EXPECT_EQ(packets[i].iSequence, TUint16(first + i - 1));
        // Synch and the first audio at 0, then 80 ms per packet of 4 frames.
        EXPECT_EQ(packets[i].iTimestamp, i <= 2 ? 0u : TUint32((i - 2) * 80));
    }
}

TEST_F(UdpSock, OversizeAndEmptyDatagramsDoNotStopEitherThread)
{
    COwner owner, peerOwner;
    CCapture capture;
    std::unique_ptr<CUdpSock> socket = NewSocket(owner);
    std::unique_ptr<CUdpSock> peer = NewSocket(peerOwner);
    socket->SetNext(&capture);
    Pair(*socket, owner, *peer, peerOwner);

    // A raw sender that is not the connected peer is filtered by the kernel,
    // so the peer element sends: 600 bytes, then empty, then 3 bytes.
    Send(*peer, TBytes(600, 0xEE));
    // Owner counts are cumulative, so the next wait asks for 2. Waiting each time lets one
    // datagram leave before the next is written.
    ASSERT_TRUE(peerOwner.WaitFor(CUdpSock::EUdpDatagramSent, CUdpSock::KComId, 1));
    Send(*peer, {});
    ASSERT_TRUE(peerOwner.WaitFor(CUdpSock::EUdpDatagramSent, CUdpSock::KComId, 2));
    Send(*peer, {1, 2, 3});
    ASSERT_TRUE(capture.WaitFor(2));
    const auto units = capture.Units();
    // The oversize datagram is not delivered at all, not even cut short, while the empty one
    // arrives as a unit of length 0.
    ASSERT_EQ(units.size(), 2u);
    EXPECT_TRUE(units[0].iBytes.empty());
    EXPECT_EQ(units[1].iBytes, (TBytes{1, 2, 3}));
    EXPECT_EQ(units[1].iKind, TUint32(EMediaDatagram));
}

TEST_F(UdpSock, AnUnreachablePeerDoesNotEndReception)
{
    COwner owner, goneOwner;
    CCapture capture;
    std::unique_ptr<CUdpSock> socket = NewSocket(owner);
    socket->SetNext(&capture);
    // A port that was just given up: nobody listens there, so the kernel
    // answers each datagram with a port unreachable, which the next receive
    // reports as a refused connection.
    std::unique_ptr<CUdpSock> gone = NewSocket(goneOwner);
    const TUint16 port = gone->LocalPort();
    gone.reset();
    socket->ConnectL(KLoopback, port);
    for (std::size_t sent = 1; sent <= 3; ++sent) {
        Send(*socket, TBytes(20, 1));
        // Each send must still be reported when an earlier one has drawn an error from the kernel.
        ASSERT_TRUE(owner.WaitFor(CUdpSock::EUdpDatagramSent, CUdpSock::KComId, sent));
    }
    // Gives the refusals time to reach the receiving side before the peer appears.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

    // The peer comes up on that port: reception still runs.
    const int peer = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    ASSERT_GE(peer, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    // The peer has to send from this very port, since a connected UDP socket accepts datagrams
    // only from the address and port it is connected to. The same structure then serves as the
    // destination.
    ASSERT_EQ(::bind(peer, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    address.sin_port = htons(socket->LocalPort());
    const TUint8 bytes[] = {4, 5};
    EXPECT_EQ(::sendto(peer, bytes, 2, 0, reinterpret_cast<const sockaddr*>(&address),
                       sizeof address),
              2);
    ASSERT_TRUE(capture.WaitFor(1));
    EXPECT_EQ(capture.Units()[0].iBytes, (TBytes{4, 5}));
    ::close(peer);
}

TEST_F(UdpSock, ConnectsByNameAndRefusesWhatItCannotResolve)
{
    COwner owner;
    CCapture capture;
    std::unique_ptr<CUdpSock> socket = NewSocket(owner);
    std::unique_ptr<CUdpSock> peer = NewSocket(owner);
    EXPECT_EQ(TrapHandler([&] { socket->ConnectL(TPtrC8(""), 5000); }), KErrGeneral);
    const TUint8 withZero[] = {'1', '2', '7', 0, '1'};
    // Taken as a C string, this name would end at the zero byte and read as "127", so the full
    // length has to be examined.
    EXPECT_EQ(TrapHandler([&] { socket->ConnectL(TPtrC8(withZero, 5), 5000); }), KErrGeneral);
    EXPECT_EQ(owner.Count(CUdpSock::EUdpConnected, CUdpSock::KComId), 0u);

    socket->ConnectL(TPtrC8("localhost"), peer->LocalPort());
    // This overload takes the address in network byte order, while the port stays in host order as
    // in the call by name.
    peer->ConnectL(htonl(INADDR_LOOPBACK), socket->LocalPort());
    // Both sockets report to the same owner, hence a count of 2.
    ASSERT_TRUE(owner.WaitFor(CUdpSock::EUdpConnected, CUdpSock::KComId, 2));
    peer->SetNext(&capture);
    Send(*socket, {9});
    ASSERT_TRUE(capture.WaitFor(1));
}

TEST_F(UdpSock, DeletionNeverWaitsForTheNetwork)
{
    COwner owner;
    // Never connected, connected and idle, connected with a datagram pending.
    for (int round = 0; round < 3; ++round) {
        std::unique_ptr<CUdpSock> socket = NewSocket(owner);
        if (round > 0)
            socket->ConnectL(KLoopback, 9); // the discard port: nobody reads
        if (round > 1)
            Send(*socket, TBytes(100, 1));
        socket.reset();
    }
    // No time is measured. Reaching this point is the check, as a deletion that waited for a
    // datagram would hang the loop.
    SUCCEED();
}

} // namespace
