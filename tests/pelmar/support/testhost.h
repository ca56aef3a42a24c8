// A host for the module tests: the real crypto-framework host with chosen
// modules loaded, seen through a wrapper that can hide objects and counts
// the requests, so tests can take away what an object needs from the host.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "gardex/gardex.h"

class TTestHost final : public MCryptoHost
{
public:
    // Loads each module file ("Lindor.dll", ...) into a new host.
    explicit TTestHost(const std::vector<const char*>& aModules);
    ~TTestHost();
    TTestHost(const TTestHost&) = delete;
    TTestHost& operator=(const TTestHost&) = delete;

    // Requests for that id (or name) answer null from now on.
    void Hide(TInt32 aId) { iHiddenIds.insert(aId); }
    void HideName(const std::string& aName) { iHiddenNames.insert(aName); }
    TInt Requests(TInt32 aId) const;
    CCryptoHost& Real() const { return *iHost; }

    void Release() override {}
    CBaseCryptoObject* CreateObjectByNameL(const char* aName, TInt aNameLength,
                                           TInt32 aType) override;
    CBaseCryptoObject* CreateObjectL(TInt32 aId, TInt32 aType) override;
    TInt LoadSettingsL(const TUint8* aDocument, TInt aLength, TInt aFlag) override;
    TInt RegisterObject(CBaseCryptoObject* aObject) override;
    TInt UnregisterObject(CBaseCryptoObject* aObject) override;
    TInt SetNamedValueL(const char* aName, const TUint8* aData, TInt aLength) override;

private:
    CCryptoHost* iHost;
    std::set<TInt32> iHiddenIds;
    std::set<std::string> iHiddenNames;
    std::map<TInt32, TInt> iRequests;
};
