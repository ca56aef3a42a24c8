// The login object's callback: it turns each report of the "sec/lm"
// exchange into an envelope to the manager, so that the login service acts
// on it in the manager's context.
#pragma once

#include "services/common/managerlogincom.h"

class CLoginServiceProtocol;

class CLoginServiceCom final : public CManagerLoginCom
{
public:
    static CLoginServiceCom* NewL(CLoginServiceProtocol& aService);
    // Gives the login and session objects back.
    ~CLoginServiceCom() override;

    // Starts the exchange, with the user's security session when it is
    // ready: 0, or the first error.
    TInt StartLoginL();
    MLoginObject* LoginObject() const noexcept { return iLogin; }

    TInt MethodSelectedL(TInt aMethod, CBaseCertificate* aCertificate,
                         const CKVString* aText) override;

private:
    explicit CLoginServiceCom(CLoginServiceProtocol& aService) noexcept;
    // The login object, registered; -5184 when the framework has none.
    TInt TakeLoginObjectL();

    CLoginServiceProtocol& iService;
    MLoginObject* iLogin = nullptr;
    MSessionObject* iSession = nullptr;
    TBool iSessionRegistered = false;
};
