/*
 * Plays PC/SC inside the test process: the connection calls return the results set for them or
 * succeed and count what is open, and Transmit gets its answer from a script or else from the
 * applet. One mutex guards the state shared with the library's threads, and one condition variable
 * wakes those waiting on it. To catch a transmit midway, a test calls Hold, lets another thread
 * transmit, calls WaitHeld and later Release.
 */
#include "fakepcsc.h"

#include <chrono>
#include <cstring>

#include "cardeno/errors.h"

namespace cardsim {
namespace {

constexpr TInt KUnknownReader = TInt(0x80100009u);

} // namespace

CFakePcsc::CFakePcsc() = default;

CFakePcsc::~CFakePcsc()
{
    std::unique_lock lock(iMutex);
    // The hold has to end first, or held transmits would never finish and the wait below would not
    // return.
    iHeld = false;
    iChanged.notify_all();
    iChanged.wait(lock, [&] { return iRunning == 0; });
}

TInt CFakePcsc::EstablishContext(TUint64& aContext)
{
    std::lock_guard lock(iMutex);
    // A set failure returns before the count moves, so a failed call leaves nothing to release.
    if (iContextResult != 0)
        return iContextResult;
    ++iOpenContexts;
    aContext = 0x1000;
    return 0;
}

TInt CFakePcsc::ListReadersL(TUint64, std::vector<std::string>& aReaders)
{
    std::lock_guard lock(iMutex);
    if (iListResult != 0)
        return iListResult;
    aReaders = iReaders;
    return 0;
}

TInt CFakePcsc::Connect(TUint64, const std::string& aReader, TUint64& aCard, TUint32& aProtocol)
{
    std::lock_guard lock(iMutex);
    if (iConnectResult != 0)
        return iConnectResult;
    bool known = false;
    for (const std::string& reader : iReaders)
        known = known || reader == aReader;
    if (!known)
        return KUnknownReader;
    ++iOpenCards;
    aCard = 0x2000;
    aProtocol = 2;
    return 0;
}

TInt CFakePcsc::Transmit(TUint64, TUint32, const TUint8* aSend, TUint32 aSendLength,
                         TUint8* aReceive, TUint32& aReceiveLength)
{
    const TBytes command(aSend, aSend + aSendLength);
    TScript script;
    {
        std::unique_lock lock(iMutex);
        // Counted until the answer is written, so the destructor waits for a thread that still
        // uses this object.
        ++iRunning;
        iLog.push_back(command);
        ++iWaiting;
        iChanged.notify_all();
        // Waiting gives up the lock, which lets Release in. When nothing is held the lock is kept
        // from the increment to the decrement, so WaitHeld does not take a passing transmit for a
        // held one.
        iChanged.wait(lock, [&] { return !iHeld; });
        --iWaiting;
        // Copied under the lock and called without it, so a script may itself call Log or
        // SetScript without a deadlock.
        script = iScript;
    }
    std::optional<TBytes> answer;
    if (script)
        answer = script(command);
    if (!answer)
        answer = iApplet.Process(command);
    // The length is the buffer size on the way in and the answer size on the way out. An answer of
    // 10 bytes for a buffer of 8 copies nothing and sets it to 0.
    const TUint32 capacity = aReceiveLength;
    TInt result = 0;
    if (answer->size() > capacity) {
        aReceiveLength = 0;
        result = Cardeno::KPcscInsufficientBuffer;
    } else {
        if (!answer->empty())
            std::memcpy(aReceive, answer->data(), answer->size());
        aReceiveLength = TUint32(answer->size());
    }
    std::lock_guard lock(iMutex);
    --iRunning;
    iChanged.notify_all();
    return result;
}

TInt CFakePcsc::Cancel(TUint64)
{
    std::lock_guard lock(iMutex);
    // Only counted: a held transmit goes on waiting until Release.
    ++iCancels;
    return 0;
}

void CFakePcsc::Disconnect(TUint64)
{
    std::lock_guard lock(iMutex);
    --iOpenCards;
}

void CFakePcsc::ReleaseContext(TUint64)
{
    std::lock_guard lock(iMutex);
    --iOpenContexts;
}

void CFakePcsc::SetScript(TScript aScript)
{
    std::lock_guard lock(iMutex);
    iScript = std::move(aScript);
}

void CFakePcsc::Hold()
{
    std::lock_guard lock(iMutex);
    iHeld = true;
}

void CFakePcsc::Release()
{
    std::lock_guard lock(iMutex);
    iHeld = false;
    iChanged.notify_all();
}

bool CFakePcsc::WaitHeld(int aMilliseconds)
{
    std::unique_lock lock(iMutex);
    return iChanged.wait_for(lock, std::chrono::milliseconds(aMilliseconds),
                             [&] { return iWaiting > 0; });
}

int CFakePcsc::OpenCards()
{
    std::lock_guard lock(iMutex);
    return iOpenCards;
}

std::vector<TBytes> CFakePcsc::Log()
{
    std::lock_guard lock(iMutex);
    return iLog;
}

void CFakePcsc::ClearLog()
{
    std::lock_guard lock(iMutex);
    iLog.clear();
}

} // namespace cardsim
