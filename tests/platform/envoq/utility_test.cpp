/*
 * Covers what a utility does for its components: it finds registered handlers by id, receives
 * their error reports and deletes objects later in its own thread. A parent utility is asked when
 * the child has no handler for an id, and it receives errors the child does not settle. Utilities
 * are declared ahead of the handlers and children that point to them, so they are destroyed last.
 * Delayed deletion needs BaseConstructL first, and happens in a scheduler run or when the utility
 * is destroyed. The leave helpers are checked here as well.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <tuple>

#include "allocfail.h"
#include "envoq_fixture.h"

using namespace envoqtest;

namespace {

constexpr TUint32 KPT00 = FourCC("PT00");
constexpr TUint32 KCJTR = FourCC("CJTR");

// Records every error that reaches its hook.
class CRecordingUtility : public CQelUtility
{
public:
    using CQelUtility::CQelUtility;
    using TReport = std::tuple<TUint32, TInt, TInt>;
    std::vector<TReport> iReports;
    // What the hook returns. The parent's 7 travels back through the child to the component that
    // reported.
    TInt iAnswer = 0;

protected:
    TInt OnError(TUint32 aComId, TInt aCode, TInt aDetail) override
    {
        iReports.emplace_back(aComId, aCode, aDetail);
        return iAnswer;
    }
};

TEST(Registry, FindsHandlersByIdFirstRegisteredFirstThenTheParents)
{
    CQelUtility parent;
    CQelUtility child(&parent);
    CRecordingHandler manager(-2, KPT00, &parent);
    manager.BaseConstructL("CPttManager");
    CRecordingHandler first(0, KCJTR, &child);
    CRecordingHandler second(0, KCJTR, &child);
    // Registered before first although declared after it, so the look-up below shows that the
    // order of registration decides.
    second.BaseConstructL("CRtpJitter");
    first.BaseConstructL("CRtpJitter");
    EXPECT_STREQ(first.Name(), "CRtpJitter");

    EXPECT_EQ(child.GetHandler(KCJTR), &second);
    EXPECT_EQ(child.GetHandler(KPT00), &manager);
    // The search goes from child to parent and not the other way.
    EXPECT_EQ(parent.GetHandler(KCJTR), nullptr);
    EXPECT_EQ(TrapLeave([&] { (void)parent.GetHandlerL(KCJTR); }), KErrNotFound);
    EXPECT_EQ(child.GetHandlerL(KPT00), &manager);

    second.Deregister();
    EXPECT_EQ(child.GetHandler(KCJTR), &first);
    // After this, taking first out has to bring second back as the answer.
    EXPECT_EQ(second.Register(), KErrNone);
    EXPECT_EQ(second.Register(), KErrNone); // twice is harmless
    first.Deregister();
    EXPECT_EQ(child.GetHandler(KCJTR), &second);
    {
        // Never deregistered by hand: its destructor has to do that, or the registry would keep a
        // pointer to a dead handler.
        CRecordingHandler temporary(0, FourCC("TEMP"), &child);
        temporary.BaseConstructL("CTemp");
        EXPECT_EQ(child.GetHandler(FourCC("TEMP")), &temporary);
    }
    EXPECT_EQ(child.GetHandler(FourCC("TEMP")), nullptr);
}

TEST(Registry, FailedRegistrationLeavesTheRegistryAsItWas)
{
    CQelUtility utility;
    std::vector<std::unique_ptr<CRecordingHandler>> handlers;
    for (int i = 0; i < 5; ++i) {
        handlers.push_back(std::make_unique<CRecordingHandler>(0, FourCC("ADC2"), &utility));
        CRecordingHandler& handler = *handlers.back();
        // After a failed attempt the look-up must answer as before: null while the first handler
        // is being registered, and handlers[0] for the later ones, which share its id.
        kvtest::RunWithAllocFailures([&] { handler.BaseConstructL("CAuxDecompositorV2"); },
                                     [&] {
                                         handler.Deregister();
                                         EXPECT_EQ(utility.GetHandler(FourCC("ADC2")),
                                                   i == 0 ? nullptr : handlers[0].get());
                                     });
    }
    // Destroying the first handler makes the next one in order of registration the answer.
    handlers.front().reset();
    EXPECT_EQ(utility.GetHandler(FourCC("ADC2")), handlers[1].get());
}

TEST(ErrorReports, LeavesFromProcessingReachTheUtilitysHook)
{
    CRecordingUtility utility;
    CRecordingHandler handler(0, FourCC("RTPV"), &utility);
    // Parameter 1 gives -12001 and parameter 2 gives -12002. The report pairs the code with the
    // handler's id and, as its detail, the envelope's id.
    handler.iAction = [](TQelEnvelope& aEnvelope) { User::Leave(-12000 - aEnvelope.Param()); };
    handler.PostMsgL(5500, nullptr, 1, 0);
    handler.PostMsgL(5501, nullptr, 2, 0);
    RunPending();
    const std::vector<CRecordingUtility::TReport> expected{{FourCC("RTPV"), -12001, 5500},
                                                           {FourCC("RTPV"), -12002, 5501}};
    EXPECT_EQ(utility.iReports, expected);
}

TEST(ErrorReports, UnhandledErrorsGoOnToTheParent)
{
    CRecordingUtility parent;
    parent.iAnswer = 7;
    CQelUtility child(&parent);
    EXPECT_EQ(child.GetParentUtil(), &parent);
    const MQelCom component(FourCC("UDPS"), &child);
    // Passes through the child, which has no hook of its own, and reaches the parent with id, code
    // and detail unchanged.
    EXPECT_EQ(component.ReportError(-2, 0xebeb), 7);
    ASSERT_EQ(parent.iReports.size(), 1u);
    EXPECT_EQ(parent.iReports[0], (CRecordingUtility::TReport{FourCC("UDPS"), -2, 0xebeb}));
    // Without a parent the code comes back.
    CQelUtility alone;
    EXPECT_EQ(alone.ReportError(FourCC("UDPS"), -5, 0), -5);
    EXPECT_EQ(MQelCom(FourCC("NONE"), nullptr).ReportError(-8, 0), -8);
}

TEST(Leaves, LeaveIfErrorLeavesWithTheErrorAndWhereItWasRaised)
{
    const MQelCom component(FourCC("RSAG"), nullptr);
    // The error number decides, not the code: -2 with 0 does not leave although the code is
    // negative, a negative error becomes the leave code as it is, and a positive one becomes
    // KErrGeneral.
    const struct
    {
        TInt iCode;
        TInt iError;
        TInt iLeave;
    } cases[] = {
        {-1, -14, -14},      // an operation already running
        {-2, 0, KErrNone},   // success: no leave
        {4, -1, -1},         // a failed host look-up
        {-1, 5, KErrGeneral} // a system error number has no engine code
    };
    for (const auto& test : cases) {
        EXPECT_EQ(TrapLeave([&] { component.LeaveIfErrorL(test.iCode, test.iError); }), test.iLeave)
            << test.iCode << "," << test.iError;
    }
    try {
        LeaveIfErrorL("sourcecode/vocast/src/timeout", 77, -1, -4);
        FAIL() << "no leave";
    } catch (const TLeave& leave) {
        EXPECT_EQ(leave.Code(), -4);
        EXPECT_STREQ(leave.File(), "sourcecode/vocast/src/timeout");
        EXPECT_EQ(leave.Line(), 77u);
    }
    try {
        component.LeaveIfErrorL(-2, -8);
        FAIL() << "no leave";
    } catch (const TLeave& leave) {
        // The call names no file, yet the leave carries the caller's. strstr is used because the
        // path in front of the file name depends on the build.
        EXPECT_NE(std::strstr(leave.File(), "utility_test.cpp"), nullptr);
    }
}

TEST(DeleteAsync, DeletesLaterInTheUtilitysThreadAfterTheRunningHandler)
{
    CQelUtility utility;
    int deleted = 0;
    auto* refused = new CCountedPayload(deleted);
    EXPECT_EQ(utility.DeleteAsync(refused), KErrGeneral) << "not constructed yet";
    delete refused; // a refused object stays the caller's
    // The delete above raised the count to 1; the checks below start from 0 again.
    deleted = 0;
    utility.BaseConstructL();
    CRecordingHandler handler(0, KPT00, &utility);
    std::vector<int> deletedAt;
    handler.iAction = [&](TQelEnvelope& aEnvelope) {
        if (aEnvelope.Id() == 1) {
            EXPECT_EQ(utility.DeleteAsync(new CCountedPayload(deleted)), KErrNone);
            // A null object is accepted and counts as success.
            EXPECT_EQ(utility.DeleteAsync(nullptr), KErrNone);
            handler.PostMsgL(2, nullptr, 0, 0);
        }
        // Reads 0 for id 1, as the object it handed over is still waiting, and 1 for id 2, which
        // was posted after the request.
        deletedAt.push_back(deleted);
    };
    handler.PostMsgL(1, nullptr, 0, 0);
    RunPending();
    // Not inside the handler that asked, but before the next envelope.
    EXPECT_EQ(deletedAt, (std::vector<int>{0, 1}));

    std::thread other([&] { EXPECT_EQ(utility.DeleteAsync(new CCountedPayload(deleted)), KErrNone); });
    other.join();
    // The other thread has merely queued the object. Its deletion waits for this thread's
    // scheduler, so the plain int is not touched from two threads.
    EXPECT_EQ(deleted, 1);
    RunPending();
    EXPECT_EQ(deleted, 2);
}

TEST(DeleteAsync, UtilityDeletesWhatIsStillWaiting)
{
    int deleted = 0;
    {
        // The inner scope ends without a scheduler run, so the deletion has to come from the
        // utility's destructor.
        CQelUtility utility;
        utility.BaseConstructL();
        utility.DeleteAsync(new CCountedPayload(deleted));
    }
    EXPECT_EQ(deleted, 1);
}

} // namespace
