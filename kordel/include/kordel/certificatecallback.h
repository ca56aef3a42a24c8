// The certificate storage's callback: the crypto worker aims it at the
// request it serves before it queries the storage, and the storage's answer
// goes back to that request's sender as an envelope.
#pragma once

#include "kordel/certificatestorage.h"

class MEnvelopeHandler;

class CCertificateStorageCallBackImp final : public CCertificateStorageCallBack
{
public:
    void Release() override { delete this; }

    // Any thread that queries the storage; read by the storage's thread.
    void SetTarget(MEnvelopeHandler* aSender, MEnvelopeHandler* aReceiver, TUint32 aValue,
                   TUint32 aServiceId) noexcept;

    // Runs in the storage's thread and only posts.
    TInt OnResult(const TUint8* aBytesA, TInt aLengthA, const TUint8* aBytesB,
                  TInt aLengthB) override;
    TInt OnSecondResult() override { return 0; }

private:
    MEnvelopeHandler* iSender = nullptr;
    MEnvelopeHandler* iReceiver = nullptr;
    TUint32 iValue = 0;
    TUint32 iServiceId = 0;
};
