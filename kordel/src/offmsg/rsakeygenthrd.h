// The key generator's worker: one generation step per 1003 envelope.
#pragma once

#include "envoq/handler.h"
#include "kordel/rsakeygen.h"

class CRsaKeyGenThrd final : public CQelAsyncHandler
{
public:
    using TFront = CRsaKeyGen;
    static constexpr TUint32 KComId = FourCC("RSAT");

    static CRsaKeyGenThrd* NewL(CRsaKeyGen& aFront, CQelUtility* aUtility);

    // Either thread; under the handler's lock.
    TBool IsGenerating();

    TInt ProcessMsgL(TQelEnvelope& aEnvelope) override;

private:
    enum TState : TInt32
    {
        EIdle = 0,
        EGenerating = 1,
    };

    CRsaKeyGenThrd(CRsaKeyGen& aFront, CQelUtility* aUtility);
    void HandleStartL();
    void HandleStepL();
    void SetState(TState aState);

    CRsaKeyGen& iFront;
    TInt32 iState = EIdle;
};
