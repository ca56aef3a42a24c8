// The PC/SC calls the token library makes, behind one interface so that the
// command layer can also run against an in-process card.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "kvcommon/types.h"

namespace Cardeno {

// Results are PC/SC codes as 32-bit values: 0 for success, the error codes
// (0x801000xx) negative.
class MPcsc
{
public:
    virtual TInt EstablishContext(TUint64& aContext) = 0;
    // Fills aReaders with the names of every reader. May leave on memory.
    virtual TInt ListReadersL(TUint64 aContext, std::vector<std::string>& aReaders) = 0;
    // Shared access, T=0 or T=1; aProtocol receives the active protocol.
    virtual TInt Connect(TUint64 aContext, const std::string& aReader, TUint64& aCard,
                         TUint32& aProtocol) = 0;
    // On entry aReceiveLength is the capacity of aReceive; on success the
    // answer's length.
    virtual TInt Transmit(TUint64 aCard, TUint32 aProtocol, const TUint8* aSend,
                          TUint32 aSendLength, TUint8* aReceive, TUint32& aReceiveLength) = 0;
    virtual TInt Cancel(TUint64 aContext) = 0;
    // Disconnects with the eject disposition.
    virtual void Disconnect(TUint64 aCard) = 0;
    virtual void ReleaseContext(TUint64 aContext) = 0;

protected:
    ~MPcsc() = default;
};

// The system's PC/SC (pcsc-lite).
MPcsc& SystemPcsc();

// pcsc-lite's client keeps the reader states it reads from the daemon in one
// buffer that all its contexts share, each writing it under its own
// context's lock, so calls on two contexts at once race there. Every call
// of this library into pcsc-lite holds this lock, and none waits inside
// pcsc-lite while holding it; other code of the process that calls
// pcsc-lite must do the same.
std::mutex& PcscLock() noexcept;

} // namespace Cardeno
