// The key generator's front: lives in the caller's thread and has the
// offline-message key generated a step at a time in the thread "RsaKeyGen",
// then tells its owner 1001.
#pragma once

#include "envoq/handler.h"

class CThrdMng;
class CRsaKeyGenThrd;
class MOffMsgKeyGen;

class CRsaKeyGen final : public CQelAsyncHandler
{
public:
    static constexpr TUint32 KComId = FourCC("RSAG");

    // aGenerator stays the caller's and must outlive the front.
    static CRsaKeyGen* NewL(MEnvelopeHandler* aOwner, CQelUtility* aUtility,
                            MOffMsgKeyGen* aGenerator, TInt aThreadPriority);
    // Ends the thread, whatever it is doing.
    ~CRsaKeyGen() override;

    // Leaves -14 while a generation runs, or with the generator's refusal.
    void StartL(TInt aSize, TUint32 aStartValue);
    TBool IsRunning() const;
    void SetPriority(TInt aPriority);

    MOffMsgKeyGen& Generator() const noexcept { return *iGenerator; }

    // Forwards 1001 from the worker to the owner; its parameter is 0, or
    // the error that ended the generation.
    TInt ProcessMsgL(TQelEnvelope& aEnvelope) override;

private:
    CRsaKeyGen(MEnvelopeHandler* aOwner, CQelUtility* aUtility, MOffMsgKeyGen* aGenerator);
    void ConstructL(TInt aThreadPriority);

    MEnvelopeHandler* iOwner;
    MOffMsgKeyGen* iGenerator;
    CThrdMng* iThreads = nullptr;
    CRsaKeyGenThrd* iWorker = nullptr;
    TUint32 iStartValue = 0;
};
