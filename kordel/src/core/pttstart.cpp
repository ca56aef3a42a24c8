/*
 * Starts the manager for a client and hands out its main interface instead of the object;
 * DeletePttL must later get that interface to delete the whole manager.
 */
#include "kordel/pttstart.h"

#include "kordel/pttmanager.h"

IVoid* StartPttL(MEnvelopeHandler* aObserver, CQelUtility* aUtility)
{
    return &CPttManager::NewL(aObserver, aUtility)->PttManagerInterface();
}

IVoid* StartPttL(MEnvelopeHandler* aObserver, CQelUtility* aUtility, const TUint8* aSettings,
                 TInt aLength)
{
    return &CPttManager::NewL(aObserver, aUtility, aSettings, aLength)->PttManagerInterface();
}

void DeletePttL(IVoid* aInterface)
{
    // The interface is a nested part of the manager, so deletion goes through GetBase and not
    // through the pointer itself.
    if (aInterface != nullptr)
        delete aInterface->GetBase();
}
