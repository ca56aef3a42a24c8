/*
 * Holds the built-in settings document to its exact bytes, then lets a real crypto host load it.
 * The first test catches any change of text or spacing, the second a document the host cannot
 * parse.
 */
#include <gtest/gtest.h>

#include <string>

#include "gardex/errors.h"
#include "gardex/gardex.h"
#include "kordel/settingsdocument.h"

namespace {

TEST(SettingsDocument, IsTheOneLineTheFrameworkExpects)
{
    const TPtrC8 document = BuiltInSettingsDocument();
    // Built from pointer and length, because a string made from the pointer alone would stop at
    // the terminating zero and hide it from the comparison.
    const std::string bytes(reinterpret_cast<const char*>(document.Ptr()),
                            std::size_t(document.Length()));
    // The pieces join into one line, and the uneven blanks between the library entries count. The
    // last piece is an ordinary literal because a raw one would keep \t as two characters instead
    // of a tab.
    const std::string expected =
        R"(<?xml version="1.0" encoding="utf-8" ?> <Settings><ApplicationSettings>)"
        R"(</ApplicationSettings><CryptographySettings><DependencyMapping>)"
        R"(<Library LibraryPath="Tardel.dll" /><Library LibraryPath="Envoq.dll" />)"
        R"(<Library LibraryPath="Cardeno.dll" /><Library LibraryPath="libcrypto-1_1.dll" />)"
        R"(</DependencyMapping><CryptoClassMapping></CryptoClassMapping><CryptoLibraryMapping>)"
        R"(<CryptoLibrary LibraryPath="Lindor.dll" /> <CryptoLibrary LibraryPath="Pravik.dll" />)"
        R"( <CryptoLibrary LibraryPath="Pelmar.dll" /> <CryptoLibrary LibraryPath="Cirlen.dll" />)"
        R"( <CryptoLibrary LibraryPath="Grumel.dll" /> <CryptoLibrary LibraryPath="Ferrin.dll" />)"
        R"( <CryptoLibrary LibraryPath="Tessel.dll" /> <CryptoLibrary LibraryPath="Zolden.dll" />)"
        R"( <CryptoLibrary LibraryPath="Yarvik.dll" /><CryptoLibrary LibraryPath="Wirlo.dll" />)"
        R"(<CryptoLibrary LibraryPath="Fendral.dll" /> </CryptoLibraryMapping>)"
        "\t</CryptographySettings>\t<Integrity>\t</Integrity></Settings>";
    // The length counts the terminating zero.
    EXPECT_EQ(bytes, expected + '\0');
}

TEST(SettingsDocument, IsTakenByTheHost)
{
    CCryptoHost* host = CCryptoHost::NewL();
    const TPtrC8 document = BuiltInSettingsDocument();
    const TInt loaded = host->LoadSettingsL(document.Ptr(), document.Length(), 1);
    // Checked apart from the lower bound so that a parse failure shows under its own name.
    EXPECT_NE(loaded, KErrHostSettingsMalformed);
    EXPECT_GE(loaded, 1);
    host->Release();
}

} // namespace
