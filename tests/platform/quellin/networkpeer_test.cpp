#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <unistd.h>

#include "kvcommon/leave.h"
#include "quellin/networkpeer.h"

namespace {

// Files the peer cannot use are refused when it is made, not at the first
// connection.
TEST(NetworkPeer, RefusesFilesItCannotUse)
{
    char name[] = "/tmp/networkpeer-XXXXXX";
    const int file = mkstemp(name);
    ASSERT_GE(file, 0);
    close(file);
    std::ofstream(name) << "not a certificate\n";
    const std::string garbage = name;
    const TSipNetworkSettings cases[] = {
        {"/nonexistent/authority.pem", {}, {}},
        {garbage, {}, {}},
    };
    for (const TSipNetworkSettings& settings : cases) {
        std::unique_ptr<CSipNetworkPeer> peer;
        EXPECT_EQ(TrapLeave([&] { peer.reset(CSipNetworkPeer::NewL(settings)); }), KErrNotFound)
            << settings.iAuthorityFile;
        EXPECT_EQ(peer, nullptr);
    }
    std::remove(name);
}

} // namespace
