// The keep-alive's ping.
#include "../envelopes.h"
#include "../services.h"

namespace pttserver {

// The handler reads neither request nor session: a ping gets the answer 1 regardless.
void AddPingService(TServiceTable& aTable)
{
    aTable[TSipOperation::ESendPingToServer] = [](TContext& aContext) {
        aContext.Answer(KPingRsp, {TInt64(1)});
    };
}

} // namespace pttserver
