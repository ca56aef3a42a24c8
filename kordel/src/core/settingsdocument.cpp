/*
 * Supplies the fixed XML settings that the manager loads into the crypto framework at boot. The
 * text is a constant in this program, and callers get a view of it that stays valid for the whole
 * run.
 */
#include "kordel/settingsdocument.h"

namespace {

// One line, byte for byte as the framework has always been given it.
constexpr char KSettings[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\" ?> "
    "<Settings>"
    "<ApplicationSettings></ApplicationSettings>"
    "<CryptographySettings>"
    "<DependencyMapping>"
    "<Library LibraryPath=\"Tardel.dll\" />"
    "<Library LibraryPath=\"Envoq.dll\" />"
    "<Library LibraryPath=\"Cardeno.dll\" />"
    "<Library LibraryPath=\"libcrypto-1_1.dll\" />"
    "</DependencyMapping>"
    "<CryptoClassMapping></CryptoClassMapping>"
    "<CryptoLibraryMapping>"
    "<CryptoLibrary LibraryPath=\"Lindor.dll\" />"
    " <CryptoLibrary LibraryPath=\"Pravik.dll\" />"
    " <CryptoLibrary LibraryPath=\"Pelmar.dll\" />"
    " <CryptoLibrary LibraryPath=\"Cirlen.dll\" />"
    " <CryptoLibrary LibraryPath=\"Grumel.dll\" />"
    " <CryptoLibrary LibraryPath=\"Ferrin.dll\" />"
    " <CryptoLibrary LibraryPath=\"Tessel.dll\" />"
    " <CryptoLibrary LibraryPath=\"Zolden.dll\" />"
    " <CryptoLibrary LibraryPath=\"Yarvik.dll\" />"
    "<CryptoLibrary LibraryPath=\"Wirlo.dll\" />"
    "<CryptoLibrary LibraryPath=\"Fendral.dll\" />"
    " </CryptoLibraryMapping>"
    "\t</CryptographySettings>"
    "\t<Integrity>\t</Integrity>"
    "</Settings>";

} // namespace

// The length is one more than the visible text, because the closing zero byte is part of the view.
// Adjacent literals join with nothing between them, so spaces and tabs inside the pieces belong to
// the document too.
TPtrC8 BuiltInSettingsDocument() noexcept
{
    // sizeof counts the terminating zero.
    return TPtrC8(reinterpret_cast<const TUint8*>(KSettings), TInt(sizeof KSettings));
}
