/*
 * Passes errors of a session's elements upwards and builds the payload that lists the sources
 * heard. Errors of the capture and play devices reach the parent utility as a session error with
 * code -1 and the detail kept.
 */
#include "vocast/rtputil.h"

#include <algorithm>

#include "vocast/auxdevice.h"

CRtpUtil* CRtpUtil::NewL(CQelUtility* aParent)
{
    std::unique_ptr<CRtpUtil> self(new CRtpUtil(aParent));
    self->BaseConstructL();
    return self.release();
}

TInt CRtpUtil::OnError(TUint32 aComId, TInt aCode, TInt aDetail)
{
    if (aComId == KAuxCapComId || aComId == KAuxPlayComId) {
        if (GetParentUtil() != nullptr)
            return GetParentUtil()->ReportError(KSessionComId, -1, aDetail);
    }
    return OnUnhandledError(aComId, aCode, aDetail);
}

CPttInStreamInd* CPttInStreamInd::NewL(const TUint32* aIds, TInt aCount)
{
    std::unique_ptr<CPttInStreamInd> self(new CPttInStreamInd());
    self->ConstructL(aIds, aCount);
    return self.release();
}

void CPttInStreamInd::ConstructL(const TUint32* aIds, TInt aCount)
{
    // A null array leaves the list unset, whereas a count of zero or below with a valid array
    // gives an empty list.
    if (aIds == nullptr)
        return;
    iIds = std::make_unique<std::vector<TUint32>>(aIds, aIds + std::max(aCount, 0));
}
