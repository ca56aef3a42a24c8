#include <gtest/gtest.h>

#include "hostfixture.h"

namespace {

TEST(HostFramework, OneSharedObjectWithReferences)
{
    MCryptoHost* first = GetCryptoFramework();
    ASSERT_NE(first, nullptr);
    MCryptoHost* second = GetCryptoFramework();
    EXPECT_EQ(first, second);
    ASSERT_EQ(SetModuleDirectory(*first, GARDEX_TEST_MODULE_DIR), KErrNone);

    // What either holder loads, both see: the settings of the caller and the
    // built-in ones end up in one framework.
    EXPECT_EQ(LoadDocument(*first, Document(CryptoLibrary("ModuleOne.dll"))), 1);
    EXPECT_EQ(LoadDocument(*second, Document(CryptoLibrary("ModuleTwo.dll"))), 1);
    TObject echo(second->CreateObjectL(500, ECryptoTypeAny));
    TObject network(first->CreateObjectL(600, ECryptoTypeNetwork));
    EXPECT_EQ(ValueOf(echo.get()), 0x10);
    EXPECT_EQ(ValueOf(network.get()), 0x21);
    echo.reset();
    network.reset();

    second->Release();
    // Still alive for the first holder.
    EXPECT_EQ(SetModuleDirectory(*first, GARDEX_TEST_MODULE_DIR), KErrNone);
    first->Release();

    // The last release ended it: a new one starts empty.
    MCryptoHost* again = GetCryptoFramework();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->CreateObjectL(500, ECryptoTypeAny), nullptr);
    again->Release();
}

} // namespace
