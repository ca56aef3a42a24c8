// Contacts, the subscription to their changes, and the user's presence.
#include "../envelopes.h"
#include "../connection.h"
#include "../server.h"
#include "../services.h"
#include "quellin/siptext.h"

namespace pttserver {

namespace {


// Serves the contact list, the subscription to changes and the presence of the user registered on
// this connection. The three handlers take their user from Registered and answer KRefused when it
// gives null, so the session's user alone is not enough. SetPresence writes to the store and then
// publishes; GetContacts reads each user's state through the server's StatusFields.
constexpr TInt64 KUserContact = 1;
constexpr TInt64 KGroupContact = 2;
// Presence values a client may set.
constexpr TInt64 KLowestPresence = 0;
constexpr TInt64 KHighestPresence = 4;

// The registered user of this connection, or null.
const TUser* Registered(TContext& aContext)
{
    const TUser* user = aContext.iConnection.Session().iUser;
    // The login sets iUser before any registration, so the server is asked whether this very
    // connection holds it.
    return user != nullptr && aContext.iServer.IsRegistered(*user, aContext.iConnection) ? user
                                                                                         : nullptr;
}

void GetContacts(TContext& aContext)
{
    const std::string address = LowerAscii(aContext.iRequest.Text(0));
    const TUser* user = Registered(aContext);
    // Only the user's own list is given out; the refusal keeps the answer's eight fields, with
    // empty lists.
    if (user == nullptr || address != user->iAddress) {
        aContext.Answer(KGetContactsCnf, {KRefused, TInt64(1), std::u16string(),
                                          std::vector<std::u16string>(),
                                          std::vector<std::u16string>(), std::vector<TInt64>(),
                                          std::vector<TInt64>(), std::vector<TInt64>()});
        return;
    }
    std::vector<std::u16string> addresses;
    std::vector<std::u16string> names;
    std::vector<TInt64> types;
    std::vector<TInt64> connections;
    std::vector<TInt64> presences;
    // The five lists run in parallel, so each contact adds one entry to all of them: two users and
    // one group give types 1, 1, 2.
    for (const TUser* contact : aContext.iServer.Config().ContactUsersOf(*user)) {
        const std::vector<TSipValue> status = aContext.iServer.StatusFields(*contact);
        addresses.push_back(Wide(contact->iAddress));
        names.push_back(Wide(contact->iName));
        types.push_back(KUserContact);
        connections.push_back(std::get<TInt64>(status[1]));
        presences.push_back(std::get<TInt64>(status[2]));
    }
    // Groups follow the users. A group address missing from iGroups makes at() throw, before
    // anything is answered.
    for (const std::string& address : user->iGroups) {
        const TGroup& group = aContext.iServer.Config().iGroups.at(address);
        addresses.push_back(Wide(group.iAddress));
        names.push_back(Wide(group.iName));
        types.push_back(KGroupContact);
        // Groups get zeros here to keep the lists equally long.
        connections.push_back(0);
        presences.push_back(0);
    }
    aContext.Answer(KGetContactsCnf, {KOk, TInt64(0), std::u16string(), std::move(addresses),
                                      std::move(names), std::move(types),
                                      std::move(connections), std::move(presences)});
}

void Subscribe(TContext& aContext)
{
    const TInt64 subscription = aContext.iRequest.Number(1);
    const TUser* user = Registered(aContext);
    if (user != nullptr)
        aContext.iServer.SetSubscription(*user, subscription);
    aContext.Answer(KSubscribeCnf, {user != nullptr ? KOk : KRefused});
}

void SetPresence(TContext& aContext)
{
    const std::string text = aContext.iRequest.Text(0);
    const TInt64 status = aContext.iRequest.Number(1);
    const TUser* user = Registered(aContext);
    // Checked before the narrowing to int below: 0 to 4 pass, while -1 or 5 is refused with
    // nothing stored.
    if (user == nullptr || status < KLowestPresence || status > KHighestPresence) {
        aContext.Answer(KStatusChangedRsp, {KRefused});
        return;
    }
    aContext.iServer.Store().SetPresence(user->iAddress,
                                         {int(status), text});
    aContext.Answer(KStatusChangedRsp, {KOk});
    // Comes last, once the new value is stored and the request answered.
    aContext.iServer.PublishStatus(*user);
}

} // namespace

void AddPresenceServices(TServiceTable& aTable)
{
    aTable[TSipOperation::EGetContacts] = GetContacts;
    aTable[TSipOperation::ESubscribeMtS] = Subscribe;
    aTable[TSipOperation::ESetPresenceStatus] = SetPresence;
}

} // namespace pttserver
