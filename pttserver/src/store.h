// What the server keeps across restarts, in SQLite under the data
// directory. Every write is committed before the caller confirms it to a
// client. Safe to call from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace pttserver {

struct TPresence
{
    int iStatus = 0;
    std::string iText;
};

struct TRegistration
{
    std::string iClientText;
    std::string iPushId;
};

// One contact's missed events of a user; the count is 0 once read.
struct TMissedEvent
{
    std::int64_t iId = 0;
    std::string iContact;
    std::string iName;
    // Seconds since 1970, UTC.
    std::int64_t iTime = 0;
    std::int64_t iCount = 0;
};

// An entry of a user's recent list.
struct TRecentItem
{
    std::int64_t iId = 0;
    std::string iPeer;
    std::string iName;
    std::string iText;
    std::int64_t iTime = 0;
};

class TStore
{
public:
    // Creates the directory and the schema as needed; throws
    // std::runtime_error when the database cannot be opened.
    explicit TStore(const std::filesystem::path& aDirectory);
    ~TStore();
    TStore(const TStore&) = delete;
    TStore& operator=(const TStore&) = delete;

    void SetPresence(const std::string& aAddress, const TPresence& aPresence);
    std::optional<TPresence> Presence(const std::string& aAddress);
    void SetPreference(const std::string& aAddress, int aKind, const std::string& aFirst,
                       const std::string& aSecond);
    // First and second text of a kind, or nothing.
    std::optional<std::pair<std::string, std::string>> Preference(const std::string& aAddress,
                                                                  int aKind);
    void SetRegistration(const std::string& aAddress, const TRegistration& aRegistration);
    void RemoveRegistration(const std::string& aAddress);
    std::optional<TRegistration> Registration(const std::string& aAddress);

    // Another missed event from aEvent's contact: one more on its count.
    void AddMissedEvent(const std::string& aAddress, const TMissedEvent& aEvent);
    std::vector<TMissedEvent> MissedEvents(const std::string& aAddress);
    // Only the user's own events change.
    void MarkMissedEventRead(const std::string& aAddress, std::int64_t aId);
    void RemoveMissedEvent(const std::string& aAddress, std::int64_t aId);
    void AddRecentItem(const std::string& aAddress, const TRecentItem& aItem);
    // The newest first.
    std::vector<TRecentItem> RecentItems(const std::string& aAddress);
    // False when the user has no such item.
    bool RemoveRecentItem(const std::string& aAddress, std::int64_t aId);
    void SetRecentRead(const std::string& aAddress, std::int64_t aId);
    std::optional<std::int64_t> RecentRead(const std::string& aAddress);
    // A changed password's SCRAM verifier, which outranks the configuration's.
    void SetVerifier(const std::string& aAddress, const std::string& aVerifier);
    std::vector<std::pair<std::string, std::string>> Verifiers();

private:
    std::mutex iLock;
    sqlite3* iDb = nullptr;
};

} // namespace pttserver
