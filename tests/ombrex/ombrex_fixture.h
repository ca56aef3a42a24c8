// A root over the recording manager, in the test's thread.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "engine.h"
#include "envoq_fixture.h"
#include "recordingmanager.h"
#include "recordingobserver.h"

namespace omtest {

class OmbrexTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The manager is made and published in gManager before the root, because StartRecording
        // returns whatever gManager holds. Its iRoot can only be filled in once NewL has returned.
        iManager = std::make_unique<CRecordingManager>();
        gManager = iManager.get();
        iRoot = COmbrex::NewL(&iObserver, TManagerEntry{&StartRecording, &DeleteRecording});
        iManager->iRoot = iRoot;
        iApi = &iRoot->Interface();
    }
    void TearDown() override
    {
        // The root goes first, while gManager is still set, since DeleteRecording compares against
        // it.
        delete iRoot;
        gManager = nullptr;
    }

    template <typename T>
    T* Query(TInt aId)
    {
        void* out = nullptr;
        EXPECT_EQ(iApi->QueryInterface(aId, &out), KErrNone);
        return static_cast<T*>(out);
    }

    // Delivers one envelope to the engine as the manager would send it.
    void Deliver(TInt aId, CBase* aPayload)
    {
        // Posting only queues the envelope; running the scheduler has it handled before Deliver
        // returns, so tests can check results at once.
        iRoot->Engine()->PostMsgL(aId, nullptr, 0, true, aPayload);
        envoqtest::RunPending();
    }

    std::string LastCall() const
    {
        return iObserver.iCalls.empty() ? std::string() : iObserver.iCalls.back();
    }

    TRecordingObserver iObserver;
    std::unique_ptr<CRecordingManager> iManager;
    COmbrex* iRoot = nullptr;
    IMOmbrex* iApi = nullptr;
};

} // namespace omtest
