// Construction of the applet client, the send helpers, chained transfers and
// the bookkeeping of the current service.
#include "cardeno/appletsync.h"

#include <algorithm>
#include <cstring>

#include "cardeno/errors.h"
#include "cardeno/services.h"
#include "exclusive.h"
#include "kvcommon/leave.h"
#include "kvcommon/timedata.h"

using namespace Cardeno;

namespace {

constexpr TUint8 KAppletClass = 0xA0;
constexpr TUint8 KAid[] = {0xF7, 0x03, 0x6D, 0xC7, 0xB7, 0x68, 0xF1, 0xB5};

} // namespace

TVersion::TVersion(int aMajor, int aMinor, int aBuild)
    : iMajor(TUint8(aMajor)), iMinor(TUint8(aMinor)), iBuild(TUint16(aBuild))
{
}

CZebAppletSync::CZebAppletSync(MPcsc& aPcsc, const TCardSettings& aSettings)
    : CCardBase(aPcsc), iSettings(aSettings)
{
}

CZebAppletSync* CZebAppletSync::NewL()
{
    return NewL(SystemPcsc(), TCardSettings::LoadL());
}

CZebAppletSync* CZebAppletSync::NewL(MPcsc& aPcsc, const TCardSettings& aSettings)
{
    auto* self = new CZebAppletSync(aPcsc, aSettings);
    try {
        // The object is complete by now, so when ConstructL leaves, the delete runs the full
        // destructor, which ends the transmit thread and gives up what was obtained so far.
        self->ConstructL();
    } catch (...) {
        delete self;
        throw;
    }
    return self;
}

CZebAppletSync::~CZebAppletSync()
{
    // Comes first, so that no new answer reaches the service while it is being taken down.
    StopCallbacks();
    CServiceBase* service = nullptr;
    {
        // An answer or a time-out being handled may end the service itself;
        // once neither runs, the service left is ours to delete, and with
        // the pointer cleared no other path can take it up.
        std::unique_lock lock(iServiceMutex);
        const std::thread::id self = std::this_thread::get_id();
        // Work running on the closing thread itself is left out of the wait, as it could not
        // finish until this destructor returns.
        iServiceIdle.wait(lock, [&] {
            return (!iCompleting || InTransmitThread()) &&
                   std::all_of(iTimeoutThreads.begin(), iTimeoutThreads.end(),
                               [&](std::thread::id aId) { return aId == self; });
        });
        service = iService;
        iService = nullptr;
    }
    // Deleted outside the lock, since DetachService locks the same mutex.
    delete service;
    WipeBytes(iReceive, sizeof iReceive);
}

void CZebAppletSync::ConstructL()
{
    // Room for the time-outs that can overlap in practice, so a timer thread
    // claiming one does not allocate.
    iTimeoutThreads.reserve(4);
    // The order matters: listing readers needs the context, and SelectAppletL sends through the
    // transmit thread that ConnectL starts.
    EstablishContextL();
    const std::string reader = GetReaderNameL(Pcsc(), Context(), iSettings.iReader);
    ConnectL(reader);
    SelectAppletL();
}

std::string CZebAppletSync::GetReaderNameL(MPcsc& aPcsc, TUint64 aContext,
                                           std::string_view aWanted)
{
    std::vector<std::string> readers;
    if (aPcsc.ListReadersL(aContext, readers) != 0)
        return std::string(aWanted);
    // Exact names are tried over the whole list first: wanting "Pyxolin 0" with "Pyxolin 01"
    // listed ahead of it must not take the longer name.
    for (const std::string& reader : readers)
        if (reader == aWanted)
            return reader;
    // Every name starts with the empty string, so an empty wish is kept from taking the first
    // reader.
    for (const std::string& reader : readers)
        if (!aWanted.empty() && reader.starts_with(aWanted))
            return reader;
    return {};
}

void CZebAppletSync::SelectAppletL()
{
    iBuild.Start(0x00, 0xA4, 0x04, 0x00);
    iBuild.Append(KAid, sizeof KAid);
    const TInt result = Send();
    if (result != 0)
        User::Leave(result);
    if (iReceiveLength < 2)
        User::Leave(KErrCardShortAnswer);
    const TInt status = StatusWord();
    if (status != KStatusOk && status != 0)
        User::Leave(status);
}

TExclusive CZebAppletSync::Exclusive(bool aRefuse)
{
    return TExclusive(iCommandMutex, aRefuse, iReceive);
}

TInt CZebAppletSync::Send()
{
    const TInt result = SendSync(iBuild.Ptr(), iBuild.Length(), iReceive, iReceiveLength);
    iBuild.Wipe();
    return result;
}

TInt CZebAppletSync::StatusWord() const
{
    // The last two bytes form the status, high byte first: 0x6A 0x82 gives 0x6A82. Callers check
    // beforehand that at least two bytes came.
    return (TInt(iReceive[iReceiveLength - 2]) << 8) | iReceive[iReceiveLength - 1];
}

TInt CZebAppletSync::StatusIn(TInt aMin, TInt aMax) const
{
    // The bounds count the two status bytes; the last test protects StatusWord when aMin is below
    // 2.
    if (iReceiveLength < aMin || iReceiveLength > aMax || iReceiveLength < 2)
        return KErrCardBadLength;
    return StatusWord();
}

TInt CZebAppletSync::Output(TInt aResult, unsigned char* aOutput, int& aOutputLength) const
{
    if (aResult != 0) {
        aOutputLength = 0;
        return aResult;
    }
    // aOutputLength carries the capacity in and the length out, so it is read before it is
    // cleared.
    const TInt capacity = aOutput ? std::max(aOutputLength, 0) : 0;
    aOutputLength = 0;
    if (iReceiveLength < 2 || iReceiveLength - 2 > 256)
        return KErrCardBadLength;
    const TInt data = iReceiveLength - 2;
    // Set before the capacity check, so a caller with too little room learns what is needed: a
    // 34-byte answer into 16 bytes gives KErrCardOverflow and length 32.
    aOutputLength = data;
    if (capacity < data)
        return KErrCardOverflow;
    if (data > 0)
        std::memcpy(aOutput, iReceive, size_t(data));
    return StatusWord();
}

TInt CZebAppletSync::Simple(TUint8 aIns, TUint8 aP1, TInt aMin, TInt aMax)
{
    iReceiveLength = 0;
    iBuild.Start(KAppletClass, aIns, aP1);
    const TInt result = Send();
    return result != 0 ? result : StatusIn(aMin, aMax);
}

TInt CZebAppletSync::SendData(TUint8 aIns, TUint8 aP1, const TUint8* aData, TInt aLength)
{
    iBuild.Start(KAppletClass, aIns, aP1);
    if (const TInt refused = iBuild.Append(aData, aLength); refused != 0) {
        iBuild.Wipe();
        return refused;
    }
    return Send();
}

TInt CZebAppletSync::SendPair(TUint8 aIns, TUint8 aP1, const TUint8* aFirst, TInt aFirstLength,
                              const TUint8* aSecond, TInt aSecondLength)
{
    if (aFirstLength < 0 || aSecondLength < 0)
        return KErrCardArgument;
    // Each length travels as one byte.
    if (aFirstLength > 255 || aSecondLength > 255)
        return KErrCardOverflow;
    iBuild.Start(KAppletClass, aIns, aP1);
    // The data is length, first, length, second: parts of 8 and 16 bytes make 26. Two parts that
    // pass the checks above may still be too long together; Append then refuses and nothing is
    // sent.
    TInt refused = iBuild.AppendByte(TUint8(aFirstLength));
    if (refused == 0)
        refused = iBuild.Append(aFirst, aFirstLength);
    if (refused == 0)
        refused = iBuild.AppendByte(TUint8(aSecondLength));
    if (refused == 0)
        refused = iBuild.Append(aSecond, aSecondLength);
    if (refused != 0) {
        iBuild.Wipe();
        return refused;
    }
    return Send();
}

int CZebAppletSync::TransmitChained(TUint8 aIns, TUint8 aP1, TInt aChunk, const TGather& aData,
                                    unsigned char* aOutput, int& aOutputLength)
{
    const TInt capacity = aOutput ? std::max(aOutputLength, 0) : 0;
    aOutputLength = 0;
    const TExclusive exclusive = Exclusive(false);
    if (exclusive.Refused())
        return KErrCardBusy;
    // All pieces are checked before the first command, so a bad one cannot leave the card in the
    // middle of a chain.
    TInt64 total = 0;
    for (TInt i = 0; i < aData.iCount; ++i) {
        if (aData.iLength[i] < 0 || (aData.iData[i] == nullptr && aData.iLength[i] > 0))
            return KErrCardArgument;
        total += aData.iLength[i];
    }
    // Walks the pieces as one sequence.
    TInt piece = 0;
    TInt inPiece = 0;
    // Copies the next aCount bytes into iBuild, passing over used-up and empty pieces. With
    // lengths 10, 0 and 5, take(12) copies 10 from the first and 2 from the third. aCount must not
    // exceed what is left, or the walk runs past the last piece.
    auto take = [&](TInt aCount) {
        while (aCount > 0) {
            while (inPiece == aData.iLength[piece]) {
                ++piece;
                inPiece = 0;
            }
            const TInt step = std::min(aCount, aData.iLength[piece] - inPiece);
            iBuild.Append(aData.iData[piece] + inPiece, step);
            inPiece += step;
            aCount -= step;
        }
    };

    TInt64 position = 0;
    bool first = true;
    auto sendOne = [&](TUint8 aP2, TInt aCount) -> TInt {
        iBuild.Start(KAppletClass, aIns, aP1, aP2);
        take(aCount);
        const TInt result = Send();
        if (result != 0)
            return result;
        if (iReceiveLength < 2)
            return KErrCardShortAnswer;
        const TInt status = StatusWord();
        return status == KStatusOk || status == 0 ? 0 : status;
    };
    do {
        const TInt64 rest = total - position;
        // P2 marks the place in the chain: 1 first, 2 middle, 3 last. 500 bytes in chunks of 200
        // go as 200 with 1, 200 with 2 and 100 with 3; data shorter than a chunk goes with 1
        // alone.
        const TUint8 p2 = first ? 1 : (rest <= aChunk ? 3 : 2);
        const TInt count = TInt(std::min<TInt64>(aChunk, rest));
        if (const TInt failed = sendOne(p2, count); failed != 0)
            return failed;
        position += count;
        first = false;
    } while (position < total);
    // One full chunk alone: the card learns of the end from an empty command.
    if (total == aChunk) {
        if (const TInt failed = sendOne(3, 0); failed != 0)
            return failed;
    }
    // Only the last command's answer is returned; sendOne has made sure it holds a status.
    const TInt data = iReceiveLength - 2;
    if (data > 256)
        return KErrCardBadLength;
    // Unlike Output, this leaves aOutputLength at 0 when the buffer is too small.
    if (capacity < data)
        return KErrCardOverflow;
    if (data > 0)
        std::memcpy(aOutput, iReceive, size_t(data));
    aOutputLength = data;
    return StatusWord();
}

bool CZebAppletSync::IsActive() const
{
    std::lock_guard lock(iServiceMutex);
    return iService != nullptr;
}

bool CZebAppletSync::TrySetService(CServiceBase* aService)
{
    std::lock_guard lock(iServiceMutex);
    if (iService != nullptr)
        return false;
    iService = aService;
    return true;
}

void CZebAppletSync::SendForService(CServiceBase& aService, const TApdu& aCommand,
                                    TInt aTimeoutMs)
{
    std::lock_guard lock(iServiceMutex);
    if (iService != &aService)
        return;
    // Under the lock, so an answer cannot be handled before it is expected,
    // and a time-out cannot be claimed before the command is on its way.
    aService.Arm(aTimeoutMs);
    // A refused command yields 0, which no job number equals, as they count from 1; the armed
    // time-out then ends the wait.
    aService.iAwaitedJob = SendAsync(aCommand.Ptr(), aCommand.Length());
}

bool CZebAppletSync::ClaimTimeout(CServiceBase& aService)
{
    std::lock_guard lock(iServiceMutex);
    if (iService != &aService || iCompleting)
        return false;
    // From here a late answer matches no awaited job and is dropped.
    aService.iAwaitedJob = 0;
    // The destructor waits until TimeoutHandled, called on this same thread, removes the entry.
    iTimeoutThreads.push_back(std::this_thread::get_id());
    return true;
}

void CZebAppletSync::TimeoutHandled()
{
    // Notified under the lock: a close waiting for this may delete the
    // client, condition variable included, as soon as the lock is free.
    std::lock_guard lock(iServiceMutex);
    const auto mine = std::find(iTimeoutThreads.begin(), iTimeoutThreads.end(),
                                std::this_thread::get_id());
    if (mine != iTimeoutThreads.end())
        iTimeoutThreads.erase(mine);
    iServiceIdle.notify_all();
}

void CZebAppletSync::DetachService(CServiceBase& aService)
{
    std::unique_lock lock(iServiceMutex);
    if (iService == &aService)
        iService = nullptr;
    // Waits out an answer still being delivered, so the caller can then destroy the service. The
    // transmit thread is excepted, as it would be waiting for itself.
    if (!InTransmitThread())
        iServiceIdle.wait(lock, [&] { return !iCompleting; });
}

void CZebAppletSync::TransmitCompleted(TUint64 aJob, TInt aResult, const TUint8* aAnswer,
                                       TInt aLength)
{
    CServiceBase* service = nullptr;
    {
        std::lock_guard lock(iServiceMutex);
        service = iService;
        // Late answers of a service that timed out, or of none, are dropped.
        if (service == nullptr || service->iAwaitedJob != aJob)
            return;
        // Cleared and flagged in one locked step, so that ClaimTimeout sees either a waiting
        // service or an answer that has won.
        service->iAwaitedJob = 0;
        iCompleting = true;
    }
    // Copied before the callback, since the callback may delete this object; afterwards only the
    // link can tell whether members may still be touched.
    const std::shared_ptr<TLink> link = Link();
    service->TransmitCompleted(aResult, aAnswer, aLength);
    // An observer may have closed this client from its callback.
    if (Closed(*link))
        return;
    // Under the lock, as in TimeoutHandled.
    std::lock_guard lock(iServiceMutex);
    iCompleting = false;
    iServiceIdle.notify_all();
}
