// Allocation-failure runs of objects that start threads. A new thread frees
// its start-up block itself, so the harness, which counts blocks per thread,
// would take each thread started for a block that its starter leaked.
#pragma once

#include <memory>
#include <vector>

#include "kvcommon/types.h"

namespace vocasttest {

// Threads the calling thread has started so far.
int ThreadsStarted();

// Blocks made on another thread, to be freed on the calling thread: one for
// each thread started since Mark, so that the count comes out even.
class TThreadBlocks
{
public:
    TThreadBlocks();
    void Mark() { iMarked = ThreadsStarted(); }
    void GiveBack();

private:
    std::vector<std::unique_ptr<TInt>> iSpare;
    int iMarked = 0;
};

} // namespace vocasttest
