#include "relay.h"

#include <algorithm>

namespace pttserver {

namespace {

// RTCP packet types 200 (sender report) to 204 (application).
constexpr std::uint8_t KFirstRtcpType = 200;
constexpr std::uint8_t KLastRtcpType = 204;
constexpr std::size_t KRtpHeaderLength = 12;
constexpr std::size_t KRtcpHeaderLength = 8;
// An RTP datagram is the header, enciphered 16-byte blocks (the payload and
// 1 to 16 bytes of padding) and a 4-byte tag. Two blocks hold at most 31
// payload bytes: an end-of-talk-burst or synch element, or four frames of
// coded silence (22 bytes), too few for speech at the codec's rate. Every
// member's leg sends those while it only listens: they take no floor.
constexpr std::size_t KCipherBlock = 16;
constexpr std::size_t KTagLength = 4;
constexpr std::size_t KLongestWithoutVoice = KRtpHeaderLength + 2 * KCipherBlock + KTagLength;

} // namespace

TRelay::TRelay(asio::io_context& aIo, const std::string& aAddress)
    : iStrand(asio::make_strand(aIo)),
      iSocket(iStrand, asio::ip::udp::endpoint(asio::ip::make_address(aAddress), 0))
{
    iPort = iSocket.local_endpoint().port();
}

void TRelay::Start()
{
    asio::post(iStrand, [self = shared_from_this()] { self->Receive(); });
}

void TRelay::Stop()
{
    asio::post(iStrand, [self = shared_from_this()] {
        std::error_code ignored;
        self->iSocket.close(ignored);
    });
}

bool TRelay::IsRtcp(const std::uint8_t* aData, std::size_t aLength) noexcept
{
    return aLength >= 2 && aData[1] >= KFirstRtcpType && aData[1] <= KLastRtcpType;
}

void TRelay::Receive()
{
    iSocket.async_receive_from(asio::buffer(iBuffer), iFrom,
                               [self = shared_from_this()](const std::error_code& aError,
                                                           std::size_t aLength) {
                                   if (aError == asio::error::operation_aborted ||
                                       !self->iSocket.is_open())
                                       return;
                                   if (!aError)
                                       self->Forward(aLength);
                                   self->Receive();
                               });
}

void TRelay::Forward(std::size_t aLength)
{
    if (std::find(iMembers.begin(), iMembers.end(), iFrom) == iMembers.end()) {
        if (iMembers.size() >= KMaxMembers)
            return;
        iMembers.push_back(iFrom);
    }
    if (!iForwarding || aLength < KRtcpHeaderLength)
        return;
    if (!IsRtcp(iBuffer.data(), aLength)) {
        if (aLength < KRtpHeaderLength)
            return;
        const auto now = std::chrono::steady_clock::now();
        const bool held = iFloorTaken && now - iLastTalk < KFloorHold;
        if (held && iTalker != iFrom)
            return;
        // The talker's own end of a burst passes; only voice holds the floor.
        if (aLength > KLongestWithoutVoice) {
            iFloorTaken = true;
            iTalker = iFrom;
            iLastTalk = now;
        }
    }
    for (const asio::ip::udp::endpoint& member : iMembers) {
        if (member == iFrom)
            continue;
        std::error_code ignored;
        iSocket.send_to(asio::buffer(iBuffer.data(), aLength), member, 0, ignored);
    }
}

} // namespace pttserver
