// The seam behind the SIP stack: each operation reaches the server peer as a
// request holding copies of every argument, and the peer answers, now or
// later and from any thread, through the stack's poster. Tests plug in a
// scripted peer; a peer that speaks to a server process fits the same seam.
#pragma once

#include <vector>

#include "envoq/handler.h"
#include "quellin/sipoperation.h"
#include "quellin/sipvalue.h"
#include "tardel/base.h"

// A call of the stack, with its arguments after the handler in call order;
// a record argument is spread into its fields, in declared order.
struct TSipRequest
{
    TSipOperation iOperation;
    MEnvelopeHandler* iHandler;
    // The time-out argument, -1 when the operation takes none.
    TInt iTimeout;
    std::vector<TSipValue> iArgs;

    TInt64 Number(std::size_t aIndex) const { return std::get<TInt64>(iArgs.at(aIndex)); }
    const std::u16string& Text(std::size_t aIndex) const
    {
        return std::get<std::u16string>(iArgs.at(aIndex));
    }
    const std::string& Bytes(std::size_t aIndex) const
    {
        return std::get<std::string>(iArgs.at(aIndex));
    }
};

// What the stack offers its peer. Posts come from the stack's handler 'SS00'
// and may be made from any thread while the stack lives.
class MSipStackPoster
{
public:
    // Posts envelope aId (owned payload, may be null) to aReceiver: the
    // answer to a request goes to its iHandler.
    virtual void PostAnswerL(MEnvelopeHandler* aReceiver, TInt aId, TInt aParam,
                             CBase* aPayload) = 0;
    // Posts an unasked indication to the handler the stack was started with.
    virtual void PostIndicationL(TInt aId, TInt aParam, CBase* aPayload) = 0;

protected:
    ~MSipStackPoster() = default;
};

class MSipServerPeer
{
public:
    // The stack started; aPoster stays valid until OnStackDeleted.
    virtual void OnStackStarted(MSipStackPoster& aPoster) = 0;
    // Called in the caller's thread before the operation returns. A leave
    // goes on to the caller.
    virtual void HandleRequestL(const TSipRequest& aRequest, MSipStackPoster& aPoster) = 0;
    // The stack is going; post nothing more.
    virtual void OnStackDeleted() noexcept = 0;

protected:
    ~MSipServerPeer() = default;
};

// The peer behind stacks started from now on (null: none, and the stack
// reports that it could not start). The peer must outlive those stacks.
void SipSetServerPeer(MSipServerPeer* aPeer) noexcept;
