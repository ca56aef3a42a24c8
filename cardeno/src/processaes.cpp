// Streaming AES on the card: blocks of two streams go out in exchanges of at
// most 15 blocks, shared in proportion to what each stream has queued.
#include <cstring>

#include "blockqueue.h"
#include "cardeno/appletsync.h"
#include "cardeno/errors.h"
#include "cardeno/services.h"
#include "kvcommon/leave.h"

using Cardeno::CBlockQueue;

namespace {

constexpr TInt KQueueLimit = 1000000;

} // namespace

CProcessAes::CProcessAes(CZebAppletSync& aOwner, TInt aTimeoutMs)
    : CServiceBase(aOwner, nullptr), iTimeoutMs(aTimeoutMs)
{
}

CProcessAes* CProcessAes::NewL(CZebAppletSync& aOwner, const TUint8* aParameter, TInt aLength,
                               TInt aTimeoutMs)
{
    auto* self = new CProcessAes(aOwner, aTimeoutMs);
    try {
        self->ConstructL(aParameter, aLength);
    } catch (...) {
        delete self;
        throw;
    }
    return self;
}

void CProcessAes::ConstructL(const TUint8* aParameter, TInt aLength)
{
    if (aLength != 2 || aParameter == nullptr)
        User::Leave(Cardeno::KErrCardArgument);
    StartTimerL();
    iCommand.Start(0xA0, 0x72, 0);
    iFirst = std::make_unique<CBlockQueue>();
    iSecond = std::make_unique<CBlockQueue>();
    iFirst->SetLimit(KQueueLimit);
    iSecond->SetLimit(KQueueLimit);
    iParameter[0] = aParameter[0];
    iParameter[1] = aParameter[1];
}

CProcessAes::~CProcessAes()
{
    Detach();
    StopTimer();
}

void CProcessAes::WriteDataL(const unsigned char* aFirst, unsigned int aFirstLength,
                             const unsigned char* aSecond, unsigned int aSecondLength)
{
    if ((aFirst == nullptr && aFirstLength > 0) || (aSecond == nullptr && aSecondLength > 0))
        User::Leave(Cardeno::KErrCardArgument);
    bool queued = false;
    {
        std::lock_guard lock(iLock);
        queued = iFirst->Write(aFirst, aFirstLength) && iSecond->Write(aSecond, aSecondLength);
    }
    if (!queued)
        User::Leave(Cardeno::KErrCardOverflow);
    StartNextRound();
}

int CProcessAes::AesCost()
{
    std::lock_guard lock(iLock);
    return iCostCount == 0 ? 0 : int(iCostSum / iCostCount);
}

void CProcessAes::StartNextRound()
{
    {
        std::lock_guard lock(iLock);
        if (iBusy)
            return;
        const TInt64 a = TInt64(iFirst->Bytes() / KBlockSize);
        const TInt64 b = TInt64(iSecond->Bytes() / KBlockSize);
        const TInt64 total = a + b;
        if (total == 0)
            return;
        iBusy = true;
        const TInt64 d = std::min<TInt64>(total, KMaxBlocksPerExchange);
        // The stream with more blocks gets the share rounded up, the first
        // one on a tie.
        TInt n1 = 0;
        TInt n2 = 0;
        if (a >= b) {
            n1 = TInt((d * a + total - 1) / total);
            n2 = TInt(d - n1);
        } else {
            n2 = TInt((d * b + total - 1) / total);
            n1 = TInt(d - n2);
        }
        iCommand.Start(0xA0, 0x72, 0);
        iCommand.Append(iParameter, 2);
        TUint8 block[KBlockSize];
        iCommand.AppendByte(TUint8(n1 * KBlockSize));
        for (TInt i = 0; i < n1 && iFirst->Take(block); ++i)
            iCommand.Append(block, KBlockSize);
        iCommand.AppendByte(TUint8(n2 * KBlockSize));
        for (TInt i = 0; i < n2 && iSecond->Take(block); ++i)
            iCommand.Append(block, KBlockSize);
        iSentAt = std::chrono::steady_clock::now();
    }
    Send(iTimeoutMs);
}

void CProcessAes::TransmitCompleted(int aStatus, const unsigned char* aAnswer, int aLength)
{
    Disarm();
    {
        std::lock_guard lock(iLock);
        const auto elapsed = std::chrono::steady_clock::now() - iSentAt;
        iCostSum += TUint32(
            std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
        ++iCostCount;
        iBusy = false;
    }
    TInt status = aStatus;
    TInt m1 = 0;
    TInt m2 = 0;
    if (status == 0) {
        if (aAnswer == nullptr || aLength < 2) {
            status = Cardeno::KErrCardShortAnswer;
        } else if (status = (TInt(aAnswer[aLength - 2]) << 8) | aAnswer[aLength - 1];
                   status == Cardeno::KStatusOk || status == 0) {
            // m1, m1 bytes, m2, m2 bytes, then the status word: both counts
            // must lie within the answer.
            const TInt body = aLength - 2;
            m1 = body >= 1 ? aAnswer[0] : -1;
            m2 = m1 >= 0 && body >= 2 + m1 ? aAnswer[1 + m1] : -1;
            status = m1 < 0 || m2 < 0 || 2 + m1 + m2 > body ? Cardeno::KErrCardBadLength : 0;
        }
    }
    MProcessAesObServer* observer = iAesObserver.load();
    // The next exchange goes first; the answer stays valid until this
    // returns, and the observer may then even destroy the service.
    StartNextRound();
    if (!observer)
        return;
    if (status == 0)
        observer->AesDataProcessed(0, aAnswer + 1, m1, aAnswer + 2 + m1, m2);
    else
        observer->AesDataProcessed(status, nullptr, 0, nullptr, 0);
}

void CProcessAes::TimedOut()
{
    if (!ClaimTimeout())
        return;
    {
        std::lock_guard lock(iLock);
        iBusy = false;
    }
    MProcessAesObServer* observer = iAesObserver.load();
    // The observer may delete this service, so only the copies are used from
    // here. The blocks of the lost exchange are not sent again; the next
    // write starts a new one.
    CZebAppletSync& owner = iOwner;
    owner.ReportTimeout([observer] {
        if (observer)
            observer->AesDataProcessed(Cardeno::KErrCardTimedOut, nullptr, 0, nullptr, 0);
    });
}
