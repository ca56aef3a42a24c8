/*
 * Counts the threads each thread starts by standing in front of pthread_create, and keeps spare
 * blocks to free against that count.
 */
#include "threadblocks.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>

#include <thread>

namespace {

thread_local int tThreadsStarted = 0;

} // namespace

// Every thread of the test program starts here, whichever library starts it.
extern "C" int pthread_create(pthread_t* aThread, const pthread_attr_t* aAttributes,
                              void* (*aRun)(void*), void* aArgument)
{
    using TCreate = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    // RTLD_NEXT finds the next definition after this one; a plain lookup could return this
    // function and recurse.
    static const auto create = reinterpret_cast<TCreate>(dlsym(RTLD_NEXT, "pthread_create"));
    ++tThreadsStarted;
    return create(aThread, aAttributes, aRun, aArgument);
}

namespace vocasttest {

int ThreadsStarted()
{
    return tThreadsStarted;
}

TThreadBlocks::TThreadBlocks()
{
    // The join completes iSpare before the constructor returns.
    std::thread([this] {
        for (int i = 0; i < 20000; ++i)
            iSpare.push_back(std::make_unique<TInt>(i));
    }).join();
}

void TThreadBlocks::GiveBack()
{
    for (; iMarked < ThreadsStarted(); ++iMarked) {
        ASSERT_FALSE(iSpare.empty());
        iSpare.pop_back();
    }
}

} // namespace vocasttest
