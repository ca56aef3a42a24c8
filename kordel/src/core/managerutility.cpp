#include "kordel/managerutility.h"

#include "kordel/envelopeids.h"
#include "kordel/internalmessages.h"
#include "kordel/zebuser.h"

namespace {

constexpr TUint32 KManagerComId = FourCC("PT00");
constexpr TUint32 KSipStackComId = FourCC("SS00");
// A device failure that the voice engine reports with -1.
constexpr TInt KDeviceFailureDetail = 0xebeb;

TBool IsConnectionComponent(TUint32 aComId) noexcept
{
    return aComId == FourCC("AXCT") || aComId == FourCC("UDPR") || aComId == FourCC("UDPW");
}

} // namespace

TInt CPttManagerUtility::OnError(TUint32 aComId, TInt aCode, TInt aDetail) noexcept
{
    // A report after the manager has gone, or one that finds no memory for
    // the reset, is dropped: the reporting threads cannot take a leave.
    MEnvelopeHandler* manager = GetHandler(KManagerComId);
    // The SIP stack reports its connection states apart (4031).
    if (manager == nullptr || aComId == KSipStackComId || iManager == nullptr)
        return 0;
    TUint32 kind = CPttResetInd::EResetConnection;
    TBool restart = true;
    if (!IsConnectionComponent(aComId) &&
        (aCode == KErrNotSupported || (aCode == KErrGeneral && aDetail == KDeviceFailureDetail))) {
        kind = CPttResetInd::EResetAll;
        restart = false;
    } else if (!iManager->GetUser().IsNameSet()) {
        return 0;
    }
    // This runs in the reporting thread: the manager drops the voice leg
    // when it takes the reset, in its own thread.
    TrapLeave([&] {
        manager->PostMsgL(EPttResetInd, manager, 0, true, CPttResetInd::NewL(kind, restart));
    });
    return 0;
}
