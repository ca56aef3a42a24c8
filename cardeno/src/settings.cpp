/*
 * Builds the card settings from their defaults and overrides them with what the settings store
 * holds; without a readable store the defaults stand.
 */
#include "cardeno/settings.h"

#include <charconv>

#include "settingsstore.h"

namespace Cardeno {
namespace {

void ReadTimeout(const CSettingsStore& aStore, const char* aName, TInt& aValue)
{
    const std::optional<std::string> text = aStore.Get(aName);
    if (!text)
        return;
    TInt value = 0;
    // The whole text must be a positive number that fits: 5000 is taken, while 5000ms, 0 or a
    // number too large for TInt leaves aValue alone.
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (error == std::errc() && end == text->data() + text->size() && value > 0)
        aValue = value;
}

} // namespace

TCardSettings TCardSettings::LoadL()
{
    TCardSettings settings;
    const std::optional<CSettingsStore> store = CSettingsStore::Open();
    if (!store)
        return settings;
    if (std::optional<std::string> reader = store->Get("reader"))
        settings.iReader = std::move(*reader);
    ReadTimeout(*store, "keygen-timeout-ms", settings.iKeyGenTimeoutMs);
    ReadTimeout(*store, "dh-timeout-ms", settings.iDhTimeoutMs);
    ReadTimeout(*store, "aes-timeout-ms", settings.iAesTimeoutMs);
    return settings;
}

} // namespace Cardeno
