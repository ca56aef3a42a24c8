/*
 * Decides how a set-up request goes on and leaves the work itself to another agent. StartL sends a
 * notice when the basics are missing, finishes at once when the holder still has a token after a
 * resumption, and otherwise goes by the mode: a smart card gets its agent directly, while a
 * software token first needs the server's partial password. OnPartialPasswordL picks out that
 * answer by its request number and starts the software agent with it. NewL stores the trigger,
 * which is passed on to either agent.
 */
#include "offmsg/setup/initsecurityindservice.h"

#include "kordel/atm.h"
#include "kordel/envelopeids.h"
#include "kordel/memmsgbox.h"
#include "kordel/pttmanager.h"
#include "kordel/serviceids.h"
#include "kordel/zebmemmsgbox.h"
#include "kordel/zebuser.h"
#include "offmsg/setup/cardtokenagent.h"
#include "offmsg/setup/swtokenagent.h"

using namespace NSecuritySetup;

namespace {

// The second number of "user/token": no token can be set up.
constexpr TUint32 KNoToken = 1;

} // namespace

CInitOffMsgSecurityIndService::CInitOffMsgSecurityIndService(CPttManager& aManager,
                                                             TInt aTimeout) noexcept
    : CMngService(aManager, NServiceId::KInitOffMsgSecurity, aTimeout)
{
}

CInitOffMsgSecurityIndService* CInitOffMsgSecurityIndService::NewL(CPttManager& aManager,
                                                                   TInt aTimeout,
                                                                   TUint32 aTriggerService,
                                                                   TUint32 aTriggerKind,
                                                                   const TDesC16& aText)
{
    std::unique_ptr<CInitOffMsgSecurityIndService> self(
        new CInitOffMsgSecurityIndService(aManager, aTimeout));
    self->iTriggerService = aTriggerService;
    self->iTriggerKind = aTriggerKind;
    self->iText = NPayload::TextL(aText);
    return self.release();
}

// True only with a named user, a holder that has a message box, and the context's flag set. StartL
// relies on this when it later uses the holder and its box without checking them again.
TBool CInitOffMsgSecurityIndService::IsReady(const TSecurityContext& aContext) const
{
    const CZebMemMsgBox* holder = Manager().MemMsgBox();
    return Manager().GetUser().IsNameSet() && holder != nullptr && holder->Box() != nullptr &&
           aContext.Flag();
}

TInt CInitOffMsgSecurityIndService::StartL(TQelEnvelope& aEnvelope, TInt aDisposition)
{
    CPttManager& manager = Manager();
    manager.AcquireWakelockL(ComId());
    iMode = OffMsgMode(manager);
    const TSecurityContext context(manager);
    if (!IsReady(context)) {
        // The client sees no token state here; the notice is the only trace of a request that came
        // too early.
        QueueTokenNoticeL(manager, KNoToken);
        return SetState(nullptr, EDispositionFinished);
    }
    MAttachmentTransfers* transfers = manager.AttachmentTransfers();
    // After an automatic login running transfers stop before the token is looked at; the card
    // agent starts the pending ones again once its token is in place.
    if (iTriggerKind == KAfterAutomaticLogin && transfers != nullptr)
        transfers->StopTransfers();
    CZebMemMsgBox& holder = *manager.MemMsgBox();
    // After a resumption a token still in the holder is used again without a PIN or password, and
    // messages are asked for from the latest received id. Mode 0 has no token to report and ends
    // quietly.
    if (iTriggerService == NServiceId::KGetSessions && iTriggerKind == KAfterResumption &&
        holder.Token() != nullptr) {
        if (iMode == 0)
            return SetState(nullptr, EDispositionFinished);
        PostTokenStateL(manager, ETokenReady, iMode);
        context.SetFlagL(1);
        manager.PostGetOffMsgReqL(2, holder.Box()->GetLatestReceivedId(),
                                  TUint32(holder.iFurtherValues[0]), false);
        if (transfers != nullptr)
            transfers->StartPendingTransfersL();
        return SetState(nullptr, EDispositionFinished);
    }
    if (iTriggerService == NServiceId::KGetSessions && iTriggerKind == KAfterAutomaticLogin &&
        !TSecurityContext(manager).Flag()) {
        if (iMode == KSoftwareToken || iMode == KSmartCard)
            PostTokenStateL(manager, ETokenCancelled, iMode);
        return SetState(nullptr, EDispositionFinished);
    }
    if (iMode == KSoftwareToken) {
        // Ties the answer to this request: if 57 goes out, OnPartialPasswordL accepts only an
        // answer that carries 57.
        iRequestNumber = manager.NextSequenceNumber();
        SendPartialPasswordRequestL(manager, iRequestNumber);
        return SetStateWithTimeout(&iWaitPartialPassword, EDispositionWaiting,
                                   KPartialPasswordWait);
    }
    if (iMode == KSmartCard) {
        // The text goes along as the PIN, which the card agent uses only when a PIN login has no
        // stored one. This service then ends and the new agent carries on alone.
        manager.AddAgentL(CSMInitHwOffMsgSecurityService::NewL(manager, -1, iTriggerService,
                                                               iTriggerKind, *iText));
        manager.StartNewAgentsL(aEnvelope);
        return SetState(nullptr, EDispositionFinished);
    }
    return aDisposition;
}

TInt CInitOffMsgSecurityIndService::OnPartialPasswordL(TQelEnvelope& aEnvelope,
                                                       TInt aDisposition)
{
    TDataConfirmation answer;
    const TPartialPasswordAnswer match = ReadPartialPasswordL(aEnvelope, iRequestNumber, answer);
    // An envelope that is no confirmation passes with its disposition unchanged, while a
    // confirmation of another request goes through KeepStateL; neither starts an agent.
    if (match != ETheAnswer)
        return match == ENotAnAnswer ? aDisposition : KeepStateL(aDisposition);
    // Only result 1 brings a partial password. With any other result the software agent still
    // starts, but with an empty one.
    const std::string partial = answer.iResult == 1 ? answer.iData : std::string();
    const TPtrC8 bytes(reinterpret_cast<const TUint8*>(partial.data()), TInt(partial.size()));
    Manager().AddAgentL(CSMInitOffMsgSecurityService::NewL(Manager(), -1, bytes, iTriggerService,
                                                           iTriggerKind));
    Manager().StartNewAgentsL(aEnvelope);
    return SetState(nullptr, EDispositionFinished);
}

TInt CInitOffMsgSecurityIndService::EndL(TQelEnvelope& /*aEnvelope*/, TInt aDisposition)
{
    return ReleaseAndEndL(aDisposition);
}

TInt CInitOffMsgSecurityIndService::CancelL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    // IsReady demands this flag, so once it is cleared a later request ends with the KNoToken
    // notice until the flag is set again.
    TSecurityContext(Manager()).SetFlagL(0);
    PostTokenStateL(Manager(), ETokenCancelled, iMode);
    return SetState(nullptr, EDispositionFinished);
}

// During a phone call the client is not told of the timeout, but the service ends either way.
TInt CInitOffMsgSecurityIndService::OnTimeoutL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    // Only the service timer reaches a queued service's OnTimeoutL.
    if (Manager().DeviceCallState() != CPttManager::KConnectionModePhoneCall)
        PostTokenStateL(Manager(), ETokenTimedOut, iMode);
    return SetState(nullptr, EDispositionFinished);
}
