// The module's table, called directly and through the host.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "wirlo/network.h"
#include "wirlohost.h"

namespace {

// The length passed with a name counts its terminating zero: "NetworkDownload" has 15 letters, so
// 16 finds the row and 15, below, finds nothing. Name reports the same 16. A null name with length
// 0 lists the whole table.
TEST(WirloModule, OneRowByItsFullName)
{
    THeldPtr<CCryptoArray> rows(GetCryptoObjectL("NetworkDownload", 16));
    ASSERT_EQ(rows->Count(), 1);
    const CCryptoObjectInfo* row = rows->At(0);
    TInt length = 0;
    EXPECT_STREQ(row->Name(&length), "NetworkDownload");
    EXPECT_EQ(length, 16);
    EXPECT_EQ(row->Oid(&length), nullptr);
    EXPECT_EQ(row->Type(), ECryptoTypeNetwork);
    EXPECT_EQ(row->Id(), 40);

    THeldPtr<CCryptoArray> shorter(GetCryptoObjectL("NetworkDownload", 15));
    EXPECT_EQ(shorter->Count(), 0);
    THeldPtr<CCryptoArray> all(GetCryptoObjectL(nullptr, 0));
    EXPECT_EQ(all->Count(), 1);
}

// Creates the object by number and type through the host, then checks its initial state and that
// setting and clearing a proxy undo each other. No holder owns the raw pointer, so it is released
// by hand while the host still exists.
TEST(WirloModule, ThroughTheHost)
{
    THostPtr host = NewHostWith({"Wirlo.dll"});
    auto* network = static_cast<CBaseNetwork*>(host->CreateObjectL(40, ECryptoTypeNetwork));
    ASSERT_NE(network, nullptr);
    EXPECT_EQ(network->Type(), ECryptoTypeNetwork);
    EXPECT_EQ(network->Host(), host.get());
    EXPECT_FALSE(network->IsConnected());
    EXPECT_EQ(network->SetContext(7), 0);
    const char proxy[] = "127.0.0.1:3128";
    network->SetProxyName(proxy);
    EXPECT_TRUE(network->UsesProxy());
    EXPECT_EQ(network->ProxyName(), proxy);
    network->ClearProxyName();
    EXPECT_FALSE(network->UsesProxy());
    network->Release();
}

} // namespace
