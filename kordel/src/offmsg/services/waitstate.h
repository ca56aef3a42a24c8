// A waiting state that hands its envelopes to one operation of its service.
#pragma once

#include "kordel/mngservice.h"

template <typename S>
class XHandlerWait final : public CMngServiceMethod
{
public:
    using THandler = TInt (S::*)(TQelEnvelope&, TInt);
    XHandlerWait(S& aService, THandler aHandler) noexcept : iService(aService), iHandler(aHandler)
    {
    }
    TInt HandleL(TQelEnvelope& aEnvelope, TInt aDisposition) override
    {
        return (iService.*iHandler)(aEnvelope, aDisposition);
    }

private:
    S& iService;
    THandler iHandler;
};
