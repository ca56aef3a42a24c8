// The host's settings document: which libraries to load, by file name.
#pragma once

#include <string>
#include <vector>

#include "kvcommon/types.h"

struct TCryptoSettings
{
    // Settings/CryptographySettings/DependencyMapping/Library@LibraryPath
    std::vector<std::string> iDependencies;
    // Settings/CryptographySettings/CryptoLibraryMapping/CryptoLibrary@LibraryPath
    std::vector<std::string> iCryptoLibraries;
};

// Parses aLength bytes of UTF-8 XML (a final zero byte is allowed). Leaves
// with KErrHostSettingsMalformed when the bytes are not a well-formed
// document with root Settings, when it declares a DTD, or when a library
// element has no LibraryPath.
TCryptoSettings ParseSettingsL(const TUint8* aDocument, TInt aLength);
