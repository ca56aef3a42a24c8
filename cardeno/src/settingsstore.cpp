#include "settingsstore.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace Cardeno {
namespace {

// Values keep newlines and backslashes escaped, one setting a line.
std::string Escape(const std::string& aText)
{
    std::string out;
    for (char c : aText) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

std::string Unescape(const std::string& aText)
{
    std::string out;
    for (size_t i = 0; i < aText.size(); ++i) {
        if (aText[i] == '\\' && i + 1 < aText.size()) {
            ++i;
            out += aText[i] == 'n' ? '\n' : aText[i];
        } else {
            out += aText[i];
        }
    }
    return out;
}

} // namespace

std::string CSettingsStore::Path()
{
    if (const char* path = std::getenv("CARDENO_SETTINGS"); path && *path)
        return path;
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config)
        return std::string(config) + "/cardeno/settings";
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::string(home) + "/.config/cardeno/settings";
    return {};
}

std::optional<CSettingsStore> CSettingsStore::Open()
{
    CSettingsStore store(Path());
    if (store.iPath.empty())
        return std::nullopt;
    std::ifstream file(store.iPath);
    if (!file)
        return std::nullopt;
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        const size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        store.iValues.emplace_back(line.substr(0, equals), Unescape(line.substr(equals + 1)));
    }
    if (file.bad())
        return std::nullopt;
    return store;
}

std::optional<std::string> CSettingsStore::Get(const std::string& aName) const
{
    for (const auto& [name, value] : iValues)
        if (name == aName)
            return value;
    return std::nullopt;
}

bool CSettingsStore::Set(const std::string& aName, const std::string& aValue)
{
    bool found = false;
    for (auto& [name, value] : iValues)
        if (name == aName) {
            value = aValue;
            found = true;
        }
    if (!found)
        iValues.emplace_back(aName, aValue);

    std::ostringstream text;
    for (const auto& [name, value] : iValues)
        text << name << '=' << Escape(value) << '\n';
    const std::string temporary = iPath + ".new";
    {
        std::ofstream file(temporary, std::ios::trunc);
        if (!(file << text.str()) || !file.flush()) {
            std::remove(temporary.c_str());
            return false;
        }
    }
    if (std::rename(temporary.c_str(), iPath.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace Cardeno
