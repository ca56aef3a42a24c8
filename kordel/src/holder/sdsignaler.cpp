#include "kordel/sdsignaler.h"

#include <memory>

#include "envoq/handler.h"
#include "kordel/envelopeids.h"
#include "kordel/internalmessages.h"
#include "kvcommon/cryptohost.h"
#include "kvcommon/cryptoobject.h"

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
    if (aFramework == nullptr)
        return;
    iSource = aFramework->CreateObjectL(KCardEventSourceId, KCardEventSourceType);
    if (iSource == nullptr)
        return;
    iSource->Register();
    if (auto* source = dynamic_cast<MCardEventSource*>(iSource))
        source->AddListener(this);
}

CSDInOutSignaler::~CSDInOutSignaler()
{
    if (iSource == nullptr)
        return;
    if (auto* source = dynamic_cast<MCardEventSource*>(iSource))
        source->RemoveListener(this);
    iSource->Release();
}

void CSDInOutSignaler::OnCardEvent(TInt aEvent)
{
    TUint32 state = 0;
    if (aEvent == 0)
        state = 1;
    else if (aEvent == 1 || aEvent == 3)
        state = 2;
    iManager.PostMsgL(EPttCardStateInd, &iManager, 0, true, CPttCardStateInd::NewL(state));
}
