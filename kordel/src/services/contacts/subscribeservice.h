// The notification subscription 'PT47': subscribes the user to the type of
// notifications the client asked for and, when asked to, fetches the
// contacts again afterwards.
#pragma once

#include "kordel/mngservice.h"
#include "services/common/servicestate.h"

class CSubscribeToNotificationsService final : public CMngService
{
public:
    static CSubscribeToNotificationsService* NewL(CPttManager& aManager, TInt aTimeout,
                                                  TBool aRefreshContacts);

    TInt StartL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt EndL(TQelEnvelope& aEnvelope, TInt aDisposition) override;
    TInt CancelL(TQelEnvelope& aEnvelope, TInt aDisposition) override;

    // Handlers of the two waiting states. Control can pass both ways: a confirmation may lead to
    // the contacts wait, and a stale contacts answer leads back.
    TInt OnSubscribedL(TQelEnvelope& aEnvelope, TInt aDisposition);
    TInt OnContactsL(TQelEnvelope& aEnvelope, TInt aDisposition);

    using XWaitSipSubscribeMtSCnf = TServiceState<CSubscribeToNotificationsService,
                                                  &CSubscribeToNotificationsService::OnSubscribedL>;
    using XWaitsipGetContactsReqRsp =
        TServiceState<CSubscribeToNotificationsService,
                      &CSubscribeToNotificationsService::OnContactsL>;

private:
    CSubscribeToNotificationsService(CPttManager& aManager, TInt aTimeout,
                                     TBool aRefreshContacts) noexcept;
    // Only sends; the caller must then set iWaitSipSubscribeMtSCnf as the state, or the
    // confirmation would not reach OnSubscribedL.
    void SubscribeL();

    // Even when true, contacts are fetched only if the confirmed type has a contact bit.
    TBool iRefreshContacts;
    // Both states refer back to the service and are entered by address, so they must live as long
    // as it does.
    XWaitSipSubscribeMtSCnf iWaitSipSubscribeMtSCnf{*this};
    XWaitsipGetContactsReqRsp iWaitsipGetContactsReqRsp{*this};
};
