/*
 * The shared steps ask the manager, a service or a session for its present state and keep none of
 * their own. Ids and invite holders come through untyped accessors, the user's state through the
 * manager's user, and the voice leg is dropped through the session manager. A lookup that finds
 * nothing answers null or an empty text, so the callers decide what that means for their call.
 */
#include "services/calls/callutil.h"

#include "kordel/inidata.h"
#include "kordel/pttmanager.h"
#include "kordel/serviceids.h"
#include "kordel/sessionctrl.h"
#include "kordel/sessionmanager.h"
#include "kordel/zebuser.h"

namespace {

constexpr TUint32 KSettingsComId = FourCC("KD00");
constexpr TInt KSessionAccessor = 1;

} // namespace

const TGuid* SessionIdOf(CMngService& aService)
{
    // The accessor comes back as a void pointer, so this cast is valid only if the service
    // converted to MGetSessionId before answering, as TGuidAccessor::For does.
    const auto* accessor = static_cast<MGetSessionId*>(aService.GetIdAccessor(KSessionAccessor));
    return accessor != nullptr ? &accessor->SessionId() : nullptr;
}

MServerInviteHolder* AutoLoginHolder(const CPttManager& aManager)
{
    CMngService* active = aManager.ActiveService();
    if (active == nullptr || active->ComId() != NServiceId::KGetSessions)
        return nullptr;
    return static_cast<MServerInviteHolder*>(active->GetIdAccessor(KAutoLoginAccessor));
}

TBool IsAutoLoginActive(const CPttManager& aManager)
{
    return AutoLoginHolder(aManager) != nullptr;
}

TBool RefusedDuringAutoLoginL(CMngService& aService)
{
    if (!IsAutoLoginActive(aService.Manager()))
        return false;
    aService.Manager().AcquireWakelockL(aService.ComId());
    return true;
}

namespace NCallSteps {

TBool IsLoggedIn(const CPttManager& aManager) noexcept
{
    const TDesC16* name = const_cast<CPttManager&>(aManager).GetUser().Name();
    return name != nullptr && name->Length() > 0;
}

TBool IsOnline(const CPttManager& aManager) noexcept
{
    return const_cast<CPttManager&>(aManager).GetUser().State() == CZebUser::EOnline;
}

void DisconnectIfNoSessionL(CPttManager& aManager)
{
    if (aManager.SessionManager().Count() == 0)
        DisconnectVoiceL(aManager);
}

void DisconnectVoiceL(CPttManager& aManager)
{
    aManager.SessionManager().StopVoiceLeg(aManager);
}

CIniData* Settings(const CPttManager& aManager) noexcept
{
    // The result is null both without a handler and with a handler of another type.
    return dynamic_cast<CIniData*>(aManager.Utility()->GetHandler(KSettingsComId));
}

TPtrC16 MediaAddressOr(const CPttManager& aManager, const TDesC16& aGiven) noexcept
{
    // The result is a view: it lasts only as long as aGiven or the settings' host text behind it.
    if (aGiven.Length() > 0)
        return TPtrC16(aGiven);
    const CIniData* settings = Settings(aManager);
    if (settings != nullptr && settings->Host() != nullptr)
        return TPtrC16(*settings->Host());
    return TPtrC16();
}

TContactItem* Participant(const CSessionCtrlObject& aSession, const TDesC16& aAddress) noexcept
{
    const CPttItemList* participants = aSession.Participants();
    return participants != nullptr ? participants->FindByAddress(aAddress) : nullptr;
}

} // namespace NCallSteps
