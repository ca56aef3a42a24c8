// The voice leg's reports as the manager takes them.
#include <memory>

#include "kordel/clientanswers.h"
#include "kordel/clientrequests.h"
#include "kordel/envelopeids.h"
#include "kordel/itemlist.h"
#include "kordel/pttmanager.h"
#include "kordel/sessionctrl.h"
#include "kordel/sessionmanager.h"
#include "vocast/rtputil.h"

namespace {

// The participant's session-state bit: in the incoming stream.
constexpr TInt32 KInStreamBit = 0x40;
// The change kind of a 2200 that tells who speaks.
constexpr TUint32 KSpeakersChanged = 4;

TBool Contains(const std::vector<TUint32>* aIds, TUint32 aId) noexcept
{
    if (aIds == nullptr)
        return false;
    for (TUint32 id : *aIds) {
        if (id == aId)
            return true;
    }
    return false;
}

// The participant's session-state bits with the in-stream bit as the
// mixed sources say.
TInt32 InStreamBits(const TContactItem& aItem, const std::vector<TUint32>* aIds) noexcept
{
    const TInt32 bits = aItem.UserSessionStatus();
    return Contains(aIds, aItem.SourceId()) ? bits | KInStreamBit : bits & ~KInStreamBit;
}

} // namespace

TInt CPttManager::OnVoiceReportL(const TQelEnvelope& aEnvelope, TInt aState)
{
    switch (aEnvelope.Id()) {
    case ERtpNotifyConnect:
        iSessionManager->OnVoiceReport(CPttSessionManager::EInputConnected);
        break;
    case ERtpNotifyCanSpeak:
        iSessionManager->OnVoiceReport(CPttSessionManager::EInputCanSpeak);
        break;
    case ERtpPlayStartedInd:
        iSessionManager->OnVoiceReport(CPttSessionManager::EInputPlayStarted);
        break;
    case ERtpPlayCompleteInd:
    case ERtpSendStoppedInd:
        iSessionManager->OnVoiceReport(CPttSessionManager::EInputPlayDone);
        break;
    case ERtpInd5509:
        // Voice keeps coming in while the signalling is quiet: a ping now
        // and then keeps the server connection up.
        if (iSessionManager->CountReport())
            PostMsgL(EAppExSendPingToServerInd, this, 0, true, CAppExSendPingToServerInd::NewL());
        break;
    default:
        break;
    }
    return aState;
}

TInt CPttManager::OnPttInStreamIndL(const TQelEnvelope& aEnvelope, TInt aState)
{
    const auto* indication = aEnvelope.Payload<CPttInStreamInd>();
    const TGuid legSession = iSessionManager->VoiceLegSession();
    if (indication == nullptr || legSession.IsNull(0))
        return aState;
    const CSessionCtrlObject* session = iSessionManager->FindSession(legSession);
    CPttItemList* participants = session != nullptr ? session->Participants() : nullptr;
    if (participants == nullptr)
        return aState;

    // The copies and the client's report first, the participants after: short
    // of memory, nothing changes and the next report tries again.
    std::unique_ptr<CPttItemList> changed(CPttItemList::NewL());
    for (TInt i = 0; i < participants->Count(); ++i) {
        const TContactItem& item = *(*participants)[i];
        const TInt32 bits = InStreamBits(item, indication->Ids());
        if (bits == item.UserSessionStatus())
            continue;
        auto copy = std::make_unique<TContactItem>();
        copy->Set(item);
        copy->SetUserSessionStatus(bits);
        changed->AppendL(copy.release());
    }
    if (changed->Count() == 0)
        return aState;
    Observer().PostMsgL(EAppExParticipansListChangedInd, this, 0, true,
                        CAppExParticipansListChangedInd::NewL(legSession, KSpeakersChanged,
                                                              *changed));
    for (TInt i = 0; i < participants->Count(); ++i) {
        TContactItem& item = *(*participants)[i];
        item.SetUserSessionStatus(InStreamBits(item, indication->Ids()));
    }
    return aState;
}
