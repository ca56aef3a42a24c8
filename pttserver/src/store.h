// What the server keeps across restarts, in SQLite under the data
// directory. Every write is committed before the caller confirms it to a
// client. Safe to call from any thread.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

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

private:
    std::mutex iLock;
    sqlite3* iDb = nullptr;
};

} // namespace pttserver
