#include <atomic>
#include <chrono>
#include <thread>

#include "guidtext.h"
#include "kordel/clientanswers.h"
#include "ombrex_fixture.h"
#include "textutil.h"

using namespace omtest;

namespace {

struct TCountingSessionObserver final : IMOMSessionObserver
{
    void InviteConfirmed(TInt32, TInt32, TInt32, const std::string&) override { ++iCount; }
    void StateChanged(TInt32, TInt32, TInt32) override { ++iCount; }
    void ParticipantsChanged(TInt32, std::vector<IMOMContactItem*> aItems) override
    {
        for (IMOMContactItem* item : aItems)
            iSeen += item->GetAddress().size();
        ++iCount;
    }
    std::atomic<int> iCount{0};
    std::atomic<size_t> iSeen{0};
};

} // namespace

// The root's destruction waits, running the thread's other handlers, until
// the manager confirms its stop; only then is the manager deleted.
TEST(DeleteOM, ReturnsOnlyAfterTheStopConfirmationAlsoDuringACall)
{
    CRecordingManager manager;
    gManager = &manager;
    TRecordingObserver observer;
    COmbrex* root = COmbrex::NewL(&observer, TManagerEntry{&StartRecording, &DeleteRecording});
    manager.iRoot = root;
    manager.iStopDelay = std::chrono::milliseconds(100);

    // A call is up.
    TCountingSessionObserver sessionObserver;
    IMOmbrex& api = root->Interface();
    auto* session = static_cast<IMOMSession*>(
        CreateSession(&sessionObserver, *api.GetSessionManager(), std::string()));
    session->AddToInviteList("a@x");
    session->Invite(2);
    const TGuid guid = ParseGuidText(NOmText::TWide(session->GetId()));
    root->Engine()->PostMsgL(2198, nullptr, 0, true,
                             static_cast<CBase*>(CAppExCallStateChangedInd::NewL(guid, 6, 0, 0)));
    envoqtest::RunPending();
    EXPECT_EQ(session->GetState(), 6);
    // The call ends while the root waits for the stop.
    root->Engine()->PostMsgL(2198, nullptr, 0, true,
                             static_cast<CBase*>(CAppExCallStateChangedInd::NewL(guid, 8, 0, 1)));
    const int before = sessionObserver.iCount;

    // Another handler of the thread keeps being served inside the wait.
    envoqtest::CRecordingHandler other(0, 0x54535431, nullptr);
    other.BaseConstructL("other");
    other.PostMsgL(77, nullptr, 0, 0);

    const auto start = std::chrono::steady_clock::now();
    DeleteOM(&api);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(90));
    EXPECT_TRUE(manager.iDeleted);
    EXPECT_FALSE(manager.iRunningAtDelete);
    ASSERT_EQ(other.iSeen.size(), 1u);
    EXPECT_EQ(other.iSeen[0].iId, 77);
    EXPECT_EQ(session->GetState(), 8);
    EXPECT_EQ(sessionObserver.iCount, before + 1);
    // The client's session outlives the root; its end is still its own.
    session->Invite(2);
    DeleteSession(session);
    gManager = nullptr;
}

// A stop request that cannot be posted counts as confirmed: no endless wait.
TEST(DeleteOM, EndsWhenTheStopRequestFails)
{
    CRecordingManager manager;
    gManager = &manager;
    COmbrex* root = COmbrex::NewL(nullptr, TManagerEntry{&StartRecording, &DeleteRecording});
    manager.iRoot = root;
    manager.iStopLeaves = true;
    DeleteOM(&root->Interface());
    EXPECT_TRUE(manager.iDeleted);
    DeleteOM(nullptr);
    gManager = nullptr;
}

// A client thread invites and reads its sessions while the engine delivers
// their events in the root's thread.
TEST_F(OmbrexTest, ClientThreadInvitesWhileTheEngineDeliversEvents)
{
    constexpr int KSessions = 40;
    TCountingSessionObserver sessionObserver;
    IMOMSessionManager& manager = *iApi->GetSessionManager();
    std::atomic<bool> done{false};
    std::vector<IMOMSession*> sessions;

    std::thread client([&] {
        for (int i = 0; i < KSessions; ++i) {
            auto* session =
                static_cast<IMOMSession*>(CreateSession(&sessionObserver, manager, std::string()));
            sessions.push_back(session);
            session->AddToInviteList("a@x");
            session->AddToInviteList("b@x");
            session->Invite(2);
            (void)session->GetState();
            (void)session->GetParticipantCount();
            (void)session->GetOriginator();
            if (i % 3 == 0)
                session->Invite(3);
        }
        done = true;
    });

    const std::unique_ptr<CPttItemList> list(CPttItemList::NewL());
    list->AppendL(new TContactItem(TPtrC16(u"a@x")));
    CSessionManager& sessionManager = iRoot->GetSessionMng();
    // Bounded: the client makes a fixed number of sessions; events go on
    // until it is done and every session has had some, or the time is up.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int roundsAfterDone = 0;
    for (int round = 0; roundsAfterDone < 20 && std::chrono::steady_clock::now() < deadline;
         ++round) {
        if (done)
            ++roundsAfterDone;
        for (TInt index = 0;; ++index) {
            CDornSession* session = sessionManager.QuerySession(index);
            if (!session)
                break;
            const TGuid guid = session->Guid();
            Deliver(2198, CAppExCallStateChangedInd::NewL(guid, round % 2 ? 6 : 8, 0, 0));
            Deliver(2200, CAppExParticipansListChangedInd::NewL(guid, 1, *list));
        }
        envoqtest::RunPending();
    }
    client.join();
    EXPECT_GT(sessionObserver.iCount.load(), 0);
    for (IMOMSession* session : sessions)
        DeleteSession(session);
    EXPECT_EQ(sessionManager.QuerySession(0), nullptr);
}
