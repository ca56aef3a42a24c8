// The smart-card event source over the token library's card watch: the
// watch runs while someone listens, and each card inserted or removed in a
// reader is told to every listener.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "cardeno/cardwatch.h"
#include "cryptoapi/cardevents.h"

class CCardEvents final : public MCardEvents, private Cardeno::MCardWatchObserver
{
public:
    static CBaseCryptoObject* NewL(MCryptoHost* aHost);
    ~CCardEvents() override;
    void Release() override;

    TInt AddListenerL(CSecuritySDCardEvent* aListener) override;
    // Once this returns the listener is called no more. A listener must not
    // remove itself from inside its call.
    TInt RemoveListenerL(CSecuritySDCardEvent* aListener) override;

private:
    explicit CCardEvents(MCryptoHost* aHost) noexcept : MCardEvents(aHost) {}
    void CardPresenceChanged(const std::string& aReader, bool aPresent) override;

    std::mutex iLock;
    std::vector<CSecuritySDCardEvent*> iListeners;
    std::unique_ptr<Cardeno::CCardWatch> iWatch;
};
