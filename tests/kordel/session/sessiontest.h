// A started manager whose sessions take their crypto objects from the test
// module, an agent that sees every envelope the manager handles, and file
// audio devices.
#pragma once

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "cryptoapi/sessioncrypto.h"
#include "gardex/gardex.h"
#include "horlo/horlo.h"
#include "kordel/sessionctrl.h"
#include "kordel/sessionmanager.h"
#include "manager_fixture.h"
#include "testsessioncrypto.h"
#include "wavio/wavedev.h"

namespace sessiontest {

using managertest::RunUntil;

// Twice real time: the tests hear a talk burst in half the time.
constexpr double KSpeed = 2.0;
constexpr char KModule[] = "Sessioncrypto.dll";

inline TGuid Guid(TUint8 aTag)
{
    TGuid guid;
    for (TUint8& byte : guid.iBytes)
        byte = aTag;
    return guid;
}

inline MTestSessionCrypto* TestCrypto(MSessionCrypto* aObject)
{
    return dynamic_cast<MTestSessionCrypto*>(aObject);
}

inline std::string TempPath(const std::string& aName)
{
    return (std::filesystem::temp_directory_path() /
            ("session_" + std::to_string(::getpid()) + "_" + aName))
        .string();
}

// Devices opened from now on record silence and drop what they play.
inline void QuietDevices()
{
    TWaveSettings settings{TWaveSettings::EFile, "", "", KSpeed};
    settings.iVoiceCapture = false;
    SetWaveSettings(settings);
}

// An agent that keeps waiting and writes down what the manager hands it.
class CEnvelopeWatch final : public CMngService
{
public:
    explicit CEnvelopeWatch(CPttManager& aManager)
        : CMngService(aManager, NServiceId::FromNumber(99), -1)
    {
    }
    TInt StartL(TQelEnvelope& /*aEnvelope*/, TInt /*aDisposition*/) override
    {
        return SetState(&iWait, EDispositionWaiting);
    }
    TInt EndL(TQelEnvelope& /*aEnvelope*/, TInt aDisposition) override { return aDisposition; }
    TInt CancelL(TQelEnvelope& /*aEnvelope*/, TInt aDisposition) override
    {
        return KeepStateL(aDisposition);
    }
    TInt OnTimeoutL(TQelEnvelope& aEnvelope, TInt aDisposition) override
    {
        if (const auto* expiry = aEnvelope.Payload<CTimerExpiredInd>())
            iTimers.push_back(expiry->iTimerId);
        return KeepStateL(aDisposition);
    }
    std::size_t Count(TInt aId) const { return std::size_t(std::count(iIds.begin(), iIds.end(), aId)); }
    std::size_t Expiries(TTimerId aId) const
    {
        return std::size_t(std::count(iTimers.begin(), iTimers.end(), aId));
    }

    std::vector<TInt> iIds;
    std::vector<TTimerId> iTimers;

private:
    class XWait final : public CMngServiceMethod
    {
    public:
        explicit XWait(CEnvelopeWatch& aWatch) : iWatch(aWatch) {}
        TInt HandleL(TQelEnvelope& aEnvelope, TInt aDisposition) override
        {
            iWatch.iIds.push_back(aEnvelope.Id());
            return aDisposition;
        }

    private:
        CEnvelopeWatch& iWatch;
    };
    XWait iWait{*this};
};

class SessionTest : public managertest::ManagerTest
{
protected:
    static constexpr TUint32 KOwnSsrc = 0xA1A1A1A1;

    void SetUp() override
    {
        ManagerTest::SetUp();
        iHost = managertest::NewTestHostL(KORDEL_TEST_MODULE_DIR, KModule);
        QuietDevices();
        ASSERT_NO_FATAL_FAILURE(StartAndInitialiseL());
        CZebUser& user = iManager->GetUser();
        user.SetAddressL(TPtrC16(u"Me@Test"));
        user.SetNameL(TPtrC16(u"Me"));
        user.SetNumericId(TInt(KOwnSsrc));
        user.SetLoginMethod(1);
        user.SetState(CZebUser::EOnline);
    }
    void TearDown() override
    {
        ManagerTest::TearDown();
        iHost->Release();
    }

    CPttSessionManager& Sessions() const { return iManager->SessionManager(); }

    // A session of an invite with a crypto object for aPeer, held by the
    // session manager.
    CSessionCtrlObject* AddSessionL(TUint8 aTag, TUint32 aServiceId = NServiceId::KInviteNewCall,
                                    const TDesC16& aPeer = TPtrC16(u"peer@test"))
    {
        std::unique_ptr<CSessionCtrlObject> session(CSessionCtrlObject::NewL(
            *iManager, Guid(aTag), TPtrC16(u"call"), TPtrC16(), 0, 1, aServiceId));
        CPttManager::CreateRtpTokenL(iHost, aPeer, session->SessionCryptoSlot());
        EXPECT_TRUE(Sessions().AddSessionL(session.get()));
        return session.release();
    }
    // The voice leg of a new session aTag; its devices as the settings say.
    CSessionCtrlObject* StartLegL(TUint8 aTag)
    {
        CSessionCtrlObject* session = AddSessionL(aTag);
        EXPECT_EQ(Sessions().CreateRtpVoiceL(iManager->OwnUtility(), *iManager, KOwnSsrc,
                                             session->SessionId(), nullptr),
                  KErrNone);
        return session;
    }
    CEnvelopeWatch& WatchL()
    {
        auto* watch = new CEnvelopeWatch(*iManager);
        iManager->AddAgentL(watch);
        Deliver();
        return *watch;
    }

    CCryptoHost* iHost = nullptr;
};

} // namespace sessiontest
