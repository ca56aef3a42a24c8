/*
 * Runs one contacts request as a service with a single waiting state. StartL takes the wakelock,
 * sends the request through the SIP stack and waits; OnContactsL picks out the confirmation and
 * leaves both the list and the client's answer to NContactsAnswer.
 */
#include "services/contacts/getcontactservice.h"

#include <memory>

#include "kordel/clientanswers.h"
#include "kordel/envelopeids.h"
#include "kordel/pttmanager.h"
#include "kordel/serviceids.h"
#include "kordel/zebuser.h"
#include "quellin/quellin.h"
#include "services/common/servicesupport.h"
#include "services/common/sipanswer.h"
#include "services/contacts/contactsanswer.h"

using namespace NServiceSupport;
using NPayload::BytesL;
using NPayload::TextL;

namespace {

constexpr TUint32 KFailed = 2;
constexpr TUint32 KCauseNotLoggedIn = 1000;

} // namespace

CGetConatctService::CGetConatctService(CPttManager& aManager, TInt aTimeout) noexcept
    : CMngService(aManager, NServiceId::KGetContacts, aTimeout)
{
}

CGetConatctService* CGetConatctService::NewL(CPttManager& aManager, TInt aTimeout,
                                             const TDesC16& aAddress)
{
    std::unique_ptr<CGetConatctService> self(new CGetConatctService(aManager, aTimeout));
    self->iAddress = TextL(aAddress);
    return self.release();
}

TInt CGetConatctService::StartL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    CPttManager& manager = Manager();
    // Taken before the checks, so the refusal below finishes with it held just as the waiting path
    // does.
    manager.AcquireWakelockL(ComId());
    MQuellin* sip = manager.SipStack();
    // The stack is used right after this test, so it must be checked first. The client gets result
    // 2 with cause 1000 at once instead of waiting for a timeout.
    if (manager.GetUser().Name()->Length() == 0 || sip == nullptr) {
        PostToClientL(manager, EAppExGetContactsServiceCnf,
                      CAppExGetContactsServiceCnf::NewL(KFailed, KCauseNotLoggedIn));
        return SetState(nullptr, EDispositionFinished);
    }
    sip->GetContactsL(&manager, *iAddress, -1);
    return SetState(&iWaitsipGetContactsReqRsp, EDispositionWaiting);
}

TInt CGetConatctService::OnContactsL(TQelEnvelope& aEnvelope, TInt aDisposition)
{
    // Another envelope changes neither state nor disposition, so the service keeps waiting.
    if (aEnvelope.Id() != ESipGetContactsCnf)
        return aDisposition;
    NContactsAnswer::HandleL(Manager(), NSipAnswer::Of(aEnvelope));
    return SetState(nullptr, EDispositionFinished);
}

TInt CGetConatctService::EndL(TQelEnvelope& /*aEnvelope*/, TInt aDisposition)
{
    return ReleaseAndEndL(aDisposition);
}

TInt CGetConatctService::CancelL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/)
{
    // A cancelled request finishes without an answer to the client.
    return SetState(nullptr, EDispositionFinished);
}
