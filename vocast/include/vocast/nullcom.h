// The null sink: the end of a chain that leads nowhere yet.
#pragma once

#include "envoq/handler.h"
#include "vocast/mediadata.h"

class CNullCom : public CSyncMediaElement
{
public:
    // Message to the owner for every unit swallowed.
    enum TMessage : TInt
    {
        ENullComUnit = 0,
    };

    static constexpr TUint32 KComId = FourCC("NULS");

    static CNullCom* NewL(MEnvelopeHandler* aOwner, CQelUtility* aUtility);

    // Tells the owner and drops the unit.
    void Write(CMediaData* aUnit) override;

private:
    CNullCom(MEnvelopeHandler* aOwner, CQelUtility* aUtility) noexcept;
};
