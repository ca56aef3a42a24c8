/*
 * Puts a filter in front of a real crypto host. Object requests by id are counted and then checked
 * against the hidden ids, requests by name are checked but not counted, and whatever isn't hidden
 * goes on to the real host. Settings, registration and named values pass straight through.
 */
#include "testhost.h"

#include <stdexcept>

#include "kvcommon/cryptoobject.h"
#include "kvcommon/errors.h"

TTestHost::TTestHost(const std::vector<const char*>& aModules) : iHost(CCryptoHost::NewL())
{
    for (const char* module : aModules) {
        if (iHost->LoadModuleL(module) != KErrNone) {
            // A constructor that throws never gets its destructor run, so the host must be
            // released here.
            iHost->Release();
            throw std::runtime_error(std::string("cannot load ") + module);
        }
    }
}

TTestHost::~TTestHost()
{
    iHost->Release();
}

TInt TTestHost::Requests(TInt32 aId) const
{
    const auto found = iRequests.find(aId);
    return found == iRequests.end() ? 0 : found->second;
}

CBaseCryptoObject* TTestHost::CreateObjectByNameL(const char* aName, TInt aNameLength,
                                                  TInt32 aType)
{
    if (aName != nullptr && aNameLength > 0 &&
        iHiddenNames.count(std::string(aName, std::size_t(aNameLength - 1))) != 0)
        return nullptr;
    return iHost->CreateObjectByNameL(aName, aNameLength, aType);
}

CBaseCryptoObject* TTestHost::CreateObjectL(TInt32 aId, TInt32 aType)
{
    // Counted before the hidden check, so refused requests show up in Requests too.
    ++iRequests[aId];
    if (iHiddenIds.count(aId) != 0)
        return nullptr;
    return iHost->CreateObjectL(aId, aType);
}

TInt TTestHost::LoadSettingsL(const TUint8* aDocument, TInt aLength, TInt aFlag)
{
    return iHost->LoadSettingsL(aDocument, aLength, aFlag);
}

TInt TTestHost::RegisterObject(CBaseCryptoObject* aObject)
{
    return iHost->RegisterObject(aObject);
}

TInt TTestHost::UnregisterObject(CBaseCryptoObject* aObject)
{
    return iHost->UnregisterObject(aObject);
}

TInt TTestHost::SetNamedValueL(const char* aName, const TUint8* aData, TInt aLength)
{
    return iHost->SetNamedValueL(aName, aData, aLength);
}
