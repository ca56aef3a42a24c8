/*
 * A sink that ignores the unit and posts ENullComUnit to the owner once per Write, null units
 * included; with no owner it does nothing, and a failed post is reported.
 */
#include "vocast/nullcom.h"

#include <memory>

CNullCom::CNullCom(MEnvelopeHandler* aOwner, CQelUtility* aUtility) noexcept
    : CSyncMediaElement(KComId, aOwner, aUtility)
{
}

CNullCom* CNullCom::NewL(MEnvelopeHandler* aOwner, CQelUtility* aUtility)
{
    std::unique_ptr<CNullCom> self(new CNullCom(aOwner, aUtility));
    self->BaseConstructL();
    return self.release();
}

void CNullCom::Write(CMediaData* /*aUnit*/)
{
    if (Owner() == nullptr)
        return;
    const TInt error = TrapLeave([&] { Owner()->PostMsgL(ENullComUnit, this, 0, 0); });
    if (error != KErrNone)
        ReportError(error, ENullComUnit);
}
