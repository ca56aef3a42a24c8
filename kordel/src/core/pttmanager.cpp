// The manager's construction, interfaces, resets and destruction.
#include "kordel/pttmanager.h"

#include <memory>

#include "services/device/deviceinitservice.h"
#include "gardex/gardex.h"
#include "kordel/clientanswers.h"
#include "kordel/envelopeids.h"
#include "kordel/inidata.h"
#include "kordel/internalmessages.h"
#include "kordel/itemlist.h"
#include "kordel/mngservice.h"
#include "kordel/permissions.h"
#include "kordel/sdsignaler.h"
#include "kordel/zebmemmsgbox.h"
#include "kordel/memmsgbox.h"
#include "kordel/missedeventsbox.h"
#include "kordel/recentlistitem.h"
#include "cryptoapi/securitycontext.h"
#include "kordel/serviceids.h"
#include "kordel/sessionmanager.h"
#include "kordel/zebuser.h"
#include "kvcommon/cryptohost.h"
#include "kvcommon/cryptoobject.h"
#include "core/mngtimers.h"
#include "transfer/managerhost.h"
#include "quellin/quellin.h"
#include "kordel/settingsdocument.h"

namespace {

constexpr TUint32 KSettingsComId = FourCC("KD00");
constexpr TInt KManagerPriority = -2;
constexpr TInt32 KSecurityContextId = 113;
constexpr TInt32 KSecuritySessionId = 101;

} // namespace

// The utility is made in a base class of its own so that it exists before CQelAsyncHandler, whose
// constructor takes it, and is deleted after that base is gone.
TOwnUtilityHolder::TOwnUtilityHolder(CQelUtility* aParent)
    : iOwnUtility(new CPttManagerUtility(aParent))
{
}

TOwnUtilityHolder::~TOwnUtilityHolder()
{
    delete iOwnUtility;
}

CPttManager::CPttManager(MEnvelopeHandler* aObserver, CQelUtility* aUtility)
    : TOwnUtilityHolder(aUtility),
      CQelAsyncHandler(KManagerPriority, NServiceId::KManager, iOwnUtility),
      iObserver(aObserver)
{
    InitServiceIds();
    // Must follow InitServiceIds, which marks every entry as enabled. While this entry is
    // disabled, OnSendTextMsgL drops the client's text messages.
    DisableServiceId(TInt(NServiceId::Number(NServiceId::KSendTextMsg)));
}

// Construction has two phases: the smart pointer owns the manager until ConstructL is through, so
// a leave there deletes the half-built object. The caller owns the result.
CPttManager* CPttManager::NewL(MEnvelopeHandler* aObserver, CQelUtility* aUtility)
{
    if (aObserver == nullptr)
        User::Leave(KErrArgument);
    auto self = std::unique_ptr<CPttManager>(new CPttManager(aObserver, aUtility));
    self->ConstructL();
    return self.release();
}

// As the other form, but the settings are loaded before the caller gets the manager. OnBootL later
// replaces the framework reference and signaller set here.
CPttManager* CPttManager::NewL(MEnvelopeHandler* aObserver, CQelUtility* aUtility,
                               const TUint8* aSettings, TInt aLength)
{
    if (aObserver == nullptr)
        User::Leave(KErrArgument);
    auto self = std::unique_ptr<CPttManager>(new CPttManager(aObserver, aUtility));
    self->ConstructL();
    self->SetSettingsL(aSettings, aLength);
    return self.release();
}

// The utility comes first, because the handler base and the session manager are built on it. The
// boot message is posted last, when the parts that its handling needs are in place.
void CPttManager::ConstructL()
{
    iOwnUtility->BaseConstructL();
    iOwnUtility->SetManager(this);
    BaseConstructL("CPttManager");
    iUser = CZebUser::NewL();
    iDispatchState = EDispatchFree;
    iItemList = CPttItemList::NewL();
    iSessionManager = CPttSessionManager::NewL(*iOwnUtility);
    iTimers = CMngTimers::NewL(*this);
    PostMsgL(EBootKordelInd, this, 0, true, CBootKordelInd::NewL());
}

// Meant for a manager that holds no framework yet, as in NewL: the member is set without giving an
// earlier reference back.
void CPttManager::SetSettingsL(const TUint8* aSettings, TInt aLength)
{
    iCryptoFramework = GetCryptoFramework();
    if (iCryptoFramework != nullptr)
        iCryptoFramework->LoadSettingsL(aSettings, aLength, 1);
    DeleteSdSignaler();
    iSdSignaler = CSDInOutSignaler::NewL(iCryptoFramework, *this);
}

// The order follows the dependencies: whatever uses a part goes before the part itself. Transfers
// therefore go before their host, and agents before the SIP stack.
CPttManager::~CPttManager()
{
    DeleteAllAgents();
    SetAttachmentTransfers(nullptr);
    DeleteSipStack(iSipStack);
    iSipStack = nullptr;
    // Only a view of the stack object just deleted, so it is cleared and not deleted itself.
    iSip = nullptr;
    // The settings object is not a member; it is found by its id among the utility's handlers. A
    // handler of another type makes the cast null, and deleting null does nothing.
    if (MEnvelopeHandler* settings = Utility()->GetHandler(KSettingsComId))
        delete dynamic_cast<CIniData*>(settings);
    delete iItemList;
    iItemList = nullptr;
    DeleteAllServices();
    DeleteMemMsgBox();
    // After the transfers and the worker: it keeps the keys the worker used.
    delete iTransferHost;
    iTransferHost = nullptr;
    // The timer task goes before anything its expiries could reach.
    delete iTimers;
    iTimers = nullptr;
    delete iSessionManager;
    iSessionManager = nullptr;
    // The own utility itself outlives the handler base, which deregisters
    // through it once more.
    Deregister();
    delete iUser;
    iUser = nullptr;
    // The signaller gives its card-event source back before the framework.
    DeleteSdSignaler();
    if (iCryptoFramework != nullptr)
        iCryptoFramework->Release();
    iCryptoFramework = nullptr;
    delete iPermissions;
    iPermissions = nullptr;
    delete iMissedEventsBox;
    iMissedEventsBox = nullptr;
    delete iPendingObject;
    iServices.Close();
    iAgents.Close();
}

// The one table behind the QueryInterface of all five nested interface objects, so a client
// holding one of them can reach the others. An unknown id leaves aOut untouched.
TInt CPttManager::QueryNestedInterface(TInt aId, void** aOut) noexcept
{
    void* found = nullptr;
    switch (aId) {
    case KPttManagerInterfaceId:
        // The cast to the interface type must come before the pointer turns into void*, because
        // the caller casts it back to that same type and no adjustment happens then.
        found = static_cast<MPttManager*>(&iPttManager);
        break;
    case KOffMsgInterfaceId:
        found = static_cast<MOffMsg*>(&iOffMsg);
        break;
    case KAttachmentTransferInterfaceId:
        found = static_cast<MAttachmentTransfer*>(&iAttachmentTransfer);
        break;
    case KKordelGpsInterfaceId:
        found = static_cast<MKordelGps*>(&iKordelGps);
        break;
    case KMissedEventsInterfaceId:
        found = static_cast<MMissedEvents*>(&iMissedEvents);
        break;
    default:
        return KErrNotSupported;
    }
    *aOut = found;
    return KErrNone;
}

TInt CPttManager::XPttManager::QueryInterface(TInt aId, void** aOut)
{
    return iManager.QueryNestedInterface(aId, aOut);
}

TInt CPttManager::XOffMsg::QueryInterface(TInt aId, void** aOut)
{
    return iManager.QueryNestedInterface(aId, aOut);
}

TInt CPttManager::XPttAttachmentTransfer::QueryInterface(TInt aId, void** aOut)
{
    return iManager.QueryNestedInterface(aId, aOut);
}

TInt CPttManager::XKordelGps::QueryInterface(TInt aId, void** aOut)
{
    return iManager.QueryNestedInterface(aId, aOut);
}

TInt CPttManager::XMissedEvents::QueryInterface(TInt aId, void** aOut)
{
    return iManager.QueryNestedInterface(aId, aOut);
}

// Takes the manager back to its state after construction while keeping timers, user and session
// manager as objects. Unlike ResetConnectionL it also empties the item list, resets the sessions
// and stops transfers instead of pausing them.
void CPttManager::ResetAllL()
{
    iTimers->CancelIdleTimer();
    // Absent until CreateAttachmentTransfersL has run, hence the test.
    if (iAttachmentTransfers != nullptr)
        iAttachmentTransfers->StopTransfers();
    // The item list is emptied by a new one: the list offers no clearing.
    std::unique_ptr<CPttItemList> items(CPttItemList::NewL());
    // The replacement already exists at this point, so a leave while making it would have kept the
    // old list intact.
    delete iItemList;
    iItemList = items.release();
    iSessionManager->ResetSessionsL(*this);
    if (iCryptoFramework != nullptr) {
        if (CBaseCryptoObject* session =
                iCryptoFramework->CreateObjectL(KSecuritySessionId, ECryptoTypeSecuritySession)) {
            session->Register();
            session->Release();
        }
    }
    DeleteAllServices();
    CancelServiceTimer();
    iUser->Reset();
    iTimers->CancelAllTimers();
    DeleteAllAgents();
    if (iSip != nullptr)
        iSip->ResetL(this, 1);
    // Rewrites the whole table, so every service id disabled earlier is enabled again.
    InitServiceIds();
    iDispatchState = EDispatchFree;
    // What was dropped here never gives its wakelock back.
    ResetWakelock();
}

// Drops what depends on the connection, namely services, agents, timers and the voice leg, and
// marks the user offline. The item list stays, and transfers are paused, not stopped.
void CPttManager::ResetConnectionL()
{
    iSessionManager->StopVoiceLeg(*this);
    DeleteAllServices();
    CancelServiceTimer();
    if (iMemMsgBox != nullptr && iMemMsgBox->Box() != nullptr) {
        CMemMsgBox& box = *iMemMsgBox->Box();
        // The box is kept when it belongs to the current user's address and emptied only when it
        // belongs to another one.
        if (!box.IsOwnAddress(iUser->Address()))
            box.Reset(TPtrC16());
    }
    iTimers->CancelAllTimers();
    DeleteAllAgents();
    if (iSip != nullptr)
        iSip->ResetL(this, 1);
    iUser->SetState(CZebUser::EOffline);
    if (iAttachmentTransfers != nullptr)
        iAttachmentTransfers->PauseTransfers();
    // Only this id is enabled again; the state of the others survives, unlike in ResetAllL.
    EnableServiceId(TInt(NServiceId::Number(NServiceId::KGetSessions)));
    iDispatchState = EDispatchFree;
}

TInt CPttManager::StopVoiceLegAsync()
{
    iSessionManager->StopVoiceLegAsync(*this);
    return 0;
}

CSessionCtrlObject* CPttManager::FindActiveSession() const noexcept
{
    return iSessionManager->FindActiveSession();
}

// Takes the number of the entry, not the full id that IsServiceIdDisabled compares. A number
// outside the table is ignored.
void CPttManager::DisableServiceId(TInt aNumber) noexcept
{
    if (TServiceIdEntry* entry = FindServiceId(aNumber))
        entry->iDisabled = true;
}

void CPttManager::EnableServiceId(TInt aNumber) noexcept
{
    if (TServiceIdEntry* entry = FindServiceId(aNumber))
        entry->iDisabled = false;
}

// 0 disables and 1 enables; any other choice changes nothing.
void CPttManager::SetServiceIdState(TInt aChoice, TInt aNumber) noexcept
{
    if (aChoice == 0)
        DisableServiceId(aNumber);
    else if (aChoice == 1)
        EnableServiceId(aNumber);
}

// An id that is not in the table counts as enabled.
TBool CPttManager::IsServiceIdDisabled(TUint32 aId) const noexcept
{
    for (const TServiceIdEntry& entry : iServiceIds) {
        if (entry.iId == aId)
            return entry.iDisabled;
    }
    return false;
}

void CPttManager::InitServiceIds() noexcept
{
    // Entry i must hold the id made from number i, because FindServiceId uses the number as the
    // index.
    for (TInt i = 0; i < KServiceIdCount; ++i)
        iServiceIds[i] = {NServiceId::FromNumber(i), false};
}

CPttManager::TServiceIdEntry* CPttManager::FindServiceId(TInt aNumber) noexcept
{
    // Entry n holds 'PTnn'.
    return aNumber >= 0 && aNumber < KServiceIdCount ? &iServiceIds[aNumber] : nullptr;
}

// Takes ownership and deletes the object held before; null just clears it. The object passed must
// not be the one already held, which is deleted first.
void CPttManager::SetPendingObject(CBase* aObject) noexcept
{
    delete iPendingObject;
    iPendingObject = aObject;
}

// Takes ownership of the list. Other methods use iItemList without owning it, so pointers to the
// old list end here.
void CPttManager::SetItemList(CPttItemList* aList) noexcept
{
    delete iItemList;
    iItemList = aList;
}

void CPttManager::StartTimerTaskL()
{
    iTimers->StartTaskL(Utility());
}

// Takes ownership of the stack in every case. The new stack is asked for its interface before the
// old one is touched: if it refuses, it is deleted and the current stack stays in use. Null
// removes the stack, and iSip becomes null with it.
void CPttManager::SetSipStackL(CQuellin* aStack)
{
    void* sip = nullptr;
    if (aStack != nullptr && aStack->QueryInterface(KQuellinInterfaceId, &sip) != KErrNone) {
        DeleteSipStack(aStack);
        User::Leave(KErrNotSupported);
    }
    DeleteSipStack(iSipStack);
    iSipStack = aStack;
    // iSip points into iSipStack, so the two must change together. Callers test iSip for null
    // before sending.
    iSip = static_cast<MQuellin*>(sip);
}

MHorlo* CPttManager::TimerTask() const noexcept
{
    return iTimers->Task();
}

void CPttManager::StartTimers()
{
    iTimers->RegisterTimersL();
}

void CPttManager::StartServiceTimer(TInt aMilliseconds)
{
    iTimers->StartServiceTimerL(aMilliseconds);
}

void CPttManager::CancelServiceTimer() noexcept
{
    iTimers->CancelServiceTimer();
}

void CPttManager::CancelIdleTimer() noexcept
{
    iTimers->CancelIdleTimer();
}

// Prepares the crypto framework, finds out whether a login is stored and queues the device
// initialisation that carries the start-up on. The state passed in is returned unchanged on both
// paths.
TInt CPttManager::OnBootL(TInt aState)
{
    // A reference held from the settings-buffer form is given back: the host
    // hands out the same framework with one reference per call.
    MCryptoHost* framework = GetCryptoFramework();
    // The signaller holds an object of the framework it was made with.
    DeleteSdSignaler();
    // The new reference was taken above, before this one is given back, so the framework is not
    // let go in between even when both are the same object.
    if (iCryptoFramework != nullptr)
        iCryptoFramework->Release();
    iCryptoFramework = framework;
    if (iCryptoFramework == nullptr) {
        // Without a framework there is no security context to start from.
        Observer().PostMsgL(EBootKordelRsp, this, 0, true, CBootKordelRsp::NewL(false, nullptr));
        return aState;
    }
    const TPtrC8 document = BuiltInSettingsDocument();
    // The settings must be loaded before objects are created from the framework below.
    iCryptoFramework->LoadSettingsL(document.Ptr(), document.Length(), 1);

    TBool loginStored = false;
    if (CBaseCryptoObject* context =
            iCryptoFramework->CreateObjectL(KSecurityContextId, ECryptoTypeSecurityContext)) {
        // The host keeps a registered context; later users obtain it again.
        const TBool registered = context->Register() == KErrNone;
        auto* login = dynamic_cast<MSecurityContext*>(context);
        // Zero is the affirmative answer here, as with an error code. An object without this
        // interface counts as no stored login.
        loginStored = login != nullptr && login->IsLoginStored() == 0;
        // If registering failed, nobody else keeps the context, so the reference is given back
        // here; otherwise it is left for the host.
        if (!registered)
            context->Release();
    }
    iSdSignaler = CSDInOutSignaler::NewL(iCryptoFramework, *this);
    CMngService* service =
        CDeviceInitService::NewL(*this, NServiceTimeout::KDeviceInit, loginStored);
    AddServiceL(service);
    return aState;
}
