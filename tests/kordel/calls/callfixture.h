// A logged-in manager whose session crypto objects come from the call test
// module, with contacts, a way to post the server's call signalling and a
// record of what the SIP stack was asked and what the client heard.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cryptoapi/sessioncrypto.h"
#include "kordel/callrecords.h"
#include "kordel/inidata.h"
#include "kordel/itemlist.h"
#include "kordel/sessionctrl.h"
#include "kordel/sessionmanager.h"
#include "kordel/siprecords.h"
#include "kordel/textconv.h"
#include "manager_fixture.h"
#include "testcallcrypto.h"
#include "wavio/wavedev.h"

namespace calltest {

using managertest::RunUntil;
using envoqtest::RunPending;

// Loaded ahead of the built-in modules, so its session crypto objects are
// the ones the manager makes.
constexpr char KSettings[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\" ?><Settings><ApplicationSettings>"
    "</ApplicationSettings><CryptographySettings><DependencyMapping></DependencyMapping>"
    "<CryptoClassMapping></CryptoClassMapping><CryptoLibraryMapping>"
    "<CryptoLibrary LibraryPath=\"Callcrypto.dll\" /></CryptoLibraryMapping>"
    "</CryptographySettings></Settings>";

// Fills the whole id with one byte, so different tags give different ids and the bytes are easy to
// expect: Guid(7) goes out as sixteen '\x07'.
inline TGuid Guid(TUint8 aTag)
{
    TGuid guid;
    for (TUint8& byte : guid.iBytes)
        byte = aTag;
    return guid;
}

// Each UTF-16 unit is cut down to one char, so this suits ASCII text such as the test addresses;
// other letters would come out wrong.
inline std::string Narrow(const std::u16string& aText)
{
    return std::string(aText.begin(), aText.end());
}

// Copies by length, so the descriptor needs no closing zero.
inline std::string Narrow(const TDesC16& aText)
{
    return Narrow(std::u16string(aText.Ptr(), std::size_t(aText.Length())));
}

// The bytes are taken as they are, zeros included.
inline std::string Narrow(const TDesC8& aBytes)
{
    return std::string(reinterpret_cast<const char*>(aBytes.Ptr()), std::size_t(aBytes.Length()));
}

// Null comes back for a missing session, for one without a crypto object and for an object of
// another module, so a test should check the result before using it.
inline MTestCallCrypto* TestCrypto(const CSessionCtrlObject* aSession)
{
    return aSession != nullptr ? dynamic_cast<MTestCallCrypto*>(aSession->SessionCrypto())
                               : nullptr;
}

// A participant as the server lists it.
inline TContactItem Participant(const char16_t* aAddress, TInt32 aStatus = 0, TUint32 aSource = 0)
{
    // The address serves as both texts. aStatus is what UserSessionStatus returns at first, and
    // aSource what SourceId returns.
    return TContactItem(TPtrC16(aAddress), TPtrC16(aAddress), 0, 0, aStatus, 1, 0, 0, STimeData(),
                        0, aSource);
}

// Tests drive the manager by posting messages and look at both of its sides. Requests filters what
// the SIP stack was given, and Keep copies what the client hears into the three public records.
// Neither side is emptied between steps, so a test that counts must clear the records itself.
// SetUp leaves a user online with two contacts, bob and carol, and no conference permission.
class CallTest : public managertest::ManagerTest
{
protected:
    static constexpr char16_t KOwn[] = u"me@test";

    // The order matters: wave settings before the start, the boot answer before the init message,
    // and the clearing after both. Keep is hooked up last, so the records begin empty.
    void SetUp() override
    {
        ManagerTest::SetUp();
        // Tones play into files that nobody reads.
        TWaveSettings wave{TWaveSettings::EFile, "", "", 2.0};
        wave.iVoiceCapture = false;
        SetWaveSettings(wave);
        // The size counts the closing zero of the string as well.
        iInterface = StartPttL(&iClient, &iUtility, reinterpret_cast<const TUint8*>(KSettings),
                               TInt(sizeof KSettings));
        iManager = static_cast<CPttManager*>(iInterface->GetBase());
        // The boot finishes in its own time, so it is waited for and not run once with RunPending.
        ASSERT_TRUE(RunUntil([&] { return iClient.Got(EBootKordelRsp); }));
        iManager->PostMsgL(EAppExInitializePttInd, &iClient, 0, true,
                           CAppExInitializePttInd::NewL(5, 1, 20000, TPtrC16(u"init"), TPtrC16(),
                                                        TPtrC16(), TPtrC16(), TPtrC16(),
                                                        TPtrC16()));
        RunPending();
        LogIn(KOwn);
        AddContact(u"bob@test");
        AddContact(u"carol@test");
        iClient.iEvents.clear();
        iServer.iRequests.clear();
        // What the client heard, kept while the payloads live.
        iClient.iAction = [this](TQelEnvelope& aEnvelope) { Keep(aEnvelope); };
    }

    // Writes the user's data directly, with no exchange with a server. Calling it again changes
    // the own address, which the refusal tests use to make the crypto object fail.
    void LogIn(const char16_t* aAddress)
    {
        CZebUser& user = iManager->GetUser();
        user.SetAddressL(TPtrC16(aAddress));
        user.SetNameL(TPtrC16(u"Me"));
        user.SetNumericId(0x1234);
        // An invite from a user who is not online is refused with cause 1003.
        user.SetState(CZebUser::EOnline);
    }
    void AddContact(const char16_t* aAddress)
    {
        // The list takes over the new item; nothing here deletes it.
        iManager->ItemList().AppendL(new TContactItem(TPtrC16(aAddress), TPtrC16(aAddress), 1, 1,
                                                      0, 1, 0, 1, STimeData(), 0, 0));
    }
    // Needed for a call to more than one member, and for a new-call invite into a session that
    // already runs.
    void AllowConference()
    {
        ASSERT_EQ(iManager->SetPermissionsL(TPtrC16(u"application/conference"), TPtrC16(u";")),
                  KErrNone);
    }
    CIniData& Settings() const
    {
        return *static_cast<CIniData*>(iManager->Utility()->GetHandler(FourCC("KD00")));
    }
    CPttSessionManager& Sessions() const { return iManager->SessionManager(); }
    // Null once the session has ended, or if it never began; the tests use that to see whether a
    // call is gone.
    CSessionCtrlObject* Session(const TGuid& aSession) const
    {
        return Sessions().FindSession(aSession);
    }

    // Posts aPayload to the manager as the SIP stack would, and runs it.
    void Post(TInt aId, CBase* aPayload)
    {
        // The payload is handed over here and must not be used or deleted by the caller.
        // RunPending runs what is ready; work that takes time, such as the voice start, needs
        // RunUntil.
        iManager->PostMsgL(aId, &iClient, 0, true, aPayload);
        RunPending();
    }
    void Invite(TUint32 aKind, const TGuid& aSession, std::vector<const char16_t*> aInvitees)
    {
        RPointerArray<HBufC16> invitees;
        for (const char16_t* invitee : aInvitees)
            invitees.AppendL(CopyTextL(TPtrC16(invitee)));
        CAppExClientInviteReq* request =
            CAppExClientInviteReq::NewL(aSession, invitees, TPtrC16(u"talk"), aKind);
        // The strings are destroyed before the request is posted, so the request must not depend
        // on this list.
        invitees.ResetAndDestroy();
        Post(EAppExClientInviteReq, request);
    }
    // The SIP stack's answer to an invite.
    void AnswerInvite(const TGuid& aSession, TUint32 aResult = 1,
                      const std::vector<TContactItem>& aParticipants = {},
                      const char16_t* aMedia = u"10.0.0.1")
    {
        // This list lives until the function returns, past the Post below, and frees its items
        // itself.
        std::unique_ptr<CPttItemList> items(CPttItemList::NewL());
        for (const TContactItem& item : aParticipants)
            items->AppendL(new TContactItem(item));
        // Result 1 carries cause 0 and any other result cause 7, so AnswerInvite(Guid(3), 2)
        // reaches the client as a 7.
        Post(ESipClientInviteCnf,
             CSipClientInviteCnf::NewL(aResult, aResult == 1 ? 0 : 7, aSession, TPtrC16(aMedia),
                                       40000, TPtrC16(u"talk"), 3, TPtrC16(u"x"), *items));
    }
    // The expiry is posted as a message, so no test has to wait for real time to pass.
    void Timeout(TUint64 aTimerId)
    {
        Post(ETimerExpiredInd, new CTimerExpiredInd(aTimerId, nullptr, 0, 0));
    }
    // 0x1000 is the timer id by which the active service's wait for an answer or for ringing runs
    // out.
    void ServiceTimeout() { Timeout(0x1000); }

    // The requests of operation aOperation the SIP stack was given.
    std::vector<TSipRequest> Requests(TSipOperation aOperation) const
    {
        // Copies in the order sent, so a result stays valid after iServer.iRequests is cleared.
        // Earlier requests are included until then.
        std::vector<TSipRequest> found;
        for (const TSipRequest& request : iServer.iRequests) {
            if (request.iOperation == aOperation)
                found.push_back(request);
        }
        return found;
    }
    // Client ids in the order heard, without the wakelock reports.
    std::vector<TInt> ClientIds() const
    {
        std::vector<TInt> ids;
        for (const managertest::TClientEvent& event : iClient.iEvents) {
            if (event.iId != EAppExAcquireWakelockInd && event.iId != EAppExReleaseWakelockInd &&
                event.iId != EAppExBckgModeNtfInd)
                ids.push_back(event.iId);
        }
        return ids;
    }


    // Filled by Keep from the two plain values of the message, iValueA and iValueB.
    struct TCallState
    {
        TUint32 iState;
        TUint32 iCause;
    };
    std::vector<TCallState> iCallStates;
    std::vector<TUint32> iInviteAnswers;  // causes of 2009, result 1 gives 0
    std::vector<std::pair<TInt, std::string>> iParticipantReports;  // 2201-2204: address

private:
    // Tries the payload types in turn and ignores other messages. One type of participant report
    // is sent under several ids, so the id is kept beside the text: bob at status 16 becomes
    // "bob@test 16".
    void Keep(TQelEnvelope& aEnvelope)
    {
        if (const auto* state = aEnvelope.Payload<CAppExCallStateChangedInd>())
            iCallStates.push_back({state->iValueA, state->iValueB});
        else if (const auto* answer = aEnvelope.Payload<CAppExClientInviteCnf>())
            iInviteAnswers.push_back(answer->iResult == 1 ? 0 : answer->iCause);
        else if (const auto* report = aEnvelope.Payload<CAppExHangupS2CInd>())
            iParticipantReports.emplace_back(
                aEnvelope.Id(), Narrow(report->iContact.Address()) + " " +
                                    std::to_string(report->iContact.UserSessionStatus()));
    }
};

} // namespace calltest
