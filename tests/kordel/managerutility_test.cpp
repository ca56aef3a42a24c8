/*
 * Checks how errors reported by components become reset envelopes for the manager. Each test
 * builds a CPttManagerUtility, gives it a fake manager whose user is logged in or not, and
 * registers a handler under 'PT00' to catch the reset. ReportError is then called with a component
 * id, an error and a detail, and the caught envelope is compared with the expectation. The second
 * test covers the cases in which no reset can be delivered and the caller must still get 0.
 */
#include <gtest/gtest.h>

#include <memory>

#include "allocfail.h"
#include "envoq_fixture.h"
#include "kordel/envelopeids.h"
#include "kordel/internalmessages.h"
#include "kordel/managerutility.h"
#include "kordel/zebuser.h"

using envoqtest::CRecordingHandler;
using envoqtest::RunPending;

namespace {

// Only GetUser matters here, since the login state decides the outcome. The reset methods do
// nothing because the tests look at the posted envelope, not at its execution.
class TFakeManager final : public MUtilityPttManager
{
public:
    CZebUser& GetUser() override { return *iUser; }
    void ResetAllL() override {}
    void ResetConnectionL() override {}
    TInt StopVoiceLegAsync() override { return 0; }
    std::unique_ptr<CZebUser> iUser{CZebUser::NewL()};
};

struct TCase
{
    // Exactly four characters; the test reads indexes 0 to 3 to build the id.
    const char* iComId;
    TInt iError;
    TInt iDetail;
    bool iLoggedIn;
    // Expected reset: 0 none, else its kind; with the keeper restarted.
    TUint32 iKind;
    bool iRestart;
};

TEST(ManagerUtility, TurnsComponentFailuresIntoResets)
{
    // The same component can lead to different resets. 'RTPV' with 0xebeb resets everything even
    // without a login, while with 0xebea it resets the connection of a logged-in user and does
    // nothing otherwise. Neither 'SS00' row causes a reset.
    const TCase cases[] = {
        {"UDPR", -1, 0, false, 0, false},
        {"UDPW", -1, 0, true, CPttResetInd::EResetConnection, true},
        {"AXCT", -2, 0xebeb, true, CPttResetInd::EResetConnection, true},
        {"UDPR", -2, 0, false, 0, false},
        {"SS00", -2, 0, true, 0, false},
        {"SS00", -1, 0xebeb, false, 0, false},
        {"RTPV", -1, 0xebeb, false, CPttResetInd::EResetAll, false},
        {"RTPV", -1, 0xebea, true, CPttResetInd::EResetConnection, true},
        {"RTPV", -1, 0xebea, false, 0, false},
        {"CJTR", -2, 7, false, CPttResetInd::EResetAll, false},
        {"KVCO", -4, 0, true, CPttResetInd::EResetConnection, true},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(std::string(test.iComId) + " " + std::to_string(test.iError) + " " +
                     std::to_string(test.iDetail) + (test.iLoggedIn ? " logged in" : ""));
        // Built anew for each row, so no login or pending envelope carries over to the next.
        CQelUtility parent;
        parent.BaseConstructL();
        CPttManagerUtility utility(&parent);
        utility.BaseConstructL();
        TFakeManager manager;
        if (test.iLoggedIn)
            manager.iUser->SetNameL(TPtrC16(u"alice"));
        utility.SetManager(&manager);
        CRecordingHandler pt00(0, FourCC("PT00"), &utility);
        pt00.Register();
        TUint32 kind = 0;
        bool restart = false;
        const MEnvelopeHandler* sender = nullptr;
        // The payload is readable only during delivery, so its fields are copied out here and
        // compared after RunPending.
        pt00.iAction = [&](TQelEnvelope& aEnvelope) {
            const auto* reset = aEnvelope.Payload<CPttResetInd>();
            ASSERT_NE(reset, nullptr);
            kind = reset->iKind;
            restart = reset->iRestartKeeper;
            sender = aEnvelope.Sender();
        };

        // The first character goes into the top byte: "UDPR" gives 0x55445052.
        const TUint32 id = (TUint32(test.iComId[0]) << 24) | (TUint32(test.iComId[1]) << 16) |
                           (TUint32(test.iComId[2]) << 8) | TUint32(test.iComId[3]);
        // The answer is 0 whether or not a reset follows, so it tells the caller nothing about
        // that.
        EXPECT_EQ(utility.ReportError(id, test.iError, test.iDetail), 0);
        RunPending();
        ASSERT_EQ(pt00.iSeen.size(), test.iKind != 0 ? 1u : 0u);
        if (test.iKind != 0) {
            EXPECT_EQ(pt00.iSeen[0].iId, EPttResetInd);
            EXPECT_EQ(kind, test.iKind);
            EXPECT_EQ(restart, test.iRestart);
            // The reset names its receiver as the sender too, not the component that failed.
            EXPECT_EQ(sender, &pt00);
        }
        pt00.Deregister();
    }
}

// The voice engine reports from threads that cannot take a leave.
TEST(ManagerUtility, NeverLeavesWhenTheResetCannotBePosted)
{
    // Has no parent and, at this point, no 'PT00' handler, so the reset has nowhere to go.
    CPttManagerUtility utility(nullptr);
    utility.BaseConstructL();
    TFakeManager manager;
    manager.iUser->SetNameL(TPtrC16(u"alice"));
    utility.SetManager(&manager);
    // After the manager has deregistered.
    TInt answer = -1;
    EXPECT_NO_THROW(answer = utility.ReportError(FourCC("RTPV"), -2, 0));
    EXPECT_EQ(answer, 0);

    // Short of memory for the reset: dropped, the report still answers 0.
    struct CManager final : CQelSyncHandler
    {
        explicit CManager(CQelUtility* aUtility) : CQelSyncHandler(FourCC("PT00"), aUtility) {}
        TInt ProcessMsgL(TQelEnvelope&) override
        {
            ++iResets;
            return 0;
        }
        // The test relies on a synchronous handler being called within ReportError, so the count
        // is already up to date when the call returns, without RunPending.
        int iResets = 0;
    } pt00(&utility);
    pt00.Register();
    bool left = false;
    kvtest::RunWithAllocFailures([&] {
        const int before = pt00.iResets;
        // Catches everything, so that a leave is noted in the flag instead of being taken for the
        // harness's own failure signal. The flag is never cleared, so one leave in any attempt
        // fails the test.
        try {
            answer = utility.ReportError(FourCC("UDPW"), -1, 0);
        } catch (...) {
            left = true;
        }
        // Tells the harness that this attempt met the failure.
        if (pt00.iResets == before)
            throw std::bad_alloc();
    });
    EXPECT_FALSE(left);
    EXPECT_EQ(answer, 0);
    pt00.Deregister();
}

} // namespace
