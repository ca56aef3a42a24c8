// The library's settings: a small text file of "name=value" lines. Its
// place is $CARDENO_SETTINGS, else $XDG_CONFIG_HOME/cardeno/settings, else
// ~/.config/cardeno/settings.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Cardeno {

class CSettingsStore
{
public:
    // The store's file, or empty when no place can be named.
    static std::string Path();
    // Reads the store; nothing when its file cannot be read.
    static std::optional<CSettingsStore> Open();

    // The value of aName, or nothing when it is not set.
    std::optional<std::string> Get(const std::string& aName) const;
    // Sets aName and writes the file (to a new file that then replaces the
    // old one); false when the file cannot be written.
    bool Set(const std::string& aName, const std::string& aValue);

private:
    explicit CSettingsStore(std::string aPath) : iPath(std::move(aPath)) {}

    std::string iPath;
    std::vector<std::pair<std::string, std::string>> iValues;
};

} // namespace Cardeno
