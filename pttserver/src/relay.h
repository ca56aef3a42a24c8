// The voice relay of one call: a UDP socket to which every member's voice
// leg sends its RTP and RTCP, and which forwards each datagram to the other
// members. It reads nothing of the payloads (the call key is the members'):
// members are told apart by their address, RTCP by its packet type. RTP
// data passes from one talker at a time, the one holding the floor; a packet
// too short to carry speech neither takes nor keeps it, and the floor is
// free again once its holder has sent no voice for a while.
#pragma once

#include <asio.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

namespace pttserver {

class TRelay : public std::enable_shared_from_this<TRelay>
{
public:
    // How long the floor stays with a talker that sends no voice.
    static constexpr std::chrono::milliseconds KFloorHold{500};
    // Endpoints a call takes at most.
    static constexpr std::size_t KMaxMembers = 32;

    // Binds to a free port of aAddress; throws std::system_error.
    TRelay(asio::io_context& aIo, const std::string& aAddress);
    void Start();
    void Stop();
    unsigned short Port() const noexcept { return iPort; }
    // While false, nothing is forwarded (the members lose each other).
    void SetForwarding(bool aForwarding) noexcept { iForwarding = aForwarding; }

private:
    void Receive();
    void Forward(std::size_t aLength);
    static bool IsRtcp(const std::uint8_t* aData, std::size_t aLength) noexcept;

    asio::strand<asio::io_context::executor_type> iStrand;
    asio::ip::udp::socket iSocket;
    unsigned short iPort = 0;
    std::array<std::uint8_t, 2048> iBuffer{};
    asio::ip::udp::endpoint iFrom;
    // On the strand.
    std::vector<asio::ip::udp::endpoint> iMembers;
    asio::ip::udp::endpoint iTalker;
    bool iFloorTaken = false;
    std::chrono::steady_clock::time_point iLastTalk;
    std::atomic<bool> iForwarding{true};
};

} // namespace pttserver
