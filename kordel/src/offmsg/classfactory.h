// The class factory through which a front handler has its worker handler
// made in the worker's own thread.
#pragma once

#include "envoq/thrdmng.h"

class CQelUtility;

template <typename T>
class TClassFactoryObServer final : public MQelComClassFactory
{
public:
    using TFront = typename T::TFront;

    TClassFactoryObServer(CQelUtility* aUtility, TFront& aFront) noexcept
        : iUtility(aUtility), iFront(&aFront)
    {
    }

    MEnvelopeHandler* CreateL() override { return T::NewL(*iFront, iUtility); }
    MQelComClassFactory* CloneL() const override { return new TClassFactoryObServer(*this); }

private:
    CQelUtility* iUtility;
    TFront* iFront;
};
