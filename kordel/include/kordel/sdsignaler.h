// The smart-card event signaller: listens to the card-event source, the
// crypto-framework object (108, 133), and turns each card event into a
// card-state report to the manager (2123).
#pragma once

#include "kordel/cardevents.h"

class CBaseCryptoObject;
class MCryptoHost;
class MEnvelopeHandler;

class CSDInOutSignaler final : public CSecuritySDCardEvent
{
public:
    // Without a framework or a source the signaller listens to nothing.
    static CSDInOutSignaler* NewL(MCryptoHost* aFramework, MEnvelopeHandler& aManager);
    // Stops listening, then gives the source back.
    ~CSDInOutSignaler() override;
    void Release() override { delete this; }

    // Event 0 gives state 1, events 1 and 3 state 2, any other state 0.
    void OnCardEvent(TInt aEvent) override;

    CBaseCryptoObject* Source() const noexcept { return iSource; }

private:
    explicit CSDInOutSignaler(MEnvelopeHandler& aManager) noexcept : iManager(aManager) {}
    void ConstructL(MCryptoHost* aFramework);

    CBaseCryptoObject* iSource = nullptr;
    MEnvelopeHandler& iManager;
};
