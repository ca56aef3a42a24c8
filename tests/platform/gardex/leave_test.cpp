#include <gtest/gtest.h>

#include <cstring>

#include "hostfixture.h"
#include "kvcommon/leave.h"
#include "testmodule.h"

namespace {

TEST(HostLeave, LeaveInsideAModuleReachesTheCallerWithItsCode)
{
    THost host = NewHostWithTestModules();
    TObject object(host->CreateObjectL(500, ECryptoTypeDataStorage));
    // The type information of the module's class is its own copy, yet the
    // caller's dynamic_cast and catch both match it by name.
    auto* echo = dynamic_cast<CTestObject*>(object.get());
    ASSERT_NE(echo, nullptr);
    try {
        echo->FailL(-5150);
        FAIL() << "no leave";
    } catch (const TLeave& leave) {
        EXPECT_EQ(leave.Code(), -5150);
        EXPECT_NE(std::strstr(leave.File(), "testmodule.h"), nullptr);
    }
    EXPECT_EQ(TrapLeave([&] { echo->FailL(KErrNoMemory); }), KErrNoMemory);
}

TEST(HostLeave, FactoryLeaveComesOutOfCreate)
{
    THost host = NewHostWithTestModules();
    EXPECT_EQ(TrapLeave([&] { host->CreateObjectL(501, ECryptoTypeAny); }), KTestFactoryLeave);
    EXPECT_EQ(TrapLeave([&] { host->CreateObjectByNameL("Failing", 8, ECryptoTypeDataStorage); }),
              KTestFactoryLeave);
    // The host is unharmed.
    TObject echo(host->CreateObjectL(500, ECryptoTypeAny));
    EXPECT_EQ(ValueOf(echo.get()), 0x10);
}

} // namespace
