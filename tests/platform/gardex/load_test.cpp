/*
 * Exercises how a crypto host finds module files, loads them and hands out objects from their
 * tables by id or by name. The tests load modules directly or through a settings document, then
 * check the return code, the module count and the value that tells which module and row made an
 * object. A fixture adds a temporary directory with a broken file and a symlink, for the failure
 * and alias cases. The last test goes round the host and inspects a module with dlopen.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "gardex/errors.h"
#include "hostfixture.h"

namespace {

TEST(HostLoad, LoadsModulesByFileNameAndSkipsNamesWithoutOne)
{
    THost host = NewTestHost();
    // Three crypto libraries are listed, but Pravik.dll has no module in the test directory, so
    // two are loaded. The Library entry adds nothing to the count.
    const std::string document =
        Document(CryptoLibrary("ModuleOne.dll") + CryptoLibrary("Pravik.dll") +
                     CryptoLibrary("ModuleTwo.dll"),
                 "<Library LibraryPath=\"Tardel.dll\" />");
    EXPECT_EQ(LoadDocument(*host, document), 2);
    EXPECT_EQ(host->ModuleCount(), 2);
    // A second document naming the same modules loads nothing twice.
    EXPECT_EQ(LoadDocument(*host, document), 2);
    // The return value counts the listed libraries that are available, not those newly loaded, so
    // it is 2 again while the module count stays at 2.
    EXPECT_EQ(host->ModuleCount(), 2);
    // Letter case and the .dll ending make no difference, so both spellings mean the module that
    // is already loaded.
    EXPECT_EQ(host->LoadModuleL("MODULEONE.DLL"), KErrNone);
    EXPECT_EQ(host->LoadModuleL("moduleone"), KErrNone);
    EXPECT_EQ(host->ModuleCount(), 2);
}

TEST(HostLoad, CreatesByIdAndType)
{
    THost host = NewHostWithTestModules();
    struct TCase
    {
        TInt32 iId;
        TInt32 iType;
        TInt iValue; // -1: no object
    };
    // Id 600 has three rows: cipher stream 0x11 in the first module, cipher stream 0x20 and
    // network 0x21 in the second. Asking for the network type passes over the first two, and 0x20
    // stays hidden behind 0x11.
    const TCase cases[] = {
        {500, ECryptoTypeDataStorage, 0x10},
        {500, ECryptoTypeAny, 0x10},
        {500, ECryptoTypeCipherStream, -1}, // the row has another type
        {600, ECryptoTypeAny, 0x11},        // the first module loaded wins
        {600, ECryptoTypeCipherStream, 0x11},
        {600, ECryptoTypeNetwork, 0x21},    // same id, other type, second module
        {999, ECryptoTypeAny, -1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.iId << "/" << c.iType);
        TObject object(host->CreateObjectL(c.iId, c.iType));
        if (c.iValue < 0) {
            EXPECT_EQ(object, nullptr);
            continue;
        }
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(ValueOf(object.get()), c.iValue);
        EXPECT_EQ(object->Host(), host.get());
        // ECryptoTypeAny is a wildcard of the request, so only an exact request can be compared
        // with the object's own type.
        if (c.iType != ECryptoTypeAny) {
            EXPECT_EQ(object->Type(), c.iType);
        }
    }
}

TEST(HostLoad, CreatesByNameWithItsTerminatingZero)
{
    THost host = NewHostWithTestModules();
    struct TCase
    {
        const char* iName;
        // Counts the terminating zero, so "Echo" has length 5; with 4 the same text finds nothing.
        TInt iLength;
        TInt32 iType;
        TInt iValue;
    };
    const TCase cases[] = {
        {"Echo", 5, ECryptoTypeDataStorage, 0x10},
        {"Echo", 5, ECryptoTypeAny, 0x10},
        {"Echo", 4, ECryptoTypeDataStorage, -1}, // without its zero
        {"Echo", 5, ECryptoTypeNetwork, -1},
        {"Network", 8, ECryptoTypeNetwork, 0x21},
        {"Shared", 7, ECryptoTypeAny, 0x11},
        {"Nothing", 8, ECryptoTypeAny, -1},
        {nullptr, 0, ECryptoTypeAny, -1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.iName ? c.iName : "null") << "/" << c.iLength);
        TObject object(host->CreateObjectByNameL(c.iName, c.iLength, c.iType));
        if (c.iValue < 0) {
            EXPECT_EQ(object, nullptr);
            continue;
        }
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(ValueOf(object.get()), c.iValue);
        TInt length = 0;
        EXPECT_STREQ(object->Name(&length), c.iName);
        EXPECT_EQ(length, c.iLength);
    }
}

class HostModuleFiles : public testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the X characters, so the pattern must be a writable
        // array.
        char pattern[] = "/tmp/gardex-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        iDirectory = pattern;
        // The host looks for Garbage.dll as libgarbage.so: lower case, with the lib prefix and the
        // .so ending.
        std::ofstream(iDirectory + "/libgarbage.so") << "not an ELF file\n";
        ASSERT_EQ(symlink(GARDEX_TEST_MODULE_DIR "/libmoduleone.so",
                          (iDirectory + "/libalias.so").c_str()),
                  0);
    }
    void TearDown() override
    {
        // rmdir removes only an empty directory, so the files go first. Removing the alias deletes
        // the link and not the module behind it.
        std::remove((iDirectory + "/libgarbage.so").c_str());
        std::remove((iDirectory + "/libalias.so").c_str());
        rmdir(iDirectory.c_str());
    }

    std::string iDirectory;
};

TEST_F(HostModuleFiles, EachFailureHasItsCodeAndTheHostGoesOn)
{
    THost host = NewTestHost();
    // NoExport.dll is a real shared object without GetCryptoObjectL. Names that are empty or
    // contain a path, a leading dot or a space have a code of their own, apart from that of a
    // missing file.
    const std::pair<const char*, TInt> cases[] = {
        {"Missing.dll", KErrHostModuleNotFound},
        {"NoExport.dll", KErrHostNotAModule},
        {"", KErrHostBadModuleName},
        {"../moduleone.dll", KErrHostBadModuleName},
        {"modules/ModuleOne.dll", KErrHostBadModuleName},
        {".hidden.dll", KErrHostBadModuleName},
        {"Module One.dll", KErrHostBadModuleName},
    };
    for (const auto& [name, code] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(host->LoadModuleL(name), code);
    }
    EXPECT_EQ(host->LoadModuleL(nullptr), KErrHostBadModuleName);
    EXPECT_EQ(host->ModuleCount(), 0);

    ASSERT_EQ(SetModuleDirectory(*host, iDirectory), KErrNone);
    EXPECT_EQ(host->LoadModuleL("Garbage.dll"), KErrHostNotAModule);
    // The new directory replaces the former one instead of adding to it, so ModuleOne.dll can no
    // longer be found.
    EXPECT_EQ(host->LoadModuleL("ModuleOne.dll"), KErrHostModuleNotFound);
    EXPECT_EQ(host->ModuleCount(), 0);

    ASSERT_EQ(SetModuleDirectory(*host, GARDEX_TEST_MODULE_DIR), KErrNone);
    EXPECT_EQ(host->LoadModuleL("ModuleOne.dll"), KErrNone);
    TObject echo(host->CreateObjectL(500, ECryptoTypeDataStorage));
    EXPECT_EQ(ValueOf(echo.get()), 0x10);
}

TEST_F(HostModuleFiles, OneFileUnderTwoNamesLoadsOnce)
{
    THost host = NewTestHost();
    ASSERT_EQ(host->LoadModuleL("ModuleOne.dll"), KErrNone);
    ASSERT_EQ(SetModuleDirectory(*host, iDirectory), KErrNone);
    // The alias resolves to the file that is already loaded, so the host must recognise the module
    // itself and not just its name.
    EXPECT_EQ(host->LoadModuleL("Alias.dll"), KErrNone);
    EXPECT_EQ(host->ModuleCount(), 1);
}

TEST(HostLoad, ModuleDirectoryFromTheEnvironment)
{
    ASSERT_EQ(setenv("PTT_CRYPTO_MODULE_DIR", GARDEX_TEST_MODULE_DIR, 1), 0);
    THost host(CCryptoHost::NewL());
    unsetenv("PTT_CRYPTO_MODULE_DIR");
    // The variable is already unset here, so the host must have read it while it was being
    // created.
    EXPECT_EQ(host->LoadModuleL("ModuleTwo.dll"), KErrNone);

    // Without either, the build's own module directory.
    THost byDefault(CCryptoHost::NewL());
    EXPECT_EQ(byDefault->LoadModuleL("Lindor.dll"), KErrNone);
    EXPECT_EQ(byDefault->LoadModuleL("ModuleTwo.dll"), KErrHostModuleNotFound);
}

TEST(HostLoad, ModulesExportOnlyTheirTable)
{
    const std::string path = std::string(GARDEX_TEST_MODULE_DIR) + "/libmoduleone.so";
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr);
    EXPECT_NE(dlsym(module, "GetCryptoObjectL"), nullptr);
    // The base library inside the module stays inside it.
    EXPECT_EQ(dlsym(module, "_ZN4User5LeaveEiSt15source_location"), nullptr);
    dlclose(module);
}

} // namespace
