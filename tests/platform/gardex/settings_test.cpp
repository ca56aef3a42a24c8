/*
 * Checks how the host reads its XML settings document and loads the modules listed in it. A
 * document passes through LoadSettingsL, mostly by way of the LoadDocument helper, and the result
 * is either the number of libraries available or an error code. The tests compare that result with
 * the module count and with objects created afterwards. A document is taken as a whole: if it is
 * malformed or memory runs out, no module from it stays loaded.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "allocfail.h"
#include "gardex/errors.h"
#include "hostfixture.h"

namespace {

// A count of zero or less gives an empty string.
std::string Repeat(const std::string& aText, int aTimes)
{
    std::string text;
    while (aTimes-- > 0)
        text += aText;
    return text;
}

// The document the manager hands the host at boot, byte for byte.
std::string BuiltInDocument()
{
    std::string document =
        "<?xml version=\"1.0\" encoding=\"utf-8\" ?> <Settings><ApplicationSettings>"
        "</ApplicationSettings><CryptographySettings><DependencyMapping>"
        "<Library LibraryPath=\"Tardel.dll\" /><Library LibraryPath=\"Envoq.dll\" />"
        "<Library LibraryPath=\"Cardeno.dll\" /><Library LibraryPath=\"libcrypto-1_1.dll\" />"
        "</DependencyMapping><CryptoClassMapping></CryptoClassMapping><CryptoLibraryMapping>";
    const char* const libraries[] = {"Lindor.dll", "Pravik.dll", "Pelmar.dll", "Cirlen.dll",
                                     "Grumel.dll", "Ferrin.dll", "Tessel.dll", "Zolden.dll",
                                     "Yarvik.dll", "Wirlo.dll",  "Fendral.dll"};
    // The blanks between the entries, like the tabs further down, make the parser meet white space
    // where elements are expected.
    for (std::size_t i = 0; i < std::size(libraries); ++i) {
        if (i > 0)
            document += ' ';
        document += CryptoLibrary(libraries[i]);
    }
    document += " </CryptoLibraryMapping>\t</CryptographySettings>\t<Integrity>\t</Integrity>"
                "</Settings>";
    return document;
}

TEST(HostSettings, BuiltInDocumentLoadsTheModulesThatExist)
{
    // Uses the directory of the built modules, because the listed names do not belong to the test
    // modules.
    THost host = NewTestHost(GARDEX_BUILD_MODULE_DIR);
    const TInt loaded = LoadDocument(*host, BuiltInDocument());
    // Lindor is always built; the other names may or may not have a module.
    EXPECT_GE(loaded, 1);
    TObject sha256(host->CreateObjectL(3, ECryptoTypeHash));
    ASSERT_NE(sha256, nullptr);
    EXPECT_EQ(sha256->Type(), ECryptoTypeHash);
}

TEST(HostSettings, LengthWithOrWithoutTheTerminatingZero)
{
    const std::string document = Document(CryptoLibrary("ModuleOne.dll"));
    THost host = NewTestHost();
    // size() leaves out the terminating zero, so the reader must take the end of the text from the
    // length alone.
    EXPECT_EQ(host->LoadSettingsL(reinterpret_cast<const TUint8*>(document.data()),
                                  TInt(document.size()), 1),
              1);
    EXPECT_EQ(host->ModuleCount(), 1);
}

TEST(HostSettings, MalformedDocumentsLoadNothing)
{
    const std::string withModule = Document(CryptoLibrary("ModuleOne.dll"));
    // The truncated case loses 12 characters, one more than the closing Settings tag has. The DTD
    // case and the 100 nested elements are well-formed XML and are refused for what they use: a
    // document type and too much depth.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty", ""},
        {"not XML", "ModuleOne.dll"},
        {"another root", "<Config><CryptographySettings><CryptoLibraryMapping>" +
                             CryptoLibrary("ModuleOne.dll") +
                             "</CryptoLibraryMapping></CryptographySettings></Config>"},
        {"truncated", withModule.substr(0, withModule.size() - 12)},
        {"unclosed element", "<Settings><CryptographySettings></Settings>"},
        {"library without path",
         "<Settings><CryptographySettings><CryptoLibraryMapping><CryptoLibrary Path=\"x.dll\" />"
         "</CryptoLibraryMapping></CryptographySettings></Settings>"},
        {"a DTD with entities",
         "<?xml version=\"1.0\"?><!DOCTYPE Settings [<!ENTITY a \"ModuleOne.dll\">]>"
         "<Settings><CryptographySettings><CryptoLibraryMapping>"
         "<CryptoLibrary LibraryPath=\"&a;\" /></CryptoLibraryMapping></CryptographySettings>"
         "</Settings>"},
        {"two roots", withModule + "<Settings/>"},
        {"nested too deep", "<Settings>" + Repeat("<a>", 100) + Repeat("</a>", 100) + "</Settings>"},
    };
    for (const auto& [what, document] : cases) {
        SCOPED_TRACE(what);
        THost host = NewTestHost();
        EXPECT_EQ(LoadDocument(*host, document), KErrHostSettingsMalformed);
        // The truncated and two-root documents hold an intact ModuleOne.dll entry ahead of the
        // error, so a count of zero shows that nothing stays loaded from the part already read.
        EXPECT_EQ(host->ModuleCount(), 0);
    }
    THost host = NewTestHost();
    // A null pointer with a length and a real text with length 0 both count as malformed
    // documents.
    EXPECT_EQ(host->LoadSettingsL(nullptr, 10, 1), KErrHostSettingsMalformed);
    EXPECT_EQ(host->LoadSettingsL(reinterpret_cast<const TUint8*>("<Settings/>"), 0, 1),
              KErrHostSettingsMalformed);
}

TEST(HostSettings, OnlyLibrariesInTheirPlaceCount)
{
    THost host = NewTestHost();
    // A crypto library outside CryptoLibraryMapping and unknown elements
    // around the real ones are ignored.
    const std::string document =
        "<Settings><Other><CryptoLibrary LibraryPath=\"ModuleOne.dll\" /></Other>"
        "<CryptographySettings><CryptoClassMapping><Map Class=\"x\" /></CryptoClassMapping>"
        "<CryptoLibraryMapping><Note/>" +
        CryptoLibrary("ModuleTwo.dll") + "</CryptoLibraryMapping></CryptographySettings></Settings>";
    EXPECT_EQ(LoadDocument(*host, document), 1);
    EXPECT_EQ(host->ModuleCount(), 1);
    // Only ModuleOne has id 500, so a null result confirms that the entry under Other was ignored.
    EXPECT_EQ(host->CreateObjectL(500, ECryptoTypeAny), nullptr);
    TObject network(host->CreateObjectL(600, ECryptoTypeNetwork));
    EXPECT_EQ(ValueOf(network.get()), 0x21);
}

TEST(HostSettings, AllocationFailuresLoadNothing)
{
    THost host = NewTestHost();
    // Missing.dll stands between two real modules: a library that cannot be found is skipped and
    // the rest still load, which makes the final count 2.
    const std::string both =
        Document(CryptoLibrary("ModuleOne.dll") + CryptoLibrary("Missing.dll") +
                     CryptoLibrary("ModuleTwo.dll"),
                 "<Library LibraryPath=\"Tardel.dll\" />");
    TInt loaded = 0;
    // Running out of memory is not skipped like a missing file. If it happens while ModuleTwo is
    // being loaded, ModuleOne must go as well, since the check after a failure expects no modules.
    kvtest::RunWithAllocFailures([&] { loaded = LoadDocument(*host, both); },
                                 [&] { EXPECT_EQ(host->ModuleCount(), 0); });
    EXPECT_EQ(loaded, 2);
    EXPECT_EQ(host->ModuleCount(), 2);
}

} // namespace
