/*
 * Builds, connects and takes down the root object that a client gets from StartOM and gives back
 * to DeleteOM. ConstructL creates the interface parts, the contact list, the session manager and
 * the engine, then starts the manager with the engine as its handler; events return through
 * XEngineObserver. Requests go the other way, through the engine that Requester hands out while
 * there is a manager. Destruction depends on order: the manager has to confirm its stop before it
 * is deleted, and the engine goes after it.
 */
#include "ombrex/ombrex.h"

#include <memory>

#include "kordel/pttstart.h"
#include "ombrexparts.h"
#include "tardel/scheduler.h"

namespace {
constexpr TUint32 KManagerComId = 0x50543030; // 'PT00'
constexpr TInt KManagerInterfaceId = 0x3000;
constexpr char KVersion[] = "1.0.0.1";
} // namespace

// OnUnhandledError hears of every error, but only the manager's with a code other than 1 give
// aValue back: code 2 with value -5 returns -5, code 1 returns KErrNone.
TInt CGuiUtility::HandleError(TUint32 aComId, TInt aCode, TInt aValue)
{
    OnUnhandledError(aComId, aCode, aValue);
    if (aComId == KManagerComId && aCode != 1)
        return aValue;
    return KErrNone;
}

TInt CGuiUtility::OnError(TUint32 aComId, TInt aCode, TInt aDetail)
{
    return HandleError(aComId, aCode, aDetail);
}

TInt CGuiUtility::OnUnhandledError(TUint32, TInt, TInt)
{
    return KErrNone;
}

COmbrex::COmbrex(IMOMKordelObserver* aObserver, const TManagerEntry& aManager)
    : iObserver(aObserver), iManagerEntry(aManager), iOwnAddress(iOwnAddressText, 0, KTextMax),
      iOwnNick(iOwnNickText, 0, KTextMax)
{
}

COmbrex* COmbrex::NewL(IMOMKordelObserver* aObserver, const TManagerEntry& aManager)
{
    auto self = std::unique_ptr<COmbrex>(new COmbrex(aObserver, aManager));
    self->ConstructL();
    return self.release();
}

void COmbrex::ConstructL()
{
    iOmbrex = new XOmbrex(*this);
    iToken = new XOMToken(*this);
    iOffMsgAction = new XOMOffMsgAction(*this);
    iMissedEvents = new XOMMissedEvents(*this);
    iTest = new XOMTest(*this);
    iEngineObserver = new XEngineObserver(*this);
    iUtility = new CGuiUtility;
    iUtility->BaseConstructL();
    iContactList = CContactList::NewL();
    iSessionManager = CSessionManager::NewL(this, iUtility);
    iEngine = CDornGuiEngine::NewL(*iEngineObserver, iUtility);
    iWait = new CActiveSchedulerWait;
    // Started last, because the manager is handed the engine, whose events need the parts built
    // above.
    iManagerRoot = iManagerEntry.iStartL(iEngine, iUtility);
    if (iManagerRoot) {
        void* manager = nullptr;
        iManagerRoot->QueryInterface(KManagerInterfaceId, &manager);
        iManager = static_cast<MPttManager*>(manager);
    }
    iVersion = KVersion;
}

COmbrex::~COmbrex()
{
    if (iManagerRoot) {
        iEngine->StopL();
        // Every handler of the thread, the manager's among them, runs on
        // inside the wait until the engine takes the stop confirmation.
        if (!iEngine->IsStopped())
            iWait->Start();
        delete iWait;
        iWait = nullptr;
        IVoid* manager = iManagerRoot;
        // Cleared before the deletion, so Requester offers no engine while the manager is going
        // away.
        iManagerRoot = nullptr;
        iManager = nullptr;
        // A leave must not escape from a destructor.
        TrapLeave([&] { iManagerEntry.iDeleteL(manager); });
    }
    // Still set only if there was no manager to wait for.
    delete iWait;
    delete iEngine;
    delete iContactList;
    CSessionManager::Orphan(iSessionManager);
    delete iUtility;
    delete iEngineObserver;
    delete iTest;
    delete iMissedEvents;
    delete iOffMsgAction;
    delete iToken;
    delete iOmbrex;
}

IMOmbrex& COmbrex::Interface() noexcept
{
    return *iOmbrex;
}

// Each case casts to the interface type before the pointer becomes void*, since the caller has to
// cast back to that same type. An unknown id leaves *aOut untouched.
TInt COmbrex::QueryInterface(TInt aId, void** aOut)
{
    void* found = nullptr;
    switch (aId) {
    case KOmbrexInterfaceId:
        found = static_cast<IMOmbrex*>(iOmbrex);
        break;
    case KOMTokenInterfaceId:
        found = static_cast<IMOMToken*>(iToken);
        break;
    case KOMOffMsgActionInterfaceId:
        found = static_cast<IMOMOffMsgAction*>(iOffMsgAction);
        break;
    case KOMMissedEventsInterfaceId:
        found = static_cast<IMOMMissedEvents*>(iMissedEvents);
        break;
    case KOMTestInterfaceId:
        found = static_cast<IMOMTest*>(iTest);
        break;
    default:
        return KErrNotSupported;
    }
    *aOut = found;
    return KErrNone;
}

bool COmbrex::IsEngineRunning() const noexcept
{
    return iEngine && !iEngine->IsStopped();
}

CContactList& COmbrex::GetContactList(IMOMContactListObserver* aObserver)
{
    iContactList->RegisterObserver(aObserver);
    return *iContactList;
}

void COmbrex::SetContactListObserver(IMOMContactListObserver* aObserver)
{
    iContactList->RegisterObserver(aObserver);
}

void COmbrex::ClearOwnUser() noexcept
{
    iOwnAddress.Zero();
    iOwnNick.Zero();
}

void COmbrex::SetOwnAddress(const TDesC16& aAddress) noexcept
{
    // Cut to KTextMax, the capacity of the buffer behind iOwnAddress.
    iOwnAddress.Copy(aAddress.Left(KTextMax));
}

// Empties the user's data while the engine, the manager and the client's observer stay in place.
void COmbrex::ResetOM()
{
    iContactList->ClearList();
    iContactList->RegisterObserver(nullptr);
    iSessionManager->DetachAll();
    ClearOwnUser();
}

CDornGuiEngine* COmbrex::Requester() const noexcept
{
    return iManager ? iEngine : nullptr;
}

IVoid* StartOM(IMOMKordelObserver* aObserver)
{
    using TStart = IVoid* (*)(MEnvelopeHandler*, CQelUtility*);
    static const TManagerEntry KManager{static_cast<TStart>(&StartPttL), &DeletePttL};
    return &COmbrex::NewL(aObserver, KManager)->Interface();
}

void DeleteOM(IVoid* aInterface)
{
    if (!aInterface)
        return;
    // The interface is only a part of the root, so the object behind it is deleted instead.
    delete aInterface->GetBase();
}
