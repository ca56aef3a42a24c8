// The crypto-framework host: loads the crypto modules its settings document
// names, creates their objects by name or by (id, type), and keeps the objects
// registered with it.
#pragma once

#include <memory>

#include "kvcommon/cryptohost.h"
#include "kvcommon/types.h"

#define GARDEX_EXPORT __attribute__((visibility("default")))

// The process's framework object, shared by every caller: each call adds a
// reference that the caller gives back with Release. Null when it cannot be
// made.
extern "C" GARDEX_EXPORT MCryptoHost* GetCryptoFramework();

// Named value that sets the directory later loads look in, overriding the
// PTT_CRYPTO_MODULE_DIR environment variable and the build's library
// directory.
inline constexpr char KHostModuleDirectory[] = "ModuleDirectory";

class CCryptoHostImpl;

// A host of its own, apart from the shared one (tests, tools). Thread-safe.
class GARDEX_EXPORT CCryptoHost final : public MCryptoHost
{
public:
    static CCryptoHost* NewL();

    // Drops one reference; the last releases the registered objects and
    // unloads the modules. Objects made by the host must be released first.
    void Release() override;
    CBaseCryptoObject* CreateObjectByNameL(const char* aName, TInt aNameLength,
                                           TInt32 aType) override;
    CBaseCryptoObject* CreateObjectL(TInt32 aId, TInt32 aType) override;
    // Reads the document (its length may count a terminating zero), loads
    // the dependency libraries it names, then the crypto modules; a name
    // with no module file is skipped. The number of the document's crypto
    // modules that are loaded, or KErrHostSettingsMalformed and nothing
    // loaded. Leaves only when memory runs out, and then loads nothing. The
    // flag has no use here.
    TInt LoadSettingsL(const TUint8* aDocument, TInt aLength, TInt aFlag) override;
    // A registered object is handed out, instead of a new one, to every
    // request for its name and type (so that the holders of a context share
    // it); the host releases what is still registered when it goes, and an
    // object released before unregisters itself. Registering an object twice
    // gives 0; another object of the same name and type is refused.
    TInt RegisterObject(CBaseCryptoObject* aObject) override;
    TInt UnregisterObject(CBaseCryptoObject* aObject) override;
    // Takes KHostModuleDirectory only. Any other name gives
    // KErrHostUnknownValue: the host keeps no copy of values it has no use
    // for, secrets among them.
    TInt SetNamedValueL(const char* aName, const TUint8* aData, TInt aLength) override;

    // Loads one crypto module by the file name a settings document would
    // give ("Pelmar.dll"): 0, or why not (KErrHostModuleNotFound,
    // KErrHostNotAModule, KErrHostBadModuleName, or the code its table
    // left with). A module already loaded gives 0 and is not loaded twice.
    TInt LoadModuleL(const char* aFileName);
    // Libraries loaded, dependency libraries included.
    TInt ModuleCount() const;
    TInt RegisteredCount() const;

private:
    friend MCryptoHost* ::GetCryptoFramework();

    CCryptoHost();
    ~CCryptoHost();

    std::unique_ptr<CCryptoHostImpl> iImpl;
};
