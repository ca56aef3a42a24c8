// What the call services share: the session accessor that the manager asks
// services for, the ownership of the session crypto object's byte strings,
// and the manager's steps that each of them takes.
#pragma once

#include <memory>

#include "kordel/guid.h"
#include "kordel/mngservice.h"
#include "kvcommon/kvstring.h"
#include "tardel/des.h"

class CPttManager;
class CSessionCtrlObject;
class CIniData;
class CPttServerInviteReq;
class TContactItem;

// The accessor a service answers GetIdAccessor(1) with.
class MGetSessionId
{
public:
    virtual const TGuid& SessionId() const = 0;

protected:
    ~MGetSessionId() = default;
};

// The accessor of a service that keeps its GUID in a field.
class TGuidAccessor final : public MGetSessionId
{
public:
    explicit TGuidAccessor(const TGuid& aSession) noexcept : iSession(aSession) {}
    const TGuid& SessionId() const override { return iSession; }
    // What GetIdAccessor answers for aKind.
    void* For(TInt aKind) noexcept { return aKind == 1 ? static_cast<MGetSessionId*>(this) : nullptr; }

private:
    const TGuid& iSession;
};

// The session GUID of a service or agent; null when it names none.
const TGuid* SessionIdOf(CMngService& aService);

// What the keep-alive service answers GetIdAccessor(KAutoLoginAccessor)
// with while it logs in again by itself (its automatic-login flag): it keeps
// the server's invites of that time and posts them again, deferred, once
// logged in.
class MServerInviteHolder
{
public:
    virtual void SetServerInitIndL(const CPttServerInviteReq& aInvite) = 0;

protected:
    ~MServerInviteHolder() = default;
};
constexpr TInt KAutoLoginAccessor = 3;
// The keep-alive service's holder while it is active in an automatic login,
// else null.
MServerInviteHolder* AutoLoginHolder(const CPttManager& aManager);
TBool IsAutoLoginActive(const CPttManager& aManager);
// For a MayRun that refuses during an automatic login: true when refused,
// with the wakelock reference that the refusal's EndL gives back.
TBool RefusedDuringAutoLoginL(CMngService& aService);

struct TKvStringReleaser
{
    void operator()(CKVString* aString) const noexcept { aString->Release(); }
};
using TKvStringPtr = std::unique_ptr<CKVString, TKvStringReleaser>;

// The bytes of a block; empty for none.
inline TPtrC8 BlockOf(const CKVString* aBlock) noexcept
{
    return aBlock != nullptr ? TPtrC8(aBlock->Ptr(), aBlock->Length()) : TPtrC8();
}

// The bodies of the services that finish within StartL: the wakelock goes
// back at the end, a cancel finishes, a time-out fails.
class CInstantCallService : public CMngService
{
public:
    TInt EndL(TQelEnvelope& /*aEnvelope*/, TInt aDisposition) override
    {
        return ReleaseAndEndL(aDisposition);
    }
    TInt CancelL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/) override { return EndDoneL(); }
    TInt OnTimeoutL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/) override
    {
        return EndFailedL();
    }

protected:
    using CMngService::CMngService;
};

namespace NCallSteps {

// Somebody is logged in: the user's name is set.
TBool IsLoggedIn(const CPttManager& aManager) noexcept;
// The user is registered.
TBool IsOnline(const CPttManager& aManager) noexcept;
// Drops the voice leg when the session manager holds no session.
void DisconnectIfNoSessionL(CPttManager& aManager);
// Drops the voice leg.
void DisconnectVoiceL(CPttManager& aManager);
// The settings handler 'KD00', null before it exists.
CIniData* Settings(const CPttManager& aManager) noexcept;
// A media address given empty means the signalling's own host.
TPtrC16 MediaAddressOr(const CPttManager& aManager, const TDesC16& aGiven) noexcept;
// The participant in aSession's list with aAddress, or null.
TContactItem* Participant(const CSessionCtrlObject& aSession, const TDesC16& aAddress) noexcept;

} // namespace NCallSteps
