/*
 * Keeps timer records in a slot table and runs the thread that posts their expiries. A binary heap
 * of slot indexes has the earliest due time in front, and each slot's iHeapPos mirrors its place
 * there, so a cancel can remove an entry from the middle. Arming gives the slot a fresh stamp, the
 * posted expiry carries it, and TakeExpiry accepts it only while the slot still has it.
 * LeaveOtherTask, TakeExpiry, StopThread and Run take the lock themselves; the functions that
 * touch slots or the heap otherwise rely on the caller holding it.
 */
#include "horlocore.h"

#include <algorithm>
#include <memory>
#include <system_error>

namespace {
constexpr TUint32 KHorloComId = FourCC("HRLO");
} // namespace

// Null when the record belongs to no core or to another one. The pointer holds only until
// RegisterL grows the table, so look the slot up again after registering.
THorloCore::TSlot* THorloCore::SlotOf(TUserTimer& aTimer) noexcept
{
    if (aTimer.iCore.get() != this || aTimer.iSlot < 0)
        return nullptr;
    return &iSlots[std::size_t(aTimer.iSlot)];
}

void THorloCore::RegisterL(TUserTimer& aTimer, TTimerId aTimerId, MEnvelopeHandler* aHandler,
                           TInt aPeriod, TBool aKeepPeriod)
{
    TSlot* slot = SlotOf(aTimer);
    if (slot == nullptr) {
        std::size_t free = 0;
        // The first free slot is reused. An old expiry for the same index does no harm, as its
        // stamp cannot match a later arming.
        while (free < iSlots.size() && iSlots[free].iRecord != nullptr)
            ++free;
        if (free == iSlots.size()) {
            if (iSlots.size() == iSlots.capacity()) {
                // Both grow here, together or not at all: the heap always
                // has room for every slot, so arming never allocates.
                const std::size_t capacity = std::max<std::size_t>(8, 2 * iSlots.size());
                // Both copies are complete before either swap, so a failed allocation changes
                // nothing. Capacity asked for goes from 8 to 16 when eight slots are full. The
                // heap stores indexes, not pointers, and so survives the move.
                std::vector<TInt> heap;
                heap.reserve(capacity);
                heap.assign(iHeap.begin(), iHeap.end());
                std::vector<TSlot> slots;
                slots.reserve(capacity);
                slots.assign(iSlots.begin(), iSlots.end());
                iHeap.swap(heap);
                iSlots.swap(slots);
            }
            iSlots.emplace_back();
        }
        std::shared_ptr<THorloCore> self = shared_from_this();
        slot = &iSlots[free];
        *slot = TSlot{};
        slot->iRecord = &aTimer;
        slot->iPeriod = aPeriod;
        aTimer.iCore = std::move(self);
        aTimer.iSlot = TInt(free);
    } else if (!aKeepPeriod) {
        slot->iPeriod = aPeriod;
    }
    slot->iTimerId = aTimerId;
    slot->iHandler = aHandler;
}

void THorloCore::LeaveOtherTask(TUserTimer& aTimer) noexcept
{
    if (aTimer.iCore == nullptr || aTimer.iCore.get() == this)
        return;
    // Unregister clears the record's reference; this copy keeps the mutex alive until it is
    // unlocked.
    std::shared_ptr<THorloCore> other = aTimer.iCore;
    std::lock_guard lock(other->iLock);
    other->Unregister(aTimer);
}

void THorloCore::Unregister(TUserTimer& aTimer) noexcept
{
    if (TSlot* slot = SlotOf(aTimer)) {
        // Disarm comes first because it needs iRecord to set the record's handle back to -1.
        Disarm(*slot);
        slot->iRecord = nullptr;
    }
    aTimer.iCore.reset();
    aTimer.iSlot = -1;
}

void THorloCore::Arm(TSlot& aSlot, TInt aMilliseconds) noexcept
{
    // Takes the slot out of the heap before iDue changes, since the heap's order depends on it,
    // and keeps a slot from being entered twice.
    Disarm(aSlot);
    aSlot.iStamp = ++iLastStamp;
    aSlot.iRecord->iHandle.store(aSlot.iStamp, std::memory_order_release);
    if (aMilliseconds < 0)
        return; // armed, never expires
    aSlot.iDue = TClock::now() + std::chrono::milliseconds(aMilliseconds);
    const TInt index = TInt(&aSlot - iSlots.data());
    HeapPush(index);
    // The thread needs waking only for a new front entry. If it waits for a timer due in 500 ms,
    // one of 20 ms must shorten the wait, while one of 900 ms need not.
    if (aSlot.iHeapPos == 0)
        iWake.notify_one();
}

void THorloCore::Disarm(TSlot& aSlot) noexcept
{
    // An armed slot can be outside the heap: it never expires, or its expiry is posted but not yet
    // taken.
    if (aSlot.iHeapPos >= 0)
        HeapRemove(aSlot.iHeapPos);
    aSlot.iStamp = 0;
    if (aSlot.iRecord != nullptr)
        aSlot.iRecord->iHandle.store(-1, std::memory_order_release);
}

TBool THorloCore::TakeExpiry(TInt aSlot, TInt64 aStamp) noexcept
{
    std::lock_guard lock(iLock);
    if (aSlot < 0 || std::size_t(aSlot) >= iSlots.size())
        return false;
    TSlot& slot = iSlots[std::size_t(aSlot)];
    // If stamp 7 was posted and the timer was then armed again as 8, the queued expiry is refused
    // here.
    if (slot.iRecord == nullptr || slot.iStamp != aStamp)
        return false;
    // The record is idle before the expiry is processed, so its handler can arm it again at once.
    Disarm(slot);
    return true;
}

void THorloCore::StartThread()
{
    // The thread keeps the core alive while it runs.
    try {
        iThread = std::thread([self = shared_from_this()] { self->Run(); });
    } catch (const std::system_error&) {
        User::LeaveNoMemory(); // no resources for another thread
    }
}

void THorloCore::StopThread() noexcept
{
    {
        std::lock_guard lock(iLock);
        // Set under the lock, so the thread cannot test the flag, miss the change and then wait
        // without being notified.
        iStopping = true;
    }
    iWake.notify_all();
    // A thread cannot join itself. A second call after a join or detach finds nothing joinable and
    // does nothing more.
    if (iThread.joinable() && iThread.get_id() != std::this_thread::get_id())
        iThread.join();
    else if (iThread.joinable())
        iThread.detach(); // stopped from inside its own expiry: it ends by itself
}

void THorloCore::Run() noexcept
{
    std::unique_lock lock(iLock);
    while (!iStopping) {
        if (iHeap.empty()) {
            iWake.wait(lock);
            // Every wake-up starts over, because the stop flag or the front entry may have
            // changed, or the wake-up may be spurious.
            continue;
        }
        TSlot& first = iSlots[std::size_t(iHeap.front())];
        // A copy: the wait reads it unlocked, and the slot may change.
        const TClock::time_point due = first.iDue;
        if (due > TClock::now()) {
            iWake.wait_until(lock, due);
            continue;
        }
        // Only the heap entry goes. Stamp and handle stay, so the record counts as armed until the
        // expiry is taken or cancelled.
        HeapRemove(0);
        Fire(first);
    }
}

void THorloCore::Fire(TSlot& aSlot) noexcept
{
    const TInt index = TInt(&aSlot - iSlots.data());
    const TInt error = TrapHandler([&] {
        std::unique_ptr<CTimerExpiredInd> payload(
            new CTimerExpiredInd(aSlot.iTimerId, shared_from_this(), index, aSlot.iStamp));
        // Bound before the call: the order in which arguments are evaluated is not fixed, and
        // after release() the pointer is null.
        CTimerExpiredInd& guard = *payload;
        // The post owns the payload from here, also when it fails.
        aSlot.iHandler->PostGuardedL(
            TQelEnvelope(Horlo::ETimerExpiredInd, nullptr, aSlot.iHandler, 0, true, payload.release()),
            guard);
    });
    if (error != KErrNone) {
        // The expiry is lost: the record must not look armed for ever.
        if (std::size_t(index) < iSlots.size() && iSlots[std::size_t(index)].iRecord != nullptr)
            Disarm(iSlots[std::size_t(index)]);
        if (iUtility != nullptr)
            TrapHandler([&] { iUtility->ReportError(KHorloComId, error, Horlo::ETimerExpiredInd); });
    }
}

// Both arguments are heap positions, not slot indexes.
TBool THorloCore::Earlier(TInt aFirst, TInt aSecond) const noexcept
{
    return iSlots[std::size_t(iHeap[std::size_t(aFirst)])].iDue <
           iSlots[std::size_t(iHeap[std::size_t(aSecond)])].iDue;
}

void THorloCore::HeapSwap(TInt aFirst, TInt aSecond) noexcept
{
    std::swap(iHeap[std::size_t(aFirst)], iHeap[std::size_t(aSecond)]);
    // After each move iHeapPos must be written back, or a later Disarm would remove another
    // timer's entry.
    iSlots[std::size_t(iHeap[std::size_t(aFirst)])].iHeapPos = aFirst;
    iSlots[std::size_t(iHeap[std::size_t(aSecond)])].iHeapPos = aSecond;
}

void THorloCore::HeapSiftUp(TInt aPosition) noexcept
{
    while (aPosition > 0) {
        const TInt parent = (aPosition - 1) / 2;
        // Equal due times are not swapped, so timers due at the same moment have no promised
        // order.
        if (!Earlier(aPosition, parent))
            break;
        HeapSwap(aPosition, parent);
        aPosition = parent;
    }
}

void THorloCore::HeapSiftDown(TInt aPosition) noexcept
{
    const TInt count = TInt(iHeap.size());
    for (;;) {
        // The children of position 1 are 3 and 4; the earlier of the two moves up, which keeps the
        // parent ahead of both.
        const TInt left = 2 * aPosition + 1;
        const TInt right = left + 1;
        TInt smallest = aPosition;
        if (left < count && Earlier(left, smallest))
            smallest = left;
        if (right < count && Earlier(right, smallest))
            smallest = right;
        if (smallest == aPosition)
            return;
        HeapSwap(aPosition, smallest);
        aPosition = smallest;
    }
}

void THorloCore::HeapPush(TInt aSlot) noexcept
{
    // Capacity for every slot was reserved when the slot was made.
    iHeap.push_back(aSlot);
    iSlots[std::size_t(aSlot)].iHeapPos = TInt(iHeap.size()) - 1;
    HeapSiftUp(TInt(iHeap.size()) - 1);
}

void THorloCore::HeapRemove(TInt aPosition) noexcept
{
    const TInt last = TInt(iHeap.size()) - 1;
    iSlots[std::size_t(iHeap[std::size_t(aPosition)])].iHeapPos = -1;
    // The last entry fills the gap, unless it is the one being removed.
    if (aPosition != last) {
        iHeap[std::size_t(aPosition)] = iHeap[std::size_t(last)];
        iSlots[std::size_t(iHeap[std::size_t(aPosition)])].iHeapPos = aPosition;
    }
    iHeap.pop_back();
    if (aPosition < TInt(iHeap.size())) {
        // The moved entry may come from another branch and belong higher or lower. With due times
        // 10, 50, 20, 60, 70, 30, removing 60 puts 30 below 50, so it must rise. At most one of
        // the two calls moves anything.
        HeapSiftUp(aPosition);
        HeapSiftDown(aPosition);
    }
}
