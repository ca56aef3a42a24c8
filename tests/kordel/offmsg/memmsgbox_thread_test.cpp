// The client reads the box from its own thread while the manager's thread
// fills, moves and resets it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "boxfixture.h"
#include "envoq/utility.h"

using namespace boxtest;

namespace {

// The client thread loops over the reading calls until told to stop, while this thread runs 200
// rounds of changes. The interleaving differs from run to run, so the client checks only what
// holds at any moment.
TEST(MemMsgBoxThreads, ClientReadsWhileTheManagerChangesTheBox)
{
    CQelUtility utility;
    utility.BaseConstructL();
    std::unique_ptr<CMemMsgBox> box(CMemMsgBox::NewL(&utility));
    box->Reset(TPtrC16(u"me@x"));
    std::atomic<bool> done{false};
    std::atomic<long> reads{0};

    std::thread client([&] {
        IMomOffMsgBox& face = box->MomOffMsgBox();
        while (!done.load()) {
            // With an empty box the index below is -1, which has to yield no copy just as a
            // vanished message does.
            const TInt count = face.GetReceivedMsgCount();
            // A copy may be gone by the time it is asked for: none then.
            if (IMOMOffMsg* copy = face.GetReceivedMsgAt(count - 1)) {
                EXPECT_NE(copy->GetId(), 0u);
                DestroyOffMsg(copy);
            }
            if (IMOMOffMsg* copy = face.GetUnsentMsgAt(0))
                DestroyOffMsg(copy);
            // A round adds the received ids 1 to 5 and ends in a reset, so five is the upper
            // bound.
            EXPECT_LE(face.GetIncomingCount(), 5u);
            EXPECT_LE(face.GetUnreadCount(), 5u);
            box->IsOwnAddress(TPtrC16(u"me@x"));
            delete box->GetDeletedMsgL(1);
            ++reads;
        }
    });

    for (TUint32 round = 0; round < 200; ++round) {
        for (TUint32 id = 1; id <= 5; ++id)
            AddReceivedL(*box, id, 1, "", 0, {{id}});
        const TUint32 local = AddUnsentL(*box, u"you@x", {{9, EAttachmentUploaded}});
        box->MarkSentL(local, 6, TPtrC8(), 0, 0, TPtrC8());
        box->SetReadTimeL(2, TPtrC8("2026-01-01T00:00:00Z"));
        box->DeleteMsgL(1);
        box->UpdateReceivedAttachmentL(*std::unique_ptr<CAttachment>(box->CloneAttachmentL(3)));
        // Even rounds clear the received messages. Rounds 1, 5, 9 switch the owner to other@x and
        // rounds 3, 7, 11 switch it back, so the client cannot predict IsOwnAddress.
        if (round % 2 == 0)
            box->ResetReceived();
        else
            box->Reset(round % 4 == 1 ? TPtrC16(u"other@x") : TPtrC16(u"me@x"));
    }
    // The rounds may finish before the client thread has completed a pass, so it gets up to five
    // seconds for one.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (reads.load() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    // This must come before the join, since the client loop has no other way to end.
    done = true;
    client.join();
    EXPECT_GT(reads.load(), 0);
}

} // namespace
