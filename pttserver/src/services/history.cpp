// The user's missed events and recent list, kept in the store: sent at the
// registration and when they change, marked read, cleared and deleted.
#include <ctime>

#include <openssl/rand.h>

#include "../envelopes.h"
#include "../connection.h"
#include "../server.h"
#include "../services.h"

namespace pttserver {

namespace {

constexpr std::size_t KListIdLength = 16;
constexpr TInt64 KMarkRead = 1;
constexpr TInt64 KClear = 2;
// 4104's cause while the user is not registered on this connection.
constexpr TInt64 KCauseNotRegistered = 1;

// Splits a time into seven UTC numbers, the last always 0. The C library counts years from 1900
// and months from 0, hence the additions: 86399 seconds gives 1970, 1, 1, 23, 59, 59, 0.
std::vector<TInt64> TimeFields(std::int64_t aSeconds)
{
    const std::time_t time = std::time_t(aSeconds);
    std::tm parts{};
    gmtime_r(&time, &parts);
    return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min,
            parts.tm_sec, 0};
}

// The user registered on this connection and naming itself.
const TUser* OwnUser(TContext& aContext, std::size_t aAddressField)
{
    // Registration is checked against this very connection, and the address in the request is
    // lowered before it is compared. Null covers all failures.
    const TUser* user = aContext.iConnection.Session().iUser;
    if (user == nullptr || !aContext.iServer.IsRegistered(*user, aContext.iConnection) ||
        LowerAscii(aContext.iRequest.Text(aAddressField)) != user->iAddress)
        return nullptr;
    return user;
}

// Arguments: the own address, the kind, then (id, contact, count) per event.
void UpdateMissedEvents(TContext& aContext)
{
    const TUser* user = OwnUser(aContext, 0);
    const TInt64 kind = aContext.iRequest.Number(1);
    // An unknown kind must stop here, since the loop below treats whatever is not KMarkRead as a
    // removal.
    if (user == nullptr || (kind != KMarkRead && kind != KClear))
        return;
    TStore& store = aContext.iServer.Store();
    const std::size_t fields = aContext.iRequest.Frame().iFields.size();
    // Only whole groups of three are handled: with 8 fields the groups at 2 and 5 are, with 7 only
    // the one at 2, as 5 + 3 is more than 7. Only the id is used.
    for (std::size_t at = 2; at + 3 <= fields; at += 3) {
        const TInt64 id = aContext.iRequest.Number(at);
        if (kind == KMarkRead)
            store.MarkMissedEventRead(user->iAddress, id);
        else
            store.RemoveMissedEvent(user->iAddress, id);
    }
}

void ReadRecentList(TContext& aContext)
{
    // One number is stored as a mark, not a flag per item: SendHistory shows every item with an id
    // up to it as read.
    if (const TUser* user = OwnUser(aContext, 0))
        aContext.iServer.Store().SetRecentRead(user->iAddress, aContext.iRequest.Number(1));
}

// Arguments: the own address, the item ids.
void DeleteRecentItems(TContext& aContext)
{
    const TUser* user = OwnUser(aContext, 0);
    if (user == nullptr) {
        aContext.Answer(KDeleteRecentItemCnf, {KRefused, KCauseNotRegistered});
        return;
    }
    // A missing field throws from at(), and a field of another type gives null and throws below,
    // in both cases before anything is deleted.
    const auto* ids = std::get_if<std::vector<TInt64>>(&aContext.iRequest.Frame().iFields.at(1));
    if (ids == nullptr)
        throw TBadRequest("the item ids are a number list");
    for (const TInt64 id : *ids)
        aContext.iServer.Store().RemoveRecentItem(user->iAddress, id);
    aContext.Answer(KDeleteRecentItemCnf, {KOk, TInt64(0)});
}

} // namespace

void TServer::SendHistory(const TUser& aUser, TConnection& aConnection)
{
    // Both lists are sent whole, not as changes, and an empty one is not sent at all. Events lie
    // flat in the envelope, five fields each.
    const std::vector<TMissedEvent> events = iStore.MissedEvents(aUser.iAddress);
    if (!events.empty()) {
        std::vector<TSipValue> fields;
        for (const TMissedEvent& event : events) {
            fields.insert(fields.end(), {event.iId, Wide(event.iContact), Wide(event.iName),
                                         TimeFields(event.iTime), event.iCount});
        }
        aConnection.Send({TSipFrameKind::EIndication, KMissedEventsInd, 0, 0, std::move(fields)});
    }
    const std::vector<TRecentItem> items = iStore.RecentItems(aUser.iAddress);
    if (items.empty())
        return;
    // Each sending of the list gets a new random id as its first field.
    std::string listId(KListIdLength, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(listId.data()), int(listId.size()));
    // Without a stored mark 0 is used, so items with positive ids are unread. With a mark of 7,
    // items 5 and 7 are read and item 8 is not.
    const std::int64_t read = iStore.RecentRead(aUser.iAddress).value_or(0);
    std::vector<TSipValue> fields{listId};
    for (const TRecentItem& item : items) {
        const TInt64 isRead = item.iId <= read ? 1 : 0;
        // Fifteen fields per item follow the list id, so two items make 31 fields. Their order and
        // number must stay fixed, as nothing in the envelope separates the items.
        fields.insert(fields.end(),
                      {item.iId, isRead, TInt64(0), std::string(KListIdLength, '\0'),
                       Wide(item.iText), TInt64(0), TInt64(0), TInt64(0), TInt64(0), TInt64(0),
                       TimeFields(item.iTime), TimeFields(item.iTime), Wide(item.iPeer),
                       Wide(item.iName), TInt64(0)});
    }
    aConnection.Send({TSipFrameKind::EIndication, KRecentListInd, 0, 0, std::move(fields)});
}

void TServer::AddHistory(const std::string& aAddress, const TMissedEvent* aEvent,
                         const TRecentItem* aItem)
{
    // Unknown addresses are ignored. Either pointer may be null, so a caller can add an event, an
    // item or both.
    const TUser* user = iConfig.FindUser(aAddress);
    if (user == nullptr)
        return;
    if (aEvent != nullptr)
        iStore.AddMissedEvent(user->iAddress, *aEvent);
    if (aItem != nullptr)
        iStore.AddRecentItem(user->iAddress, *aItem);
    // The connection is copied under the lock and used after it, so the lock is not held while the
    // store is read and the lists are sent; the shared pointer keeps it alive meanwhile. The store
    // was updated first, so the lists include the new entries.
    std::shared_ptr<TConnection> connection;
    {
        std::lock_guard lock(iLock);
        if (const auto entry = iRegistered.find(user->iAddress); entry != iRegistered.end())
            connection = entry->second.iConnection;
    }
    if (connection != nullptr)
        SendHistory(*user, *connection);
}

void AddHistoryServices(TServiceTable& aTable)
{
    aTable[TSipOperation::ESendMissedEventsMtS] = UpdateMissedEvents;
    // The client's confirmation of the list needs no action, but it has a handler so that the
    // operation is known to the table.
    aTable[TSipOperation::ERecentListCnf] = [](TContext&) {};
    aTable[TSipOperation::ERecentListRead] = ReadRecentList;
    aTable[TSipOperation::EDeleteRecentItems] = DeleteRecentItems;
}

} // namespace pttserver
