// What the login service's and the automatic login's callbacks share: each
// block of the "sec/lm" exchange and its end reach the manager as envelopes
// (2059, 2061), so that the running service acts on them in the manager's
// context.
#pragma once

#include "cryptoapi/loginobject.h"

class CPttManager;

class CManagerLoginCom : public CClientLoginCom
{
public:
    void Release() override { delete this; }
    TInt SendDataL(const TUint8* aData, TInt aLength) override;
    // Registers aObject, when given, with the host before the end is posted.
    TInt FinishL(TInt aResult, TInt aCode, CBaseCryptoObject* aObject) override;

protected:
    explicit CManagerLoginCom(CPttManager& aManager) noexcept : iManager(aManager) {}

private:
    CPttManager& iManager;
};
