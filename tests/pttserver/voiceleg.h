// Voice legs for the relay tests.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace servertest {

// A member's voice leg as the relay sees it: one UDP socket sending to the
// call's port.
class TVoiceLeg
{
public:
    // From aHost, a loopback address.
    explicit TVoiceLeg(unsigned short aRelayPort, const char* aHost = "127.0.0.1")
    {
        iSocket = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in own{};
        own.sin_family = AF_INET;
        ::inet_pton(AF_INET, aHost, &own.sin_addr);
        ::bind(iSocket, reinterpret_cast<sockaddr*>(&own), sizeof own);
        sockaddr_in relay{};
        relay.sin_family = AF_INET;
        relay.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        relay.sin_port = htons(aRelayPort);
        ::connect(iSocket, reinterpret_cast<sockaddr*>(&relay), sizeof relay);
    }
    ~TVoiceLeg() { ::close(iSocket); }
    // What follows an RTP header as a voice leg sends it: aBlocks
    // enciphered 16-byte blocks and the tag, aText at the start.
    static std::string Sealed(const std::string& aText, std::size_t aBlocks)
    {
        std::string sealed = aText;
        sealed.resize(aBlocks * 16 + 4, '.');
        return sealed;
    }
    // Coded speech takes three blocks and more; an end-of-talk-burst
    // element one; four frames of coded silence two.
    static std::string Voice(const std::string& aText) { return Sealed(aText, 3); }
    static std::string EndOfBurst() { return Sealed("end", 1); }
    static std::string Silence() { return Sealed("silence", 2); }
    // Each leg makes itself known with its talk-burst announcement.
    static bool Announce(TVoiceLeg& aFirst, TVoiceLeg& aSecond)
    {
        aFirst.Send(true, "sdes-first");
        aSecond.Send(true, "sdes-second");
        return aFirst.Receive() == "sdes-second";
    }
    // An RTP data packet (payload type 98) or an RTCP one (type 202).
    void Send(bool aRtcp, const std::string& aPayload)
    {
        std::string packet(12, '\0');
        packet[0] = char(0x80);
        packet[1] = char(aRtcp ? 202 : 98);
        packet += aPayload;
        ::send(iSocket, packet.data(), packet.size(), 0);
    }
    // The payload of the next datagram within aMs, empty for none.
    std::string Receive(int aMs = 1000)
    {
        pollfd ready{iSocket, POLLIN, 0};
        if (::poll(&ready, 1, aMs) <= 0)
            return {};
        char datagram[2048];
        const ssize_t got = ::recv(iSocket, datagram, sizeof datagram, 0);
        return got > 12 ? std::string(datagram + 12, std::size_t(got - 12)) : std::string();
    }

private:
    int iSocket = -1;
};

} // namespace servertest
