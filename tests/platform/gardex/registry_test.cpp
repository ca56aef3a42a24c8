/*
 * Checks the host's registry, where an object made by a module can be entered so that later create
 * calls return that same object. The tests follow ownership through registering, unregistering,
 * releasing and the end of the host, using flags that outlive the objects. They also cover the
 * named values a host accepts, and check that a failed allocation leaves the module and
 * registration counts unchanged.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "allocfail.h"
#include "gardex/errors.h"
#include "hostfixture.h"
#include "kvcommon/leave.h"

namespace {

TEST(HostRegistry, RegisteredObjectIsHandedOutByIdAndByName)
{
    THost host = NewHostWithTestModules();
    CBaseCryptoObject* echo = host->CreateObjectL(500, ECryptoTypeDataStorage);
    ASSERT_EQ(echo->Register(), KErrNone);
    EXPECT_TRUE(echo->IsRegistered());
    EXPECT_EQ(echo->Register(), KErrNone); // again: still once
    EXPECT_EQ(host->RegisteredCount(), 1);

    // While echo is registered these calls return the existing pointer. The results are not
    // wrapped in a TObject, since each wrapper would release echo once more.
    EXPECT_EQ(host->CreateObjectL(500, ECryptoTypeAny), echo);
    EXPECT_EQ(host->CreateObjectL(500, ECryptoTypeDataStorage), echo);
    EXPECT_EQ(host->CreateObjectByNameL("Echo", 5, ECryptoTypeDataStorage), echo);
    EXPECT_EQ(host->CreateObjectByNameL("Echo", 5, ECryptoTypeAny), echo);

    ASSERT_EQ(echo->Unregister(), KErrNone);
    EXPECT_FALSE(echo->IsRegistered());
    EXPECT_EQ(host->UnregisterObject(echo), KErrHostNotRegistered);
    TObject fresh(host->CreateObjectL(500, ECryptoTypeDataStorage));
    EXPECT_NE(fresh.get(), echo);
    // The place for this name and type was freed above, so fresh can take it and echo is then the
    // one refused.
    ASSERT_EQ(fresh->Register(), KErrNone);
    // Another object of that name and type is refused and stays the caller's.
    EXPECT_EQ(echo->Register(), KErrHostAlreadyRegistered);
    EXPECT_FALSE(echo->IsRegistered());
    EXPECT_EQ(host->RegisterObject(nullptr), KErrHostBadArgument);
    EXPECT_EQ(host->UnregisterObject(nullptr), KErrHostBadArgument);
    echo->Release();
    fresh.reset(); // releasing a registered object unregisters it
    EXPECT_EQ(host->RegisteredCount(), 0);
}

TEST(HostRegistry, HostReleasesWhatIsStillRegisteredOnce)
{
    THost host = NewHostWithTestModules();
    auto* network = dynamic_cast<CTestObject*>(host->CreateObjectL(600, ECryptoTypeNetwork));
    auto* echo = dynamic_cast<CTestObject*>(host->CreateObjectL(500, ECryptoTypeDataStorage));
    ASSERT_NE(network, nullptr);
    ASSERT_NE(echo, nullptr);
    TBool networkDestroyed = false;
    TBool echoDestroyed = false;
    network->WatchDestruction(&networkDestroyed);
    echo->WatchDestruction(&echoDestroyed);
    // Both registered, and the later one holds the earlier: releasing the
    // holder releases the held one, which the host must not release again.
    ASSERT_EQ(network->Register(), KErrNone);
    ASSERT_EQ(echo->Register(), KErrNone);
    echo->Hold(network);
    // The host has to start with the later object: echo's destructor releases network, which
    // thereby leaves the registry. Starting with network would leave echo holding a dangling
    // pointer.
    host.reset();
    EXPECT_TRUE(networkDestroyed);
    EXPECT_TRUE(echoDestroyed);
}

TEST(HostRegistry, NamedValues)
{
    THost host = NewTestHost();
    const TUint8 secret[] = {1, 2, 3};
    // The host keeps no copy of values it has no use for.
    EXPECT_EQ(host->SetNamedValueL("DH-PrivateExponent", secret, 3), KErrHostUnknownValue);
    EXPECT_EQ(host->SetNamedValueL(nullptr, secret, 3), KErrHostBadArgument);
    EXPECT_EQ(host->SetNamedValueL(KHostModuleDirectory, nullptr, 0), KErrHostBadArgument);
    EXPECT_EQ(host->SetNamedValueL(KHostModuleDirectory, secret, -1), KErrHostBadArgument);
    // A directory given without a terminating zero.
    const char* directory = GARDEX_TEST_MODULE_DIR;
    ASSERT_EQ(host->SetNamedValueL(KHostModuleDirectory,
                                   reinterpret_cast<const TUint8*>(directory),
                                   TInt(std::strlen(directory))),
              KErrNone);
    EXPECT_EQ(host->LoadModuleL("ModuleOne.dll"), KErrNone);
}

TEST(HostRegistry, AllocationFailuresLeaveTheHostAsItWas)
{
    THost host = NewTestHost();
    // LeaveIfError turns an error code into a leave, so a failed load cannot pass for a finished
    // one. The second function checks that a failed attempt has added no module.
    kvtest::RunWithAllocFailures([&] { User::LeaveIfError(host->LoadModuleL("ModuleOne.dll")); },
                                 [&] { EXPECT_EQ(host->ModuleCount(), 0); });
    EXPECT_EQ(host->ModuleCount(), 1);

    kvtest::RunWithAllocFailures([&] {
        TObject echo(host->CreateObjectL(500, ECryptoTypeDataStorage));
        ASSERT_NE(echo, nullptr);
    });

    TObject echo(host->CreateObjectL(500, ECryptoTypeDataStorage));
    // echo is made beforehand, so only the registration itself meets the failing allocations.
    kvtest::RunWithAllocFailures([&] { User::LeaveIfError(host->RegisterObject(echo.get())); },
                                 [&] { EXPECT_EQ(host->RegisteredCount(), 0); });
    EXPECT_EQ(host->RegisteredCount(), 1);
    EXPECT_EQ(host->UnregisterObject(echo.get()), KErrNone);
}

} // namespace
