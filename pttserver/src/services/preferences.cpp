// The user's settings kept by kind.
#include "../envelopes.h"
#include "../connection.h"
#include "../server.h"
#include "../services.h"

namespace pttserver {

namespace {


// Arguments: kind, own address, first text, second text. The answer carries
// the kind that is now stored, or 0 when nothing was.
void SetPreferences(TContext& aContext)
{
    const TRequest& request = aContext.iRequest;
    const TUser* user = aContext.iConnection.Session().iUser;
    const TInt64 kind = request.Number(0);
    const std::string address = LowerAscii(request.Text(1));
    const std::string first = request.Text(2);
    const std::string second = request.Text(3);
    const bool allowed = user != nullptr &&
                         aContext.iServer.IsRegistered(*user, aContext.iConnection) &&
                         address == user->iAddress && kind >= INT32_MIN && kind <= INT32_MAX;
    if (allowed)
        aContext.iServer.Store().SetPreference(user->iAddress, int(kind), first, second);
    aContext.Answer(KUserPreferencesCnf, {allowed ? kind : TInt64(0)});
}

} // namespace

void AddPreferenceServices(TServiceTable& aTable)
{
    aTable[TSipOperation::EUserPreferencesMtS] = SetPreferences;
}

} // namespace pttserver
