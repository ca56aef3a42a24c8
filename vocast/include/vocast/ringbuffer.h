// Fixed first-in-first-out rings of 80000 elements that one thread fills
// while another empties them. The storage lies inside the ring object, so
// nothing is allocated after construction; every operation but Count takes
// the ring's lock.
#pragma once

#include <atomic>
#include <mutex>

#include "tardel/base.h"

constexpr TInt KRingBufferCapacity = 80000;

template <typename T>
class CRingBufferBase : public CBase
{
public:
    // The oldest element, or 0 when the ring is empty.
    T Read();
    // Moves up to aCount of the oldest elements into aElements under one
    // lock; returns how many.
    TInt Read(T* aElements, TInt aCount);
    // Writes aCount elements in order; once the ring is full the rest of the
    // call is dropped.
    void Write(const T* aElements, TInt aCount);
    // Empties the ring and zeroes its storage.
    void Clear();
    // Elements stored, read without the lock: a decision on it holds only
    // for the ring's single consumer.
    TInt Count() const noexcept { return iStored.load(std::memory_order_acquire); }

protected:
    CRingBufferBase() noexcept = default;
    ~CRingBufferBase() override = default;

    void WriteOne(T aElement);
    TBool IsFullLocked();

private:
    std::recursive_mutex iLock;
    TInt iRead = 0;
    TInt iWrite = 0;
    TInt iFree = KRingBufferCapacity;
    std::atomic<TInt> iStored{0};
    T iStorage[KRingBufferCapacity] = {};
};

// 16-bit PCM samples.
class CRingBuffer16 final : public CRingBufferBase<TInt16>
{
public:
    using CRingBufferBase<TInt16>::Write;
    // A full ring drops the sample.
    void Write(TInt16 aSample) { WriteOne(aSample); }
    TBool IsFull() { return IsFullLocked(); }
};

// Bytes.
class CRingBuffer8 final : public CRingBufferBase<TUint8>
{
};

extern template class CRingBufferBase<TInt16>;
extern template class CRingBufferBase<TUint8>;
