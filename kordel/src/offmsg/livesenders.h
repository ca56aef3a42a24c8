// Answers of a worker thread can still wait in their receiver's queue when
// the worker is gone; their sender pointer is then dangling. Workers post
// through this guard, which lets an answer in only while its sender lives.
#pragma once

#include <mutex>
#include <vector>

#include "envoq/handler.h"

class TLiveSenders final : public MEnvelopeGuard
{
public:
    // The one guard of the process; never destroyed, since queues may hold
    // it until the process ends.
    static TLiveSenders& Instance();

    void AddL(const MEnvelopeHandler* aSender);
    void Remove(const MEnvelopeHandler* aSender) noexcept;
    TBool Admit(const TQelEnvelope& aEnvelope) noexcept override;

    // Posts with ownership of aPayload (deleted when the post fails).
    void PostL(MEnvelopeHandler& aReceiver, TInt aId, MEnvelopeHandler* aSender,
               CBase* aPayload);

private:
    TLiveSenders() = default;

    std::mutex iLock;
    std::vector<const MEnvelopeHandler*> iLive;
};
