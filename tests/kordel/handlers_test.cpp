// The handlers that act without a service, and the session-data routes that
// need no session: envelope in, envelopes and stack calls out.
#include <algorithm>
#include <memory>
#include <sstream>
#include <string>

#include "horlo/horlo.h"
#include "kordel/clientanswers.h"
#include "kordel/inidata.h"
#include "kordel/internalmessages.h"
#include "allocfail.h"
#include "kordel/memmsgbox.h"
#include "kordel/recentlistitem.h"
#include "kordel/sessionctrl.h"
#include "kordel/sessionmanager.h"
#include "kordel/siprecords.h"
#include "kordel/zebmemmsgbox.h"
#include "manager_fixture.h"
#include "offmsg/boxfixture.h"
#include "offmsg/nullworker.h"
#include "transfer/transferfakes.h"

using namespace managertest;
using envoqtest::RunPending;

namespace {

// Keeps the low byte of each unit, which is enough for the ASCII texts these tests use.
std::string Narrow(const TDesC16& aText)
{
    std::string text;
    for (TInt i = 0; i < aText.Length(); ++i)
        text += char(aText.Ptr()[i]);
    return text;
}

// Logs what the manager hands the transfer object and passes it on to a
// real one, whose engines answer what the manager asks of them; nothing may
// transfer, so what is queued stays queued.
class CFakeTransfers final : public MAttachmentTransfers
{
public:
    // iHost has to be declared before iAtm, because the real object is built on it and must be
    // gone before it is.
    explicit CFakeTransfers(TLog& aLog) : iLog(aLog), iAtm(CATM::NewL(iHost))
    {
        iHost.iMayTransfer = false;
    }
    void StopTransfers() noexcept override
    {
        iLog.push_back("atm stop");
        iAtm->StopTransfers();
    }
    // Passed on without a log line, as are the confirmations below, so no expected log can show
    // these calls.
    void QueueUploadL(const COffMsgAttachment& aAttachment) override
    {
        iAtm->QueueUploadL(aAttachment);
    }
    void QueueDownloadL(const COffMsgAttachment& aAttachment) override
    {
        iLog.push_back("atm queue download " + std::to_string(aAttachment.iId));
        iAtm->QueueDownloadL(aAttachment);
    }
    void StartPendingTransfersL() override
    {
        iLog.push_back("atm start pending");
        iAtm->StartPendingTransfersL();
    }
    TInt HandleActivityL(TBool aFlag, TUint32 aValue) override
    {
        iLog.push_back("atm activity " + std::to_string(aFlag) + " " + std::to_string(aValue));
        return iAtm->HandleActivityL(aFlag, aValue);
    }
    TInt HandleInactivityL(TBool aFlag, TUint32 aValue) override
    {
        iLog.push_back("atm inactivity " + std::to_string(aFlag) + " " + std::to_string(aValue));
        return iAtm->HandleInactivityL(aFlag, aValue);
    }
    void HandleUploadAnnounceCnfL(TUint32 aOldId, TUint32 aNewId, TUint32 aResult,
                                  TUint32 aCause) override
    {
        iAtm->HandleUploadAnnounceCnfL(aOldId, aNewId, aResult, aCause);
    }
    void HandleUploadBlockCnfL(TUint32 aId, TUint64 aOffset, TUint32 aResult,
                               TUint32 aCause) override
    {
        iAtm->HandleUploadBlockCnfL(aId, aOffset, aResult, aCause);
    }
    void HandleDataCnfL(const TDesC16& aContentType, TUint32 aRequestNumber,
                        const TDesC8& aData) override
    {
        iAtm->HandleDataCnfL(aContentType, aRequestNumber, aData);
    }
    void HandleEnvelopeCreatedL(const TDesC8& aEnvelope, TUint32 aRequestNumber) override
    {
        iLog.push_back("atm envelope " + std::to_string(aEnvelope.Length()) + " " +
                       std::to_string(aRequestNumber));
        iAtm->HandleEnvelopeCreatedL(aEnvelope, aRequestNumber);
    }
    void HandleDownloadStartCnfL(TUint32 aId, TUint64 aSize, TUint32 aResult,
                                 TUint32 aCause) override
    {
        iAtm->HandleDownloadStartCnfL(aId, aSize, aResult, aCause);
    }
    void HandleDownloadBlockCnfL(TUint32 aId, TUint64 aOffset, const TDesC8& aData,
                                 TUint32 aResult, TUint32 aCause) override
    {
        iAtm->HandleDownloadBlockCnfL(aId, aOffset, aData, aResult, aCause);
    }
    void HandleCipherStreamL(MCipherStream* aStream, TUint32 aId) override
    {
        // Only whether there is a stream is logged, and before the call, as the real object may
        // release it.
        iLog.push_back(std::string("atm stream ") + (aStream != nullptr ? "set " : "none ") +
                       std::to_string(aId));
        iAtm->HandleCipherStreamL(aStream, aId);
    }
    void HandleTimerL(TUint32 aTimerId) override
    {
        iLog.push_back("atm timer " + std::to_string(aTimerId));
        iAtm->HandleTimerL(aTimerId);
    }
    // The queries below answer from the real object's queues, so what a test puts straight into
    // iAtm counts for the manager as well.
    TBool IsDownloadQueued(TUint32 aId) override { return iAtm->IsDownloadQueued(aId); }
    TBool IsUploadQueued(TUint32 aId) override { return iAtm->IsUploadQueued(aId); }
    CUATMObserver* Uploader() override { return iAtm->Uploader(); }
    CDATMObserver* Downloader() override { return iAtm->Downloader(); }
    TInt PauseTransfers() override
    {
        iLog.push_back("atm pause");
        return iAtm->PauseTransfers();
    }

    TLog& iLog;
    transfertest::THost iHost;
    std::unique_ptr<CATM> iAtm;
};

// What a log line says of an envelope.
std::string Describe(const char* aWho, TQelEnvelope& aEnvelope)
{
    // The line starts with the sender's or receiver's tag and the envelope's id. The first payload
    // type that fits adds its fields, as in "client 2039 5" for a volume; an envelope without a
    // second parameter gets "-", as in "client 2180 -"; one with a type not named here shows its
    // id alone, as in "client 2185".
    std::ostringstream out;
    out << aWho << " " << aEnvelope.Id();
    if (const auto* p = aEnvelope.Payload<CAppExGetVolumeCnf>())
        out << " " << p->iVolume;
    else if (const auto* p = aEnvelope.Payload<CSetAnsweringTimeoutCnf>())
        out << " " << p->iOldTimeout << " " << p->iNewTimeout;
    else if (const auto* p = aEnvelope.Payload<CAppExGetContactsServiceReq>())
        out << " " << Narrow(*p->iOwnAddress);
    else if (const auto* p = aEnvelope.Payload<CAppExPttCardStateInd>())
        out << " " << p->iCardState;
    else if (const auto* p = aEnvelope.Payload<CAppExGetKordelStatusCnf>())
        out << " " << p->iUserState;
    else if (const auto* p = aEnvelope.Payload<CSipRecentListReq>())
        out << " " << p->iSession.IsNull(0) << " " << p->iItems.Count();
    else if (const auto* p = aEnvelope.Payload<CGetOffMsgReq>())
        out << " " << p->iValueA << " " << p->iValueB << " " << p->iValueC << " " << p->iFlag;
    else if (const auto* p = aEnvelope.Payload<CAppExDeleteOffMsgReq>()) {
        // The ids come first and the flag last, so "mgr 2084 5 1" is the one id 5 with the flag
        // set.
        for (TInt i = 0; i < p->iOffMsgIds->Count(); ++i)
            out << " " << (*p->iOffMsgIds)[i];
        out << " " << p->iFlag;
    } else if (const auto* p = aEnvelope.Payload<CAppExSendDataMtSInd>())
        out << " " << Narrow(*p->iSender) << " " << Narrow(*p->iContentType) << " "
            << p->iData->Length();
    else if (aEnvelope.Param2Kind() == TQelEnvelope::EParam2None)
        out << " -";
    return out.str();
}

TQelEnvelope DataRecord(TInt aId, const char16_t* aContentType, const TDesC8& aData)
{
    RPointerArray<HBufC16> none;
    TGuid session;
    // A session id that is not null, so that the 16 zero bytes of the confirmation, checked in the
    // table test, show that it is not taken over.
    session.iBytes[3] = 9;
    return TQelEnvelope(aId, nullptr, nullptr, 0, true,
                        CAppExSendDataStMInd::NewL(session, TPtrC16(u"server"), none,
                                                   TPtrC16(aContentType), 0, TPtrC16(), 0,
                                                   TPtrC16(), aData));
}

// The transfer object's log shows aTimerId in decimal: 0x1000 gives "atm timer 4096" and 0x1004
// gives "atm timer 4100".
TQelEnvelope Timer(TUint64 aTimerId)
{
    return TQelEnvelope(ETimerExpiredInd, nullptr, nullptr, 0, true,
                        new CTimerExpiredInd(aTimerId, nullptr, 0, 0));
}

// Gives the started manager a box and a logging transfer object that the tests can reach, and
// records the traffic in iLog: what the manager sends as "mgr", what the client receives as
// "client", what the transfers are told as "atm". One log for all three makes their order
// testable.
class HandlersTest : public ManagerTest
{
protected:
    void SetUp() override
    {
        ManagerTest::SetUp();
        StartAndInitialiseL();
        iSettings = static_cast<CIniData*>(iManager->Utility()->GetHandler(FourCC("KD00")));
        // In place of the start-up's holder, which goes first.
        iManager->DeleteMemMsgBox();
        iBox = CMemMsgBox::NewL(&iManager->OwnUtility());
        iManager->SetMemMsgBox(CZebMemMsgBox::NewL(*iManager, &iManager->OwnUtility(), iBox,
                                                   new boxtest::CNullCryptoWorker));
        iTransfers = new CFakeTransfers(iLog);
        iManager->SetAttachmentTransfers(iTransfers);
        iManager->AddAgentL(new CProbe(*iManager, [this](TQelEnvelope& aEnvelope) {
            // An envelope a test posts carries iClient as its sender and so leaves no line of its
            // own.
            if (aEnvelope.Sender() == iManager)
                iLog.push_back(Describe("mgr", aEnvelope));
        }));
        iClient.iAction = [this](TQelEnvelope& aEnvelope) {
            iLog.push_back(Describe("client", aEnvelope));
        };
        // Start-up traffic is run off and its lines dropped, so each test begins with an empty
        // log.
        Deliver();
        iLog.clear();
    }

    // Posts the envelope with the client as sender and runs the manager.
    void Post(TQelEnvelope aEnvelope)
    {
        // Some answers go to whoever sent the request, such as the one about the answering
        // time-out, so the sender must be set. RunPending then lets the queued work run before the
        // log is compared.
        aEnvelope.SetSender(&iClient);
        iManager->PostMsgL(aEnvelope);
        RunPending();
    }

    // Plain pointers for looking in from the tests; nothing here frees them.
    CIniData* iSettings = nullptr;
    CMemMsgBox* iBox = nullptr;
    CFakeTransfers* iTransfers = nullptr;
};

// iEnvelope is a function, so the envelope and its payload are made only when the row is run.
struct TRow
{
    const char* iName;
    std::function<TQelEnvelope()> iEnvelope;
    TLog iExpected;
};

TEST_F(HandlersTest, EnvelopeInAnswersAndForwardsOut)
{
    // The first four bytes are the id 5, lowest byte first, which the box holds. The next four
    // read the same way are 0x107, or 263, which it does not hold, and the ninth byte is no full
    // id. The expected "mgr 2084 5 1" therefore names only 5, followed by the flag.
    const TUint8 ids[] = {5, 0, 0, 0, 0x07, 0x01, 0, 0, 0xff};
    // The rows share one manager and run in order, and some depend on earlier ones: the first
    // sends volume 7 without asking to keep it, and the second still reads the stored 5. Where
    // 2185 and 2186 appear, they bracket the work of a service.
    const TRow rows[] = {
        {"volume kept only when asked",
         [] { return TQelEnvelope(EAppExSetVolumeInd, nullptr, nullptr, 0, true,
                                  CAppExSetVolumeInd::NewL(7, false)); },
         {}},
        {"stored volume", [] { return TQelEnvelope(EAppExGetVolumeReq, nullptr, nullptr, 0, true,
                                                   CAppExGetVolumeReq::NewL()); },
         {"client 2039 5"}},
        {"answering time-out to the sender",
         [] { return TQelEnvelope(ESetAnsweringTimeoutReq, nullptr, nullptr, 0, true,
                                  CSetAnsweringTimeoutReq::NewL(30000)); },
         {"client 2049 20000 30000"}},
        // Nobody is logged in: the contact service refuses at once.
        {"contacts of the own address",
         [] { return TQelEnvelope(EAppExOffMsgsGuiReq, nullptr, nullptr, 0, false, nullptr); },
         {"mgr 2005 me@x", "client 2185", "client 2006", "client 2186"}},
        {"card state", [] { return TQelEnvelope(EPttCardStateInd, nullptr, nullptr, 0, true,
                                                CPttCardStateInd::NewL(2)); },
         {"client 2124 2"}},
        {"status", [] { return TQelEnvelope(EAppExGetKordelStatusReq, nullptr, nullptr, 0, true,
                                            CAppExGetKordelStatusReq::NewL()); },
         {"client 2192 2"}},
        {"recent list", [] { return TQelEnvelope(EAppExGetRecentListInd, nullptr, nullptr, 0, true,
                                                 CAppExGetRecentListInd::NewL()); },
         {"client 2207 1 0"}},
        {"relay", [] { return TQelEnvelope(ESipRelayInd4075, nullptr, nullptr, 0, false, nullptr); },
         {"client 2180 -"}},
        {"offline messages waiting",
         [] { return TQelEnvelope(EAppExOffMsgsNextInd, nullptr, nullptr, 0, true,
                                  CAppExOffMsgsNextInd::NewL(TPtrC16(u"app/notification/offmsg"))); },
         {"mgr 2080 2 12 0 0", "client 2185", "client 2186"}},
        {"only that notice",
         [] { return TQelEnvelope(EAppExOffMsgsNextInd, nullptr, nullptr, 0, true,
                                  CAppExOffMsgsNextInd::NewL(
                                      TPtrC16(u"app/notification/offmsgDeleted"))); },
         {}},
        {"message-box timer", [] { return Timer(0x1004); },
         {"atm timer 4100", "mgr 2080 1 0 4294967295 0", "client 2185", "client 2186"}},
        {"service timer with nothing active", [] { return Timer(0x1000); }, {"atm timer 4096"}},
        {"a service's own timer", [] { return Timer(0x1003); }, {"atm timer 4099"}},
        {"key envelope",
         [] { return TQelEnvelope(ECreateAttachmentEnvelopeCnf, nullptr, nullptr, 0, true,
                                  CCreateAttachmentEnvelopeCnf::NewL(TPtrC8("key"), 4)); },
         {"atm envelope 3 4"}},
        {"cipher stream",
         [] { return TQelEnvelope(EGetBlockCipherStreamCnf, nullptr, nullptr, 0, true,
                                  CGetBlockCipherStreamCnf::NewL(nullptr, 6)); },
         {"atm stream none 6"}},
        {"offline messages deleted on the server",
         [&ids] { return DataRecord(ESipSendDataStMCnf, u"app/notification/offmsgDeleted",
                                    TPtrC8(ids, sizeof ids)); },
         {"mgr 2084 5 1", "client 2185", "client 2085", "client 2186"}},
        {"other content of the second route",
         [] { return DataRecord(ESipSendDataStMCnf, u"conf/notification", TPtrC8("x")); }, {}},
        {"position report",
         [] { return TQelEnvelope(EAppExOffMsgsGuiInd, nullptr, nullptr, 0, true,
                                  CAppExOffMsgsGuiInd::NewL(TPtrC8("pos"))); },
         // The session-data service it queues holds the wakelock while it
         // runs; nobody is logged in, so it sends nothing.
         {"mgr 2033 me@x application/gps 3", "client 2185", "client 2186"}},
    };
    // The offline-message services these queue run at once and, with no
    // token here, end at once: the wakelock comes and goes around them.
    iManager->GetUser().SetAddressL(TPtrC16(u"Me@X"));
    // 12 comes back in "mgr 2080 2 12 0 0", and 5 is the id the deletion notice names. The address
    // set above in mixed case shows up as "me@x" in the rows that log it, so it is folded to lower
    // case.
    boxtest::AddReceivedL(*iBox, 12, 1);
    boxtest::AddReceivedL(*iBox, 5, 1);
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.iName);
        iLog.clear();
        Post(row.iEnvelope());
        EXPECT_EQ(iLog, row.iExpected);
    }
    EXPECT_EQ(iSettings->iVolume, 5);
    // Left by the time-out row, which moved it from 20000.
    EXPECT_EQ(iSettings->iAnsweringTimeout, 30000u);
    // The deleted message waits in the box for the server's confirmation.
    EXPECT_EQ(boxtest::ReceivedIds(*iBox), (std::vector<TUint32>{12}));
    EXPECT_EQ(iBox->DeletedCount(), 1);
    // Only the deletion notice was confirmed, with no session id.
    ASSERT_EQ(iServer.iRequests.size(), 1u);
    EXPECT_EQ(iServer.iRequests[0].iOperation, TSipOperation::EConfirmDataStM);
    EXPECT_EQ(iServer.iRequests[0].iTimeout, 60000);
    EXPECT_EQ(iServer.iRequests[0].Bytes(0), std::string(16, '\0'));
    EXPECT_EQ(iServer.iRequests[0].Text(1), u"app/notification/offmsgDeleted");
}

TEST_F(HandlersTest, SessionRowsReachTheSessionManager)
{
    CPttSessionManager& sessions = iManager->SessionManager();
    Post(TQelEnvelope(EAppExMuteAudioInd, nullptr, nullptr, 0, true,
                      CAppExMuteAudioInd::NewL(true)));
    EXPECT_TRUE(sessions.IsMuted());
    // Without a voice leg these change nothing and answer nothing.
    Post(TQelEnvelope(EAppExSetAudioDirectionInd, nullptr, nullptr, 0, true,
                      CAppExSetAudioDirectionInd::NewL(2)));
    Post(TQelEnvelope(EAppExMakeGsmCallReq, nullptr, nullptr, 0, true,
                      CAppExMakeGsmCallReq::NewL(TPtrC16(u"123"))));
    Post(Timer(0x1001));
    // The log was last cleared in SetUp, so this single line also shows that the mute, direction
    // and call envelopes logged nothing.
    EXPECT_EQ(iLog, (TLog{"atm timer 4097"}));

    // A session whose own timer expired is hung up with reason 0x40.
    TGuid id;
    id.iBytes[0] = 0x5a;
    CSessionCtrlObject* session = CSessionCtrlObject::NewL(
        *iManager, id, TPtrC16(u"s"), TPtrC16(), 0, CSessionCtrlObject::KNoParticipantCount,
        FourCC("PT73"));
    ASSERT_TRUE(sessions.AddSessionL(session));
    TGuid hungUp;
    TUint32 reason = 0;
    // Describe shows only the id of a hang-up request, so a second probe picks out its session and
    // reason.
    iManager->AddAgentL(new CProbe(*iManager, [&](TQelEnvelope& aEnvelope) {
        if (const auto* hangUp = aEnvelope.Payload<CAppExCallHangUpC2SReq>()) {
            hungUp = hangUp->iSession;
            reason = hangUp->iValue;
        }
    }));
    iLog.clear();
    // The expiry carries the session's own timer id, which is what ties it to this session.
    Post(Timer(session->TimerId()));
    EXPECT_EQ(hungUp, id);
    EXPECT_EQ(reason, 0x40u);
    // Only the presence of the line is checked, since other lines may stand around it.
    EXPECT_NE(std::find(iLog.begin(), iLog.end(), "mgr 2196"), iLog.end());
}

TEST_F(HandlersTest, InitialisationValuesReachTheSettingsAndTheUser)
{
    Post(TQelEnvelope(EAppExInitializePttInd, nullptr, nullptr, 0, true,
                      CAppExInitializePttInd::NewL(9, 0, 40000, TPtrC16(), TPtrC16(u"1.0"),
                                                   TPtrC16(u"linux"), TPtrC16(u"ID"),
                                                   TPtrC16(u"model"), TPtrC16(u"system"))));
    EXPECT_EQ(iSettings->iVolume, 9);
    EXPECT_EQ(iSettings->iAnswerFlag, 0u);
    EXPECT_EQ(iSettings->iAnsweringTimeout, 40000u);
    // With an empty text in the envelope, InitText is null rather than an empty text.
    EXPECT_EQ(iSettings->InitText(), nullptr);
    const CZebUser& user = iManager->GetUser();
    EXPECT_EQ(Narrow(user.ClientText(2)), "1.0");
    EXPECT_EQ(Narrow(user.ClientText(3)), "linux");
    // "ID" comes back as "id", so this text is folded to lower case; the others went in without
    // capitals and show nothing either way.
    EXPECT_EQ(Narrow(user.ClientText(4)), "id");
    EXPECT_EQ(Narrow(user.ClientText(5)), "model");
    EXPECT_EQ(Narrow(user.ClientText(6)), "system");

    // With the flag set the volume is kept, the counterpart of the table row that passes false and
    // leaves it alone.
    Post(TQelEnvelope(EAppExSetVolumeInd, nullptr, nullptr, 0, true,
                      CAppExSetVolumeInd::NewL(3, true)));
    EXPECT_EQ(iSettings->iVolume, 3);
}

TEST_F(HandlersTest, IdleAndBackgroundModeSuspendTheTransfersAndTheBox)
{
    // Queued straight into the real object, past the logging one, yet the manager's mask sees it.
    // The upload alone gives 2; the unsent message and the download add 1 and 4 between them,
    // which makes 7.
    transfertest::QueueUploadL(*iTransfers->iAtm, 3, TPtrC16(u"/up"), TPtrC16(u"you@x"));
    EXPECT_EQ(iManager->GetBusyMask(), 2u);
    boxtest::AddUnsentL(*iBox);
    transfertest::QueueDownloadL(*iTransfers->iAtm, 4, TPtrC16(u"/down"));
    EXPECT_EQ(iManager->GetBusyMask(), 7u);
    iLog.clear();
    Post(TQelEnvelope(EAppExGotBckgModeInd, nullptr, nullptr, 0, true,
                      CAppExGotBckgModeInd::NewL(2)));
    // The client hears of it once the manager's handler has returned.
    EXPECT_EQ(iLog, (TLog{"atm pause", "client 2176"}));
    EXPECT_TRUE(iManager->MemMsgBox()->iSuspended);
    // The notice carries the mask with all three kinds of work still in it, although the transfers
    // have been paused.
    EXPECT_EQ(iClient.Events(EAppExBckgModeNtfInd).back().iB, 7u);
}

TEST_F(HandlersTest, ActivityReportsReachTheTransfersUnchanged)
{
    // 0x80000001 has its top bit set, so it would turn negative if it went through a signed 32-bit
    // value on the way; the log must show 2147483649.
    EXPECT_EQ(iManager->HandleActivityL(true, 0x80000001u), 0);
    EXPECT_EQ(iManager->HandleInactivityL(false, 7), 0);
    EXPECT_EQ(iLog, (TLog{"atm activity 1 2147483649", "atm inactivity 0 7"}));
}

TEST_F(HandlersTest, ACipherStreamIsReleasedWithOrWithoutTheTransfers)
{
    // Each stream gets a reference to live, and 0 after a post shows that the stream is gone.
    int live = 0;
    const auto post = [&] {
        Post(TQelEnvelope(EGetBlockCipherStreamCnf, nullptr, nullptr, 0, true,
                          CGetBlockCipherStreamCnf::NewL(
                              new transfertest::CToyStream(true, live), 8)));
    };
    // No download waits for it: the transfer object drops it.
    post();
    EXPECT_EQ(iLog, (TLog{"atm stream set 8"}));
    EXPECT_EQ(live, 0);
    // From here on the manager has no transfer object, so the test's pointer to it is dropped too.
    // A stream that nobody takes must still be released.
    iManager->SetAttachmentTransfers(nullptr);
    iTransfers = nullptr;
    post();
    EXPECT_EQ(live, 0);
}

TEST_F(HandlersTest, RecentListChangesGoToTheClient)
{
    TGuid call;
    call.iBytes[2] = 7;
    ROwnedArray<CRecentListItem> items;
    for (int i = 0; i < 2; ++i) {
        items.AppendOwnedL(CRecentListItem::NewL());
        // Both items have flag B set but only the first carries the session id, so a change that
        // reached beyond the matching item would show in the second.
        items[i]->iFlagB = true;
    }
    items[0]->iSession = call;
    TGuid key;
    key.iBytes[0] = 1;
    // The replacement is tried with allocations failing, and after a failure the list must still
    // be empty: it is replaced whole or not at all.
    kvtest::RunWithAllocFailures([&] { iManager->ReplaceRecentListL(key, items); },
                                 [&] { EXPECT_EQ(iManager->RecentList().Count(), 0); });
    ASSERT_EQ(iManager->RecentList().Count(), 2);
    EXPECT_EQ(iManager->RecentListKey(), key);

    // The cases build on each other. The client hears of a change only when something was altered:
    // setting 3 twice sends once, and 0x0f leaves flag B alone because it lacks 0x10. In "client
    // 2207 1 2" the 1 says that the session id is null and the 2 is the number of items.
    const struct
    {
        const char* iName;
        std::function<void()> iChange;
        TLog iExpected;
    } cases[] = {
        {"value C set", [&] { iManager->SetRecentValueCL(call, 3); }, {"client 2207 1 2"}},
        {"value C already", [&] { iManager->SetRecentValueCL(call, 3); }, {}},
        {"another session", [&] { iManager->SetRecentValueCL(key, 3); }, {}},
        {"flag B without the bit", [&] { iManager->ClearRecentFlagBL(call, 0x0f); }, {}},
        {"flag B cleared", [&] { iManager->ClearRecentFlagBL(call, 0x10); }, {"client 2207 1 2"}},
        {"flag B already", [&] { iManager->ClearRecentFlagBL(call, 0x10); }, {}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.iName);
        iLog.clear();
        test.iChange();
        RunPending();
        EXPECT_EQ(iLog, test.iExpected);
    }
    EXPECT_EQ(iManager->RecentList()[0]->iValueC, 3u);
    EXPECT_FALSE(iManager->RecentList()[0]->iFlagB);
    EXPECT_TRUE(iManager->RecentList()[1]->iFlagB);
}

TEST_F(HandlersTest, NextUnsentMessageIsSentUnlessSuspended)
{
    // What the box holds when the manager is asked for the next unsent message.
    enum TEntry
    {
        ENone,
        EOutgoing,
        EReadMark,
        ERefused,
    };
    const struct
    {
        TEntry iEntry;
        TBool iSuspended;
        TLog iExpected;
    } cases[] = {
        {ENone, false, {}},
        {EOutgoing, false, {"mgr 2090", "client 2185", "client 2186"}},
        {EReadMark, false, {"mgr 2181", "client 2185", "client 2089", "client 2186"}},
        // Refused messages are never picked again.
        {ERefused, false, {}},
        {EReadMark, true, {}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.iEntry);
        // Clears what the previous case left in the box, so the cases do not depend on each other.
        iBox->Reset(TPtrC16(u"me@x"));
        if (test.iEntry == EOutgoing)
            boxtest::AddUnsentL(*iBox);
        else if (test.iEntry == EReadMark)
            iBox->AddReadMarkL(4, 1);
        else if (test.iEntry == ERefused)
            iBox->MarkUnsentRefusedL(boxtest::AddUnsentL(*iBox));
        iManager->MemMsgBox()->iSuspended = test.iSuspended;
        iLog.clear();
        iManager->SendNextUnsentOffMsgL();
        RunPending();
        EXPECT_EQ(iLog, test.iExpected);
    }
    // Offline, the security start does nothing, the box stays suspended.
    iManager->StartSecurityL();
    // This rests on the last case above having left the box suspended; a case added after it must
    // do the same.
    EXPECT_TRUE(iManager->MemMsgBox()->iSuspended);
}

TEST_F(HandlersTest, ConnectionResetResetsAnotherUsersBox)
{
    iManager->GetUser().SetAddressL(TPtrC16(u"me@x"));
    // The first owner is the logged-in user's address in different letter case, the second is
    // another user.
    for (const char16_t* owner : {u"Me@X", u"you@x"}) {
        SCOPED_TRACE(Narrow(TPtrC16(owner)));
        iBox->Reset(TPtrC16(owner));
        boxtest::AddUnsentL(*iBox);
        iLog.clear();
        iManager->ResetConnectionL();
        EXPECT_EQ(iLog, (TLog{"sip reset 1", "atm pause"}));
        // For the user's own address the box keeps its message and its owner; for the other it is
        // emptied and no longer answers to the old owner.
        const TBool mine = std::u16string(owner) == u"Me@X";
        EXPECT_EQ(iBox->UnsentCount(), mine ? 1 : 0);
        EXPECT_EQ(iBox->IsOwnAddress(TPtrC16(owner)), mine);
    }
    iLog.clear();
    iManager->ResetAllL();
    // A full reset stops the transfers before the stack is reset, while a connection reset turns
    // to the stack first and then only pauses them.
    EXPECT_EQ(iLog, (TLog{"atm stop", "sip reset 1"}));
}

} // namespace
