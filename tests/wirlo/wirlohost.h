// A host that loads modules from the build's module directory.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>

#include "gardex/gardex.h"

struct TReleaseHost
{
    void operator()(CCryptoHost* aHost) const noexcept { aHost->Release(); }
};
using THostPtr = std::unique_ptr<CCryptoHost, TReleaseHost>;

inline THostPtr NewHostWith(std::initializer_list<const char*> aModules)
{
    THostPtr host(CCryptoHost::NewL());
    const std::string directory = WIRLO_MODULE_DIR;
    EXPECT_EQ(host->SetNamedValueL(KHostModuleDirectory,
                                   reinterpret_cast<const TUint8*>(directory.c_str()),
                                   TInt(directory.size()) + 1),
              KErrNone);
    for (const char* module : aModules)
        EXPECT_EQ(host->LoadModuleL(module), KErrNone) << module;
    return host;
}
