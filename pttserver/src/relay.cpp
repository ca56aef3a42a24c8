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

// An IPv4 host seen through an IPv6 socket is the same host.
asio::ip::address Plain(const asio::ip::address& aHost)
{
    if (aHost.is_v6() && aHost.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, aHost.to_v6());
    return aHost;
}

std::size_t CountOf(const std::vector<asio::ip::address>& aHosts, const asio::ip::address& aHost)
{
    return std::size_t(std::count(aHosts.begin(), aHosts.end(), aHost));
}

} // namespace

TRelay::TRelay(asio::io_context& aIo, const std::string& aAddress, TMemberHosts aMembers)
    : iStrand(asio::make_strand(aIo)),
      iSocket(iStrand, asio::ip::udp::endpoint(asio::ip::make_address(aAddress), 0)),
      iMemberHosts(std::move(aMembers))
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

bool TRelay::Admit(const std::vector<asio::ip::address>& aHosts,
                   std::chrono::steady_clock::time_point aNow)
{
    const auto known = std::find_if(iLegs.begin(), iLegs.end(),
                                    [&](const TLeg& aLeg) { return aLeg.iEndpoint == iFrom; });
    if (known != iLegs.end()) {
        known->iHeard = aNow;
        return true;
    }
    const asio::ip::address host = Plain(iFrom.address());
    const std::size_t members = CountOf(aHosts, host);
    const auto sameHost = [&](const TLeg& aLeg) { return aLeg.iHost == host; };
    if (std::size_t(std::count_if(iLegs.begin(), iLegs.end(), sameHost)) < members) {
        if (iLegs.size() >= KMaxMembers)
            return false;
        iLegs.push_back({iFrom, host, aNow});
        return true;
    }
    // A member whose leg went (it left and came back) sends from a new one.
    const auto gone = std::find_if(iLegs.begin(), iLegs.end(), [&](const TLeg& aLeg) {
        return sameHost(aLeg) && aNow - aLeg.iHeard > KLegGone;
    });
    if (members == 0 || gone == iLegs.end())
        return false;
    *gone = {iFrom, host, aNow};
    return true;
}

void TRelay::Prune(const std::vector<asio::ip::address>& aHosts,
                   std::chrono::steady_clock::time_point aNow)
{
    for (std::size_t i = 0; i < iLegs.size();) {
        const asio::ip::address host = iLegs[i].iHost;
        const std::size_t members = CountOf(aHosts, host);
        const auto legs = std::size_t(std::count_if(
            iLegs.begin(), iLegs.end(), [&](const TLeg& aLeg) { return aLeg.iHost == host; }));
        // With members left on the host, only a quiet leg can be the one
        // that left.
        if (legs > members && (members == 0 || aNow - iLegs[i].iHeard > KLegGone)) {
            if (iFloorTaken && iTalker == iLegs[i].iEndpoint)
                iFloorTaken = false;
            iLegs.erase(iLegs.begin() + std::ptrdiff_t(i));
        } else {
            ++i;
        }
    }
}

void TRelay::Forward(std::size_t aLength)
{
    const auto now = std::chrono::steady_clock::now();
    std::vector<asio::ip::address> hosts = iMemberHosts();
    for (asio::ip::address& host : hosts)
        host = Plain(host);
    Prune(hosts, now);
    if (!Admit(hosts, now))
        return;
    if (!iForwarding || aLength < KRtcpHeaderLength)
        return;
    if (!IsRtcp(iBuffer.data(), aLength)) {
        if (aLength < KRtpHeaderLength)
            return;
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
    for (const TLeg& leg : iLegs) {
        if (leg.iEndpoint == iFrom)
            continue;
        std::error_code ignored;
        iSocket.send_to(asio::buffer(iBuffer.data(), aLength), leg.iEndpoint, 0, ignored);
    }
}

} // namespace pttserver
