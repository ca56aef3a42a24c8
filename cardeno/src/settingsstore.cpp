/*
 * Keeps settings as name and value pairs in memory and in a text file. Open finds the file through
 * Path, reads it whole and splits it into iValues, undoing the escapes; Get searches those pairs
 * without going back to the file. Set changes them and rewrites the whole file from them, through
 * a temporary file.
 */
#include "settingsstore.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace Cardeno {
namespace {

// Values keep newlines and backslashes escaped, one setting a line.
std::string Escape(const std::string& aText)
{
    // The backslash is escaped too, so that a value holding a backslash and an n is not read back
    // as a newline.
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
        // A backslash before a character other than n yields that character; a lone one at the end
        // is kept.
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
    // A variable set to an empty string counts as unset here, and the next place is tried.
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
    // Plain stdio: a lack of memory must reach the caller as such, not turn
    // into an unreadable file.
    std::FILE* file = std::fopen(store.iPath.c_str(), "rb");
    if (!file)
        return std::nullopt;
    std::string text;
    char buffer[4096];
    size_t got = 0;
    try {
        while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
            text.append(buffer, got);
    } catch (...) {
        std::fclose(file);
        throw;
    }
    // fread returns 0 both at the end and on an error; only ferror tells them apart. A partly read
    // file is not used.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed)
        return std::nullopt;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // The last line may lack its newline.
        if (end == std::string::npos)
            end = text.size();
        const std::string_view line(text.data() + start, end - start);
        start = end + 1;
        // The first equals sign splits the line, so a=b=c gives the name a and the value b=c.
        const size_t equals = line.find('=');
        if (line.empty() || line[0] == '#' || equals == std::string_view::npos)
            continue;
        store.iValues.emplace_back(std::string(line.substr(0, equals)),
                                   Unescape(std::string(line.substr(equals + 1))));
    }
    return store;
}

std::optional<std::string> CSettingsStore::Get(const std::string& aName) const
{
    // If a name occurs twice, the first one in the file wins.
    for (const auto& [name, value] : iValues)
        if (name == aName)
            return value;
    return std::nullopt;
}

bool CSettingsStore::Set(const std::string& aName, const std::string& aValue)
{
    bool found = false;
    // No early exit: duplicates of the name all get the new value.
    for (auto& [name, value] : iValues)
        if (name == aName) {
            value = aValue;
            found = true;
        }
    if (!found)
        iValues.emplace_back(aName, aValue);

    std::string text;
    for (const auto& [name, value] : iValues)
        text += name + '=' + Escape(value) + '\n';
    const std::string temporary = iPath + ".new";
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (!file)
        return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // fclose writes out buffered data and can fail itself, so it is checked too, and it runs even
    // after a short write.
    if (std::fclose(file) != 0 || !written) {
        std::remove(temporary.c_str());
        return false;
    }
    // The old file stays in place until the new one is complete; the temporary lies beside it, so
    // the rename stays within one directory.
    if (std::rename(temporary.c_str(), iPath.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace Cardeno
