// A waiting state that hands its envelopes to one member of its service.
#pragma once

#include "kordel/mngservice.h"

template <typename TService, TInt (TService::*KHandle)(TQelEnvelope&, TInt)>
class TServiceState final : public CMngServiceMethod
{
public:
    explicit TServiceState(TService& aService) noexcept : iService(aService) {}
    TInt HandleL(TQelEnvelope& aEnvelope, TInt aDisposition) override
    {
        return (iService.*KHandle)(aEnvelope, aDisposition);
    }

private:
    TService& iService;
};
