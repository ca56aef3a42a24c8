// The session's child utility and the incoming-stream indication.
#include <gtest/gtest.h>

#include "envoq/utility.h"
#include "allocfail.h"
#include "vocast/auxdevice.h"
#include "vocast/rtputil.h"

namespace {

// A parent that records what reaches its error hook.
class CRecordingUtility final : public CQelUtility
{
public:
    struct TError
    {
        TUint32 iComId;
        TInt iCode;
        TInt iDetail;
        bool operator==(const TError&) const = default;
    };
    std::vector<TError> iErrors;

protected:
    TInt OnError(TUint32 aComId, TInt aCode, TInt aDetail) override
    {
        iErrors.push_back({aComId, aCode, aDetail});
        // Differs from the codes the test reports, so a 99 coming back shows that the parent's
        // answer was passed on.
        return 99;
    }
};

TEST(RtpUtilTest, DeviceErrorsBecomeTheSessionsOthersTakeTheUnhandledPath)
{
    CRecordingUtility parent;
    std::unique_ptr<CRtpUtil> child(CRtpUtil::NewL(&parent));
    const TUint32 session = FourCC("RTPV");
    EXPECT_EQ(child->ReportError(KAuxCapComId, -14, 7), 99);
    EXPECT_EQ(child->ReportError(KAuxPlayComId, -2, 8), 99);
    // The unhandled path also ends at the parent, under the element's id.
    EXPECT_EQ(child->ReportError(FourCC("TONG"), -5, 9), 99);
    // Device codes -14 and -2 both arrive as -1 under the session's id, with the detail kept. The
    // third error keeps its own id and code.
    const std::vector<CRecordingUtility::TError> expected = {
        {session, -1, 7}, {session, -1, 8}, {FourCC("TONG"), -5, 9}};
    EXPECT_EQ(parent.iErrors, expected);

    std::unique_ptr<CRtpUtil> orphan(CRtpUtil::NewL(nullptr));
    // With no parent to answer, the caller gets its own code back unchanged.
    EXPECT_EQ(orphan->ReportError(KAuxCapComId, -14, 7), -14);
}

TEST(PttInStreamIndTest, CopiesTheIdsOrHoldsNone)
{
    TUint32 ids[10] = {5, 0, 7};
    std::unique_ptr<CPttInStreamInd> indication;
    // reset runs only after NewL has returned, so a failed attempt must leave the pointer empty.
    kvtest::RunWithAllocFailures([&] { indication.reset(CPttInStreamInd::NewL(ids, 10)); },
                                 [&] { EXPECT_FALSE(indication); });
    ids[0] = 1; // the indication holds its own copy
    ASSERT_NE(indication->Ids(), nullptr);
    // All ten entries are kept, zeros included: the count given decides the size, not the first
    // zero.
    EXPECT_EQ(*indication->Ids(), (std::vector<TUint32>{5, 0, 7, 0, 0, 0, 0, 0, 0, 0}));
    // A null list gives a null Ids(), even though the count says ten.
    indication.reset(CPttInStreamInd::NewL(nullptr, 10));
    EXPECT_EQ(indication->Ids(), nullptr);
}

} // namespace
