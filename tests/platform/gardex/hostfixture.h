// A host of the test's own over the test modules, and owners for what it
// hands out.
#pragma once

#include <cstring>
#include <memory>
#include <string>

#include "gardex/gardex.h"
#include "kvcommon/cryptoobject.h"
#include "kvcommon/errors.h"
#include "testobject.h"

// Makes unique_ptr give up its reference with Release instead of delete. It needs no null check,
// as unique_ptr does not call its deleter for null.
struct TReleaseHost
{
    void operator()(CCryptoHost* aHost) const noexcept { aHost->Release(); }
};
using THost = std::unique_ptr<CCryptoHost, TReleaseHost>;

// Works as for the host, so a TObject may also hold the null that CreateObjectL returns for an
// unknown id.
struct TReleaseObject
{
    void operator()(CBaseCryptoObject* aObject) const noexcept { aObject->Release(); }
};
using TObject = std::unique_ptr<CBaseCryptoObject, TReleaseObject>;

inline TInt SetModuleDirectory(MCryptoHost& aHost, const std::string& aDirectory)
{
    // size() leaves out the terminating zero, so the 1 is added to pass it along: "abc" goes over
    // as 4 bytes.
    return aHost.SetNamedValueL(KHostModuleDirectory,
                                reinterpret_cast<const TUint8*>(aDirectory.c_str()),
                                TInt(aDirectory.size()) + 1);
}

inline THost NewTestHost(const std::string& aDirectory = GARDEX_TEST_MODULE_DIR)
{
    THost host(CCryptoHost::NewL());
    SetModuleDirectory(*host, aDirectory);
    return host;
}

// The document with its terminating zero, as callers pass it.
inline TInt LoadDocument(MCryptoHost& aHost, const std::string& aDocument)
{
    return aHost.LoadSettingsL(reinterpret_cast<const TUint8*>(aDocument.c_str()),
                               TInt(aDocument.size()) + 1, 1);
}

inline std::string Document(const std::string& aCryptoLibraries,
                            const std::string& aDependencies = "")
{
    // The pieces are inserted as they stand, without escaping, so they must be well-formed
    // elements or empty.
    return "<?xml version=\"1.0\" encoding=\"utf-8\" ?> <Settings><CryptographySettings>"
           "<DependencyMapping>" + aDependencies + "</DependencyMapping>"
           "<CryptoLibraryMapping>" + aCryptoLibraries +
           "</CryptoLibraryMapping></CryptographySettings></Settings>";
}

inline std::string CryptoLibrary(const char* aPath)
{
    return std::string("<CryptoLibrary LibraryPath=\"") + aPath + "\" />";
}

// Both test modules, first "ModuleOne.dll", then "ModuleTwo.dll".
inline THost NewHostWithTestModules()
{
    THost host = NewTestHost();
    LoadDocument(*host, Document(CryptoLibrary("ModuleOne.dll") + CryptoLibrary("ModuleTwo.dll")));
    return host;
}

inline TInt ValueOf(CBaseCryptoObject* aObject)
{
    // The cast gives null for a null object and for one of another class; both end in -1.
    auto* object = dynamic_cast<CTestObject*>(aObject);
    return object != nullptr ? object->Value() : -1;
}
