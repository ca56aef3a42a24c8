/*
 * Turns each callback of a login exchange into an envelope for the manager, so neither acts on the
 * login itself.
 */
#include "services/common/managerlogincom.h"

#include "kordel/envelopeids.h"
#include "kordel/internalmessages.h"
#include "services/common/servicesupport.h"

TInt CManagerLoginCom::SendDataL(const TUint8* aData, TInt aLength)
{
    NServiceSupport::PostToManagerL(iManager, ELoginProcessSendDataInd,
                                    CLoginProcessSendDataInd::NewL(aData, aLength));
    return KErrNone;
}

TInt CManagerLoginCom::FinishL(TInt aResult, TInt aCode, CBaseCryptoObject* aObject)
{
    if (aObject != nullptr)
        aObject->Register();
    NServiceSupport::PostToManagerL(iManager, ELoginFinishInd,
                                    CLoginFinishInd::NewL(TUint32(aResult), TUint32(aCode)));
    // The login's own outcome travels in the payload; this value is the same for a failed login.
    return KErrNone;
}
