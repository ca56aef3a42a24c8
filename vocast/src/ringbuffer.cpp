/*
 * A fixed-size ring of samples or bytes, with iLock held around each change. The read and write
 * positions are equal both when it is empty and when it is full, so iFree tells the two apart, and
 * iStored republishes the fill level after each change. Writing to a full ring drops the new
 * elements, never the old.
 */
#include "vocast/ringbuffer.h"

#include <algorithm>
#include <cstring>

template <typename T>
T CRingBufferBase<T>::Read()
{
    std::lock_guard lock(iLock);
    // An empty ring gives 0, which looks like a real element, so callers such as ReadSamples check
    // Count first.
    if (iFree == KRingBufferCapacity)
        return T(0);
    const T element = iStorage[iRead];
    iRead = iRead + 1 == KRingBufferCapacity ? 0 : iRead + 1;
    ++iFree;
    iStored.store(KRingBufferCapacity - iFree, std::memory_order_release);
    return element;
}

template <typename T>
TInt CRingBufferBase<T>::Read(T* aElements, TInt aCount)
{
    if (aElements == nullptr || aCount <= 0)
        return 0;
    std::lock_guard lock(iLock);
    const TInt count = std::min(aCount, KRingBufferCapacity - iFree);
    TInt remaining = count;
    while (remaining > 0) {
        // Split at the end of the storage: from three before the end, ten elements go as 3 and
        // then 7, leaving iRead at 7.
        const TInt run = std::min(remaining, KRingBufferCapacity - iRead);
        std::memcpy(aElements, iStorage + iRead, std::size_t(run) * sizeof(T));
        aElements += run;
        remaining -= run;
        iRead = (iRead + run) % KRingBufferCapacity;
    }
    iFree += count;
    iStored.store(KRingBufferCapacity - iFree, std::memory_order_release);
    return count;
}

template <typename T>
void CRingBufferBase<T>::WriteOne(T aElement)
{
    std::lock_guard lock(iLock);
    if (iFree == 0)
        return;
    iStorage[iWrite] = aElement;
    iWrite = iWrite + 1 == KRingBufferCapacity ? 0 : iWrite + 1;
    --iFree;
    iStored.store(KRingBufferCapacity - iFree, std::memory_order_release);
}

template <typename T>
void CRingBufferBase<T>::Write(const T* aElements, TInt aCount)
{
    if (aElements == nullptr || aCount <= 0)
        return;
    std::lock_guard lock(iLock);
    // With room for 5, the first 5 of 8 are stored and the rest dropped without notice.
    TInt remaining = std::min(aCount, iFree);
    iFree -= remaining;
    // At most two runs: up to the end of the storage, then from its start.
    while (remaining > 0) {
        const TInt run = std::min(remaining, KRingBufferCapacity - iWrite);
        std::memcpy(iStorage + iWrite, aElements, std::size_t(run) * sizeof(T));
        aElements += run;
        remaining -= run;
        iWrite = (iWrite + run) % KRingBufferCapacity;
    }
    iStored.store(KRingBufferCapacity - iFree, std::memory_order_release);
}

template <typename T>
void CRingBufferBase<T>::Clear()
{
    std::lock_guard lock(iLock);
    iRead = iWrite = 0;
    iFree = KRingBufferCapacity;
    iStored.store(0, std::memory_order_release);
    std::memset(iStorage, 0, sizeof(iStorage));
}

template <typename T>
TBool CRingBufferBase<T>::IsFullLocked()
{
    std::lock_guard lock(iLock);
    return iFree == 0;
}

// The bodies are visible only here, so another element type needs its own line or will not link.
template class CRingBufferBase<TInt16>;
template class CRingBufferBase<TUint8>;
