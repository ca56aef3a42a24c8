/*
 * Listens for card events and reports them to the manager as card state envelopes. ConstructL asks
 * the crypto host for the event source, registers it and adds this object as listener; from then
 * on the source calls CardEventL. The destructor undoes this in reverse order.
 */
#include "kordel/sdsignaler.h"

#include <memory>

#include "envoq/handler.h"
#include "kordel/envelopeids.h"
#include "kordel/internalmessages.h"
#include "kvcommon/cryptohost.h"
#include "kvcommon/cryptoobject.h"
#include "kvcommon/leave.h"

namespace {

constexpr TInt32 KCardEventSourceId = 108;
constexpr TInt32 KCardEventSourceType = 133;

} // namespace

CSDInOutSignaler* CSDInOutSignaler::NewL(MCryptoHost* aFramework, MEnvelopeHandler& aManager)
{
    std::unique_ptr<CSDInOutSignaler> self(new CSDInOutSignaler(aManager));
    self->ConstructL(aFramework);
    return self.release();
}

void CSDInOutSignaler::ConstructL(MCryptoHost* aFramework)
{
    // Without a crypto host the signaler is still valid, but it has no source and reports nothing.
    if (aFramework == nullptr)
        return;
    CBaseCryptoObject* source = aFramework->CreateObjectL(KCardEventSourceId, KCardEventSourceType);
    // The host hands out a registered object itself: its first holder
    // releases it, so a second holder must not.
    if (source == nullptr || source->IsRegistered())
        return;
    // Stored before Register is tried, so that the destructor releases the object if the next step
    // leaves.
    iSource = source;
    if (iSource->Register() == KErrNoMemory)
        User::LeaveNoMemory();
    if (auto* events = dynamic_cast<MCardEvents*>(iSource))
        events->AddListenerL(this);
}

CSDInOutSignaler::~CSDInOutSignaler()
{
    if (iSource == nullptr)
        return;
    // The listener has to go before the reference does, as the source may live on and would call a
    // destroyed object. TrapLeave keeps a leave from escaping the destructor, which would end the
    // program.
    if (auto* events = dynamic_cast<MCardEvents*>(iSource))
        TrapLeave([&] { events->RemoveListenerL(this); });
    iSource->Release();
}

// Maps the event number to a state: 0 gives 1, both 1 and 3 give 2, and anything else, such as 2,
// gives 0. The manager is sender and receiver of the envelope.
void CSDInOutSignaler::CardEventL(TInt aEvent)
{
    TUint32 state = 0;
    if (aEvent == 0)
        state = 1;
    else if (aEvent == 1 || aEvent == 3)
        state = 2;
    iManager.PostMsgL(EPttCardStateInd, &iManager, 0, true, CPttCardStateInd::NewL(state));
}
