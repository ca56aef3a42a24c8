// Data the server sends outside the sessions' voice: the notice of offline
// messages deleted on the server, and the position report the client sends.
#include <memory>

#include "kordel/clientanswers.h"
#include "kordel/pttmanager.h"
#include "kordel/siprecords.h"
#include "kordel/zebuser.h"
#include "quellin/quellin.h"

namespace {

const TText16 KOffMsgDeleted[] = u"app/notification/offmsgDeleted";
const TText16 KGpsContentType[] = u"application/gps";
// The time-out of a data confirmation.
constexpr TInt KConfirmTimeout = 60000;

TBool Is(const HBufC16& aText, const TText16* aLiteral) noexcept
{
    return aText.Compare(TPtrC16(aLiteral)) == 0;
}

} // namespace

void CPttManager::OnSessionDataSecondRouteL(const TQelEnvelope& aEnvelope)
{
    const auto* data = aEnvelope.Payload<CAppExSendDataStMInd>();
    if (data == nullptr || !Is(*data->iContentType, KOffMsgDeleted))
        return;
    // Consecutive 32-bit little-endian ids; a shorter rest is not read.
    TOffMsgIdList ids(8);
    const TUint8* bytes = data->iData->Ptr();
    for (TInt at = 0; at + 4 <= data->iData->Length(); at += 4) {
        ids.AppendL(TUint32(bytes[at]) | (TUint32(bytes[at + 1]) << 8) |
                    (TUint32(bytes[at + 2]) << 16) | (TUint32(bytes[at + 3]) << 24));
    }
    OffMsgInterface().DeleteOffMsgL(this, ids, true);
    if (iSip != nullptr) {
        const std::unique_ptr<CSipSendDataStMCnf> confirmation(CSipSendDataStMCnf::NewL(
            TGuid(), *data->iContentType, 1, 0, TPtrC8(), TPtrC16(), 0));
        iSip->ConfirmDataStML(this, KConfirmTimeout, *confirmation);
    }
}

void CPttManager::OnPositionReportL(const TQelEnvelope& aEnvelope)
{
    const auto* position = aEnvelope.Payload<CAppExOffMsgsGuiInd>();
    if (position == nullptr || iUser->Address().Length() == 0)
        return;
    RAddressList none;
    const TGuid noSession;
    PttManagerInterface().SendDataMtSL(this, &noSession, iUser->Address(), none,
                                       TPtrC16(KGpsContentType), 0, 0, TPtrC16(), 0, TPtrC16(),
                                       *position->iData);
}
