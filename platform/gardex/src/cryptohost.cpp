#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "gardex/errors.h"
#include "gardex/gardex.h"
#include "kvcommon/cryptoobject.h"
#include "kvcommon/leave.h"
#include "modulefile.h"
#include "settings.h"

namespace {

// One row of a loaded module's table, copied out of the module's array.
struct TRow
{
    std::string iName; // the terminating zero included
    TInt32 iType;
    TInt32 iId;
    TCryptoObjectFactory iFactory;
};

struct TModule
{
    std::string iPath;
    TLibraryHandle iHandle;
    // The module's table, in table order; empty for a dependency library.
    std::vector<TRow> iRows;
};

using TModuleList = std::vector<std::unique_ptr<TModule>>;

struct TRegistered
{
    CBaseCryptoObject* iObject;
    std::string iName;
    TInt32 iType;
};

bool SameName(const std::string& aName, const char* aOther, TInt aOtherLength)
{
    return aName.size() == std::size_t(aOtherLength) &&
           std::memcmp(aName.data(), aOther, aName.size()) == 0;
}

bool TypeMatches(TInt32 aRequested, TInt32 aType)
{
    return aRequested == ECryptoTypeAny || aRequested == aType;
}

struct TReleaseArray
{
    void operator()(CCryptoArray* aArray) const noexcept { aArray->Release(); }
};

std::mutex& ReferenceLock()
{
    static std::mutex lock;
    return lock;
}

CCryptoHost* gShared = nullptr;

} // namespace

class CCryptoHostImpl
{
public:
    CCryptoHostImpl()
    {
        const char* fromEnvironment = std::getenv("PTT_CRYPTO_MODULE_DIR");
        iModuleDirectory = fromEnvironment != nullptr && fromEnvironment[0] != '\0'
                               ? fromEnvironment
                               : GARDEX_DEFAULT_MODULE_DIR;
    }

    // Modules are unloaded last loaded first.
    ~CCryptoHostImpl()
    {
        while (!iModules.empty())
            iModules.pop_back();
    }

    // Before the modules go: the objects' code lives in them. Last
    // registered first, one at a time and without the lock: an object's
    // destructor calls back into the host, and may release another
    // registered object it holds, which then leaves the list itself.
    void ReleaseRegistered() noexcept
    {
        for (;;) {
            CBaseCryptoObject* object = nullptr;
            {
                std::unique_lock lock(iLock);
                if (iRegistered.empty())
                    return;
                object = iRegistered.back().iObject;
                iRegistered.pop_back();
            }
            object->Release();
        }
    }

    // Under iLock, shared or exclusive.
    CBaseCryptoObject* FindRegistered(const char* aName, TInt aNameLength, TInt32 aType) const
    {
        for (const TRegistered& entry : iRegistered) {
            if (TypeMatches(aType, entry.iType) && SameName(entry.iName, aName, aNameLength))
                return entry.iObject;
        }
        return nullptr;
    }

    // Among the loaded modules and those about to be.
    bool IsLoaded(const std::string& aPath, void* aHandle, const TModuleList& aPending) const
    {
        const auto same = [&](const std::unique_ptr<TModule>& aModule) {
            return aModule->iPath == aPath || aModule->iHandle.get() == aHandle;
        };
        std::shared_lock lock(iLock);
        return std::any_of(iModules.begin(), iModules.end(), same) ||
               std::any_of(aPending.begin(), aPending.end(), same);
    }

    // Under iLoadLock: opens the library and reads its table into aPending,
    // not yet visible to look-ups.
    TInt PrepareL(const char* aName, bool aDependency, TModuleList& aPending)
    {
        const std::string file = ModuleFileName(aName);
        if (file.empty())
            return KErrHostBadModuleName;
        std::string path;
        {
            std::shared_lock lock(iLock);
            path = iModuleDirectory + '/' + file;
        }
        if (IsLoaded(path, nullptr, aPending))
            return KErrNone;
        TLibraryHandle handle;
        if (const TInt error = OpenLibrary(path, aDependency, handle); error != KErrNone)
            return error;
        // The same file under another path: the loader handed back a handle
        // we hold; this extra reference is dropped on return.
        if (IsLoaded(path, handle.get(), aPending))
            return KErrNone;

        std::vector<TRow> rows;
        if (!aDependency) {
            auto export_ = reinterpret_cast<TGetCryptoObjectFunction>(
                dlsym(handle.get(), KGetCryptoObjectExport));
            if (export_ == nullptr)
                return KErrHostNotAModule;
            std::unique_ptr<CCryptoArray, TReleaseArray> table;
            try {
                table.reset(export_(nullptr, 0));
            } catch (const TLeave& leave) {
                if (leave.Code() == KErrNoMemory)
                    throw;
                return leave.Code();
            }
            if (!table)
                return KErrHostNotAModule;
            rows.reserve(std::size_t(table->Count()));
            for (TInt i = 0; i < table->Count(); ++i) {
                const CCryptoObjectInfo* row = table->At(i);
                if (row == nullptr || row->Factory() == nullptr)
                    continue;
                TInt nameLength = 0;
                const char* name = row->Name(&nameLength);
                if (name == nullptr || nameLength < 1)
                    continue;
                rows.push_back({std::string(name, std::size_t(nameLength)), row->Type(), row->Id(),
                                row->Factory()});
            }
        }

        aPending.push_back(std::make_unique<TModule>(
            TModule{std::move(path), std::move(handle), std::move(rows)}));
        return KErrNone;
    }

    // Makes every prepared module visible at once, or, when memory runs out,
    // none (aPending then unloads them).
    void Publish(TModuleList& aPending)
    {
        std::unique_lock lock(iLock);
        iModules.reserve(iModules.size() + aPending.size());
        for (auto& module : aPending)
            iModules.push_back(std::move(module));
        aPending.clear();
    }

    // Under iLock: the first row in load order, then table order, that
    // aMatches accepts.
    template <typename F>
    const TRow* FindRow(F&& aMatches) const
    {
        for (const auto& module : iModules) {
            for (const TRow& row : module->iRows) {
                if (aMatches(row))
                    return &row;
            }
        }
        return nullptr;
    }

    mutable std::shared_mutex iLock;
    // Serialises loading, which runs outside iLock.
    std::mutex iLoadLock;
    // In load order.
    TModuleList iModules;
    std::vector<TRegistered> iRegistered;
    std::string iModuleDirectory;
    // Guarded by ReferenceLock().
    TInt iReferences = 1;
};

CCryptoHost::CCryptoHost() = default;

CCryptoHost::~CCryptoHost()
{
    if (iImpl)
        iImpl->ReleaseRegistered();
}

CCryptoHost* CCryptoHost::NewL()
{
    CCryptoHost* host = new CCryptoHost;
    try {
        host->iImpl = std::make_unique<CCryptoHostImpl>();
    } catch (...) {
        delete host;
        throw;
    }
    return host;
}

void CCryptoHost::Release()
{
    {
        std::lock_guard lock(ReferenceLock());
        if (--iImpl->iReferences > 0)
            return;
        if (gShared == this)
            gShared = nullptr;
    }
    delete this;
}

CBaseCryptoObject* CCryptoHost::CreateObjectByNameL(const char* aName, TInt aNameLength,
                                                    TInt32 aType)
{
    if (aName == nullptr || aNameLength < 1)
        return nullptr;
    TCryptoObjectFactory factory = nullptr;
    {
        std::shared_lock lock(iImpl->iLock);
        if (CBaseCryptoObject* registered = iImpl->FindRegistered(aName, aNameLength, aType))
            return registered;
        const TRow* row = iImpl->FindRow([&](const TRow& aRow) {
            return TypeMatches(aType, aRow.iType) && SameName(aRow.iName, aName, aNameLength);
        });
        if (row != nullptr)
            factory = row->iFactory;
    }
    // Outside the lock: a factory may ask this host for the objects it needs.
    return factory != nullptr ? factory(this) : nullptr;
}

CBaseCryptoObject* CCryptoHost::CreateObjectL(TInt32 aId, TInt32 aType)
{
    TCryptoObjectFactory factory = nullptr;
    {
        std::shared_lock lock(iImpl->iLock);
        const TRow* row = iImpl->FindRow(
            [&](const TRow& aRow) { return aRow.iId == aId && TypeMatches(aType, aRow.iType); });
        if (row == nullptr)
            return nullptr;
        if (CBaseCryptoObject* registered =
                iImpl->FindRegistered(row->iName.data(), TInt(row->iName.size()), row->iType))
            return registered;
        factory = row->iFactory;
    }
    return factory != nullptr ? factory(this) : nullptr;
}

TInt CCryptoHost::LoadSettingsL(const TUint8* aDocument, TInt aLength, TInt /*aFlag*/)
{
    TCryptoSettings settings;
    // Callers go on whatever the answer, so a bad document is an answer, not
    // a leave; only a lack of memory leaves.
    try {
        settings = ParseSettingsL(aDocument, aLength);
    } catch (const TLeave& leave) {
        if (leave.Code() == KErrNoMemory)
            throw;
        return leave.Code();
    }
    std::lock_guard load(iImpl->iLoadLock);
    TModuleList pending;
    // Dependency libraries are optional helpers of the modules: one that is
    // not there is simply not loaded.
    for (const std::string& library : settings.iDependencies)
        iImpl->PrepareL(library.c_str(), true, pending);
    TInt loaded = 0;
    for (const std::string& library : settings.iCryptoLibraries) {
        if (iImpl->PrepareL(library.c_str(), false, pending) == KErrNone)
            ++loaded;
    }
    iImpl->Publish(pending);
    return loaded;
}

TInt CCryptoHost::LoadModuleL(const char* aFileName)
{
    std::lock_guard load(iImpl->iLoadLock);
    TModuleList pending;
    const TInt result = iImpl->PrepareL(aFileName, false, pending);
    iImpl->Publish(pending);
    return result;
}

TInt CCryptoHost::RegisterObject(CBaseCryptoObject* aObject)
{
    if (aObject == nullptr)
        return KErrHostBadArgument;
    TInt nameLength = 0;
    const char* name = aObject->Name(&nameLength);
    if (name == nullptr || nameLength < 1)
        return KErrHostBadArgument;
    const TInt32 type = aObject->Type();
    try {
        std::unique_lock lock(iImpl->iLock);
        for (const TRegistered& entry : iImpl->iRegistered) {
            if (entry.iObject == aObject)
                return KErrNone;
        }
        if (iImpl->FindRegistered(name, nameLength, type) != nullptr)
            return KErrHostAlreadyRegistered;
        iImpl->iRegistered.push_back({aObject, std::string(name, std::size_t(nameLength)), type});
    } catch (const std::bad_alloc&) {
        return KErrNoMemory;
    }
    return KErrNone;
}

TInt CCryptoHost::UnregisterObject(CBaseCryptoObject* aObject)
{
    if (aObject == nullptr)
        return KErrHostBadArgument;
    // Only the pointer is looked at: the object may be inside its destructor.
    std::unique_lock lock(iImpl->iLock);
    auto& registered = iImpl->iRegistered;
    for (auto it = registered.begin(); it != registered.end(); ++it) {
        if (it->iObject == aObject) {
            registered.erase(it);
            return KErrNone;
        }
    }
    return KErrHostNotRegistered;
}

TInt CCryptoHost::SetNamedValueL(const char* aName, const TUint8* aData, TInt aLength)
{
    if (aName == nullptr || (aData == nullptr && aLength > 0) || aLength < 0)
        return KErrHostBadArgument;
    if (std::strcmp(aName, KHostModuleDirectory) != 0)
        return KErrHostUnknownValue;
    std::string directory(reinterpret_cast<const char*>(aData), std::size_t(aLength));
    if (const auto zero = directory.find('\0'); zero != std::string::npos)
        directory.resize(zero);
    if (directory.empty())
        return KErrHostBadArgument;
    std::unique_lock lock(iImpl->iLock);
    iImpl->iModuleDirectory.swap(directory);
    return KErrNone;
}

TInt CCryptoHost::ModuleCount() const
{
    std::shared_lock lock(iImpl->iLock);
    return TInt(iImpl->iModules.size());
}

TInt CCryptoHost::RegisteredCount() const
{
    std::shared_lock lock(iImpl->iLock);
    return TInt(iImpl->iRegistered.size());
}

MCryptoHost* GetCryptoFramework()
{
    std::lock_guard lock(ReferenceLock());
    if (gShared != nullptr) {
        ++gShared->iImpl->iReferences;
        return gShared;
    }
    try {
        gShared = CCryptoHost::NewL();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return gShared;
}
